// <asm/termbits.h> defines its own struct termios: this file must never
// include <termios.h> (directly or through another header).
#include "platform/serialport.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace rs {
namespace {

// The index is the rate code, so the order must follow the BaudRate enumerators: code 17
// (BAUD_115200) picks 115200.
constexpr uint32_t kRates[] = {0,    50,   75,   110,   134,   150,   200,    300,    600,    1200,
                               1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
// Catches a missing or extra entry, not two swapped ones. The range check in configureTermios
// relies on this length.
static_assert(sizeof kRates / sizeof kRates[0] == SerialPort::BAUD_460800 + 1, "one rate per code");

}  // namespace

SerialPort::SerialPort(std::string device, int baudRate)
    : device_(std::move(device)), baudRate_(baudRate) {}

// Chosen by the argument's type: 115200u lands here as bit/s, while a plain int 115200 is taken as
// a rate code, which configureTermios rejects.
SerialPort::SerialPort(std::string device, uint32_t customBaudRate)
    : device_(std::move(device)), baudType_(CUSTOM), customBaudRate_(customBaudRate) {}

SerialPort::SerialPort(std::string device, int baudRate, int numDataBits, int parity,
                       int numStopBits)
    : device_(std::move(device)),
      baudRate_(baudRate),
      numDataBits_(numDataBits),
      parity_(parity),
      numStopBits_(numStopBits) {}

SerialPort::~SerialPort() { close(); }

// On a closed port the value waits for open(). On an open one a code outside the table throws
// after it has been stored.
void SerialPort::setBaudRate(int code) {
  baudType_ = STANDARD;
  baudRate_ = code;
  if (isOpen()) configureTermios();
}

void SerialPort::setCustomBaudRate(uint32_t bitsPerSecond) {
  baudType_ = CUSTOM;
  customBaudRate_ = bitsPerSecond;
  if (isOpen()) configureTermios();
}

void SerialPort::setNumDataBits(int code) {
  numDataBits_ = code;
  if (isOpen()) configureTermios();
}

void SerialPort::setParity(int code) {
  parity_ = code;
  if (isOpen()) configureTermios();
}

void SerialPort::setNumStopBits(int code) {
  numStopBits_ = code;
  if (isOpen()) configureTermios();
}

void SerialPort::setDevice(const std::string& device) {
  device_ = device;
  if (isOpen()) configureTermios();
}

void SerialPort::setEcho(bool on) {
  echo_ = on;
  if (isOpen()) configureTermios();
}

// The open check is needed because the value takes effect only when configureTermios turns it into
// VMIN and VTIME.
void SerialPort::setTimeout(int32_t ms) {
  if (ms < -1 || ms > kMaxTimeoutMs || isOpen()) return;
  timeoutMs_ = ms;
}

bool SerialPort::open() {
  if (device_.empty()) return false;
  // O_CLOEXEC keeps the descriptor out of programs started later through exec.
  const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
  if (fd < 0) return false;
  // configureTermios works on fd_, so it is set first; state_ turns OPEN only after that call, so
  // isOpen() stays false if it throws.
  fd_ = fd;
  try {
    configureTermios();
  } catch (...) {
    ::close(fd_);
    // Without this the destructor would close the same number again, when it may already belong to
    // another file.
    fd_ = -1;
    throw;
  }
  state_ = OPEN;
  return true;
}

// May be called repeatedly: the second call finds -1 and closes nothing.
void SerialPort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = CLOSED;
}

bool SerialPort::isOpen() const { return state_ == OPEN && fd_ >= 0; }

// Reads into a local buffer, so out is replaced only when bytes arrived.
int SerialPort::read(std::string& out, int n) {
  if (fd_ < 0 || n < 0) return -1;
  std::string buf(static_cast<size_t>(n), '\0');
  const ssize_t got = ::read(fd_, &buf[0], buf.size());
  if (got < 0) {
    // Saved at once, before releasing buf on return can change errno.
    lastReadErrno_ = errno;
    return -1;
  }
  lastReadErrno_ = 0;
  if (got == 0) return 0;
  buf.resize(static_cast<size_t>(got));
  out = std::move(buf);
  return static_cast<int>(got);
}

// The count can be smaller than text.size(); the rest is not sent here.
int SerialPort::write(const std::string& text) {
  if (!isOpen()) return -1;
  return static_cast<int>(::write(fd_, text.data(), text.size()));
}

int SerialPort::waitReadable(int ms) {
  if (fd_ < 0) return -1;
  struct pollfd p = {fd_, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;  // resumed with the full wait; good enough here
    if (r < 0) return 1;                      // let the read report the error
    return r > 0 ? 1 : 0;
  }
}

// Reads the kernel's settings, edits them and writes them back, so bits not named here survive. An
// unknown code returns or throws before TCSETS2, leaving the line as it was.
bool SerialPort::configureTermios() {
  struct termios2 tio;
  ::ioctl(fd_, TCGETS2, &tio);

  tcflag_t size;
  switch (numDataBits_) {
    case DATA_5: size = CS5; break;
    case DATA_6: size = CS6; break;
    case DATA_7: size = CS7; break;
    case DATA_8: size = CS8; break;
    default: return false;
  }
  // The size is a multi-bit field: without clearing CSIZE first, bits of the old size would mix
  // with the new one.
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;

  switch (parity_) {
    case PARITY_NONE: tio.c_cflag &= ~PARENB; break;
    case PARITY_EVEN: tio.c_cflag = (tio.c_cflag | PARENB) & ~PARODD; break;
    case PARITY_ODD: tio.c_cflag |= PARENB | PARODD; break;
    default: return false;
  }

  switch (numStopBits_) {
    case STOP_1: tio.c_cflag &= ~CSTOPB; break;
    case STOP_2: tio.c_cflag |= CSTOPB; break;
    default: return false;
  }

  tio.c_cflag &= ~CRTSCTS;
  tio.c_cflag |= CREAD | CLOCAL;
  // BOTHER in the speed field makes the kernel take the rate from c_ispeed and c_ospeed, which is
  // what allows arbitrary rates.
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;

  uint32_t rate = 0;
  if (baudType_ == STANDARD) {
    if (baudRate_ < 0 || baudRate_ > BAUD_460800) {
      throw std::runtime_error(
          "baudRate passed to bool rs::SerialPort::configureTermios() unrecognized.");
    }
    rate = kRates[baudRate_];
  } else {
    assert(baudType_ == CUSTOM);
    rate = customBaudRate_;
  }
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;

  // No output processing: an LF byte goes out as it is, without an added CR.
  tio.c_oflag = 0;

  if (timeoutMs_ == -1) {
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
  } else if (timeoutMs_ == 0) {
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
  } else if (timeoutMs_ > 0) {
    tio.c_cc[VMIN] = 0;
    // VTIME counts tenths of a second: 2500 ms gives 25, and kMaxTimeoutMs gives 255, the most the
    // one-byte field holds.
    tio.c_cc[VTIME] = static_cast<cc_t>(timeoutMs_ / 100);
  }

  // Input must arrive unchanged: ICRNL would turn 0x0D into 0x0A, and IXON would swallow 0x11 and
  // 0x13 as flow control.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);

  // ICANON would hold bytes back until a line end, and ISIG would turn bytes such as 0x03 into
  // signals.
  tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG);
  if (echo_) tio.c_lflag |= ECHO;

  ::ioctl(fd_, TCSETS2, &tio);
  return true;
}

}  // namespace rs
