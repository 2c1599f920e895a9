/*
 * One background thread polls the status record for the last document number and the paper file
 * for its contents, and reports what differs from the previous look through SimEvents. start()
 * launches the thread, and loop() runs until the destructor sets stop_ and joins it. The paper
 * path is set before the thread exists and the last reported state is touched by that thread
 * alone, so only stop_ is shared and atomic.
 */
#include "desk_watch.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/document_type.h"
#include "core/queue.h"
#include "core/status.h"
#include "core/tlv.h"
#include "records.h"
#include "sim_events.h"
#include "storage/doc_descriptor.h"
#include "storage/document_archive.h"
#include "values.h"

namespace sim {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);
// More new documents than this at once (a restart after many): only the last.
constexpr uint32_t kMostPerLook = 50;

}  // namespace

// Byte 0 is the document type and the TLV items follow it. An item that is not found only leaves
// its part of the text out.
std::string describeStoredDocument(uint32_t number, const std::string& data) {
  if (data.empty() || !isDocumentType(static_cast<uint8_t>(data[0]))) return "";
  const unsigned type = static_cast<uint8_t>(data[0]);
  bool ok = false;
  const TlvList items = TlvList::decode(data.substr(1), &ok);
  std::string text = std::string(frhost::documentTypeName(type)) + " " + std::to_string(number);
  const DocumentType t = static_cast<DocumentType>(type);
  // Stays null for types other than receipts and cash in or out, so those get no total.
  const Tlv* total = nullptr;
  if (t == DocumentType::Receipt) {
    if (const Tlv* op = items.find(tag::kOperationType)) {
      text += std::string(" (") + frhost::operationTypeName(op->toU8()) + ")";
    }
    total = items.find(tag::kReceiptTotal);
  } else if (t == DocumentType::CashIn || t == DocumentType::CashOut) {
    total = items.find(tag::kCashPayment);
  }
  if (total != nullptr) text += ", total " + frhost::formatUnsignedMoney(total->toVln());
  if (const Tlv* shift = items.find(tag::kCycleNumber)) {
    text += ", shift " + std::to_string(shift->toU16());
  }
  return text;
}

std::string describePaperState(const std::string& value, const std::string& paperFile) {
  if (value.empty() || value == "ok") return "printer paper: ok";
  if (value == "near-end") return "printer paper: near end";
  if (value == "out") return "printer paper: out";
  if (value == "off") return "printer switched off (it does not answer)";
  // An unknown value is quoted together with the file's path, so a typing slip in the file shows
  // up on the terminal.
  return paperFile + " holds '" + value +
         "', which the printer takes as ok (it knows ok, near-end, out, off)";
}

void DeskWatch::lookAtPaper() {
  std::ifstream in(paperFile_);
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t a = value.find_first_not_of(" \t\r\n");
  // "out\n" becomes "out". A missing or blank file gives "", which then counts as "ok", so
  // deleting the file after "out" is reported as a change back to ok.
  value = a == std::string::npos ? "" : value.substr(a, value.find_last_not_of(" \t\r\n") - a + 1);
  if (value.empty()) value = "ok";
  if (value == paper_) return;
  paper_ = value;
  SimEvents::instance().say(describePaperState(value, paperFile_));
}

DeskWatch::~DeskWatch() {
  // Must come before the join, or loop() would never end and the join would hang.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void DeskWatch::start(const std::string& paperFile) {
  // A second call does nothing; assigning to a std::thread that is still joinable would end the
  // process.
  if (thread_.joinable()) return;
  paperFile_ = paperFile;
  thread_ = std::thread([this] { loop(); });
}

void DeskWatch::loop() {
  // The start-up restores the last document: only what comes after counts.
  while (!stop_ && !CoreQueue::consumerRunning()) std::this_thread::sleep_for(kLookEvery);
  uint32_t known = FrStatus::lastDocNumber();
  std::unique_ptr<DocumentArchive> archive;
  while (!stop_) {
    std::this_thread::sleep_for(kLookEvery);
    if (!paperFile_.empty()) lookAtPaper();
    const uint32_t last = FrStatus::lastDocNumber();
    if (last <= known) {
      known = last;  // a new archive starts over
      continue;
    }
    // With known 10 and last 200, known becomes 150 and documents 151 to 200 are reported. The
    // subtraction cannot wrap because last is greater than known here.
    if (last - known > kMostPerLook) known = last - kMostPerLook;
    // A fresh handle each time: the card may have been changed.
    archive = std::make_unique<DocumentArchive>();
    for (uint32_t n = known + 1; n <= last; ++n) {
      DocDescriptor d;
      std::string data;
      std::string text;
      // The descriptor must carry the number asked for. If any read fails, text stays empty and
      // the document is still reported by its number alone.
      if (archive->readDescriptor(n, &d) && d.docNumber() == n &&
          archive->readAt(d.dataOffset(), d.dataLength(), &data)) {
        text = describeStoredDocument(n, data);
      }
      if (text.empty()) text = "document " + std::to_string(n);
      SimEvents::instance().say("stored " + text);
    }
    // Moves on even when a read failed, so a document is reported once and not tried again.
    known = last;
  }
}

}  // namespace sim
