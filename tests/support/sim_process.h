// fiscal-sim as a child process on a temporary device directory, driven
// through its host line DIR/host: start, wait until it answers, send bytes
// and frames, read answers with time limits, cut the power (SIGKILL) and
// start again on the same DIR, read the firmware's diagnostics
// (DIR/firmware.log) and what fiscal-sim printed.
//
//   SimProcess sim;
//   ASSERT_TRUE(sim.start());              // waits until ReadVersion answers
//   SimProcess::Answer a;
//   ASSERT_TRUE(sim.request(0x33, 7, "", &a));
//   sim.kill();  sim.start();              // power cut and restart
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/coding.h"
#include "core/crc.h"
#include "register_lock.h"
#include "support/host_file.h"
#include "support/temp_dir.h"

#ifndef FISCAL_SIM_PATH
#define FISCAL_SIM_PATH "fiscal-sim"
#endif

class SimProcess {
 public:
  // One answer frame of the register.
  struct Answer {
    uint8_t result = 0;
    uint32_t id = 0;
    bool hasId = false;  // false for the one-byte body (LEN 1)
    std::string data;
    std::string raw;  // the whole frame as it came
  };

  using Clock = std::chrono::steady_clock;

  // The device lives in DIR = <temp>/device; the logs beside it.
  SimProcess() : dir_(base_.path().empty() ? std::string() : base_.path() + "/device") {}
  // When a failure was reported meanwhile, the folder stays (TempDir says
  // where) and the last lines of the register's logs are shown.
  ~SimProcess() {
    kill();
    if (!base_.path().empty() && base_.failedMeanwhile()) {
      std::fprintf(stderr, "fiscal-sim on %s, last lines of firmware.log:\n%s"
                   "last lines of its standard error:\n%s",
                   dir_.c_str(), lastLines(firmwareLog(), 15).c_str(), lastLines(stderrText(), 8).c_str());
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& dir() const { return dir_; }
  std::string hostPath() const { return dir_ + "/host"; }
  pid_t pid() const { return pid_; }

  // Starts fiscal-sim --root DIR with extra options (put firmware options
  // after "--" in them) and waits until the host line answers ReadVersion.
  // wait false: returns once the process runs, without touching the line.
  bool start(const std::vector<std::string>& options = {}, bool wait = true,
             int timeoutMs = 15000) {
    kill();
    if (dir_.empty()) return false;  // no temporary folder: already reported
    // The link of an earlier run points at a freed pseudo-terminal that any
    // program may have now: wait for the new one instead.
    struct stat st;
    if (::lstat(hostPath().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(hostPath().c_str());
    std::vector<std::string> args = {FISCAL_SIM_PATH, "--root", dir_};
    args.insert(args.end(), options.begin(), options.end());
    return spawn(args) && (!wait || waitReady(timeoutMs));
  }

  // Runs fiscal-sim with exactly these arguments (no --root added) and
  // waits for its exit: the exit status, or -1 when it did not end in time.
  int runToEnd(const std::vector<std::string>& args, int timeoutMs = 15000) {
    kill();
    if (dir_.empty()) return -1;
    std::vector<std::string> all = {FISCAL_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    if (!spawn(all)) return -1;
    return waitExit(timeoutMs);
  }

  // Waits until the process ends on its own: its exit status (128 + signal
  // when killed by one), or -1 when it still runs after timeoutMs.
  int waitExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        closeHost();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped: never signal the number again
    return false;
  }

  // A power cut: SIGKILL to the process we started, then reap it.
  void kill() {
    closeHost();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  // Polls until the line answers ReadVersion, each poll with an id of its
  // own. A register slow to start reads several polls: their answers come
  // in order, so the answer to the last one ends the wait (a later request
  // of another host of the register would otherwise be given them).
  // Answers to polls that still come later are left out by readAnswer.
  bool waitReady(int timeoutMs = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (!running()) return false;
      if (!openHost()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const uint32_t last = kReadyId + (readyPolls_++ % kReadyIds);
      if (!sendRaw(requestFrame(0x33, last, ""))) continue;
      Answer a;
      const auto poll = Clock::now() + std::chrono::milliseconds(500);
      bool ready = false;
      Clock::time_point settle{};
      while (readFrame(&a, msUntil(ready ? settle : poll))) {
        if (!ready && isReadyId(a.id)) {
          ready = true;
          settle = Clock::now() + std::chrono::milliseconds(5000);
        }
        if (a.id == last) return true;
      }
      if (ready) return true;
    }
    return false;
  }

  // The host's end of the line, raw 8N1, once the register we started holds
  // DIR's lock and has named in it the terminal DIR/host leads to (a link
  // left by an earlier run may lead to another program's terminal).
  bool openHost() {
    if (hostFd_ >= 0) return true;
    if (pid_ <= 0 || frhost::readRegisterLock(dir_).holder != pid_) return false;
    const int fd = ::open(hostPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string why;
    if (!frhost::checkHostLine(hostPath(), fd, false, &why)) {
      ::close(fd);
      return false;
    }
    struct termios t;
    if (::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &t);
    }
    hostFd_ = fd;
    return true;
  }

  void closeHost() {
    if (hostFd_ >= 0 && ownsHostFd_) ::close(hostFd_);
    hostFd_ = -1;
    ownsHostFd_ = true;
  }

  // Talks through a descriptor the caller holds (such as the master of a
  // pseudo-terminal linked as DIR/dev/ttyGS0) instead of DIR/host.
  void attachHost(int fd) {
    closeHost();
    hostFd_ = fd;
    ownsHostFd_ = false;
  }

  bool sendRaw(const std::string& bytes) {
    if (!openHost()) return false;
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t w = ::write(hostFd_, bytes.data() + off, bytes.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // Reads until n bytes came or timeoutMs passed; returns what came.
  std::string readRaw(size_t n, int timeoutMs) {
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && hostFd_ >= 0) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) break;
      struct pollfd p = {hostFd_, POLLIN, 0};
      const int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[4096];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = ::read(hostFd_, buf, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  // Reads and drops whatever comes until quietMs pass without a byte.
  std::string drain(int quietMs) {
    std::string all;
    for (;;) {
      std::string s = readRaw(4096, quietMs);
      if (s.empty()) return all;
      all += s;
    }
  }

  // Reads one answer frame; false when none came whole within timeoutMs or
  // its CRC is wrong. Answers to waitReady's polls are passed over.
  bool readAnswer(Answer* a, int timeoutMs = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readFrame(a, msUntil(end)))
      if (!a->hasId || !isReadyId(a->id)) return true;
    return false;
  }

  // Sends a request frame and reads its answer.
  bool request(uint8_t cmd, uint32_t id, const std::string& data, Answer* a,
               int timeoutMs = 5000) {
    return sendRaw(requestFrame(cmd, id, data)) && readAnswer(a, timeoutMs);
  }

  // 0x04, LEN, body, CRC over LEN and body.
  static std::string wrap(const std::string& body) {
    std::string f;
    coding::putU8(f, 0x04);
    coding::putU16(f, static_cast<uint16_t>(body.size()));
    f += body;
    coding::putU16(f, crc::crc16Update(crc::crc16(f.substr(1, 2)), body.data(), body.size()));
    return f;
  }

  static std::string requestFrame(uint8_t cmd, uint32_t id, const std::string& data) {
    std::string body;
    coding::putU8(body, cmd);
    coding::putU32(body, id);
    return wrap(body + data);
  }

  // The built-in printer's paper so far (UTF-8), and its paper state for
  // the status request: "ok", "near-end", "out" or "off".
  std::string tapeText() const { return readHostFile(dir_ + "/printer/tape.txt"); }
  bool setPaper(const std::string& state) const {
    std::ofstream out(dir_ + "/printer/paper", std::ios::trunc);
    out << state << "\n";
    return static_cast<bool>(out);
  }
  // Waits until the tape holds needle.
  bool waitForTape(const std::string& needle, int timeoutMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (tapeText().find(needle) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Standard output and error of every run so far (runs append).
  std::string stdoutText() const { return readHostFile(base_.path() + "/stdout.log"); }
  std::string stderrText() const { return readHostFile(base_.path() + "/stderr.log"); }
  // The firmware's diagnostic lines of every run on DIR (DIR/firmware.log).
  std::string firmwareLog() const { return readHostFile(dir_ + "/firmware.log"); }

  // Waits until the firmware's diagnostics hold needle (after byte offset from).
  bool waitForOutput(const std::string& needle, int timeoutMs, size_t from = 0) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::string s = firmwareLog();
      if (s.size() > from && s.find(needle, from) != std::string::npos) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Lines of the firmware's diagnostics (after byte offset from) that begin
  // with prefix.
  std::vector<std::string> outputLines(const std::string& prefix, size_t from = 0) const {
    std::vector<std::string> out;
    const std::string s = firmwareLog();
    std::istringstream in(from < s.size() ? s.substr(from) : std::string());
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  static constexpr uint32_t kReadyId = 0x52454459;  // "READY", "READZ", ...
  static constexpr uint32_t kReadyIds = 256;

  // One answer frame, whatever its id.
  bool readFrame(Answer* a, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
      return std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - Clock::now())
                                              .count()));
    };
    std::string head = readRaw(1, timeoutMs);
    if (head.size() != 1 || head[0] != 0x04) return false;
    head += readRaw(2, left());
    if (head.size() != 3) return false;
    const uint16_t len = coding::loadU16(head, 1);
    const std::string rest = readRaw(static_cast<size_t>(len) + 2, left());
    if (rest.size() != static_cast<size_t>(len) + 2) return false;
    const std::string body = rest.substr(0, len);
    if (crc::crc16Update(crc::crc16(head.substr(1)), body.data(), body.size()) !=
        coding::loadU16(rest, len)) {
      return false;
    }
    *a = Answer();
    a->raw = head + rest;
    if (body.empty()) return false;
    a->result = static_cast<uint8_t>(body[0]);
    if (body.size() >= 5) {
      a->hasId = true;
      a->id = coding::loadU32(body, 1);
      a->data = body.substr(5);
    }
    return true;
  }

  static int msUntil(Clock::time_point end) {
    return std::max(0, static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
  }
  static bool isReadyId(uint32_t id) { return id - kReadyId < kReadyIds; }

  // The last n lines of text, each ending in a newline.
  static std::string lastLines(const std::string& text, size_t n) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    size_t start = end;
    for (size_t k = 0; k < n && start > 0; ++k) {
      const size_t nl = text.rfind('\n', start - 1);
      start = nl == std::string::npos ? 0 : nl;
      if (nl == std::string::npos) break;
    }
    std::string out = text.substr(start < end && text[start] == '\n' ? start + 1 : start, std::string::npos);
    if (out.empty()) return "(none)\n";
    if (out.back() != '\n') out += '\n';
    return out;
  }

  bool spawn(const std::vector<std::string>& args) {
    const std::string out = base_.path() + "/stdout.log";
    const std::string err = base_.path() + "/stderr.log";
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int n = ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || n < 0) _exit(127);
      ::dup2(n, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    pid_ = pid;
    return true;
  }

  TempDir base_;
  std::string dir_;
  pid_t pid_ = -1;
  int hostFd_ = -1;
  bool ownsHostFd_ = true;
  uint32_t readyPolls_ = 0;
};
