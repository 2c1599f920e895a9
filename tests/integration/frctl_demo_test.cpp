// The demo day (scripts/demo.sh) as a test: every step must succeed and the
// paper must hold the day's documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/repo_paths.h"
#include "support/temp_dir.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The whole day end to end on the sanitizer build's programs.
TEST(DemoDay, RunsEndToEnd) {
  TempDir paper;
  std::string cmd = repoRoot() + "/scripts/demo.sh --quiet --bin " + binDir() + " --out " + paper.path() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  ASSERT_EQ(status, 0) << out;
  std::string html = out.substr(out.find_last_of('\n', out.size() - 2) + 1);
  while (!html.empty() && html.back() == '\n') html.pop_back();
  EXPECT_EQ(html, paper.path() + "/tape.html");
  std::string txtPath = paper.path() + "/tape.txt";
  std::ifstream in(txtPath);
  std::stringstream tape;
  tape << in.rdbuf();
  std::string t = tape.str();
  // Double-width text stands spaced out on tape.txt.
  EXPECT_GE(count(t, "И Т О Г О"), 4u) << t;
  EXPECT_GE(count(t, "С Д А Ч А"), 1u) << t;
  EXPECT_NE(t.find("БЕЗНАЛИЧНЫМИ"), std::string::npos) << t;
  EXPECT_NE(t.find("(КОПИЯ)"), std::string::npos) << t;
  EXPECT_TRUE(std::filesystem::exists(html));
}

}  // namespace
