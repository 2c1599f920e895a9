#include "host_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>
#include <vector>

#include "serial/frame.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// Bytes held for a side that does not take them; beyond this they are lost.
constexpr size_t kMaxPending = 64 * 1024;

bool setNonBlocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Whether nobody holds the slave of this master open (and nothing is left
// to read from it).
bool hungUp(int master) {
  struct pollfd p = {master, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0;
}

// Whether the slave's side of this master is set up as a raw line (the
// master reads the pair's one termios): bytes that reach a line still in
// its first, cooked settings are echoed and changed.
bool rawLine(int master) {
  struct termios t;
  if (::tcgetattr(master, &t) != 0) return true;
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// A line just opened is used once it is raw, or this long after its open
// (whoever opened it sets it up first): bytes that reach a cooked line are
// echoed back and taken for the other side's.
constexpr auto kSettle = std::chrono::milliseconds(20);

// Drops what the last host left unread in the slave's input.
void dropUnread(const std::string& slave) {
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
}

void append(std::string& pending, const char* p, size_t n) {
  if (pending.size() + n > kMaxPending) return;
  pending.append(p, n);
}
void append(std::string& pending, const std::string& b) { append(pending, b.data(), b.size()); }

using Clock = std::chrono::steady_clock;

// Finds where the register's answer frames end in its byte stream
// (0x04, LEN, LEN bytes, CRC).
struct AnswerFrames {
  size_t seen = 0;   // bytes of the current frame so far
  size_t total = 0;  // its whole size once LEN came
  uint8_t len0 = 0;
  uint8_t result = 0;

  bool inFrame() const { return seen > 0; }
  // True when b ends a frame.
  bool feed(uint8_t b) {
    if (seen == 0 && b != frame::kStart) return false;
    ++seen;
    if (seen == 2) len0 = b;
    if (seen == 3) total = frame::kOverhead + (len0 | static_cast<size_t>(b) << 8);
    if (seen == 4) result = b;
    if (seen >= 3 && seen == total) {
      seen = 0;
      return true;
    }
    return false;
  }
};

// Bytes held back by the line delay: from the register (-1) or a side.
struct Delayed {
  Clock::time_point due;
  int from;
  std::string bytes;
};

// The two hosts, and who was given the register's last answer.
enum Side { kPty = 0, kTcp = 1, kNobody = 2 };

// One host's side of the line.
struct Host {
  frame::RequestParser parser;  // its requests as the register reads them
  std::string answer;           // what the register sent it since its last request
  bool newRequest = false;      // the register's next bytes begin a new answer
  Clock::time_point lastByte{};

  void reset() { parser.reset(); }
};

// What the register answers a resend request before its first answer.
const std::string& noAnswerYet() {
  static const std::string k = frame::buildAnswer(CoreApiResult(RES_NOT_FOUND));
  return k;
}

// Writes what the descriptor takes now; false when it is gone.
bool drain(int fd, std::string& pending, bool socket = false) {
  while (!pending.empty()) {
    const ssize_t w = socket ? ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL)
                             : ::write(fd, pending.data(), pending.size());
    if (w > 0) {
      pending.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    pending.clear();
    return false;
  }
  return true;
}

int listenTcp(int port, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  setNonBlocking(fd);
  return fd;
}

}  // namespace

HostRelay::~HostRelay() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (opened_ >= 0) ::close(opened_);
}

bool HostRelay::start(const std::string& linkPath, int tcpPort, std::string* error) {
  if (!register_.open() || !host_.open()) {
    *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  setNonBlocking(register_.master());
  setNonBlocking(host_.master());
  // Opened and closed once, the host's slave reports a hang-up until a host
  // opens it; until then the relay drops what the register sends.
  dropUnread(host_.slavePath());

  // Replaced in one step: the path never leads to the earlier run's
  // terminal, whose number another program may have by now.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(linkPath, ec);
  if (fs::exists(st) && !fs::is_symlink(st)) {
    *error = linkPath + " exists and is not a link";
    return false;
  }
  const std::string fresh = linkPath + ".new" + std::to_string(::getpid());
  fs::remove(fresh, ec);
  fs::create_symlink(host_.slavePath(), fresh, ec);
  if (!ec) fs::rename(fresh, linkPath, ec);
  if (ec) {
    *error = linkPath + ": " + ec.message();
    fs::remove(fresh, ec);
    return false;
  }

  if (tcpPort > 0) {
    listenFd_ = listenTcp(tcpPort, error);
    if (listenFd_ < 0) return false;
  }
  // A line nobody holds open reports a hang-up at every look: instead of
  // looking again and again, the relay learns of the next open of either
  // slave from the kernel.
  opened_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  hostWatch_ = opened_ < 0 ? -1 : ::inotify_add_watch(opened_, host_.slavePath().c_str(), IN_OPEN);
  registerWatch_ = opened_ < 0 ? -1 : ::inotify_add_watch(opened_, register_.slavePath().c_str(), IN_OPEN);
  if (opened_ < 0 || hostWatch_ < 0 || registerWatch_ < 0) {
    *error = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void HostRelay::stop() {
  if (thread_.joinable()) {
    stop_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void HostRelay::loop() {
  const int reg = register_.master();
  const int host = host_.master();
  int client = -1;
  bool clientFresh = false;  // nothing read from the client yet
  bool hostUp = false;
  std::string toRegister, toHost, toClient;
  char buf[4096];
  Host hosts[2];
  // The register answers the side whose frame or resend request reached it
  // last; owner is the side that was given its last answer.
  int speaker = kPty;
  int owner = kNobody;
  // The answer coming is one to a request frame; it is being kept from
  // its host; the results of answers that went out in this round.
  bool gated = false;
  bool losing = false;
  AnswerFrames answers;
  std::vector<uint8_t> answered;
  std::deque<Delayed> delayed;
  // A host that hung up leaves its frame unfinished; the side keeps its last
  // answer for the next host on it, as the register keeps its own.
  auto gone = [&](int side) { hosts[side].reset(); };
  // Bytes from a side: on to the register, but a resend request that would
  // return an answer given to someone else is answered here from this
  // side's own last answer.
  auto take = [&](int side, const char* p, size_t n, std::string& reply) {
    Host& h = hosts[side];
    h.lastByte = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(p[i]);
      const frame::ParseEvent e = h.parser.feed(b);
      if (e.kind == frame::ParseEvent::STRAY && b == frame::kResend &&
          (speaker != side || (owner != side && owner != kNobody))) {
        append(reply, h.answer.empty() ? noAnswerYet() : h.answer);
        continue;
      }
      // The next answer is a frame's (watched by the gate) or not.
      if (e.kind == frame::ParseEvent::REQUEST) {
        if (gate_.request) gate_.request(e.request.code(), e.request.id());
        gated = true;
      } else if (e.kind != frame::ParseEvent::NONE) {
        gated = false;
      }
      append(toRegister, p + i, 1);
      if (h.parser.inFrame() || e.kind != frame::ParseEvent::NONE) {
        if (e.kind == frame::ParseEvent::STRAY && b != frame::kResend) continue;  // ignored there
        speaker = side;
        h.newRequest = true;
      }
    }
  };

  // The register's bytes go to the side it answers; an answer the gate
  // keeps from its host is still that side's last answer.
  auto fromRegister = [&](const char* q, size_t n) {
    if (tap_) tap_(false, q, n);
    Host& h = hosts[speaker];
    if (h.newRequest) h.answer.clear();
    h.newRequest = false;
    append(h.answer, q, n);
    owner = speaker;
    std::string& out = speaker == kPty ? toHost : toClient;
    const bool open = speaker == kPty ? hostUp : client >= 0;
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!answers.inFrame()) {
        losing = gated && gate_.answerLost && gate_.answerLost();
      }
      const bool last = answers.feed(static_cast<uint8_t>(q[i]));
      if (!last && i + 1 < n) continue;
      if (open && !losing) append(out, q + from, i + 1 - from);
      from = i + 1;
      if (last && gated) {
        answered.push_back(answers.result);
        gated = false;
      }
      if (last) losing = false;
    }
  };
  auto process = [&](int from, const char* q, size_t n) {
    if (from < 0) return fromRegister(q, n);
    if (tap_) tap_(true, q, n);
    take(from, q, n, from == kPty ? toHost : toClient);
  };
  // Through the line delay, when there is one.
  auto pass = [&](int from, const char* q, size_t n) {
    if (lineDelayMs_ <= 0) return process(from, q, n);
    delayed.push_back(Delayed{Clock::now() + std::chrono::milliseconds(lineDelayMs_), from, std::string(q, n)});
  };

  // When each slave was last opened (inotify).
  Clock::time_point regOpened{}, hostOpened{};
  while (!stop_) {
    while (!delayed.empty() && delayed.front().due <= Clock::now()) {
      const Delayed d = std::move(delayed.front());
      delayed.pop_front();
      process(d.from, d.bytes.data(), d.bytes.size());
    }
    const auto now = Clock::now();
    int timeout = -1;
    // Whether a line opened at opened is set up; if not, when to look again.
    auto settled = [&](int master, Clock::time_point opened, bool wait) {
      if (now - opened >= kSettle || rawLine(master)) return true;
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(opened + kSettle - now).count()) + 1;
      if (wait && (timeout < 0 || left < timeout)) timeout = left;
      return false;
    };
    const bool regDown = hungUp(reg);
    const bool regReady = !regDown && settled(reg, regOpened, !toRegister.empty());
    const bool hostNowUp = !hungUp(host) && settled(host, hostOpened, true);
    if (hostUp && !hostNowUp) {
      toHost.clear();
      dropUnread(host_.slavePath());
      gone(kPty);
    }
    hostUp = hostNowUp;

    // A frame left unfinished is given up as the register gives it up.
    for (Host& h : hosts) {
      if (!h.parser.inFrame()) continue;
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - h.lastByte);
      const int left = frame::RequestParser::kSilenceMs - static_cast<int>(quiet.count());
      if (left <= 0) {
        h.parser.silence();
      } else if (timeout < 0 || left < timeout) {
        timeout = left;
      }
    }

    if (!delayed.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed.front().due - Clock::now());
      const int left = std::max(0, static_cast<int>(wait.count()) + 1);
      if (timeout < 0 || left < timeout) timeout = left;
    }
    // Slots: wake, register, host, listener, client, opens of a slave.
    struct pollfd p[6];
    p[0] = {wake_[0], POLLIN, 0};
    p[1] = {regDown ? -1 : reg, static_cast<short>(POLLIN | (toRegister.empty() || !regReady ? 0 : POLLOUT)), 0};
    p[2] = {hostUp ? host : -1, static_cast<short>(POLLIN | (toHost.empty() ? 0 : POLLOUT)), 0};
    p[3] = {listenFd_, POLLIN, 0};
    p[4] = {client, static_cast<short>(POLLIN | (toClient.empty() ? 0 : POLLOUT)), 0};
    p[5] = {opened_, POLLIN, 0};
    if (::poll(p, 6, timeout) < 0 && errno != EINTR) break;
    if (stop_) break;
    if (p[5].revents & POLLIN) {
      alignas(inotify_event) char ev[1024];
      ssize_t n;
      while ((n = ::read(opened_, ev, sizeof ev)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(ev + at);
          if (e->wd == hostWatch_) hostOpened = Clock::now();
          if (e->wd == registerWatch_) regOpened = Clock::now();
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }

    if (p[1].revents & POLLIN) {
      const ssize_t n = ::read(reg, buf, sizeof buf);
      if (n > 0) pass(-1, buf, static_cast<size_t>(n));
    }
    if (p[2].revents & POLLIN) {
      const ssize_t n = ::read(host, buf, sizeof buf);
      if (n > 0) pass(kPty, buf, static_cast<size_t>(n));
    }
    if (client >= 0 && (p[4].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      const auto first = static_cast<uint8_t>(n > 0 ? buf[0] : 0);
      if (n > 0 && clientFresh && first != frame::kStart && first != frame::kResend) {
        ::close(client);  // not a host: none of it reaches the register
        client = -1;
        toClient.clear();
        gone(kTcp);
        if (onStranger_) onStranger_(first);
      } else if (n > 0) {
        clientFresh = false;
        pass(kTcp, buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(client);
        client = -1;
        toClient.clear();
        gone(kTcp);
      }
    }

    // After the client's own hang-up above, so that a host that reconnects
    // is not taken for a second one.
    if (p[3].revents & POLLIN) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      char peek;
      if (fd >= 0 && client >= 0 && ::recv(client, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        ::close(client);  // gone meanwhile: the newcomer is the same host again
        client = -1;
        gone(kTcp);
      }
      if (fd >= 0 && client >= 0) {
        // One host at a time: the newcomer learns at once that the line is busy.
        ::close(fd);
        if (onBusy_) onBusy_();
      } else if (fd >= 0) {
        client = fd;
        clientFresh = true;
        toClient.clear();
        gone(kTcp);
      }
    }
    // A register that has its line closed gets the bytes when it opens it again.
    if (regReady) drain(reg, toRegister);
    if (hostUp) drain(host, toHost);
    if (client >= 0 && !drain(client, toClient, true)) {
      ::close(client);
      client = -1;
      gone(kTcp);
    }
    // Once the answers are out (a fault placed after one may cut the power).
    const std::vector<uint8_t> done = std::move(answered);
    answered.clear();
    for (uint8_t result : done) {
      if (gate_.answered) gate_.answered(result);
    }
  }
  if (client >= 0) ::close(client);
}

}  // namespace sim
