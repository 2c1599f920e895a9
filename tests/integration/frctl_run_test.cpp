// scripts/run.sh: the register in the foreground, one per directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "frctl_support.h"
#include "support/host_file.h"
#include "support/repo_paths.h"
#include "support/temp_dir.h"

namespace {

// Starts run.sh with its output in a file; its pid is fiscal-sim's once it
// has exec'd.
pid_t startRun(const std::string& root, const std::string& log) {
  // Both strings are built before the fork, so the child allocates no memory on its way to exec.
  std::string script = repoRoot() + "/scripts/run.sh";
  std::string bin = binDir();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both descriptors share one open file and its offset, so stdout and stderr append to the log
    // instead of overwriting each other.
    dup2(fd, 1);
    dup2(fd, 2);
    execl("/bin/bash", "bash", script.c_str(), "--root", root.c_str(), "--bin", bin.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed; _exit leaves without flushing stdio buffers copied from the
    // test process.
    _exit(127);
  }
  return pid;
}

// Waits without a time limit, so it suits only a start that ends by itself; an end by signal gives
// -1.
int runToEnd(const std::string& root, const std::string& log) {
  pid_t pid = startRun(root, log);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunScript, OneRegisterPerDirectoryAndItAnswers) {
  TempDir tmp;
  std::string root = tmp.path() + "/sim-data";
  pid_t first = startRun(root, tmp.path() + "/first.log");
  ToolRun r;
  // Up to 100 tries with 100 ms between them, so a start gets at least 10 s; r keeps the last try
  // for the check below.
  for (int i = 0; i < 100; ++i) {
    r = runFrctl({"--port", root + "/host", "--timeout", "0.5", "version"});
    if (r.exit == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r.exit, 0) << r.err << readHostFile(tmp.path() + "/first.log");
  std::string banner = readHostFile(tmp.path() + "/first.log");
  EXPECT_NE(banner.find("a new device"), std::string::npos) << banner;
  EXPECT_NE(banner.find(root + "/host"), std::string::npos) << banner;
  EXPECT_NE(banner.find(root + "/printer/tape.txt"), std::string::npos) << banner;

  // The first register still runs here and holds the directory, which is what makes this start end
  // with 1.
  EXPECT_EQ(runToEnd(root, tmp.path() + "/second.log"), 1);
  EXPECT_NE(readHostFile(tmp.path() + "/second.log").find("already running"), std::string::npos);

  // A power cut; the next start finds the same device.
  kill(first, SIGKILL);
  // Reaping makes sure the first process is gone before the next start, which would otherwise race
  // with it for the directory.
  waitpid(first, nullptr, 0);
  pid_t again = startRun(root, tmp.path() + "/again.log");
  for (int i = 0; i < 100; ++i) {
    r = runFrctl({"--port", root + "/host", "--timeout", "0.5", "version"});
    if (r.exit == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(readHostFile(tmp.path() + "/again.log").find("the same device"), std::string::npos);
  kill(again, SIGKILL);
  waitpid(again, nullptr, 0);
}

}  // namespace
