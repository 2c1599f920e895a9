#include "tables/discount.h"

#include <gtest/gtest.h>

#include "core/cp866.h"
#include "support/sim_fixture.h"
#include "support/host_file.h"

namespace {

Discount make(uint8_t number, int32_t kind, int64_t value, std::string name = "") {
  Discount d;
  d.number = number;
  d.kind = kind;
  d.value = value;
  d.name = std::move(name);
  return d;
}

class DiscountTableTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    DiscountTable::load();
  }
  std::string file() { return readHostFile(hostPath(DiscountTable::kPath)); }
};

TEST(DiscountRecord, ValidityAndTitle) {
  struct Case {
    int32_t kind;
    int64_t value;
    const char* name;
    bool valid;
    const char* title;
  };
  const Case cases[] = {
      {1, 1250, "", true, "СКИДКА 12.50%"},
      {1, 1000, "", true, "СКИДКА 10.00%"},
      {0, 500, "", true, "СКИДКА"},
      {-1, 500, "", true, "СКИДКА"},
      {0, 500, "Бонус", true, "Бонус"},
      {2, 500, "Бонус", false, ""},
      {5, 500, "", false, ""},
      {0, 0, "", false, ""},
      {1, -3, "", false, ""},
  };
  for (const auto& c : cases) {
    const Discount d = make(1, c.kind, c.value, cp866::fromUtf8(c.name));
    EXPECT_EQ(d.isValid(), c.valid) << c.kind << " " << c.value;
    EXPECT_EQ(cp866::toUtf8(d.title()), c.title);
  }
  EXPECT_EQ(make(1, -1, 500).amount().toText(), "5.00");
  EXPECT_FALSE(Discount().isValid());
}

TEST(DiscountRecord, LayoutAndLimits) {
  const Discount d = make(3, -1, 0x0102030405060708, std::string(200, 'n'));
  const std::string r = d.toRecord();
  ASSERT_EQ(r.size(), Discount::kRecordSize);
  EXPECT_EQ(r.substr(0, 13), std::string("\x03\xFF\xFF\xFF\xFF\x08\x07\x06\x05\x04\x03\x02\x01", 13));
  EXPECT_EQ(r.substr(13, 127), std::string(127, 'n'));
  EXPECT_EQ(r[140], '\0');
  std::string raw = r;
  raw[140] = 'Z';
  Discount back;
  ASSERT_TRUE(back.fromRecord(raw));
  EXPECT_EQ(back.kind, -1);
  EXPECT_EQ(back.value, 0x0102030405060708);
  EXPECT_EQ(back.name, std::string(127, 'n'));
  EXPECT_FALSE(back.fromRecord(r.substr(0, 140)));
  raw[0] = 21;
  EXPECT_FALSE(back.fromRecord(raw));
}

TEST_F(DiscountTableTest, DefaultFileHoldsNoValidDiscount) {
  EXPECT_EQ(file(), [] {
    std::string f(DiscountTable::kFileSize, '\0');
    for (int n = 1; n <= 20; ++n) f[(n - 1) * Discount::kRecordSize] = static_cast<char>(n);
    return f;
  }());
  Discount d;
  EXPECT_FALSE(DiscountTable::read(0, &d));
  EXPECT_FALSE(DiscountTable::read(21, &d));
  ASSERT_TRUE(DiscountTable::read(7, &d));
  EXPECT_EQ(d.number, 7);
  EXPECT_EQ(d.kind, Discount::kUnusable);
  EXPECT_FALSE(d.isValid());
}

TEST_F(DiscountTableTest, SaveReadAndRestart) {
  ASSERT_TRUE(DiscountTable::save(make(2, 1, 1250, std::string(127, 'q'))));
  ASSERT_TRUE(DiscountTable::save(make(5, -1, 500)));
  Discount d;
  ASSERT_TRUE(DiscountTable::read(2, &d));
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.value, 1250);
  EXPECT_EQ(file()[2 * Discount::kRecordSize - 1], '\0');

  DiscountTable::load();  // as a restart does
  ASSERT_TRUE(DiscountTable::read(2, &d));
  EXPECT_EQ(d.name, std::string(127, 'q'));
  ASSERT_TRUE(DiscountTable::read(5, &d));
  EXPECT_TRUE(d.isValid());

  // Writing an invalid discount switches the entry off.
  ASSERT_TRUE(DiscountTable::save(make(5, 5, 500)));
  ASSERT_TRUE(DiscountTable::read(5, &d));
  EXPECT_FALSE(d.isValid());
  EXPECT_EQ(d.kind, Discount::kUnusable);
  ASSERT_TRUE(DiscountTable::save(make(2, 1, 0)));
  ASSERT_TRUE(DiscountTable::read(2, &d));
  EXPECT_FALSE(d.isValid());
}

TEST_F(DiscountTableTest, FirstRecordOfANumberWins) {
  std::string f = file();
  f.replace(0, Discount::kRecordSize, make(4, 0, 100).toRecord());  // slot 1 says 4
  f.replace(3 * Discount::kRecordSize, Discount::kRecordSize, make(4, 0, 200).toRecord());
  writeHostFile(hostPath(DiscountTable::kPath), f);
  DiscountTable::load();
  Discount d;
  ASSERT_TRUE(DiscountTable::read(4, &d));
  EXPECT_EQ(d.value, 100);
}

TEST_F(DiscountTableTest, ShortFileLoadsMissingSlotsAsNotValid) {
  ASSERT_TRUE(DiscountTable::save(make(1, 0, 100)));
  ASSERT_TRUE(DiscountTable::save(make(3, 0, 300)));
  writeHostFile(hostPath(DiscountTable::kPath), file().substr(0, 2 * Discount::kRecordSize + 3));
  DiscountTable::load();
  Discount d;
  ASSERT_TRUE(DiscountTable::read(1, &d));
  EXPECT_TRUE(d.isValid());
  ASSERT_TRUE(DiscountTable::read(3, &d));
  EXPECT_FALSE(d.isValid());
}

TEST_F(DiscountTableTest, FailedWriteLeavesCacheAsItWas) {
  ASSERT_TRUE(DiscountTable::save(make(6, 0, 600)));
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  installSim(opts);
  EXPECT_FALSE(DiscountTable::save(make(6, 0, 900)));
  EXPECT_FALSE(DiscountTable::save(make(6, 5, 0)));
  Discount d;
  ASSERT_TRUE(DiscountTable::read(6, &d));
  EXPECT_EQ(d.value, 600);
  EXPECT_TRUE(d.isValid());
}

TEST_F(DiscountTableTest, MissingFileMakesSavesFail) {
  ASSERT_EQ(std::remove(hostPath(DiscountTable::kPath).c_str()), 0);
  EXPECT_FALSE(DiscountTable::save(make(1, 0, 100)));
}

}  // namespace
