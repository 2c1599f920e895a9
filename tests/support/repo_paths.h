// Where the tests find this checkout's files and the built programs.
#pragma once

#include <string>

// The top of the source tree: this header is tests/support/repo_paths.h in it.
inline std::string repoRoot() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/support/"));
}

#ifdef FISCAL_SIM_PATH
// The folder of the fiscal-sim binary under test, and of the other programs
// built with it.
inline std::string binDir() {
  const std::string sim = FISCAL_SIM_PATH;
  return sim.substr(0, sim.rfind('/'));
}
#endif
