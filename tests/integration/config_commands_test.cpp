// The configuration commands through fiscal-sim: table entries, register
// and printer settings and the clock read back what was written, keep it
// over a restart, and refuse what they must without changing anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
#include "sim_register.h"
#include "support/host_file.h"

namespace {

using simreg::admin;
using simreg::auth;

const std::string kCashierKind(1, '\x01');
const std::string kSectionKind(1, '\x02');
const std::string kDiscountKind(1, '\x03');

std::string cashierRecord(uint8_t number, uint16_t rights, uint32_t password, const std::string& name) {
  std::string r(263, '\0');
  r[0] = static_cast<char>(number);
  coding::storeU16(r, 1, rights);
  coding::storeU32(r, 3, password);
  r.replace(7, name.size(), name);
  return r;
}

std::string sectionRecord(uint8_t number, const std::string& name) {
  std::string r(128, '\0');
  r[0] = static_cast<char>(number);
  r.replace(1, name.size(), name);
  return r;
}

std::string discountRecord(uint8_t number, int32_t kind, int64_t value, const std::string& name) {
  std::string r(141, '\0');
  r[0] = static_cast<char>(number);
  coding::storeU32(r, 1, static_cast<uint32_t>(kind));
  coding::storeU64(r, 5, static_cast<uint64_t>(value));
  r.replace(13, name.size(), name);
  return r;
}

std::string one(uint8_t b) { return std::string(1, static_cast<char>(b)); }

class ConfigCommands : public simreg::SimRegisterTest {
 protected:
  // Writes a cashier as the administrator; the answer echoes the record.
  void addCashier(const std::string& rec) {
    const simreg::Answer a = call(0x02, admin() + kCashierKind + rec);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.data, rec);
  }
  std::string readEntry(const std::string& who, const std::string& kind, uint8_t n, int* result) {
    const simreg::Answer a = call(0x01, who + kind + one(n));
    *result = a.result;
    return a.data;
  }
};

TEST_F(ConfigCommands, CashierEntriesReadBackAndGuardTheAdministrator) {
  int r = -1;
  // The default file: slot 5 holds its number only; slot 20 the administrator.
  EXPECT_EQ(readEntry(admin(), kCashierKind, 5, &r), one(5) + std::string(262, '\0'));
  EXPECT_EQ(r, 0);
  const std::string adminRecord = cashierRecord(20, 0x03FF, FISCAL_ADMIN_PASSWORD, cp866::fromUtf8("ЦТО"));
  EXPECT_EQ(readEntry(admin(), kCashierKind, 20, &r), adminRecord);
  readEntry(admin(), kCashierKind, 21, &r);
  EXPECT_EQ(r, 17);

  const std::string seller = cashierRecord(3, 0x0001, 777, cp866::fromUtf8("ИВАНОВА"));
  const std::string manager = cashierRecord(4, 0x0100, 888, cp866::fromUtf8("ПЕТРОВ"));
  ASSERT_NO_FATAL_FAILURE(addCashier(seller));
  ASSERT_NO_FATAL_FAILURE(addCashier(manager));
  EXPECT_EQ(readEntry(admin(), kCashierKind, 3, &r), seller);

  // Authorisation: wrong password 18, cashier number outside 1..20 19,
  // missing right 16.
  readEntry(auth(3, 778), kCashierKind, 3, &r);
  EXPECT_EQ(r, 18);
  readEntry(auth(0, 777), kCashierKind, 3, &r);
  EXPECT_EQ(r, 19);
  readEntry(auth(3, 777), kCashierKind, 3, &r);
  EXPECT_EQ(r, 16);
  // Another cashier sees the administrator's entry without its password.
  std::string hidden = adminRecord;
  hidden.replace(3, 4, 4, '\0');
  EXPECT_EQ(readEntry(auth(4, 888), kCashierKind, 20, &r), hidden);
  EXPECT_EQ(r, 0);
  // Only the administrator writes the administrator's entry.
  const std::string takeover = cashierRecord(20, 0x03FF, 1, "X");
  EXPECT_EQ(result(0x02, auth(4, 888) + kCashierKind + takeover), 16);
  // Malformed records: 22, echoed back.
  const simreg::Answer shortRec = call(0x02, admin() + kCashierKind + seller.substr(0, 262));
  EXPECT_EQ(shortRec.result, 22);
  EXPECT_EQ(shortRec.data, seller.substr(0, 262));
  EXPECT_EQ(result(0x02, admin() + kCashierKind + cashierRecord(21, 1, 1, "X")), 22);
  EXPECT_EQ(readEntry(admin(), kCashierKind, 20, &r), adminRecord);

  // The administrator renames himself: an empty name and password 0 keep
  // his own, the rights become all ten.
  const std::string renamed = cashierRecord(20, 0x0001, 0, "");
  ASSERT_EQ(result(0x02, admin() + kCashierKind + renamed), 0);
  EXPECT_EQ(readEntry(admin(), kCashierKind, 20, &r), adminRecord);

  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(readEntry(auth(4, 888), kCashierKind, 3, &r), seller);
  EXPECT_EQ(r, 0);
}

TEST_F(ConfigCommands, CashierWritesOnlyRightsItHoldsItself) {
  const std::string manager = cashierRecord(4, 0x0100, 888, cp866::fromUtf8("ПЕТРОВ"));
  const std::string lead = cashierRecord(6, 0x0107, 999, cp866::fromUtf8("СИДОРОВ"));
  ASSERT_NO_FATAL_FAILURE(addCashier(manager));
  ASSERT_NO_FATAL_FAILURE(addCashier(lead));
  struct Case {
    std::string who;
    std::string record;
    int result;
  } cases[] = {
      // Its own entry with every right, or another's with one it lacks: 16.
      {auth(4, 888), cashierRecord(4, 0x03FF, 888, "X"), 16},
      {auth(4, 888), cashierRecord(5, 0x0101, 555, "Y"), 16},
      {auth(4, 888), cashierRecord(5, 0x8100, 555, "Y"), 16},
      {auth(6, 999), cashierRecord(5, 0x0008, 555, "Y"), 16},
      // Rights it holds (or fewer) are given.
      {auth(4, 888), cashierRecord(5, 0x0100, 555, "Y"), 0},
      {auth(6, 999), cashierRecord(7, 0x0005, 777, "Z"), 0},
      {auth(6, 999), cashierRecord(6, 0x0103, 999, cp866::fromUtf8("СИДОРОВ")), 0},
      // The administrator gives any right.
      {admin(), cashierRecord(8, 0x02FF, 1, "W"), 0},
  };
  for (const Case& c : cases) {
    const simreg::Answer a = call(0x02, c.who + kCashierKind + c.record);
    EXPECT_EQ(a.result, c.result) << static_cast<int>(c.record[0]);
    int r = -1;
    const std::string stored = readEntry(admin(), kCashierKind, static_cast<uint8_t>(c.record[0]), &r);
    EXPECT_EQ(stored == c.record, c.result == 0) << static_cast<int>(c.record[0]);
  }
  int r = -1;
  EXPECT_EQ(readEntry(admin(), kCashierKind, 4, &r), manager);
  // Still without the clock right.
  EXPECT_EQ(result(0x04, auth(4, 888) + std::string(4, '\0')), 16);
}

TEST_F(ConfigCommands, SectionAndDiscountEntriesReadBackAndRefuse) {
  int r = -1;
  EXPECT_EQ(readEntry(admin(), kSectionKind, 7, &r), one(7) + std::string(127, '\0'));
  EXPECT_EQ(r, 0);

  const std::string veg = sectionRecord(7, cp866::fromUtf8("ОВОЩИ"));
  const simreg::Answer w = call(0x02, admin() + kSectionKind + veg);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.data, veg);
  EXPECT_EQ(readEntry(admin(), kSectionKind, 7, &r), veg);
  EXPECT_EQ(result(0x02, admin() + kSectionKind + veg.substr(0, 127)), 22);
  EXPECT_EQ(result(0x02, admin() + kSectionKind + sectionRecord(0, "X")), 22);

  // A percentage discount; an unusable kind saves but reads back empty.
  const std::string pct = discountRecord(2, 1, 1250, "");
  ASSERT_EQ(result(0x02, admin() + kDiscountKind + pct), 0);
  EXPECT_EQ(readEntry(admin(), kDiscountKind, 2, &r), pct);
  ASSERT_EQ(result(0x02, admin() + kDiscountKind + discountRecord(5, 5, 100, "X")), 0);
  EXPECT_EQ(readEntry(admin(), kDiscountKind, 5, &r), discountRecord(5, 2, 0, ""));
  EXPECT_EQ(result(0x02, admin() + kDiscountKind + pct.substr(0, 140)), 22);

  // Kinds outside 1..3 and a cashier without the tables right.
  EXPECT_EQ(result(0x01, admin() + one(0) + one(1)), 20);
  EXPECT_EQ(result(0x01, admin() + one(4) + one(1)), 20);
  EXPECT_EQ(result(0x02, admin() + one(4) + veg), 20);
  ASSERT_EQ(result(0x02, admin() + kCashierKind + cashierRecord(6, 0x0001, 66, "S")), 0);
  EXPECT_EQ(result(0x01, auth(6, 66) + kSectionKind + one(7)), 16);
  EXPECT_EQ(result(0x02, auth(6, 66) + kDiscountKind + discountRecord(2, 0, 1, "")), 16);

  // Both tables are files: a restart keeps them.
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(readEntry(admin(), kSectionKind, 7, &r), veg);
  EXPECT_EQ(readEntry(admin(), kDiscountKind, 2, &r), pct);
}

TEST_F(ConfigCommands, RegisterAndPrinterSettingsReadBackAndRefuse) {
  const simreg::Answer rounding = call(0x40, admin() + one(1));
  EXPECT_EQ(rounding.result, 0);
  EXPECT_EQ(rounding.data, one(0));
  ASSERT_EQ(result(0x41, admin() + one(1) + one(1)), 0);
  EXPECT_EQ(call(0x40, admin() + one(1)).data, one(1));
  EXPECT_EQ(result(0x40, admin()), 22);
  EXPECT_EQ(result(0x40, admin() + one(2)), 20);
  EXPECT_EQ(result(0x41, admin() + one(2) + one(1)), 20);
  EXPECT_EQ(result(0x41, admin() + one(1)), 22);

  const simreg::Answer width = call(0xC1, admin() + one(1));
  EXPECT_EQ(width.result, 0);
  EXPECT_EQ(width.data, one(60));
  const std::string showSection("\x01\x00\x00\x00", 4);
  ASSERT_EQ(result(0xC2, admin() + one(2) + showSection), 0);
  EXPECT_EQ(call(0xC1, admin() + one(2)).data, showSection);
  EXPECT_EQ(result(0xC2, admin() + one(3) + one(1)), 20);
  EXPECT_EQ(result(0xC1, admin() + one(3)), 20);

  // Reading takes any cashier, writing the settings right.
  ASSERT_EQ(result(0x02, admin() + kCashierKind + cashierRecord(6, 0x0001, 66, "S")), 0);
  EXPECT_EQ(call(0x40, auth(6, 66) + one(1)).data, one(1));
  EXPECT_EQ(result(0x41, auth(6, 66) + one(1) + one(0)), 16);
  EXPECT_EQ(result(0xC2, auth(6, 66) + one(1) + one(80)), 16);
  EXPECT_EQ(call(0x40, admin() + one(1)).data, one(1));

  // Paper width 80: the wide layout, kept in the file over a restart, and
  // the greeting of the next start is laid out for it (the printer centres).
  ASSERT_EQ(result(0xC2, admin() + one(1) + one(80)), 0);
  EXPECT_EQ(readHostFile(sim_.dir() + "/nv/PRINTER_SETTINGS"), std::string("\x50\x01\x00\x00\x00", 5));
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(call(0xC1, admin() + one(1)).data, one(80));
  EXPECT_EQ(call(0xC1, admin() + one(2)).data, showSection);
  EXPECT_EQ(call(0x40, admin() + one(1)).data, one(1));
  const auto receipts = sim::printedReceipts(sim_.dir());
  ASSERT_FALSE(receipts.empty());
  ASSERT_GE(receipts.back().size(), 2u);
  const sim::PaperLine& line = receipts.back()[1];
  EXPECT_EQ(line.text(), "НЕ УСТАНОВЛЕН ЗАВОДСКОЙ НОМЕР");
  EXPECT_EQ(line.align, sim::Align::Center);
}

TEST_F(ConfigCommands, ClockIsReadAndSetWithinItsLimits) {
  const simreg::Answer now = call(0x03, "");
  ASSERT_EQ(now.result, 0);
  ASSERT_EQ(now.data.size(), 4u);
  const int64_t t0 = coding::loadU32(now.data, 0);
  EXPECT_LE(std::llabs(t0 - static_cast<int64_t>(std::time(nullptr))), 5);

  std::string later;
  coding::putU32(later, static_cast<uint32_t>(t0 + 86400));
  EXPECT_EQ(result(0x04, admin() + later.substr(0, 3)), 22);
  std::string before2022;
  coding::putU32(before2022, 1000000000);  // 2001, before the build time
  const simreg::Answer old = call(0x04, admin() + before2022);
  EXPECT_EQ(old.result, 23);
  EXPECT_TRUE(old.data.empty());
  ASSERT_EQ(result(0x02, admin() + kCashierKind + cashierRecord(6, 0x0001, 66, "S")), 0);
  EXPECT_EQ(result(0x04, auth(6, 66) + later.substr(0, 3)), 16);

  const simreg::Answer set = call(0x04, admin() + later);
  ASSERT_EQ(set.result, 0);
  EXPECT_EQ(set.data, later);
  const int64_t t1 = coding::loadU32(call(0x03, "").data, 0);
  EXPECT_GE(t1, t0 + 86400);
  EXPECT_LE(t1, t0 + 86400 + 5);
  // The hardware clock keeps it over a restart.
  ASSERT_NO_FATAL_FAILURE(restart());
  const int64_t t2 = coding::loadU32(call(0x03, "").data, 0);
  EXPECT_GE(t2, t0 + 86400);
  EXPECT_LE(t2, t0 + 86400 + 30);
}

}  // namespace
