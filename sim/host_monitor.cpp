/*
 * Pairs the requests seen in one direction of the line with the answers seen in the other.
 * fromHost turns bytes into requests and queues them; toHost turns bytes into answers, marks the
 * entry each one belongs to and reports refusals as events; latest hands out a copy of the queue.
 * The parsers live across calls, so the bytes of each direction must be passed in order. One mutex
 * covers the parsers, the queue and the sequence counter.
 */
#include "host_monitor.h"

#include <cstdio>
#include <ctime>

#include "core/result.h"
#include "sim_events.h"

namespace sim {

std::string commandName(uint8_t code) {
  using namespace frhost;
  switch (code) {
    case CMD_READ_TABLE: return "read table entry";
    case CMD_WRITE_TABLE: return "write table entry";
    case CMD_READ_CLOCK: return "read clock";
    case CMD_SET_CLOCK: return "set clock";
    case CMD_CANCEL_DOCUMENT: return "cancel document";
    case CMD_ADD_ITEM: return "add item";
    case CMD_OPEN_FISCALIZATION: return "open fiscalization";
    case CMD_CLOSE_FISCALIZATION: return "close fiscalization";
    case CMD_READ_SHIFT_STATE: return "read shift state";
    case CMD_OPEN_SHIFT_OPENING: return "open shift opening";
    case CMD_CLOSE_SHIFT_OPENING: return "close shift opening";
    case CMD_OPEN_SHIFT_CLOSING: return "open shift closing";
    case CMD_CLOSE_SHIFT_CLOSING: return "close shift closing";
    case CMD_OPEN_RECEIPT: return "open receipt";
    case CMD_CLOSE_RECEIPT: return "close receipt";
    case CMD_OPEN_ARCHIVE_CLOSING: return "open archive closing";
    case CMD_CLOSE_ARCHIVE_CLOSING: return "close archive closing";
    case CMD_FISCALIZATION_PREVIEW: return "fiscalization preview";
    case CMD_READ_STATUS: return "read status";
    case CMD_READ_MODEL_DATA: return "read model data";
    case CMD_READ_DEVICE_INFO: return "read device info";
    case CMD_READ_VERSION: return "read version";
    case CMD_READ_SHIFT_COUNTERS: return "read shift counters";
    case CMD_READ_REGISTRATION_COUNTERS: return "read registration counters";
    case CMD_READ_GROSS_TOTALS: return "read gross totals";
    case CMD_READ_SECTION_TOTALS: return "read section totals";
    case CMD_CONTROL_TAPE: return "control tape";
    case CMD_SET_FACTORY_NUMBER: return "set factory number";
    case CMD_READ_SETTING: return "read setting";
    case CMD_WRITE_SETTING: return "write setting";
    case CMD_READ_REGISTRATION_TAG: return "read registration value";
    case CMD_OPEN_DEPOSIT: return "open deposit";
    case CMD_CLOSE_DEPOSIT: return "close deposit";
    case CMD_OPEN_PAYOUT: return "open payout";
    case CMD_CLOSE_PAYOUT: return "close payout";
    case CMD_DOCUMENT_STATE: return "document state";
    case CMD_REPORT: return "report";
    case CMD_COPY_DOCUMENT: return "copy of a document";
    case CMD_PRINTER_STATUS: return "printer status";
    case CMD_READ_PRINTER_SETTING: return "read printer setting";
    case CMD_WRITE_PRINTER_SETTING: return "write printer setting";
    case CMD_PRINT_TEXT: return "print text";
    case CMD_PRINT_RAW: return "print raw bytes";
    case CMD_FEED_AND_CUT: return "feed and cut";
  }
  // Codes without a case end here, so a command added to the protocol but not to the switch shows
  // as its number. The longest text, 12 characters, fits the buffer.
  char buf[24];
  std::snprintf(buf, sizeof buf, "command 0x%02X", code);
  return buf;
}

void HostMonitor::fromHost(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < n; ++i) {
    const frame::ParseEvent e = requests_.feed(static_cast<uint8_t>(p[i]));
    // Only an event that carries a whole request makes an entry; since requests_ keeps its state,
    // that request may have begun in an earlier call.
    if (e.kind != frame::ParseEvent::REQUEST) continue;
    Exchange x;
    x.seq = next_++;
    x.time = static_cast<int64_t>(std::time(nullptr));
    x.command = e.request.code();
    x.id = e.request.id();
    // Queued unanswered, with result still -1. Beyond kKept the oldest entry goes, answered or
    // not: after 41 requests, seq 2 to 41 remain.
    exchanges_.push_back(x);
    while (exchanges_.size() > kKept) exchanges_.pop_front();
  }
}

void HostMonitor::toHost(const char* p, size_t n) {
  // Refusals are gathered here and noted after the inner scope ends, so mu_ is not held during the
  // call into SimEvents.
  std::vector<std::string> refusals;
  {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.feed(std::string(p, n));
    frhost::Answer a;
    while (answers_.next(&a)) {
      // The unanswered request with this id; else the oldest one sent
      // without an id (the register made one up) or, for an answer with id
      // 0 (a frame it could not read), the oldest one.
      Exchange* match = nullptr;
      // There is no break, so if unanswered requests share an id the newest one is taken.
      for (Exchange& x : exchanges_) {
        if (!x.answered && a.id != 0 && x.id == a.id) match = &x;
      }
      // Stops at the first hit, the oldest. With unanswered ids 7, 0, 9 in the queue, an answer
      // with id 9 was matched above, id 55 takes the second entry and id 0 the first. An answer
      // that finds no entry is ignored.
      for (auto it = exchanges_.begin(); match == nullptr && it != exchanges_.end(); ++it) {
        if (!it->answered && (it->id == 0 || a.id == 0)) match = &*it;
      }
      if (match != nullptr) {
        Exchange* it = match;
        it->answered = true;
        it->result = a.result;
        if (a.result != RES_OK) {
          // May be null for a code without a description; the note then ends after the number.
          const ResultInfo* info = resultInfo(a.result);
          refusals.push_back(commandName(it->command) + " refused: " + std::to_string(a.result) +
                             (info ? std::string(" ") + info->name + " (" + info->meaning + ")" : ""));
        }
      }
    }
  }
  for (const std::string& r : refusals) SimEvents::instance().note("host line: " + r);
}

std::vector<HostMonitor::Exchange> HostMonitor::latest() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Oldest first, copied under the lock, so the caller's list does not change as traffic goes on.
  return std::vector<Exchange>(exchanges_.begin(), exchanges_.end());
}

}  // namespace sim
