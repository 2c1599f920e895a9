// The printer line of the firmware: rs::SerialPort with the printer's settings.
#include "printer/printer_port.h"
#include "serial/serialport.h"

namespace {

class SerialPrinterLine : public PrinterLine {
 public:
  explicit SerialPrinterLine(const std::string& device)
      : port_(device, rs::SerialPort::BAUD_57600, rs::SerialPort::DATA_8, rs::SerialPort::PARITY_NONE,
              rs::SerialPort::STOP_1) {
    port_.setTimeout(200);
    port_.setEcho(false);
  }

  bool open() override { return port_.open(); }
  void close() override { port_.close(); }
  bool isOpen() const override { return port_.isOpen(); }
  int read(std::string& out, int n) override { return port_.read(out, n); }
  int write(const std::string& bytes) override { return port_.write(bytes); }

 private:
  rs::SerialPort port_;
};

}  // namespace

std::unique_ptr<PrinterLine> makeSerialPrinterLine(const std::string& devicePath) {
  return std::make_unique<SerialPrinterLine>(devicePath);
}
