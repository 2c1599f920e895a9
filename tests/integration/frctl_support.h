// For the frctl tests: run the frctl binary, and a scripted register on a
// pseudo-terminal or a loopback TCP port that answers frames as a test says.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/coding.h"
#include "core/crc.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#ifndef FRCTL_PATH
#error "FRCTL_PATH must name the frctl binary"
#endif

// Where frctl keeps its last document command in these tests: one
// directory of the test process, removed at its end.
inline const std::string& frctlStateDir() {
  static const TempDir dir;
  return dir.path();
}

// Runs frctl with the arguments; kills it by its pid after timeoutMs.
inline ToolRun runFrctl(const std::vector<std::string>& args, int timeoutMs = 30000) {
  return runTool(FRCTL_PATH, args, timeoutMs, {"FRCTL_STATE_DIR=" + frctlStateDir()});
}

// One request as the scripted register received it.
struct SeenRequest {
  uint8_t cmd = 0;
  uint32_t id = 0;
  std::string data;
};

// What the scripted register answers to a request.
struct Reply {
  int result = 0;
  std::string data;
  bool silent = false;  // send nothing
};

class FakeRegister {
 public:
  using Script = std::function<Reply(const SeenRequest&)>;

  // On a pseudo-terminal; port() is the path to give to frctl --port.
  static std::unique_ptr<FakeRegister> serial(Script s) {
    std::unique_ptr<FakeRegister> owner(new FakeRegister(std::move(s)));
    FakeRegister* f = owner.get();
    f->master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(f->master_);
    unlockpt(f->master_);
    f->port_ = ptsname(f->master_);
    // Keep the slave open so that the master never sees a hang-up, raw so
    // that nothing is echoed before frctl opens it.
    f->slaveKeep_ = open(f->port_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(f->slaveKeep_, &t);
    cfmakeraw(&t);
    tcsetattr(f->slaveKeep_, TCSANOW, &t);
    f->thread_ = std::thread([f] { f->serveFd(f->master_); });
    return owner;
  }

  // On 127.0.0.1 at a free port; tcpPort() is the number for frctl --tcp.
  static std::unique_ptr<FakeRegister> tcp(Script s) {
    std::unique_ptr<FakeRegister> owner(new FakeRegister(std::move(s)));
    FakeRegister* f = owner.get();
    f->listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(f->listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(f->listen_, reinterpret_cast<sockaddr*>(&a), &len);
    f->tcpPort_ = ntohs(a.sin_port);
    listen(f->listen_, 1);
    f->thread_ = std::thread([f] { f->serveTcp(); });
    return owner;
  }

  ~FakeRegister() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {master_, slaveKeep_, listen_})
      if (fd >= 0) close(fd);
  }

  const std::string& port() const { return port_; }
  int tcpPort() const { return tcpPort_; }
  std::vector<SeenRequest> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  explicit FakeRegister(Script s) : script_(std::move(s)) {}

  void serveTcp() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      serveFd(c);
      close(c);
    }
  }

  // Reads request frames and answers them until stopped (or the peer of a
  // socket goes away).
  void serveFd(int fd) {
    std::string buf;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char tmp[2048];
      ssize_t n = read(fd, tmp, sizeof tmp);
      if (n <= 0) {
        if (fd != master_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      buf.append(tmp, static_cast<size_t>(n));
      for (;;) {
        size_t s = buf.find('\x04');
        if (s == std::string::npos) {
          buf.clear();
          break;
        }
        buf.erase(0, s);
        if (buf.size() < 3) break;
        size_t len = coding::loadU16(buf, 1);
        if (buf.size() < len + 5) break;
        SeenRequest r;
        bool crcOk = crc::crc16(buf.data() + 1, len + 2) == coding::loadU16(buf, 3 + len);
        if (crcOk && len >= 5) {
          r.cmd = coding::loadU8(buf, 3);
          r.id = coding::loadU32(buf, 4);
          r.data = buf.substr(8, len - 5);
        }
        buf.erase(0, len + 5);
        if (!crcOk || len < 5) continue;
        {
          std::lock_guard<std::mutex> g(mu_);
          seen_.push_back(r);
        }
        Reply rep = script_(r);
        if (rep.silent) continue;
        std::string body;
        coding::putU8(body, static_cast<uint8_t>(rep.result));
        coding::putU32(body, r.id);
        body += rep.data;
        std::string lb;
        coding::putU16(lb, static_cast<uint16_t>(body.size()));
        lb += body;
        std::string frame = "\x04" + lb;
        coding::putU16(frame, crc::crc16(lb));
        if (write(fd, frame.data(), frame.size()) < 0) return;
      }
    }
  }

  Script script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  int master_ = -1;
  int slaveKeep_ = -1;
  int listen_ = -1;
  int tcpPort_ = 0;
  std::string port_;
};
