#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "register_lock.h"
#include "values.h"

namespace frhost {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 because poll takes a negative timeout as "wait forever", so a passed deadline would
// otherwise hang the caller.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until the deadline; retried on EINTR.
// 1 ready, 0 timeout, -1 error.
int waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    // Hang-up and error count as ready too: the read, write or getsockopt that follows then finds
    // out what happened.
    if (p.revents & (events | POLLHUP | POLLERR | POLLNVAL)) return 1;
  }
}

// Reads errno, so call it before close or anything else that may overwrite errno.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool TracingTransport::writeAll(const Bytes& bytes, int timeoutMs) {
  // Shown before the write, so a request whose write fails still appears in the trace.
  out_ << "> " << toHex(bytes) << "\n" << std::flush;
  return line_->writeAll(bytes, timeoutMs);
}

int TracingTransport::readSome(Bytes* out, int timeoutMs) {
  // readSome appends, so out may already hold bytes: with 3 there and 2 read, only substr(3) is
  // printed.
  const size_t before = out->size();
  const int n = line_->readSome(out, timeoutMs);
  if (n > 0) out_ << "< " << toHex(out->substr(before)) << "\n" << std::flush;
  if (n < 0) out_ << "< (the line closed)\n" << std::flush;
  return n;
}

FdTransport::~FdTransport() {
  if (fd_ < 0) return;
  if (hasRestore_) ::tcsetattr(fd_, TCSANOW, &restore_);
  ::close(fd_);
}

bool FdTransport::writeAll(const Bytes& bytes, int timeoutMs) {
  // One deadline covers the whole buffer, however many partial writes it takes. After false, part
  // of the bytes may already be on the line.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process; send works on sockets only, hence write for the serial line.
    ssize_t n = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(fd_, POLLOUT, deadline) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

int FdTransport::readSome(Bytes* out, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int w = waitFor(fd_, POLLIN, deadline);
    if (w <= 0) return w;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      return static_cast<int>(n);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // End of file on a socket, or an error (a pseudo-terminal whose
    // other end is gone reports EIO).
    return -1;
  }
}

void FdTransport::discardInput() {
  if (!socket_) ::tcflush(fd_, TCIFLUSH);
  char buf[4096];
  for (;;) {
    // The drain ends because the descriptor is non-blocking: an empty line gives an error or 0 at
    // once.
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::unique_ptr<Transport> openSerial(const std::string& path, std::string* error, bool anyDevice) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("cannot open " + path);
    return nullptr;
  }
  if (!checkHostLine(path, fd, anyDevice, error)) {
    ::close(fd);
    return nullptr;
  }
  termios before{};
  if (::tcgetattr(fd, &before) != 0) {
    if (anyDevice) return std::make_unique<FdTransport>(fd, false, path);
    *error = path + " is not a serial line";
    ::close(fd);
    return nullptr;
  }
  termios tio = before;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    *error = errnoText("cannot set up " + path);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FdTransport>(fd, path, before);
}

std::unique_ptr<Transport> openTcp(uint16_t port, int timeoutMs, std::string* error) {
  std::string name = "127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errnoText("cannot make a socket");
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno == EINPROGRESS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // Writable only means the connection attempt has ended; SO_ERROR tells whether it succeeded,
    // and goes into errno for the message below.
    if (waitFor(fd, POLLOUT, deadline) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0) {
      errno = soErr;
      r = soErr == 0 ? 0 : -1;
    } else {
      errno = ETIMEDOUT;
    }
  }
  if (r != 0) {
    *error = errnoText("cannot connect to " + name);
    ::close(fd);
    return nullptr;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<FdTransport>(fd, true, name);
}

}  // namespace frhost
