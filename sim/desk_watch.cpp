#include "desk_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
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

// Until the core loop runs (a moment at start-up).
constexpr auto kStartLook = std::chrono::milliseconds(20);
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
  stop_ = true;
  poke();
  if (thread_.joinable()) thread_.join();
  for (int fd : {wake_[0], wake_[1], changes_})
    if (fd >= 0) ::close(fd);
}

void DeskWatch::poke() {
  if (wake_[1] < 0) return;
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);  // a full pipe is poked already
}

void DeskWatch::start(const std::string& paperFile, bool poked) {
  if (thread_.joinable()) return;
  paperFile_ = paperFile;
  poked_ = poked;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  if (!paperFile_.empty()) {
    changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string dir = paperFile_.substr(0, paperFile_.rfind('/'));
    if (changes_ >= 0 &&
        ::inotify_add_watch(changes_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
      ::close(changes_);
      changes_ = -1;
    }
  }
  thread_ = std::thread([this] { loop(); });
}

void DeskWatch::lookAtDocuments(uint32_t* known) {
  const uint32_t last = FrStatus::lastDocNumber();
  if (last <= *known) {
    *known = last;  // a new archive starts over
    return;
  }
  if (last - *known > kMostPerLook) *known = last - kMostPerLook;
  // A fresh handle each time: the card may have been changed.
  auto archive = std::make_unique<DocumentArchive>();
  for (uint32_t n = *known + 1; n <= last; ++n) {
    DocDescriptor d;
    std::string data;
    std::string text;
    if (archive->readDescriptor(n, &d) && d.docNumber() == n &&
        archive->readAt(d.dataOffset(), d.dataLength(), &data)) {
      text = describeStoredDocument(n, data);
    }
    if (text.empty()) text = "document " + std::to_string(n);
    SimEvents::instance().say("stored " + text);
  }
  *known = last;
}

void DeskWatch::loop() {
  // The start-up restores the last document: only what comes after counts.
  while (!stop_ && !CoreQueue::consumerRunning()) std::this_thread::sleep_for(kStartLook);
  uint32_t known = FrStatus::lastDocNumber();
  // Without a paper file to watch or anyone to poke, only a slow look is left.
  const bool blind = wake_[0] < 0 || (!poked_ && changes_ < 0);
  const int timeout = (poked_ && !blind) ? -1 : kUnpokedLookMs;
  if (!paperFile_.empty()) lookAtPaper();
  const std::string paperName = paperFile_.substr(paperFile_.rfind('/') + 1);
  alignas(inotify_event) char buf[4096];
  while (!stop_) {
    struct pollfd p[2] = {{wake_[0], POLLIN, 0}, {changes_, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0 && errno != EINTR) break;
    if (stop_) break;
    bool paperChanged = timeout >= 0;
    if (p[0].revents & POLLIN) {
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (p[1].revents & POLLIN) {
      ssize_t n;
      while ((n = ::read(changes_, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0 && paperName == e->name) paperChanged = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
    if (paperChanged && !paperFile_.empty()) lookAtPaper();
    lookAtDocuments(&known);
  }
}

}  // namespace sim
