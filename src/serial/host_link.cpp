#include "serial/host_link.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/queue.h"
#include "core/system.h"
#include "platform/platform.h"
#include "serial/link_queries.h"
#include "storage/request_records.h"
#include "platform/serialport.h"

namespace {

constexpr int kAnswerDelayMs = 10;
constexpr int kErrorAnswerDelayMs = 20;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CoreApiResult HostLink::startAnswer() {
  // Before any answer since the start, 0x05 gets the answer of the last
  // stored document: the register's last answer before a power cut when
  // that was a closing.
  RequestRecord rec;
  if (RequestRecords::newest(&rec)) return rec.answer();
  return CoreApiResult(RES_NOT_FOUND);
}

HostLink::HostLink(const std::string& device)
    : device_(device),
      port_(new rs::SerialPort(platform::realPath(device), rs::SerialPort::BAUD_115200)),
      queue_(new CoreQueue()),
      lastAnswer_(RES_NOT_FOUND) {
  port_->setEcho(false);
  // Between frames a read may wait without limit; inside a frame waitReadable in readRequest sets
  // the limit.
  port_->setTimeout(-1);
}

HostLink::~HostLink() {
  if (port_) port_->close();
}

bool HostLink::isOpen() const { return port_ && port_->isOpen(); }

bool HostLink::openPort() {
  if (!port_) return false;
  if (port_->isOpen()) return true;
  if (port_->open()) {
    openErrno_ = 0;
    return true;
  }
  // Logged once per cause: a line that stays away would otherwise fill the
  // log at every retry.
  const int cause = errno != 0 ? errno : -1;
  if (cause != openErrno_) logNoStart("");
  openErrno_ = cause;
  return false;
}

void HostLink::logNoStart(const std::string& lastRead) {
  logLine("read 104 " + frame::hexDump(lastRead));
}

ResultCode HostLink::readRequest(CoreTransaction& t) {
  t.setId(0);
  if (!port_) return RES_LINK_FAILURE;
  frame::RequestParser parser;
  std::string lastStray;  // the byte buffer of the last read outside a frame
  for (;;) {
    // Only a wait that ends with 0 counts as silence; any other outcome goes on to read(), which
    // delivers the bytes or reports the failure.
    if (parser.inFrame() && port_->waitReadable(frame::RequestParser::kSilenceMs) == 0) {
      const frame::ParseEvent e = parser.silence();
      if (!e.log.empty()) logLine(e.log);
      return e.error;
    }
    const bool wasInFrame = parser.inFrame();
    std::string buf;
    // The parser lives only for this call, so bytes of a following frame would be lost with it;
    // wanted() keeps the read from reaching them.
    const int n = port_->read(buf, static_cast<int>(parser.wanted()));
    // A read interrupted by a signal is repeated with the parser state kept, not taken for a lost
    // line.
    if (n < 0 && port_->lastReadErrno() == EINTR) continue;
    if (n <= 0) {
      // End of file or an error: the host hung up or the line went away.
      logNoStart(wasInFrame ? std::string() : lastStray);
      port_->close();
      return RES_NO_FRAME;
    }
    for (unsigned char c : buf) {
      frame::ParseEvent e = parser.feed(c);
      switch (e.kind) {
        case frame::ParseEvent::NONE:
          break;
        case frame::ParseEvent::STRAY: {
          lastStray.assign(1, static_cast<char>(c));
          char hex[8];
          std::snprintf(hex, sizeof hex, "%x", c);
          logLine(std::string("<< ") + hex + " " + std::to_string(platform::now()));
          if (c == frame::kResend) sendAnswer(lastAnswer_);
          break;
        }
        case frame::ParseEvent::REQUEST:
          t = std::move(e.request);
          t.ensureId();
          return RES_OK;
        case frame::ParseEvent::ERROR:
          if (!e.log.empty()) logLine(e.log);
          return e.error;
      }
    }
  }
}

void HostLink::sendAnswer(const CoreApiResult& result) {
  // Error answers are kept as well, so a 0x05 after a CRC error repeats that error.
  lastAnswer_ = result;
  if (port_) port_->write(frame::buildAnswer(lastAnswer_));
}

bool HostLink::handleLocally(CoreTransaction& t, CoreApiResult& result) {
  // The core notes the requests it is given; the link notes its own.
  if (isLinkQuery(t.code())) RequestRecords::noteRequest(t.id());
  if (!answerLinkQuery(t, result, *queue_)) {
    // Without a core loop (-s) exec refuses at once.
    if (!queue_->exec(t, result)) return false;
  }
  result.setId(t.id());
  return true;
}

void HostLink::run() {
  lastAnswer_ = startAnswer();
  bool first = true;
  for (;;) {
    if (!isOpen()) {
      if (!first) sleepMs(kReopenPauseMs);
      first = false;
      if (!openPort()) continue;
    }
    CoreTransaction t;
    CoreApiResult result;
    const ResultCode r = readRequest(t);
    if (r != RES_OK) {
      // A line that failed is closed: there is nobody to answer.
      if (!isOpen()) continue;
      sleepMs(kErrorAnswerDelayMs);
      sendAnswer(CoreApiResult(r));
      continue;
    }
    if (!handleLocally(t, result)) result = CoreApiResult(RES_LINK_FAILURE);
    result.setId(t.id());
    sleepMs(kAnswerDelayMs);
    sendAnswer(result);
  }
}
