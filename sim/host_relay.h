// The simulated host line: two pseudo-terminal pairs and a relay thread.
//
// The register opens the slave of the first pair as its /dev/ttyGS0; the
// slave of the second is linked as DIR/host for a point-of-sale program or
// frctl. The relay copies bytes between the two masters, and with a TCP
// port also between the register and one TCP connection at a time (a second
// connection is closed at once); what the
// register sends goes to the side whose request (a frame, or a resend
// request that reached the register) it answers. Bytes for a host that is
// not connected are dropped, and what a host left unread when it hung up is
// cleared, so a new host does not read old answers.
//
// The two hosts are kept apart: a resend request (0x05 outside a frame)
// reaches the register only when the register's last answer went to the
// side that asks. Otherwise the relay answers it itself with the last
// answer that side was given, byte for byte, or, when it was given none
// yet, with result 17, id 0 and no data (the register's answer before its
// first). A side keeps its last answer over reconnections, as the register
// keeps its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "pty.h"

namespace sim {

class HostRelay {
 public:
  HostRelay() = default;
  ~HostRelay();
  HostRelay(const HostRelay&) = delete;
  HostRelay& operator=(const HostRelay&) = delete;

  // Makes both pairs, links the host's slave as linkPath (replacing a stale
  // link in one rename), listens on 127.0.0.1:tcpPort when tcpPort > 0, and starts the
  // relay thread. False with a message in *error on failure.
  bool start(const std::string& linkPath, int tcpPort, std::string* error);
  // Stops the thread; the link stays.
  void stop();

  // Set before start. tap sees every byte read from a host (fromHost true)
  // and from the register; onBusy runs when a second TCP client was turned
  // away. Both run on the relay thread.
  using Tap = std::function<void(bool fromHost, const char* bytes, size_t n)>;
  void setTap(Tap tap) { tap_ = std::move(tap); }
  void setOnBusy(std::function<void()> onBusy) { onBusy_ = std::move(onBusy); }
  // A TCP connection whose first byte is neither a frame's start (0x04) nor
  // a resend request (0x05), such as an HTTP request a web page sent, is
  // closed before any of it reaches the register; onStranger gets that byte.
  void setOnStranger(std::function<void(uint8_t first)> onStranger) { onStranger_ = std::move(onStranger); }

  // Set before start; all run on the relay thread. request sees each whole
  // request frame of a host just before its last byte goes on to the
  // register; answerLost is asked at the first byte of the answer to it
  // (true: that answer is kept from the host, though the side keeps it as
  // given for a resend); answered runs once that answer went to its host.
  struct Gate {
    std::function<void(uint8_t code, uint32_t id)> request;
    std::function<bool()> answerLost;
    std::function<void(uint8_t result)> answered;
  };
  void setGate(Gate gate) { gate_ = std::move(gate); }
  // Set before start: every byte of the line, both ways, is held this long.
  void setLineDelayMs(int ms) { lineDelayMs_ = ms; }

  // What the register opens as its host line.
  const std::string& registerSlave() const { return register_.slavePath(); }
  const std::string& hostSlave() const { return host_.slavePath(); }

 private:
  void loop();

  PtyPair register_;
  PtyPair host_;
  int listenFd_ = -1;
  int opened_ = -1;  // inotify: an open of either slave
  int hostWatch_ = -1;
  int registerWatch_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  Tap tap_;
  std::function<void()> onBusy_;
  Gate gate_;
  int lineDelayMs_ = 0;
  std::function<void(uint8_t)> onStranger_;
  std::thread thread_;
};

}  // namespace sim
