// The TCP host line of a fiscal-sim (--host-tcp PORT) for a SimProcess:
// connects, hands the socket to the process object, and waits until the
// register answers. After a power cut with restart, call again.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/sim_process.h"

class TcpHost {
 public:
  explicit TcpHost(int port) : port_(port) {}
  ~TcpHost() { close(); }
  TcpHost(const TcpHost&) = delete;
  TcpHost& operator=(const TcpHost&) = delete;

  // Connects (again) and waits for ReadVersion's answer; false when the
  // register did not answer within timeoutMs.
  bool attach(SimProcess& sim, int timeoutMs = 20000) {
    const auto end = SimProcess::Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (SimProcess::Clock::now() < end) {
      close();
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return false;
      struct sockaddr_in a {};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      sim.attachHost(fd_);
      // A ping of an earlier try may still be answered on this connection
      // (the register answers its side, not a connection); it comes before
      // this try's own answer, which has an id of its own.
      const uint32_t id = kPing + ++tries_;
      if (!sim.sendRaw(SimProcess::requestFrame(0x33, id, ""))) continue;
      SimProcess::Answer v;
      while (sim.readAnswer(&v, 1000)) {
        if (v.id == id) return true;
      }
    }
    return false;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr uint32_t kPing = 0x50494E00;  // "PIN" and the try
  int port_;
  uint32_t tries_ = 0;
  int fd_ = -1;
};
