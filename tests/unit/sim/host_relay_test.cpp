/*
 * Runs a sim::HostRelay on real terminal devices and a loopback TCP port, with the test itself
 * playing both the register and the hosts. Each relay is started with a link path and a port, 0
 * where no TCP host takes part. The test then opens registerSlave() as the register's end and the
 * link as the host's end, writes at one and reads at the other. The relay works on its own
 * meanwhile, so reads end after a quiet period, and fixed sleeps give it time to notice a close or
 * drop bytes.
 */
#include "host_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/frame.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Raw mode keeps the terminal from acting on bytes such as 0x04 or changing line ends. O_NOCTTY
// keeps it from becoming the test's controlling terminal. A failed open gives a negative
// descriptor, which the callers check.
int openRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) sim::makeRaw(fd);
  return fd;
}

// Reads until quietMs pass without a byte.
std::string readAll(int fd, int quietMs = 100) {
  std::string out;
  for (;;) {
    // The wait starts again after each chunk, so quietMs limits the gap between bytes and not the
    // whole read. An empty result means silence for that long, a hang-up or an error.
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) return out;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// A short write fails too. The assertion leaves only this helper, so the calling test goes on
// after a failure.
void put(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

TEST(HostRelay, ReplacesAStaleLinkButNothingElse) {
  TempDir dir;
  const std::string link = dir.path() + "/host";
  fs::create_symlink("/dev/pts/nonexistent", link);
  {
    sim::HostRelay relay;
    std::string error;
    ASSERT_TRUE(relay.start(link, 0, &error)) << error;
    EXPECT_EQ(fs::read_symlink(link).string(), relay.hostSlave());
  }
  // The relay above is gone by now. fs::remove accepts a missing path, so this works whether or
  // not the link is still there.
  fs::remove(link);
  std::ofstream(link) << "a file";
  sim::HostRelay relay;
  std::string error;
  EXPECT_FALSE(relay.start(link, 0, &error));
  EXPECT_NE(error.find("not a link"), std::string::npos);
}

TEST(HostRelay, CarriesBytesAndDropsThemWhileNoHostListens) {
  TempDir dir;
  const std::string link = dir.path() + "/host";
  sim::HostRelay relay;
  std::string error;
  ASSERT_TRUE(relay.start(link, 0, &error)) << error;
  const int reg = openRaw(relay.registerSlave());
  ASSERT_GE(reg, 0);

  // Nobody has the host's end open: the register's bytes are lost.
  put(reg, "lost");
  // The relay must have read and dropped the bytes before a host opens the link, or "lost" could
  // still reach that host.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int host = openRaw(link);
  ASSERT_GE(host, 0);
  EXPECT_EQ(readAll(host), "");
  // The length is given because the second byte is zero and would end a C string. A terminal in
  // its normal mode would treat 0x04 and the line end specially, so these five bytes show that the
  // path is raw.
  put(host, std::string("\x04\x00\xFF\r\n", 5));
  EXPECT_EQ(readAll(reg), std::string("\x04\x00\xFF\r\n", 5));
  put(reg, "answer");
  EXPECT_EQ(readAll(host), "answer");

  // A host that hangs up with bytes unread: the next one starts clean.
  put(reg, "unread");
  // "unread" has to arrive at the host's end before the close, so that it is waiting there when
  // the host hangs up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(host);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  put(reg, "while away");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host = openRaw(link);
  ASSERT_GE(host, 0);
  EXPECT_EQ(readAll(host), "");
  put(host, "again");
  EXPECT_EQ(readAll(reg), "again");
  ::close(host);
  ::close(reg);
}

TEST(HostRelay, RegisterThatReopensItsLineGetsWhatCameMeanwhile) {
  TempDir dir;
  sim::HostRelay relay;
  std::string error;
  ASSERT_TRUE(relay.start(dir.path() + "/host", 0, &error)) << error;
  int reg = openRaw(relay.registerSlave());
  const int host = openRaw(dir.path() + "/host");
  ASSERT_GE(reg, 0);
  ASSERT_GE(host, 0);
  ::close(reg);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The register's side differs from the host's: bytes sent while its line is closed are kept, not
  // dropped.
  put(host, "request");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reg = openRaw(relay.registerSlave());
  ASSERT_GE(reg, 0);
  EXPECT_EQ(readAll(reg), "request");
  ::close(reg);
  ::close(host);
}

// An answer goes to the host whose request it answers: bytes the other host
// sends meanwhile that are no request do not take it.
TEST(HostRelay, AnswerGoesToTheHostWhoseRequestItIs) {
  TempDir dir;
  sockaddr_in a{};
  ASSERT_NO_FATAL_FAILURE(freeLoopbackPort(&a));
  sim::HostRelay relay;
  std::string error;
  // start() takes the port in host byte order, while the socket address holds it in network order.
  ASSERT_TRUE(relay.start(dir.path() + "/host", ntohs(a.sin_port), &error)) << error;
  const int reg = openRaw(relay.registerSlave());
  const int host = openRaw(dir.path() + "/host");
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(reg, 0);
  ASSERT_GE(host, 0);
  ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The TCP host speaks the protocol first (else it is closed at once).
  const std::string ping = frame::buildRequest(0x33, 4, "");
  ASSERT_EQ(::send(tcp, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(readAll(reg), ping);
  put(reg, "tcp answer");
  EXPECT_EQ(readAll(tcp), "tcp answer");

  const std::string request = frame::buildRequest(0x01, 5, "cashier 20");
  put(host, request);
  EXPECT_EQ(readAll(reg), request);
  // The request has already been read at the register's end, so these two bytes surely come after
  // it. They are passed on as well, yet the next answer still belongs to the host on the link.
  ASSERT_EQ(::send(tcp, "\x00\xFF", 2, 0), 2);
  EXPECT_EQ(readAll(reg), std::string("\x00\xFF", 2));
  put(reg, "secret answer");
  EXPECT_EQ(readAll(host), "secret answer");
  EXPECT_EQ(readAll(tcp), "");
  ::close(tcp);
  ::close(host);
  ::close(reg);
}

}  // namespace
