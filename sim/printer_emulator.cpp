#include "printer_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>

#include "tape_writer.h"

namespace sim {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kRetryMs = 200;
// The paper's motion unit (203 dots per inch) and the default line spacing.
constexpr double kMmPerDot = 0.125;
constexpr int kDefaultSpacingDots = 30;

bool appendFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << bytes;
  f.flush();
  return static_cast<bool>(f);
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

PrinterEmulator::PrinterEmulator(std::string dir) : dir_(std::move(dir)) {
  const std::string printerDir = dir_ + "/printer";
  if (::mkdir(printerDir.c_str(), 0755) != 0 && errno != EEXIST) return;
  if (!pty_.open()) return;
  // Holding the slave open keeps reads of the master from failing while
  // the firmware has the line closed (between a close and a reopen).
  holdSlave_ = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holdSlave_ < 0) return;
  makeRaw(holdSlave_);
  // An answer nobody reads must not block the thread.
  ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  html_ = std::make_unique<HtmlTape>(printerDir);
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

PrinterEmulator::~PrinterEmulator() {
  stop_ = true;
  if (wakeWrite_ >= 0) {
    const char b = 0;
    (void)!::write(wakeWrite_, &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
  if (holdSlave_ >= 0) ::close(holdSlave_);
}

void PrinterEmulator::setListener(Listener listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

bool PrinterEmulator::hasListener() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<bool>(listener_);
}

std::vector<PaperLine> PrinterEmulator::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<PaperLine>(lines_.begin(), lines_.end());
}

int PrinterEmulator::paperStatusByte(const std::string& paperFile) {
  std::ifstream f(paperFile);
  if (!f) return 0x00;
  const std::string state = trimmed(std::string(std::istreambuf_iterator<char>(f), {}));
  if (state == "near-end") return 0x03;
  if (state == "out") return 0x0C;
  if (state == "off") return -1;
  return 0x00;
}

void PrinterEmulator::run() {
  std::string buf(kReadChunk, '\0');
  while (!stop_) {
    // No timeout: the wake pipe ends the wait at stop, so an idle printer
    // costs no wake-ups.
    struct pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0 || stop_) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(pty_.master(), &buf[0], buf.size());
    if (n <= 0) {
      // No slave end open (cannot happen while we hold one): do not spin.
      if (n < 0 && errno != EAGAIN && errno != EINTR) ::usleep(kRetryMs * 1000);
      continue;
    }
    handle(buf.substr(0, static_cast<size_t>(n)));
  }
}

double PrinterEmulator::feedMm(const PaperLine& line) {
  if (line.isCut()) return 0;
  int height = 0;
  auto take = [&height](const PrintMode& m) {
    height = std::max(height, (m.smallFont ? 17 : 24) * (m.doubleHeight ? 2 : 1));
  };
  take(line.mode);
  for (const Span& s : line.spans) take(s.mode);
  const int spacing = line.lineSpacing >= 0 ? line.lineSpacing : kDefaultSpacingDots;
  return std::max(spacing, height) * kMmPerDot;
}

void PrinterEmulator::handle(const std::string& chunk) {
  received_ += chunk.size();
  appendFile(rawPath(), chunk);
  interpreter_.feed(chunk);
  std::vector<PaperLine> printed = interpreter_.takeLines();
  const double speed = mmPerS_.load();
  if (!printed.empty() && speed > 0) {
    double mm = 0;
    for (const PaperLine& l : printed) mm += feedMm(l);
    const auto now = std::chrono::steady_clock::now();
    busyUntil_ = std::max(busyUntil_, now) +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(mm / speed));
  }
  Listener listener;
  if (!printed.empty()) {
    appendFile(tapePath(), tapeText(printed));
    html_->append(printed);
    std::lock_guard<std::mutex> lock(mu_);
    listener = listener_;
    // Dropping from the front of the ring costs the lines dropped, so a job
    // costs the same at any session length.
    for (const PaperLine& l : printed) lines_.push_back(l);
    while (lines_.size() > kKeptLines) lines_.pop_front();
  }
  // Before the answers, so that the panel shows a job once the register has
  // it done; outside the lock (the listener only takes a copy of the lines).
  if (listener) listener(printed);
  const std::vector<StatusRequest> requests = interpreter_.takeRequests();
  // A status request waits behind the paper still feeding (a stop ends the wait).
  while (!requests.empty() && !stop_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(busyUntil_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd w = {wakeRead_, POLLIN, 0};
    if (::poll(&w, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000))) > 0) break;
  }
  answer(requests);
}

void PrinterEmulator::answer(const std::vector<StatusRequest>& requests) {
  for (const StatusRequest& rq : requests) {
    const int paper = paperStatusByte(paperPath());
    if (paper < 0) continue;  // switched off: silence
    uint8_t b = 0;
    switch (rq.kind) {
      case StatusRequest::Kind::Paper:
        b = static_cast<uint8_t>(paper);
        break;
      case StatusRequest::Kind::Drawer:
        b = 0x00;
        break;
      case StatusRequest::Kind::RealTime:
        // Fixed bits 1 and 4; for the roll paper sensor (n = 4) near end
        // in bits 2-3 and paper end in bits 5-6.
        b = 0x12;
        if (rq.n == 4) {
          if ((paper & 0x03) == 0x03) b |= 0x0C;
          if ((paper & 0x0C) == 0x0C) b |= 0x60;
        }
        break;
    }
    (void)!::write(pty_.master(), &b, 1);
  }
}

std::vector<std::vector<PaperLine>> printedReceipts(const std::string& dir) {
  return splitReceipts(readPaper(dir + "/printer/raw.bin"));
}

int renderCapture(const std::string& path, bool html, std::ostream& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "fiscal-sim: cannot read " << path << "\n";
    return 1;
  }
  const std::vector<PaperLine> lines = decode(std::string(std::istreambuf_iterator<char>(f), {}));
  out << (html ? htmlPage(lines, false) : tapeText(lines));
  out.flush();
  return out ? 0 : 1;
}

}  // namespace sim
