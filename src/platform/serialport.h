// A serial line on the kernel's extended termios interface (any bit rate).
//
// Used by the host link (/dev/ttyGS0, 115200 8N1) and by the printer port
// (/dev/ttyS0, 57600 8N1). Works on pseudo-terminals too. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace rs {

class SerialPort {
 public:
  enum State { CLOSED = 0, OPEN = 1 };
  enum BaudType { STANDARD = 0, CUSTOM = 1 };
  // Standard rate codes; the table in the .cpp maps them to bit/s.
  enum BaudRate : int {
    BAUD_0 = 0, BAUD_50, BAUD_75, BAUD_110, BAUD_134, BAUD_150, BAUD_200, BAUD_300,
    BAUD_600, BAUD_1200, BAUD_1800, BAUD_2400, BAUD_4800, BAUD_9600, BAUD_19200,
    BAUD_38400, BAUD_57600, BAUD_115200, BAUD_230400, BAUD_460800
  };
  enum NumDataBits : int { DATA_5 = 0, DATA_6 = 1, DATA_7 = 2, DATA_8 = 3 };
  enum Parity : int { PARITY_NONE = 0, PARITY_EVEN = 1, PARITY_ODD = 2 };
  enum NumStopBits : int { STOP_1 = 0, STOP_2 = 1 };

  static constexpr int32_t kMaxTimeoutMs = 25500;

  // A rate code (a BaudRate or a plain int such as 17) selects a standard
  // rate; an unsigned number of bit/s selects a custom one.
  SerialPort(std::string device, int baudRate);
  SerialPort(std::string device, uint32_t customBaudRate);
  SerialPort(std::string device, int baudRate, int numDataBits, int parity, int numStopBits);
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Each setter stores the value and, on an open port, applies it at once.
  void setBaudRate(int code);
  void setCustomBaudRate(uint32_t bitsPerSecond);
  void setNumDataBits(int code);
  void setParity(int code);
  void setNumStopBits(int code);
  void setDevice(const std::string& device);
  void setEcho(bool on);
  // Accepted only on a closed port and for -1..25500 ms; ignored otherwise.
  // -1 blocks for at least one byte, 0 returns at once, else VTIME tenths.
  void setTimeout(int32_t ms);

  // Opens read-write, not as controlling terminal, with synchronous writes.
  bool open();
  void close();
  bool isOpen() const;

  // One read() of at most n bytes: -1 without a descriptor or on error, 0
  // when nothing came (out untouched), else out := the bytes and their count.
  int read(std::string& out, int n);
  // One write() of the whole string; -1 when not open.
  int write(const std::string& text);
  // Waits up to ms (-1: no limit) until a read would not block: 1 ready
  // (data, end of file or error pending), 0 timeout, -1 without a descriptor.
  int waitReadable(int ms);

  // Applies the settings through TCGETS2/TCSETS2. Throws std::runtime_error
  // for a standard rate code outside the table.
  bool configureTermios();

  const std::string& device() const { return device_; }
  int fd() const { return fd_; }
  int32_t timeout() const { return timeoutMs_; }
  // The last errno of a failed read (0 after a successful one).
  int lastReadErrno() const { return lastReadErrno_; }

 private:
  State state_ = CLOSED;
  std::string device_;
  BaudType baudType_ = STANDARD;
  int baudRate_ = BAUD_57600;
  uint32_t customBaudRate_ = 0;
  int numDataBits_ = DATA_8;
  int parity_ = PARITY_NONE;
  int numStopBits_ = STOP_1;
  int fd_ = -1;
  bool echo_ = false;
  int32_t timeoutMs_ = -1;
  int lastReadErrno_ = 0;
};

}  // namespace rs
