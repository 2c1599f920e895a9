// Says on fiscal-sim's terminal each document as it is stored: its number,
// type and total, read from the archive once the status record shows a new
// last document. A thread of its own looks at the status every 100 ms; it
// only reads (its own handle on the archive file).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

// "receipt 7 (sale), total 1 234.50" from a stored image (type byte and
// TLV items); empty when the image does not read as a document.
std::string describeStoredDocument(uint32_t number, const std::string& data);

class DocumentWatch {
 public:
  DocumentWatch() = default;
  ~DocumentWatch();
  DocumentWatch(const DocumentWatch&) = delete;
  DocumentWatch& operator=(const DocumentWatch&) = delete;

  // Starts looking; documents up to the last one when the core loop starts
  // are taken as known.
  void start();

 private:
  void loop();

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
