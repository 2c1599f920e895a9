// Says on fiscal-sim's terminal what changes on the desk: each document as
// it is stored (its number, type and total, read from the archive once the
// status record shows a new last document) and each change of the paper
// state in DIR/printer/paper, whoever made it. A thread of its own sleeps
// until the paper file changes (inotify) or it is poked (the register sent
// an answer or printed), so that an idle register costs no wake-ups; it
// only reads (its own handle on the archive file).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

// "receipt 7 (sale), total 1234.50" from a stored image (type byte and
// TLV items); empty when the image does not read as a document.
std::string describeStoredDocument(uint32_t number, const std::string& data);
// What a paper file value means for the printer ("printer paper: out");
// the value trimmed, empty when the file is missing.
std::string describePaperState(const std::string& value, const std::string& paperFile);

class DeskWatch {
 public:
  DeskWatch() = default;
  ~DeskWatch();
  DeskWatch(const DeskWatch&) = delete;
  DeskWatch& operator=(const DeskWatch&) = delete;

  // Starts looking; documents up to the last one when the core loop starts
  // are taken as known. paperFile empty: no paper state to watch. poked:
  // something will call poke() after each stored document; without it the
  // watch looks every kUnpokedLookMs.
  void start(const std::string& paperFile, bool poked);
  // A document may have been stored (any thread).
  void poke();

  static constexpr int kUnpokedLookMs = 2000;

 private:
  void loop();
  void lookAtPaper();
  void lookAtDocuments(uint32_t* known);

  std::string paperFile_;
  std::string paper_ = "ok";  // the state last said
  bool poked_ = false;
  int wake_[2] = {-1, -1};
  int changes_ = -1;  // inotify on the paper file's directory

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
