// rs::SerialPort on a pseudo-terminal. This file may use <termios.h>: the
// port's own translation unit holds the extended interface.
#include "platform/serialport.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "pty.h"

namespace {

// The port opens the slave side, and the tests act as the far end through the master.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.open()); }

  // Asks the system through the port's descriptor, so it shows the settings in force and not the
  // values the port object remembers.
  struct termios attrs(const rs::SerialPort& port) {
    struct termios t {};
    EXPECT_EQ(::tcgetattr(port.fd(), &t), 0);
    return t;
  }

  sim::PtyPair pty_;
};

TEST_F(SerialPortTest, OpensRawAndMovesBytesBothWays) {
  rs::SerialPort port(pty_.slavePath(), 17);
  port.setEcho(false);
  ASSERT_TRUE(port.open());
  EXPECT_TRUE(port.isOpen());

  const struct termios t = attrs(port);
  // With any of these on, the terminal would gather lines, echo input, turn control bytes into
  // signals or change CR, and binary frames would be spoiled.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  // Without a timeout, a read waits for at least one byte, however long that takes.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  // CR and NL pass unchanged in both directions.
  const std::string out("\x04\r\n\x11\x00\xFF", 6);
  EXPECT_EQ(port.write(out), 6);
  char buf[16];
  ssize_t got = 0;
  // The master may hand the bytes over in several pieces, so the loop reads until all six are
  // there.
  while (got < 6) {
    ssize_t n = ::read(pty_.master(), buf + got, sizeof buf - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buf, 6), out);

  ASSERT_EQ(::write(pty_.master(), "\r\nab", 4), 4);
  ASSERT_EQ(port.waitReadable(1000), 1);
  std::string in;
  EXPECT_EQ(port.read(in, 16), 4);
  EXPECT_EQ(in, "\r\nab");
  EXPECT_EQ(port.waitReadable(0), 0);
}

TEST_F(SerialPortTest, TimeoutRules) {
  rs::SerialPort port(pty_.slavePath(), 17);
  // VTIME is one byte counting tenths of a second, so 25500 ms is the most it can hold. Neither
  // 25501 nor -2 is taken over.
  port.setTimeout(25501);
  port.setTimeout(-2);
  EXPECT_EQ(port.timeout(), -1);
  port.setTimeout(50);
  ASSERT_TRUE(port.open());
  port.setTimeout(3000);  // ignored while open
  EXPECT_EQ(port.timeout(), 50);
  struct termios t = attrs(port);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);  // 50 ms truncates to no wait
  std::string in = "kept";
  EXPECT_EQ(port.read(in, 4), 0);
  // A read that returns 0 leaves the caller's string alone.
  EXPECT_EQ(in, "kept");

  port.close();
  port.setTimeout(1500);
  ASSERT_TRUE(port.open());
  t = attrs(port);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  // 1500 ms are 15 tenths. The new value counts because it was set while the port was closed.
  EXPECT_EQ(t.c_cc[VTIME], 15);
}

// A pseudo-terminal forces 8 bits without parity, so stop bits and echo
// show whether a setter reached the open port.
TEST_F(SerialPortTest, SettingsApplyAtOnceOnAnOpenPort) {
  rs::SerialPort port(pty_.slavePath(), rs::SerialPort::BAUD_57600, rs::SerialPort::DATA_8,
                      rs::SerialPort::PARITY_NONE, rs::SerialPort::STOP_2);
  ASSERT_TRUE(port.open());
  EXPECT_NE(attrs(port).c_cflag & CSTOPB, 0u);
  port.setNumStopBits(rs::SerialPort::STOP_1);
  port.setEcho(true);
  struct termios t = attrs(port);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  // A code outside a table is refused and nothing is applied.
  port.setParity(3);
  port.setEcho(false);
  EXPECT_FALSE(port.configureTermios());
  EXPECT_NE(attrs(port).c_lflag & ECHO, 0u);
}

TEST_F(SerialPortTest, BadRateCodeThrowsAndLeavesThePortClosed) {
  // Rate code 20 is not in the table, which shows only when open applies the settings. The
  // exception must not leave a descriptor behind.
  rs::SerialPort port(pty_.slavePath(), 20);
  try {
    port.open();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "baudRate passed to bool rs::SerialPort::configureTermios() unrecognized.");
  }
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.fd(), -1);

  // The argument type picks the constructor: an int is a rate code, a uint32_t is the rate itself
  // in baud.
  rs::SerialPort custom(pty_.slavePath(), uint32_t{250000});
  EXPECT_TRUE(custom.open());
}

// On a port that is not open, reads, writes and waits return -1 and do not throw; an empty path is
// refused like a missing one.
TEST(SerialPortClosed, RefusesEverything) {
  rs::SerialPort empty("", 17);
  EXPECT_FALSE(empty.open());
  rs::SerialPort missing("/nonexistent/tty", 17);
  EXPECT_FALSE(missing.open());
  EXPECT_FALSE(missing.isOpen());
  std::string in;
  EXPECT_EQ(missing.read(in, 1), -1);
  EXPECT_EQ(missing.write("x"), -1);
  EXPECT_EQ(missing.waitReadable(0), -1);
}

}  // namespace
