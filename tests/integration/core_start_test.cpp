// The process entry of fiscal-sim's firmware: any option other than -c, -d,
// -s starts the core, a register without a card still serves the host, and
// the dump never shows the device key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/system.h"
#include "support/host_file.h"
#include "support/sim_process.h"

namespace fs = std::filesystem;

namespace {

using Answer = SimProcess::Answer;

void expectCoreAnswers(SimProcess& sim) {
  Answer a;
  ASSERT_TRUE(sim.request(0x17, 0x0A0B0C0D, "", &a));
  EXPECT_EQ(a.result, 10);
  EXPECT_EQ(a.id, 0x0A0B0C0Du);
  ASSERT_TRUE(sim.request(0x33, 2, "", &a));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.data, std::string("\x00\x00\x07", 3));
}

}  // namespace

TEST(CoreStart, AnyOtherOptionIsANormalStart) {
  SimProcess sim;
  ASSERT_TRUE(sim.start({"--", "-x"})) << sim.stderrText();
  expectCoreAnswers(sim);
}

TEST(CoreStart, WithoutCardTheRegisterStillServes) {
  SimProcess sim;
  // An existing device whose card slot is empty.
  fs::create_directories(sim.dir() + "/sys/bus/i2c/devices/0-0050");
  fs::create_directories(sim.dir() + "/nv");
  std::ofstream(sim.dir() + "/sys/bus/i2c/devices/0-0050/eeprom", std::ios::binary)
      << std::string(4096, '\xFF');
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  EXPECT_TRUE(sim.waitForOutput("NO SD CARD\n", 5000)) << sim.firmwareLog();
  expectCoreAnswers(sim);
}

TEST(CoreStart, DumpAfterAStartHidesTheNewKey) {
  SimProcess sim;
  ASSERT_TRUE(sim.start()) << sim.stderrText();
  sim.kill();
  const std::string eeprom = readHostFile(sim.dir() + "/sys/bus/i2c/devices/0-0050/eeprom");
  ASSERT_EQ(eeprom.size(), 4096u);
  const std::string key = eeprom.substr(4080);
  ASSERT_NE(key, std::string(16, '\xFF'));  // the start made one

  const size_t mark = sim.stdoutText().size();
  ASSERT_EQ(sim.runToEnd({"--root", sim.dir(), "--", "-d"}), 0);
  std::istringstream out(sim.stdoutText().substr(mark));
  std::vector<std::string> rows;
  for (std::string l; std::getline(out, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows.back().substr(rows.back().size() - 34), "****************  ****************");
  for (const std::string& shown : {sim.stdoutText(), sim.firmwareLog()}) {
    EXPECT_EQ(shown.find(hexText(key)), std::string::npos);
    EXPECT_EQ(shown.find(hexText(key.substr(0, 8))), std::string::npos);
  }
}
