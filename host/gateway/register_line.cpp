#include "register_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/result.h"
#include "protocol.h"
#include "records.h"
#include "transport.h"

namespace gateway {
namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr auto kIdleCheck = std::chrono::milliseconds(500);

// tcp:HOST:PORT split; false when it is not that form.
bool tcpTarget(const std::string& device, std::string* host, std::string* port) {
  if (device.compare(0, 4, "tcp:") != 0) return false;
  const std::string rest = device.substr(4);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
  *host = rest.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  *port = rest.substr(colon + 1);
  for (char c : *port)
    if (c < '0' || c > '9') return false;
  return port->size() <= 5 && std::stoul(*port) > 0 && std::stoul(*port) <= 65535;
}

std::unique_ptr<frhost::Transport> connectTcp(const std::string& host, const std::string& port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (r != 0) {
    *error = "cannot find " + host + ": " + gai_strerror(r);
    return nullptr;
  }
  const std::string name = host + ":" + port;
  *error = "cannot connect to " + name;
  for (addrinfo* a = list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int c = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (c != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int soErr = ETIMEDOUT;
      socklen_t len = sizeof soErr;
      if (::poll(&p, 1, kConnectTimeoutMs) == 1) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      errno = soErr;
      c = soErr == 0 ? 0 : -1;
    }
    if (c == 0) {
      ::freeaddrinfo(list);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      error->clear();
      return std::make_unique<frhost::FdTransport>(fd, true, name);
    }
    *error = "cannot connect to " + name + ": " + std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return nullptr;
}

}  // namespace

bool parseRegisterOption(const std::string& text, LineTarget* target, std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    *error = "--register takes NAME=DEVICE (a serial line's path or tcp:HOST:PORT): '" + text + "'";
    return false;
  }
  target->name = text.substr(0, eq);
  target->device = text.substr(eq + 1);
  for (char c : target->name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) {
      *error = "a register's name has letters, digits, '-', '_' and '.' only: '" + target->name + "'";
      return false;
    }
  }
  std::string host, port;
  if (target->device.compare(0, 4, "tcp:") == 0 && !tcpTarget(target->device, &host, &port)) {
    *error = "a TCP line is tcp:HOST:PORT: '" + target->device + "'";
    return false;
  }
  return true;
}

frhost::LinkStatus Line::call(uint8_t cmd, const Bytes& data, frhost::Answer* answer, int timeoutMs) {
  return send(cmd, false, 0, data, answer, timeoutMs);
}

frhost::LinkStatus Line::callWithId(uint8_t cmd, uint32_t id, const Bytes& data, frhost::Answer* answer,
                                    int timeoutMs) {
  return send(cmd, true, id, data, answer, timeoutMs);
}

const std::string& Line::registerName() const { return owner_.target_.name; }

frhost::LinkStatus Line::send(uint8_t cmd, bool withId, uint32_t id, const Bytes& data, frhost::Answer* answer,
                              int timeoutMs) {
  const bool first = calls_++ == 0;
  for (int attempt = 0;; ++attempt) {
    if (!owner_.ensureOpen()) return frhost::LinkStatus::kLineError;
    frhost::FrClient& c = *owner_.client_;
    c.setTimeoutMs(timeoutMs > 0 ? timeoutMs : owner_.timeoutMs_);
    const frhost::LinkStatus s = withId ? c.requestWithId(cmd, id, data, answer) : c.request(cmd, data, answer);
    if (s == frhost::LinkStatus::kOk) {
      owner_.noteAnswer(cmd, *answer);
      return s;
    }
    if (s == frhost::LinkStatus::kLineError) {
      owner_.closeLine("the line went away");
      // The first command of a job may have met a line that died while idle:
      // nothing of it reached a register that runs now, so it goes once more
      // on the line opened anew.
      if (first && attempt == 0) continue;
    }
    return s;
  }
}

RegisterLine::RegisterLine(LineTarget target, size_t queueMax, int timeoutMs, Say say)
    : target_(std::move(target)), queueMax_(queueMax), timeoutMs_(timeoutMs), say_(std::move(say)) {}

RegisterLine::~RegisterLine() { stop(); }

void RegisterLine::start() { thread_ = std::thread([this] { loop(); }); }

void RegisterLine::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

RegisterLine::Submit RegisterLine::run(Job job) {
  auto p = std::make_unique<Pending>();
  p->job = std::move(job);
  std::future<void> done = p->done.get_future();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return Submit::kStopped;
    if (queue_.size() >= queueMax_) return Submit::kQueueFull;
    queue_.push_back(std::move(p));
  }
  cv_.notify_all();
  done.wait();
  std::lock_guard<std::mutex> lock(mu_);
  return Submit::kDone;
}

RegisterLine::Snapshot RegisterLine::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  Snapshot s;
  s.online = online_;
  s.busy = running_ || !queue_.empty();
  s.waiting = queue_.size();
  s.hasStatus = hasStatus_;
  s.statusData = statusData_;
  s.statusAt = statusAt_;
  return s;
}

void RegisterLine::loop() {
  checkIdleLine();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      if (!cv_.wait_for(lock, kIdleCheck, [this] { return stopping_ || !queue_.empty(); })) {
        lock.unlock();
        checkIdleLine();
        lock.lock();
        continue;
      }
    }
    if (stopping_) {
      // Callers still waiting learn nothing was done; their jobs are dropped.
      while (!queue_.empty()) {
        queue_.front()->done.set_value();
        queue_.pop_front();
      }
      return;
    }
    std::unique_ptr<Pending> p = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    Line line(*this);
    p->job(line);
    lock.lock();
    running_ = false;
    p->done.set_value();
  }
}

bool RegisterLine::ensureOpen(bool online) {
  if (client_) return true;
  std::string error, host, port;
  std::unique_ptr<frhost::Transport> t =
      tcpTarget(target_.device, &host, &port) ? connectTcp(host, port, &error) : frhost::openSerial(target_.device, &error);
  if (!t) {
    if (error != lastOpenError_) say_(target_.name + ": " + error + "; trying again");
    lastOpenError_ = error;
    return false;
  }
  lastOpenError_.clear();
  transport_ = t.get();
  client_ = std::make_unique<frhost::FrClient>(std::move(t));
  if (online) setOnline(true);
  say_(target_.name + ": " + target_.device + (everOnline_ ? " open again" : " open"));
  everOnline_ = true;
  return true;
}

void RegisterLine::closeLine(const std::string& why) {
  if (!client_) return;
  client_.reset();
  transport_ = nullptr;
  setOnline(false);
  say_(target_.name + ": " + why + "; reopening " + target_.device);
}

void RegisterLine::setOnline(bool online) {
  std::lock_guard<std::mutex> lock(mu_);
  online_ = online;
}

// While no job runs: a line that went away is noticed without a byte sent
// (a pseudo-terminal whose register ended, a closed connection) and opened
// again; a line just opened is asked the register's status once, and said
// online after that, so that a caller who waited for it finds the line free.
void RegisterLine::checkIdleLine() {
  if (client_) {
    Bytes stale;
    // Nothing is waiting for an answer: whatever arrived is stale anyway.
    if (transport_->readSome(&stale, 0) >= 0) return;
    closeLine("the line went away");
  }
  if (!ensureOpen(false)) return;
  frhost::Answer a;
  Line line(*this);
  const frhost::LinkStatus s = line.call(frhost::CMD_READ_STATUS, Bytes(), &a);
  setOnline(client_ != nullptr);
  if (s != frhost::LinkStatus::kOk) {
    say_(target_.name + ": no answer from the register yet");
    return;
  }
  frhost::StatusAnswer st;
  if (a.result != RES_OK || !frhost::decodeStatusAnswer(a.data, &st)) {
    const ResultInfo* info = resultInfo(a.result);
    say_(target_.name + ": the register answers; its status was refused (" + (info ? info->name : "?") + ")");
  } else {
    const bool shiftOpen = (st.status.flags & 0x0008) != 0;
    say_(target_.name + ": ready: factory number " + (st.factoryNumber.empty() ? "not set" : st.factoryNumber) +
         ", " + ((st.status.flags & 0x0002) ? "fiscalized" : "not fiscalized") + ", shift " +
         std::to_string(st.status.shiftNumber) + (shiftOpen ? " open" : " closed") + ", last document " +
         std::to_string(st.status.lastDocNumber));
  }
}

void RegisterLine::noteAnswer(uint8_t cmd, const frhost::Answer& a) {
  if (cmd != frhost::CMD_READ_STATUS || a.result != RES_OK) return;
  std::lock_guard<std::mutex> lock(mu_);
  hasStatus_ = true;
  statusData_ = a.data;
  statusAt_ = std::chrono::system_clock::now();
}

}  // namespace gateway
