/*
 * Feeds argument lists to the simulator's command line parser and checks the fields it fills or
 * the refusal it gives. A helper turns strings into the argc and argv form that main receives. One
 * test covers accepted lines with their defaults, the other a table of refused ones, each of which
 * must come with an error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_device.h"

namespace {

bool parse(std::vector<std::string> args, sim::SimArgs* out, std::string* error) {
  // The parser gets a program name in first place, as from a shell, so the options begin at index
  // 1.
  args.insert(args.begin(), "fiscal-sim");
  std::vector<const char*> argv;
  // The pointers borrow from args, which must not change after this and is gone on return, so the
  // parser has to copy what it keeps. No null pointer ends the array; argc alone bounds it.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return sim::parseArgs(static_cast<int>(argv.size()), argv.data(), out, error);
}

TEST(SimArgs, EveryOption) {
  sim::SimArgs a;
  std::string error;
  ASSERT_TRUE(parse({"--capacity", "1048576", "--root", "/tmp/d", "--cut-after-writes", "3",
                     "--torn", "--fail-writes-after", "9:4", "--fail-writes-to",
                     "/nv/STORAGE.INT", "--host-tcp", "5555", "--", "-s", "--root"},
                    &a, &error))
      << error;
  EXPECT_EQ(a.root, "/tmp/d");
  EXPECT_EQ(a.capacity, 1048576);
  EXPECT_EQ(a.cutAfterWrites, 3);
  EXPECT_TRUE(a.torn);
  EXPECT_EQ(a.failWritesAfter, 9);
  // "9:4" splits into the start 9 and the count 4; further down a bare "7" leaves the count at 0.
  EXPECT_EQ(a.failWritesCount, 4);
  EXPECT_EQ(a.failWritesTo, "/nv/STORAGE.INT");
  EXPECT_EQ(a.hostTcpPort, 5555);
  // After "--" nothing is parsed: this --root goes to the firmware as it is and does not ask for a
  // value.
  EXPECT_EQ(a.firmwareArgs, (std::vector<std::string>{"-s", "--root"}));

  sim::SimArgs plain;
  ASSERT_TRUE(parse({"--root", "d"}, &plain, &error));
  // The default is -1 and not 0, so an unset capacity differs from a card with no room.
  EXPECT_EQ(plain.capacity, -1);
  EXPECT_EQ(plain.hostTcpPort, 0);
  EXPECT_EQ(plain.cutAfterWrites, 0);
  EXPECT_FALSE(plain.torn);
  ASSERT_TRUE(parse({"--root", "d", "--fail-writes-after", "7"}, &plain, &error));
  EXPECT_EQ(plain.failWritesAfter, 7);
  EXPECT_EQ(plain.failWritesCount, 0);
  EXPECT_TRUE(plain.firmwareArgs.empty());

  sim::SimArgs desk;
  ASSERT_TRUE(parse({"--root", "d", "--web", "8090", "--verbose"}, &desk, &error)) << error;
  EXPECT_EQ(desk.webPort, 8090);
  EXPECT_TRUE(desk.verbose);
  EXPECT_FALSE(plain.verbose);
  sim::SimArgs reset;
  // --reset names its own directory and needs no --root, as does --render-html below.
  ASSERT_TRUE(parse({"--reset", "sim-data"}, &reset, &error)) << error;
  EXPECT_EQ(reset.resetDir, "sim-data");

  sim::SimArgs render;
  ASSERT_TRUE(parse({"--render-html", "raw.bin"}, &render, &error));
  EXPECT_EQ(render.renderFile, "raw.bin");
  EXPECT_TRUE(render.renderHtml);
}

TEST(SimArgs, BadCommandLines) {
  // The values mark the edges of what is accepted. Ports run from 1 to 65535, counts start at 1
  // and digits stand alone, without sign or suffix. The twenty-digit capacity does not fit 64
  // bits, so it must be refused rather than wrapped. A path for failing writes starts with "/",
  // --torn needs --cut-after-writes, and the render and reset modes exclude the others.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--root", ""},
      {"--root"},
      {"-r", "d"},
      {"--root", "d", "extra"},
      {"--root", "d", "--capacity", "12k"},
      {"--root", "d", "--capacity", "99999999999999999999"},
      {"--root", "d", "--host-tcp", "0"},
      {"--root", "d", "--host-tcp", "65536"},
      {"--root", "d", "--cut-after-writes", "0"},
      {"--root", "d", "--fail-writes-after", "+1"},
      {"--root", "d", "--fail-writes-after", "3:"},
      {"--root", "d", "--fail-writes-after", "3:0"},
      {"--root", "d", "--fail-writes-after", ":2"},
      {"--root", "d", "--fail-writes-after", "3:2:1"},
      {"--root", "d", "--fail-writes-to", "nv/STORAGE.INT"},
      {"--root", "d", "--torn"},
      {"--render", "a", "--render-html", "b"},
      {"--render", "a", "--root", "d"},
      {"--root", "d", "--web", "0"},
      {"--root", "d", "--web"},
      {"--reset", "d", "--root", "d"},
      {"--reset", "d", "--verbose"},
      {"--reset", ""},
  };
  for (const auto& args : bad) {
    // A new result and error for each line, so a text left by one case cannot satisfy the next.
    sim::SimArgs a;
    std::string error;
    EXPECT_FALSE(parse(args, &a, &error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
