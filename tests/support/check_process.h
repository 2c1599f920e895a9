// fiscal-check as a child process: runs it on a device directory (or an
// archive file) and returns its exit status and what it wrote.
//
//   CheckRun c = runCheck({"--json", sim.dir()});
//   EXPECT_EQ(c.status, 0) << c.out;
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/host_file.h"
#include "support/temp_dir.h"

#ifndef FISCAL_CHECK_PATH
#define FISCAL_CHECK_PATH "fiscal-check"
#endif

struct CheckRun {
  int status = -1;  // exit status; -1 when it did not run or end normally
  std::string out;
  std::string err;
};

inline CheckRun runCheck(const std::vector<std::string>& args) {
  TempDir t;
  const std::string out = t.path() + "/out", err = t.path() + "/err";
  std::vector<std::string> all = {FISCAL_CHECK_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  CheckRun run;
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0) _exit(127);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
  run.out = readHostFile(out);
  run.err = readHostFile(err);
  return run;
}
