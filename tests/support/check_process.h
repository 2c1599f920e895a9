// fiscal-check as a child process: runs it on a device directory (or an
// archive file) and returns its exit status and what it wrote.
//
//   CheckRun c = runCheck({"--json", sim.dir()});
//   EXPECT_EQ(c.status, 0) << c.out;
#pragma once

#include <string>
#include <vector>

#include "support/run_tool.h"

#ifndef FISCAL_CHECK_PATH
#define FISCAL_CHECK_PATH "fiscal-check"
#endif

struct CheckRun {
  int status = -1;  // exit status; -1 when it did not run or end normally
  std::string out;
  std::string err;
};

inline CheckRun runCheck(const std::vector<std::string>& args) {
  const ToolRun t = runTool(FISCAL_CHECK_PATH, args, 10 * 60 * 1000);
  CheckRun run;
  run.status = t.exit;
  run.out = t.out;
  run.err = t.err;
  return run;
}
