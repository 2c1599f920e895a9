#include "tables/cashier.h"

#include <gtest/gtest.h>

#include "core/cp866.h"
#include "support/sim_fixture.h"
#include "support/host_file.h"

namespace {

class CashierTableTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    CashierTable::clearCache();
  }
  std::string file() { return readHostFile(hostPath(CashierTable::kPath)); }
  const uint32_t admin = CashierTable::initialAdminPassword();
};

TEST(CashierRecord, LayoutAndNameLimit) {
  Cashier c;
  c.number = 7;
  c.rights = 0x0181;
  c.password = 0x01020304;
  c.name = std::string(300, 'N');
  const std::string r = c.toRecord();
  ASSERT_EQ(r.size(), Cashier::kRecordSize);
  EXPECT_EQ(r.substr(0, 7), std::string("\x07\x81\x01\x04\x03\x02\x01", 7));
  EXPECT_EQ(r.substr(7, 255), std::string(255, 'N'));
  EXPECT_EQ(r[262], '\0');

  // Byte 262 never carries a name byte, whatever the record holds.
  std::string raw = r;
  raw[262] = 'Z';
  Cashier back;
  ASSERT_TRUE(back.fromRecord(raw));
  EXPECT_EQ(back.name, std::string(255, 'N'));
  EXPECT_EQ(back.rights, 0x0181);
  EXPECT_EQ(back.password, 0x01020304u);
}

TEST(CashierRecord, RefusesWrongSizeOrNumber) {
  Cashier c;
  c.number = 3;
  c.name = "x";
  const std::string good = c.toRecord();
  Cashier out;
  out.number = 9;
  EXPECT_FALSE(out.fromRecord(good.substr(0, 262)));
  EXPECT_FALSE(out.fromRecord(good + '\0'));
  for (char n : {'\0', '\x15'}) {
    std::string bad = good;
    bad[0] = n;
    EXPECT_FALSE(out.fromRecord(bad));
  }
  EXPECT_EQ(out.number, 9);
}

TEST(CashierRecord, Validity) {
  Cashier c;
  c.number = 1;
  c.rights = Cashier::kRightSales;
  c.password = 5;
  c.name = "A";
  EXPECT_TRUE(c.isValid());
  Cashier noPassword = c;
  noPassword.password = 0;
  Cashier noRights = c;
  noRights.rights = 0;
  Cashier noName = c;
  noName.name.clear();
  Cashier badNumber = c;
  badNumber.number = 21;
  for (const Cashier& bad : {noPassword, noRights, noName, badNumber}) EXPECT_FALSE(bad.isValid());
}

TEST_F(CashierTableTest, DefaultFile) {
  CashierTable::ensureFile();
  const std::string f = file();
  ASSERT_EQ(f.size(), CashierTable::kFileSize);
  for (int n = 1; n <= 19; ++n) {
    std::string expect(Cashier::kRecordSize, '\0');
    expect[0] = static_cast<char>(n);
    EXPECT_EQ(f.substr((n - 1) * Cashier::kRecordSize, Cashier::kRecordSize), expect) << n;
  }
  Cashier admin20;
  ASSERT_TRUE(admin20.fromRecord(f.substr(4997)));
  EXPECT_EQ(admin20.number, 20);
  EXPECT_EQ(admin20.rights, 0x03FF);
  EXPECT_EQ(admin20.password, admin);
  EXPECT_NE(admin20.password, 0u);
  EXPECT_EQ(cp866::toUtf8(admin20.name), "ЦТО");

  Cashier c;
  EXPECT_FALSE(CashierTable::authenticate(1, 0, &c));
  EXPECT_FALSE(CashierTable::authenticate(20, admin + 1, &c));
  ASSERT_TRUE(CashierTable::authenticate(20, admin, &c));
  EXPECT_TRUE(c.isAdministrator());
}

TEST_F(CashierTableTest, EnsureFileLeavesExistingFileAlone) {
  writeHostFile(hostPath(CashierTable::kPath), std::string(6000, 'x'));
  CashierTable::ensureFile();
  EXPECT_EQ(file(), std::string(6000, 'x'));
}

// A first start cut short leaves part of the file: the missing slots get
// their defaults, so the administrator can still log in; the bytes already
// there are kept.
TEST_F(CashierTableTest, EnsureFileCompletesShortFile) {
  CashierTable::ensureFile();
  const std::string full = file();
  for (size_t size : {size_t{0}, size_t{263}, size_t{1000}, size_t{5000}, size_t{5259}}) {
    std::string part = full.substr(0, size);
    if (size >= 263) part[7] = 'K';  // a name written into slot 1 meanwhile
    writeHostFile(hostPath(CashierTable::kPath), part);
    CashierTable::ensureFile();
    const std::string now = file();
    ASSERT_EQ(now.size(), CashierTable::kFileSize) << size;
    EXPECT_EQ(now.substr(0, size), part) << size;
    EXPECT_EQ(now.substr(size), full.substr(size)) << size;
    CashierTable::clearCache();
    Cashier c;
    EXPECT_TRUE(CashierTable::authenticate(20, admin, &c)) << size;
  }
}

TEST_F(CashierTableTest, ReadBySlot) {
  CashierTable::ensureFile();
  Cashier c;
  EXPECT_FALSE(CashierTable::read(21, &c));
  EXPECT_FALSE(CashierTable::read(0, &c));
  ASSERT_TRUE(CashierTable::read(5, &c));
  std::string expect(Cashier::kRecordSize, '\0');
  expect[0] = 5;
  EXPECT_EQ(c.toRecord(), expect);
  // The slot, not the record's first byte, says who it is.
  std::string f = file();
  f[2 * Cashier::kRecordSize] = 9;
  writeHostFile(hostPath(CashierTable::kPath), f);
  ASSERT_TRUE(CashierTable::read(3, &c));
  EXPECT_EQ(c.number, 3);
  // A short file fails the slots it lacks.
  writeHostFile(hostPath(CashierTable::kPath), f.substr(0, 3 * Cashier::kRecordSize));
  EXPECT_TRUE(CashierTable::read(3, &c));
  EXPECT_FALSE(CashierTable::read(4, &c));
}

TEST_F(CashierTableTest, NoFileFailsEverything) {
  Cashier c;
  c.number = 2;
  EXPECT_FALSE(CashierTable::read(2, &c));
  EXPECT_FALSE(CashierTable::save(c));
  EXPECT_FALSE(CashierTable::authenticate(20, admin, &c));
}

TEST_F(CashierTableTest, SaveUpdatesFileAndCache) {
  CashierTable::ensureFile();
  Cashier c;
  c.number = 4;
  c.rights = Cashier::kRightSales;
  c.password = 1234;
  c.name = std::string(255, 'b');
  ASSERT_TRUE(CashierTable::save(c));
  Cashier back;
  ASSERT_TRUE(CashierTable::read(4, &back));
  EXPECT_EQ(back.name, c.name);
  EXPECT_EQ(file()[4 * Cashier::kRecordSize - 1], '\0');
  ASSERT_TRUE(CashierTable::authenticate(4, 1234, &back));

  // A cached cashier is not re-read: only saves change what logs in.
  c.password = 99;
  ASSERT_TRUE(CashierTable::save(c));
  EXPECT_FALSE(CashierTable::authenticate(4, 1234, &back));
  EXPECT_TRUE(CashierTable::authenticate(4, 99, &back));

  // A cashier with password 0 saves but cannot log in.
  c.password = 0;
  ASSERT_TRUE(CashierTable::save(c));
  EXPECT_FALSE(CashierTable::authenticate(4, 0, &back));
}

TEST_F(CashierTableTest, FailedWriteKeepsCache) {
  CashierTable::ensureFile();
  Cashier c;
  ASSERT_TRUE(CashierTable::authenticate(20, admin, &c));
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  installSim(opts);
  c.password = 777;
  EXPECT_FALSE(CashierTable::save(c));
  Cashier now;
  EXPECT_TRUE(CashierTable::authenticate(20, admin, &now));
  EXPECT_FALSE(CashierTable::authenticate(20, 777, &now));
}

// A damaged slot whose first byte names another cashier must not take that
// cashier's place in the cache.
TEST_F(CashierTableTest, DamagedSlotCannotStandInForAdministrator) {
  CashierTable::ensureFile();
  Cashier fake;
  fake.number = 20;
  fake.rights = 0x03FF;
  fake.password = 5555;
  fake.name = "X";
  std::string f = file();
  f.replace(4 * Cashier::kRecordSize, Cashier::kRecordSize, fake.toRecord());  // slot 5
  writeHostFile(hostPath(CashierTable::kPath), f);
  Cashier c;
  ASSERT_TRUE(CashierTable::authenticate(5, 5555, &c));
  EXPECT_EQ(c.number, 5);
  EXPECT_FALSE(CashierTable::authenticate(20, 5555, &c));
  EXPECT_TRUE(CashierTable::authenticate(20, admin, &c));
}

}  // namespace
