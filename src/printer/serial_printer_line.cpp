// The printer line of the firmware: rs::SerialPort with the printer's settings.
#include <poll.h>

#include "platform/platform.h"
#include "printer/printer_port.h"
#include "platform/serialport.h"

namespace {

constexpr int32_t kReadTimeoutMs = 200;

class SerialPrinterLine : public PrinterLine {
 public:
  // fixedPath: a device path of the firmware, resolved through the platform
  // at each open (so the port can be built before the platform is set up).
  SerialPrinterLine(const std::string& device, bool fixedPath)
      : fixedPath_(fixedPath ? device : ""),
        port_(fixedPath ? "" : device, rs::SerialPort::BAUD_57600, rs::SerialPort::DATA_8,
              rs::SerialPort::PARITY_NONE, rs::SerialPort::STOP_1) {
    port_.setTimeout(kReadTimeoutMs);
    port_.setEcho(false);
  }

  bool open() override {
    if (!fixedPath_.empty()) port_.setDevice(platform::realPath(fixedPath_));
    return port_.open();
  }
  void close() override { port_.close(); }
  bool isOpen() const override { return port_.isOpen(); }
  // The line's own timeout (VTIME) normally ends the read; the poll makes
  // sure that a line whose settings were changed behind our back can never
  // hold the core thread for longer.
  int read(std::string& out, int n) override {
    if (!port_.isOpen()) return -1;
    struct pollfd p = {port_.fd(), POLLIN, 0};
    const int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0) return -1;
    if (r == 0) return 0;
    return port_.read(out, n);
  }
  int write(const std::string& bytes) override { return port_.write(bytes); }

 private:
  std::string fixedPath_;
  rs::SerialPort port_;
};

}  // namespace

std::unique_ptr<PrinterLine> makeSerialPrinterLine(const std::string& hostPath) {
  return std::make_unique<SerialPrinterLine>(hostPath, false);
}

std::unique_ptr<PrinterLine> makeFirmwarePrinterLine() {
  return std::make_unique<SerialPrinterLine>("/dev/ttyS0", true);
}
