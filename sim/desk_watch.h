// Says on fiscal-sim's terminal what changes on the desk: each document as
// it is stored (its number, type and total, read from the archive once the
// status record shows a new last document) and each change of the paper
// state in DIR/printer/paper, whoever made it. A thread of its own looks
// every 100 ms; it only reads (its own handle on the archive file).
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
  // are taken as known. paperFile empty: no paper state to watch.
  void start(const std::string& paperFile);

 private:
  void loop();
  void lookAtPaper();

  std::string paperFile_;
  std::string paper_ = "ok";  // the state last said

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
