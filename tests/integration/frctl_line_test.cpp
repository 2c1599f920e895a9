// frctl and the register's host link: a link left by a register that
// stopped (or that leads elsewhere) is refused before a byte is written,
// frctl writes only to a serial port or pseudo-terminal that is no
// session's terminal unless told to, and leaves a terminal's settings as
// it found them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frctl_support.h"
#include "pty.h"
#include "support/host_file.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Bytes waiting on a master, without blocking.
bool anythingWritten(int master) {
  struct pollfd p = {master, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void relink(const std::string& target, const std::string& link) {
  fs::create_symlink(target, link + ".new");
  fs::rename(link + ".new", link);
}

TEST(FrctlLine, LinkNotToTheRunningRegisterIsRefusedUnwritten) {
  SimProcess sim;
  sim::PtyPair other;  // another program's terminal behind an old link
  ASSERT_TRUE(other.open());
  const std::string link = sim.hostPath();
  const std::vector<std::string> version = {"--port", link, "--timeout", "0.5", "version"};

  // The register stopped: its lock is free, the lock file names the old line.
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  EXPECT_EQ(runFrctl(version).exit, 0);
  sim.kill();
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  {
    std::ofstream(sim.dir() + "/fiscal-sim.lock") << "1\n" << other.slavePath() << "\n";
  }
  relink(other.slavePath(), link);
  ToolRun r = runFrctl(version);
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("no register is running on " + sim.dir()), std::string::npos) << r.err;

  // A register runs again, but the path leads to another terminal.
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  const std::string own = fs::read_symlink(link).string();
  sim.closeHost();
  relink(other.slavePath(), link);
  r = runFrctl(version);
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("no register is running on " + sim.dir()), std::string::npos) << r.err;
  EXPECT_FALSE(anythingWritten(other.master()));
  relink(own, link);
  EXPECT_EQ(runFrctl(version).exit, 0) << runFrctl(version).err;

  // Ctrl-C is a power cut: the link goes with the register.
  ASSERT_EQ(::kill(sim.pid(), SIGINT), 0);
  EXPECT_EQ(sim.waitExit(10000), 128 + SIGINT);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(FrctlLine, WritesOnlyToALineUnlessToldAndRestoresItsSettings) {
  TempDir tmp;
  // A plain file is no line.
  const std::string file = tmp.path() + "/not-a-line";
  { std::ofstream(file) << ""; }
  ToolRun r = runFrctl({"--port", file, "--timeout", "0.3", "version"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("neither a pseudo-terminal nor a serial port"), std::string::npos) << r.err;
  EXPECT_EQ(readHostFile(file), "");
  r = runFrctl({"--port", file, "--any-device", "--timeout", "0.3", "version"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(readHostFile(file), "");

  // A terminal with a session on it (a person's shell) is refused.
  sim::PtyPair shell;
  ASSERT_TRUE(shell.open());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    ::setsid();
    const int fd = ::open(shell.slavePath().c_str(), O_RDWR);  // becomes its terminal
    (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
    ::pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  r = runFrctl({"--port", shell.slavePath(), "--timeout", "0.3", "version"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("is the terminal of a session"), std::string::npos) << r.err;
  EXPECT_FALSE(anythingWritten(shell.master()));
  ::kill(leader, SIGKILL);
  ::waitpid(leader, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // A pseudo-terminal in line mode gets its settings back.
  sim::PtyPair line;
  ASSERT_TRUE(line.open());
  const int slave = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios t;
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  t.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
  r = runFrctl({"--port", line.slavePath(), "--timeout", "0.3", "version"});
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_TRUE(anythingWritten(line.master()));
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  ::close(slave);
}

}  // namespace
