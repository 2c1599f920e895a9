// The "-d" and "-c" options through the process entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "support/host_file.h"
#include "support/sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// Drives firmwareMain against a memory that is a plain host file under the simulated root, so a
// test can preset its bytes and read them back afterwards.
class MemoryOptions : public SimFixture {
 protected:
  std::string eeprom() const { return hostPath("/sys/bus/i2c/devices/0-0050/eeprom"); }

  void writeEeprom(const std::string& bytes) {
    writeHostFile(eeprom(), bytes);
  }
  std::string readEeprom() const {
    return readHostFile(eeprom());
  }

  // Runs the process entry with one option; returns its stdout lines.
  std::vector<std::string> run(const char* option, int* status) {
    char prog[] = "fiscal";
    std::string opt = option;
    // argv entries are writable char pointers, so the option is copied into a local string that
    // lives until firmwareMain has returned.
    char* argv[] = {prog, &opt[0], nullptr};
    testing::internal::CaptureStdout();
    *status = firmwareMain(2, argv);
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    return lines;
  }
};

// A memory whose byte i is i mod 256.
std::string counting() {
  std::string m(4096, '\0');
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i & 0xFF);
  return m;
}

}  // namespace

TEST_F(MemoryOptions, DumpPrintsSixtyFourRowsWithoutTheKey) {
  const std::string mem = counting();
  writeEeprom(mem);
  int status = -1;
  const std::vector<std::string> rows = run("-d", &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[0].substr(0, 20), "0001020304050607  08");
  // Eight groups of 8 bytes: 128 hex digits and 7 gaps of two spaces make 142 characters.
  for (const std::string& r : rows) EXPECT_EQ(r.size(), 64u * 2 + 7 * 2);
  const std::string& last = rows[63];
  // The tail of 52 characters is three groups of 16 and two gaps. Bytes 4080 to 4095, the last 16
  // of the memory, show as asterisks.
  EXPECT_EQ(last.substr(last.size() - 52), "E8E9EAEBECEDEEEF  ****************  ****************");
  // The last row covers byte values C0 to FF, so F0 could only come from offset 4080, the first
  // masked byte.
  EXPECT_EQ(last.find("F0"), std::string::npos);
  EXPECT_EQ(readEeprom(), mem);  // reading changes nothing
}

TEST_F(MemoryOptions, EraseFillsTheMemoryWithFFThenDumps) {
  writeEeprom(counting());
  int status = -1;
  const std::vector<std::string> rows = run("-c", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readEeprom(), std::string(4096, '\xFF'));
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[0], "FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF  "
                     "FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF  FFFFFFFFFFFFFFFF");
}

TEST_F(MemoryOptions, MissingOrShortMemoryIsReportedNotDumped) {
  // 100 bytes fall short of the full 4096; the error line stands alone, with no partial rows
  // before it.
  writeEeprom(std::string(100, '\x11'));
  int status = -1;
  EXPECT_EQ(run("-d", &status), std::vector<std::string>{"EEPROM READ ERROR"});
  EXPECT_EQ(status, 1);

  fs::remove(eeprom());
  EXPECT_EQ(run("-d", &status), std::vector<std::string>{"EEPROM READ ERROR"});
  EXPECT_EQ(status, 1);
  // A failed erase does not skip the dump, so with the file gone both steps report, the erase
  // first.
  EXPECT_EQ(run("-c", &status), (std::vector<std::string>{"EEPROM ERASE ERROR", "EEPROM READ ERROR"}));
  EXPECT_EQ(status, 1);
}

TEST_F(MemoryOptions, FailedEraseWriteGivesStatusOne) {
  writeEeprom(counting());
  platform::SimOptions o;
  o.failWritesAfter = 3;  // the third block fails
  installSim(o);
  int status = -1;
  std::vector<std::string> rows = run("-c", &status);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(rows.empty());
  // Only the first line is fixed here, since the dump is still attempted after the failed erase.
  EXPECT_EQ(rows[0], "EEPROM ERASE ERROR");
}
