// A printer for fiscal-sim whose paper answers a test decides from what
// has been printed so far: DIR/dev/ttyS0 is linked to a pseudo-terminal
// whose master a thread here reads with the emulator's interpreter. Since
// the bytes of a print job come before the paper query that ends it, a rule
// such as "out once the line Сыр is on the paper" is exact, which a paper
// file changed from outside can never be.
//
//   ScriptedPrinter p;
//   ASSERT_TRUE(p.attach(sim.dir()));       // before sim.start()
//   p.setRule([](const std::vector<std::string>& lines) { return 0x00; });
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escpos.h"
#include "pty.h"

class ScriptedPrinter {
 public:
  // Status byte for a paper query (0x00 ok, 0x03 near end, 0x0C out), or
  // -1 for no answer; called with every text line printed so far.
  using Rule = std::function<int(const std::vector<std::string>& lines)>;

  static constexpr int kOk = 0x00, kNearEnd = 0x03, kOut = 0x0C, kSilent = -1;

  ScriptedPrinter() = default;
  ~ScriptedPrinter() { stop(); }
  ScriptedPrinter(const ScriptedPrinter&) = delete;
  ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

  // Makes the pair, links DIR/dev/ttyS0 to its slave and starts reading.
  bool attach(const std::string& dir) {
    if (!pty_.open()) return false;
    hold_ = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold_ < 0) return false;
    sim::makeRaw(hold_);
    std::error_code ec;
    std::filesystem::create_directories(dir + "/dev", ec);
    std::filesystem::remove(dir + "/dev/ttyS0", ec);
    std::filesystem::create_symlink(pty_.slavePath(), dir + "/dev/ttyS0", ec);
    if (ec) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void setRule(Rule r) {
    std::lock_guard<std::mutex> lock(mu_);
    rule_ = std::move(r);
  }
  void setState(int statusByte) {
    setRule([statusByte](const std::vector<std::string>&) { return statusByte; });
  }
  // Out from the first line on that holds needle (this one included).
  void outOnceLine(const std::string& needle, size_t fromLine = 0) {
    setRule([needle, fromLine](const std::vector<std::string>& lines) {
      for (size_t i = fromLine; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return kOut;
      return kOk;
    });
  }

  // Text lines printed so far ("✂" for a cut).
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  size_t lineCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
  }
  std::vector<std::string> linesFrom(size_t first) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (first >= lines_.size()) return {};
    return std::vector<std::string>(lines_.begin() + static_cast<long>(first), lines_.end());
  }
  int queries() const { return queries_.load(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
  }

 private:
  void run() {
    std::string buf(4096, '\0');
    while (!stop_) {
      struct pollfd p = {pty_.master(), POLLIN, 0};
      const int r = ::poll(&p, 1, 20);
      if (r <= 0) continue;
      const ssize_t n = ::read(pty_.master(), &buf[0], buf.size());
      if (n <= 0) {
        ::usleep(10000);
        continue;
      }
      interp_.feed(buf.substr(0, static_cast<size_t>(n)));
      std::vector<int> answers;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const sim::PaperLine& l : interp_.takeLines()) lines_.push_back(l.isCut() ? "\u2702" : l.text());
        for (const sim::StatusRequest& rq : interp_.takeRequests()) {
          const int paper = rule_ ? rule_(lines_) : kOk;
          if (paper < 0) continue;
          if (rq.kind == sim::StatusRequest::Kind::Paper) {
            ++queries_;
            answers.push_back(paper);
          } else if (rq.kind == sim::StatusRequest::Kind::Drawer) {
            answers.push_back(0x00);
          } else {
            int b = 0x12;
            if (rq.n == 4 && (paper & 0x03) == 0x03) b |= 0x0C;
            if (rq.n == 4 && (paper & 0x0C) == 0x0C) b |= 0x60;
            answers.push_back(b);
          }
        }
      }
      for (int a : answers) {
        const char c = static_cast<char>(a);
        (void)!::write(pty_.master(), &c, 1);
      }
    }
  }

  sim::PtyPair pty_;
  int hold_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  sim::EscPosInterpreter interp_;  // reader thread only
  mutable std::mutex mu_;          // guards lines_ and rule_
  std::vector<std::string> lines_;
  Rule rule_;
};
