// HostLink in process, on a pseudo-terminal standing in for /dev/ttyGS0.
#include "serial/host_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/queue.h"
#include "pty.h"
#include "serial/frame.h"
#include "support/sim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tests play the host on the master side of a pseudo-terminal, while HostLink opens its usual
// device path and gets the slave side.
class HostLinkTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    pty_ = std::make_unique<sim::PtyPair>();
    ASSERT_TRUE(pty_->open());
    // The override has to be in place before openPort, which opens the device by this path.
    sim_->setOverride("/dev/ttyGS0", pty_->slavePath());
    link_ = std::make_unique<HostLink>("/dev/ttyGS0");
    ASSERT_TRUE(link_->openPort());
  }

  // ASSERT_EQ returns from this helper only, and it also catches a short write.
  void send(const std::string& b) {
    ASSERT_EQ(::write(pty_->master(), b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }

  // What the link wrote, gathered until 50 ms pass without a byte.
  std::string received() {
    std::string out;
    for (;;) {
      struct pollfd p = {pty_->master(), POLLIN, 0};
      // The 50 ms start anew with every piece read. A timeout and a poll error both end the
      // gathering.
      if (::poll(&p, 1, 50) <= 0) return out;
      char buf[256];
      const ssize_t n = ::read(pty_->master(), buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // Members are destroyed in reverse order, so the link goes before the terminal it has open.
  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<HostLink> link_;
};

TEST_F(HostLinkTest, ResendAmongStrayBytesThenTheRequest) {
  CoreApiResult last(RES_OK, "abc");
  last.setId(5);
  link_->sendAnswer(last);
  // Reading the first copy here leaves the line empty, so the copy found after readRequest can
  // only be the resent one.
  EXPECT_EQ(received(), frame::buildAnswer(last));

  // The length is given because the string holds a zero byte. 05 asks for the last answer again,
  // 00 is plain noise, and readRequest has to pass both and go on to the request.
  send(std::string("\x05\x00", 2) + frame::buildRequest(0x33, 9, "d"));
  testing::internal::CaptureStdout();
  CoreTransaction t;
  EXPECT_EQ(link_->readRequest(t), RES_OK);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t, CoreTransaction(0x33, 9, "d"));
  EXPECT_EQ(received(), frame::buildAnswer(last));
  // Stray bytes are logged in decimal, each on a line of its own.
  EXPECT_EQ(log.find("<< 5 "), 0u);
  EXPECT_NE(log.find("\n<< 0 "), std::string::npos);
}

TEST_F(HostLinkTest, PiecesWithinTheSilenceAreOneFrame) {
  const std::string f = frame::buildRequest(0x02, 0x01020304, std::string(300, 'x'));
  // The frame has 310 bytes and goes out in five pieces, the last one at least 160 ms after the
  // first. Each gap of 40 ms is below the 100 ms that the next test demands of the silence.
  std::thread host([&] {
    for (size_t off = 0; off < f.size(); off += 64) {
      send(f.substr(off, 64));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  CoreTransaction t;
  const ResultCode r = link_->readRequest(t);
  // The join comes before the checks: the thread uses locals of this test, and destroying a thread
  // that is still joinable ends the process.
  host.join();
  EXPECT_EQ(r, RES_OK);
  EXPECT_EQ(t.id(), 0x01020304u);
  EXPECT_EQ(t.data().size(), 300u);
}

TEST_F(HostLinkTest, IncompleteFrameEndsAfterTheSilence) {
  const std::string f = frame::buildRequest(0x02, 0x01020304, "secret");
  // Only the last CRC byte is missing, so nothing but the silence can end the frame.
  send(f.substr(0, f.size() - 1));
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  CoreTransaction t;
  EXPECT_EQ(link_->readRequest(t), RES_FRAME_ERROR);
  const auto took = Clock::now() - start;
  // LEN 11 is the command, the id and six data bytes. The log stops after the id, so the data does
  // not show up in it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read 124  11 0204030201\n");
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // A failed read leaves the caller's transaction as it was.
  EXPECT_EQ(t.id(), 0u);
}

TEST_F(HostLinkTest, HangUpClosesThePortWithOneLogLine) {
  pty_.reset();  // the other end goes away
  testing::internal::CaptureStdout();
  CoreTransaction t;
  EXPECT_EQ(link_->readRequest(t), RES_NO_FRAME);
  EXPECT_FALSE(link_->isOpen());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read 104 EMPTY BUF\n");
}

// A line that stays away is logged once, again when the cause changes or
// after it was open once.
TEST_F(HostLinkTest, LineThatCannotBeOpenedLogsOncePerCause) {
  const std::string line = hostPath("/line");
  sim_->setOverride("/dev/ttyGS0", line);
  HostLink absent("/dev/ttyGS0");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(absent.openPort());
  EXPECT_FALSE(absent.openPort());
  EXPECT_FALSE(absent.openPort());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read 104 EMPTY BUF\n");

  ASSERT_EQ(::mkdir(line.c_str(), 0755), 0);  // a directory there: another errno
  testing::internal::CaptureStdout();
  EXPECT_FALSE(absent.openPort());
  EXPECT_FALSE(absent.openPort());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read 104 EMPTY BUF\n");
  CoreTransaction t;
  EXPECT_EQ(absent.readRequest(t), RES_NO_FRAME);
}

TEST_F(HostLinkTest, ForwardedCommandWithoutCoreIsRefused) {
  CoreQueue::setConsumerRunning(false);
  CoreTransaction t(0x15, 0x77, "x");
  CoreApiResult r;
  // With no consumer running, the command is turned down at once instead of waiting for an answer
  // that nobody would post.
  EXPECT_FALSE(link_->handleLocally(t, r));

  // The version query needs no core: the link answers it itself and copies the request's id.
  CoreTransaction v(0x33, 0x78, "");
  EXPECT_TRUE(link_->handleLocally(v, r));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.id(), 0x78u);
}

TEST_F(HostLinkTest, ForwardedCommandGetsTheCoreAnswer) {
  CoreQueue::setConsumerRunning(true);
  // This thread plays the core through its own CoreQueue object. Both objects reach the same
  // queue, and the result is given the request's id.
  std::thread core([] {
    CoreQueue q;
    CoreTransaction t;
    while (!q.pop(t)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CoreApiResult res(RES_UNKNOWN_COMMAND, "core");
    res.setId(t.id());
    q.postResult(res);
  });
  CoreTransaction t(0x17, 0x99, "");
  CoreApiResult r;
  const bool ok = link_->handleLocally(t, r);
  core.join();
  // The running flag is static and would carry over into later tests, so it is cleared before the
  // ASSERT below can leave the test.
  CoreQueue::setConsumerRunning(false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.code(), RES_UNKNOWN_COMMAND);
  EXPECT_EQ(r.id(), 0x99u);
  EXPECT_EQ(r.data(), "core");
}

}  // namespace
