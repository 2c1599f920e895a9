// Stored documents carry an authentication code made with the device key:
// a card edited by a script (a receipt's operation line, or its code taken
// off) is refused when the register loads the document for a copy, and
// nothing of it is printed; untouched documents still print.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "support/check_process.h"
#include "support/host_file.h"
#include "support/register_session.h"

using namespace regtest;

namespace {

constexpr int kNotAuthentic = 55;
constexpr uint8_t kReadDocument = 0x35;

std::string archiveOf(const std::string& dir) { return dir + "/dev/mmcblk0p1/S0XU58GK"; }

struct Edit {
  const char* what;
  std::function<void(const std::string& archive, uint64_t data, uint16_t length)> apply;
};

TEST(DocumentCode, EditedOrStrippedReceiptIsRefusedAndNotPrinted) {
  const Edit edits[] = {
      {"an operation's name",
       [](const std::string& a, uint64_t data, uint16_t length) {
         const std::string bytes = readHostRange(a, data, length);
         const size_t at = bytes.find(cp866::fromUtf8("Молоко"));
         ASSERT_NE(at, std::string::npos);
         writeHostRange(a, data + at, cp866::fromUtf8("Мылоко"));
       }},
      {"its code taken off",
       [](const std::string& a, uint64_t data, uint16_t length) {
         writeHostRange(a, data + length, std::string(20, '\0'));
       }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    RegisterSession r;
    ASSERT_TRUE(r.start());
    r.setUp();
    r.openShift();
    r.receipt(kSale, {item("Хлеб", 4500), item("Молоко", 8990, 2)}, 30000, 0);  // document 3
    ASSERT_EQ(r.admin(kCopy, u32(3)).result, 0);
    r.kill();

    const std::string archive = archiveOf(r.dir());
    const std::string slot = readHostRange(archive, 8 + 2 * 64, 64);
    e.apply(archive, coding::loadU64(slot, 18), coding::loadU16(slot, 16));

    ASSERT_TRUE(r.start());
    const size_t before = r.lineCount();
    EXPECT_EQ(r.admin(kCopy, u32(3)).result, kNotAuthentic);
    EXPECT_EQ(r.lineCount(), before) << "printed";
    EXPECT_EQ(r.rc(kReadDocument, u32(3)), kNotAuthentic);  // nor answered as stored
    // The shift opening before it is untouched.
    EXPECT_EQ(r.admin(kCopy, u32(2)).result, 0);
    EXPECT_GT(r.lineCount(), before);
    r.kill();
  }
}

// The card and the device as a build before the codes left them: every
// document's data back to back without its code (offsets, header CRCs, the
// special slots and the internal storage's descriptors moved with them),
// and the EEPROM without the record of where codes began.
void asOlderBuildLeftIt(const std::string& dir) {
  const std::string archive = archiveOf(dir);
  const std::string storage = dir + "/nv/STORAGE.INT";
  const std::string last = readHostRange(archive, 16000200, 64);
  const uint32_t count = coding::loadU32(last, 1);
  std::string stored = readHostFile(storage);
  std::string data;
  const uint64_t start = 16777220;
  for (uint32_t n = 1; n <= count; ++n) {
    const uint64_t at = 8 + uint64_t{n - 1} * 64;
    std::string d = readHostRange(archive, at, 64);
    const uint16_t length = coding::loadU16(d, 16);
    data += readHostRange(archive, coding::loadU64(d, 18), length);
    std::string moved = d;
    coding::storeU64(moved, 18, start + data.size() - length);
    // The header CRC is affine: the change of bytes 18..25 changes it by
    // the CRC of the difference, less the CRC of as many zero bytes.
    std::string delta(38, '\0');
    for (size_t i = 18; i < 26; ++i) delta[i] = static_cast<char>(d[i] ^ moved[i]);
    const uint16_t crc = coding::loadU16(d, 38) ^ crc::crc16(delta) ^ crc::crc16(std::string(38, '\0'));
    coding::storeU16(moved, 38, crc);
    writeHostRange(archive, at, moved);
    for (uint64_t special : {16000008u, 16000072u, 16000136u, 16000200u})
      if (readHostRange(archive, special, 64) == d) writeHostRange(archive, special, moved);
    for (size_t r = 0; r + 470 <= stored.size(); r += 470)
      if (stored.compare(r, 64, d) == 0) stored.replace(r, 64, moved);
  }
  writeHostRange(archive, start, data);
  std::filesystem::resize_file(archive, start + data.size());
  writeHostFile(storage, stored);
  writeHostRange(dir + "/sys/bus/i2c/devices/0-0050/eeprom", 1016, std::string(12, '\xFF'));
}

// Documents of an older build verify (with a note that no code vouches for
// them), still print, and the register goes on storing coded documents
// behind them.
TEST(DocumentCode, OlderBuildsDocumentsStillVerifyAndPrint) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  r.setUp();
  r.openShift();
  r.receipt(kSale, {item("Хлеб", 4500)}, 4500, 0);  // document 3
  r.closeShift();                                   // document 4
  r.kill();
  asOlderBuildLeftIt(r.dir());

  CheckRun run = runCheck({"--json", r.dir()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("documents-unauthenticated"), std::string::npos) << run.out;

  ASSERT_TRUE(r.start());
  const size_t before = r.lineCount();
  EXPECT_EQ(r.admin(kCopy, u32(3)).result, 0);
  EXPECT_GT(r.lineCount(), before);
  r.openShift();                                    // document 5
  r.receipt(kSale, {item("Соль", 2000)}, 2000, 0);  // document 6
  r.kill();

  run = runCheck({"--json", r.dir()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("documents-unauthenticated"), std::string::npos) << run.out;
  // Taking the new receipt's code off is seen: codes began at document 5.
  const std::string slot = readHostRange(archiveOf(r.dir()), 8 + 5 * 64, 64);
  writeHostRange(archiveOf(r.dir()), coding::loadU64(slot, 18) + coding::loadU16(slot, 16),
                 std::string(20, '\0'));
  run = runCheck({"--json", r.dir()});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("document-code-missing"), std::string::npos) << run.out;
}

}  // namespace
