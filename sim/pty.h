// Pseudo-terminal pairs for the simulated serial lines.
#pragma once

#include <string>

namespace sim {

// One pseudo-terminal pair: the master stays with fiscal-sim, the slave path
// is what the firmware or a host program opens. Not copyable.
class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Opens a new pair in raw mode; false on failure.
  bool open();
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// Puts a terminal into raw 8N1 mode.
bool makeRaw(int fd);

}  // namespace sim
