// Stored documents carry an authentication code made with the device key:
// a card edited by a script (a receipt's operation line, or its code taken
// off) is refused when the register loads the document for a copy, and
// nothing of it is printed; untouched documents still print.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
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

}  // namespace
