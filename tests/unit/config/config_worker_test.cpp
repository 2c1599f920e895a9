/*
 * Sends raw command data to ConfigWorker and compares the result code, reply bytes, table files
 * and recorded shell lines. Authorised data starts with five authorisation bytes. Commands 1 and 2
 * read and write a table entry, 3 and 4 the clock, 64 and 65 a register setting, 193 and 194 a
 * printer setting. Rows that break two rules at once pin the order of the checks. The fixture
 * gives each test a new device directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "firmware/base_worker.h"
#include "core/cp866.h"
#include "support/bytes.h"

namespace {

using Config = ConfigTest;

// Authorisation takes five bytes, so four are a format error even though they begin with a valid
// number, 0x14 = 20. Numbers 0 and 21 lie outside the range and are format errors too; a wrong
// password for a number in range gives RES_AUTH_FAILED instead.
TEST_F(Config, AuthorizeRefusals) {
  struct Case {
    const char* what;
    std::string data;
    ResultCode code;
  } cases[] = {
      {"four bytes", std::string("\x14\x00\x00\x00", 4), RES_AUTH_FORMAT},
      {"cashier 0", asWith(0, 1, ""), RES_AUTH_FORMAT},
      {"cashier 21", asWith(21, 1, ""), RES_AUTH_FORMAT},
      {"wrong password", asWith(kAdmin, passwordOf(kAdmin) + 1, ""), RES_AUTH_FAILED},
      {"default cashier 1 with password 0", asWith(1, 0, ""), RES_AUTH_FAILED},
      {"administrator", as(kAdmin, "xy"), RES_OK},
  };
  for (const Case& c : cases) {
    Cashier who;
    std::string rest;
    EXPECT_EQ(BaseWorker::authorize(c.data, &who, &rest), c.code) << c.what;
    if (c.code == RES_OK) {
      EXPECT_EQ(who.number, kAdmin);
      EXPECT_EQ(rest, "xy");
    }
  }
  // Command 1 reports the same codes.
  EXPECT_EQ(run(1, asWith(kAdmin, 7, "\x01\x05")).code(), RES_AUTH_FAILED);
  EXPECT_EQ(run(1, asWith(21, 7, "\x01\x05")).code(), RES_AUTH_FORMAT);
}

// Both lower limits are inclusive: a time equal to the build time or to the last document's time
// passes, and one second less fails.
TEST_F(Config, TimeNotBeforeLastDocumentNorBuild) {
  EXPECT_FALSE(BaseWorker::timeNotBefore(BaseWorker::buildTime() - 1));
  EXPECT_TRUE(BaseWorker::timeNotBefore(BaseWorker::buildTime()));
  std::tm tm{};
  ASSERT_NE(strptime("Aug 10 2022 10:05:36", "%b %d %Y %H:%M:%S", &tm), nullptr);
  // With -1, mktime works out daylight saving for the local zone; a leftover 0 would be an hour
  // off wherever summer time applies in August.
  tm.tm_isdst = -1;
  EXPECT_EQ(BaseWorker::buildTime(), static_cast<int64_t>(std::mktime(&tm)));

  // This falls in January 2027, after the build time, so the last document is the limit that
  // decides.
  const uint32_t last = 1800000000;
  FrStatus::setLastDocTime(last);
  EXPECT_FALSE(BaseWorker::timeNotBefore(last - 1));
  EXPECT_TRUE(BaseWorker::timeNotBefore(last));
}

// The right is checked before the kind: for kind 0, cashier 7 without 0x0080 gets RES_NO_RIGHT,
// while the administrator gets RES_NO_VALUE. Data with a zero byte needs an explicit length,
// because a plain C string would end there.
TEST_F(Config, ReadEntryRefusals) {
  addCashier(6, 0x0080);  // sections and discounts only
  addCashier(7, 0x0100);  // cashiers only
  struct Case {
    const char* what;
    std::string data;
    ResultCode code;
  } cases[] = {
      {"kind 4", as(kAdmin, "\x04\x01"), RES_NO_VALUE},
      {"kind 0", as(kAdmin, std::string("\x00\x01", 2)), RES_NO_VALUE},
      {"no kind, no entry", as(kAdmin), RES_AUTH_FORMAT},
      {"no entry number", as(kAdmin, "\x02"), RES_AUTH_FORMAT},
      {"cashier entry without 0x0100", as(6, "\x01\x01"), RES_NO_RIGHT},
      {"section entry without 0x0080", as(7, "\x02\x01"), RES_NO_RIGHT},
      {"kind 0 without 0x0080", as(7, std::string("\x00\x01", 2)), RES_NO_RIGHT},
      {"cashier 21", as(kAdmin, "\x01\x15"), RES_NOT_FOUND},
      {"section 0", as(kAdmin, std::string("\x02\x00", 2)), RES_NOT_FOUND},
      {"discount 21", as(kAdmin, "\x03\x15"), RES_NOT_FOUND},
  };
  for (const Case& c : cases) {
    CoreApiResult r = run(1, c.data);
    EXPECT_EQ(r.code(), c.code) << c.what;
    EXPECT_EQ(r.data(), "") << c.what;
  }
}

// An entry never written still reads as a full record: its number, then zeros, 263 bytes for a
// cashier and 128 for a section. A discount differs in its kind field at offset 1.
TEST_F(Config, ReadEntryForms) {
  CoreApiResult r = run(1, as(kAdmin, "\x01\x03"));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), std::string("\x03", 1) + std::string(262, '\0'));

  r = run(1, as(kAdmin, "\x02\x07"));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), std::string("\x07", 1) + std::string(127, '\0'));

  r = run(1, as(kAdmin, "\x03\x04"));
  ASSERT_EQ(r.code(), RES_OK);
  ASSERT_EQ(r.data().size(), 141u);
  EXPECT_EQ(r.data()[0], 4);
  EXPECT_EQ(coding::loadU32(r.data(), 1), 2u);  // no valid discount: kind 2
}

// The password is the four bytes from offset 3 of a cashier record. Cashier 7 may read cashier
// entries, yet for number 0x14 = 20 it gets zeros there.
TEST_F(Config, AdministratorPasswordOnlyForTheAdministrator) {
  addCashier(7, 0x0100);
  const CoreApiResult own = run(1, as(kAdmin, "\x01\x14"));
  const CoreApiResult other = run(1, as(7, "\x01\x14"));
  ASSERT_EQ(own.code(), RES_OK);
  ASSERT_EQ(other.code(), RES_OK);
  ASSERT_EQ(other.data().size(), 263u);
  EXPECT_EQ(coding::loadU32(own.data(), 3), passwordOf(kAdmin));
  EXPECT_EQ(coding::loadU32(other.data(), 3), 0u);
  std::string expected = own.data();
  expected.replace(3, 4, 4, '\0');
  EXPECT_EQ(other.data(), expected);  // same layout, rights and name kept
  // Other cashiers' entries keep their passwords (the layout the host relies on).
  EXPECT_EQ(coding::loadU32(run(1, as(7, "\x01\x05")).data(), 3), passwordOf(kClerk));
}

// Cashier 7 holds 0x0100 and still may not write the administrator's entry. The size rows cut or
// extend a kind byte plus a 263-byte record: the first 263 of those 264 bytes leave a 262-byte
// record.
TEST_F(Config, WriteEntryRefusalsChangeNothing) {
  addCashier(7, 0x0100);
  Cashier admin = CashierTable::defaultCashier(kAdmin);
  admin.name = "EVIL";
  admin.password = 1;
  Cashier six;
  six.number = 6;
  six.rights = 1;
  six.name = "SIX";
  six.password = 66;
  Section sec;
  sec.number = 3;
  sec.name = "DAIRY";
  const std::string cashierRec = std::string("\x01", 1) + six.toRecord();
  struct Case {
    const char* what;
    std::string data;
    ResultCode code;
  } cases[] = {
      {"administrator entry by cashier 7", as(7, "\x01" + admin.toRecord()), RES_NO_RIGHT},
      {"cashier entry without 0x0100", as(kClerk, cashierRec), RES_NO_RIGHT},
      {"kind 5", as(kAdmin, "\x05" + six.toRecord()), RES_NO_VALUE},
      {"kind 0", as(kAdmin, std::string(1, '\0') + six.toRecord()), RES_NO_VALUE},
      {"262-byte cashier record", as(kAdmin, cashierRec.substr(0, 263)), RES_BAD_DATA},
      {"264-byte cashier record", as(kAdmin, cashierRec + "x"), RES_BAD_DATA},
      {"cashier number 21", as(kAdmin, "\x01\x15" + cashierRec.substr(2)), RES_BAD_DATA},
      {"127-byte section record", as(kAdmin, "\x02" + sec.toRecord().substr(0, 127)), RES_BAD_DATA},
      {"section number 0", as(kAdmin, std::string("\x02\x00", 2) + sec.toRecord().substr(1)), RES_BAD_DATA},
      {"140-byte discount record", as(kAdmin, "\x03" + std::string(140, '\x01')), RES_BAD_DATA},
  };
  const std::string cashiers = fileBytes("/nv/CASHIERS");
  const std::string sections = fileBytes("/nv/SECTIONS");
  const std::string discounts = fileBytes("/nv/DISCOUNTS");
  for (const Case& c : cases) {
    CoreApiResult r = run(2, c.data);
    EXPECT_EQ(r.code(), c.code) << c.what;
    // Five authorisation bytes and the kind make six, so the reply is the record alone, echoed
    // even when the write is refused.
    EXPECT_EQ(r.data(), c.data.substr(6)) << c.what;  // the entry bytes as received
  }
  EXPECT_EQ(fileBytes("/nv/CASHIERS"), cashiers);
  EXPECT_EQ(fileBytes("/nv/SECTIONS"), sections);
  EXPECT_EQ(fileBytes("/nv/DISCOUNTS"), discounts);
  Cashier back;
  EXPECT_FALSE(CashierTable::authenticate(kAdmin, 1, &back));
}

// A write cannot lower the administrator's rights: the record asks for 1 and 1023 is stored. The
// reply repeats the record as sent, so only reading the entry back shows what took effect.
TEST_F(Config, AdministratorEntryTakesOverNameAndPassword) {
  Cashier admin;
  admin.number = kAdmin;
  admin.rights = 1;
  const std::string rec = "\x01" + admin.toRecord();
  CoreApiResult r = run(2, as(kAdmin, rec));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), admin.toRecord());
  Cashier back;
  ASSERT_TRUE(CashierTable::read(kAdmin, &back));
  EXPECT_EQ(back.name, cp866::fromUtf8("ЦТО"));
  EXPECT_EQ(back.rights, 1023);
  EXPECT_EQ(back.password, passwordOf(kAdmin));
}

// A write is visible to the next command with no reload between: command 1 returns the very record
// given to command 2, and a new cashier can authorise at once.
TEST_F(Config, WrittenEntriesReadBack) {
  Section sec;
  sec.number = 9;
  sec.name = "BAKERY";
  ASSERT_EQ(run(2, as(kAdmin, "\x02" + sec.toRecord())).code(), RES_OK);
  EXPECT_EQ(run(1, as(kAdmin, "\x02\x09")).data(), sec.toRecord());

  Discount d;
  d.number = 2;
  d.kind = 1;
  d.value = 1250;
  ASSERT_EQ(run(2, as(kAdmin, "\x03" + d.toRecord())).code(), RES_OK);
  EXPECT_EQ(run(1, as(kAdmin, "\x03\x02")).data(), d.toRecord());

  Cashier six;
  six.number = 6;
  six.rights = 0x0004;
  six.name = "SIX";
  six.password = 66;
  ASSERT_EQ(run(2, as(kAdmin, "\x01" + six.toRecord())).code(), RES_OK);
  EXPECT_EQ(run(3, asWith(6, 66, "")).code(), RES_OK);
  EXPECT_EQ(run(64, asWith(6, 66, "\x01")).code(), RES_OK);  // the new cashier logs in
}

// The discount is saved before the failing platform is installed on the same directory, so there
// is an old entry to keep. A failed save must leave both tables reading as they did before it.
TEST_F(Config, WriteEntrySaveFailureAnswers21) {
  Discount d;
  d.number = 2;
  d.kind = 0;
  d.value = 500;
  ASSERT_EQ(run(2, as(kAdmin, "\x03" + d.toRecord())).code(), RES_OK);
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  install(opts);
  Section sec;
  sec.number = 4;
  sec.name = "X";
  const std::string data = as(kAdmin, "\x02" + sec.toRecord());
  CoreApiResult r = run(2, data);
  EXPECT_EQ(r.code(), RES_SAVE_FAILED);
  EXPECT_EQ(r.data(), sec.toRecord());
  Section back;
  ASSERT_TRUE(SectionTable::read(4, &back));
  EXPECT_EQ(back.name, "");

  // Switching the discount off fails: it stays in use.
  Discount off = d;
  off.value = 0;
  EXPECT_EQ(run(2, as(kAdmin, "\x03" + off.toRecord())).code(), RES_SAVE_FAILED);
  EXPECT_EQ(run(1, as(kAdmin, "\x03\x02")).data(), d.toRecord());
}

// Command 3 needs no authorisation. Its four-byte reply is bracketed by two readings of the
// platform clock, so a second ticking over in between does not fail the test.
TEST_F(Config, ReadClockAnswersTheRegisterTime) {
  const int64_t before = platform::now();
  CoreApiResult r = run(3, "");
  ASSERT_EQ(r.code(), RES_OK);
  ASSERT_EQ(r.data().size(), 4u);
  const int64_t t = coding::loadU32(r.data(), 0);
  EXPECT_GE(t, before);
  EXPECT_LE(t, platform::now());
}

// Here the right is checked before the length: cashier 7 sends a one-byte time and gets
// RES_NO_RIGHT, not RES_BAD_DATA.
TEST_F(Config, SetClockRefusals) {
  addCashier(7, 0x0001);  // no 0x0004
  const uint32_t last = 1800000000;
  FrStatus::setLastDocTime(last);
  struct Case {
    const char* what;
    std::string data;
    ResultCode code;
  } cases[] = {
      {"three bytes of time", as(kAdmin, u32(last).substr(0, 3)), RES_BAD_DATA},
      {"five bytes of time", as(kAdmin, u32(last) + "x"), RES_BAD_DATA},
      {"no right, malformed time", as(7, "x"), RES_NO_RIGHT},
      {"one second before the last document", as(kAdmin, u32(last - 1)), RES_BAD_TIME},
      {"before the build time", as(kAdmin, u32(1000)), RES_BAD_TIME},
      {"wrong password", asWith(kAdmin, 1, u32(last)), RES_AUTH_FAILED},
  };
  for (const Case& c : cases) {
    CoreApiResult r = run(4, c.data);
    EXPECT_EQ(r.code(), c.code) << c.what;
    EXPECT_EQ(r.data(), "") << c.what;
  }
  // The shell line would set the system and hardware clocks, so a refusal has to come before the
  // shell is called.
  EXPECT_TRUE(sim_->lines.empty());
}

// The value is midnight UTC on 1 January 2030, but the command carries local time, hence
// localtime_r below. Spelling out the whole line checks the text that clockCommand builds, not
// just that it was used.
TEST_F(Config, SetClockRunsOnlyTheFormattedTime) {
  const uint32_t t = 1893456000;  // 2030
  CoreApiResult r = run(4, as(kAdmin, u32(t)));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), u32(t));
  ASSERT_EQ(sim_->lines.size(), 1u);
  EXPECT_EQ(sim_->lines[0], ConfigWorker::clockCommand(t));
  std::tm tm{};
  const std::time_t tt = t;
  localtime_r(&tt, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "'%Y-%m-%d %H:%M:%S'", &tm);
  EXPECT_EQ(sim_->lines[0], std::string("date -s ") + stamp + " && hwclock -w");
  // The simulator ran the line too, so command 3 reads the new time; five seconds allow for the
  // time the test takes.
  const int64_t now = coding::loadU32(run(3, "").data(), 0);
  EXPECT_NEAR(static_cast<double>(now), t, 5);
}

// Status 1 is returned before the simulator sees the line. The reply is empty, whereas a success
// echoes the time.
TEST_F(Config, SetClockShellFailureAnswers20) {
  sim_->status = 1;
  CoreApiResult r = run(4, as(kAdmin, u32(1893456000)));
  EXPECT_EQ(r.code(), RES_NO_VALUE);
  EXPECT_EQ(r.data(), "");
}

// Command 64 takes a setting number, command 65 the number and a value; setting 1 is the rounding.
// Cashier 7 may read it but not write it.
TEST_F(Config, RegisterSettings) {
  addCashier(7, 0x0001);
  EXPECT_EQ(run(64, as(kAdmin)).code(), RES_BAD_DATA);
  EXPECT_EQ(run(64, as(kAdmin, "\x02")).code(), RES_NO_VALUE);
  CoreApiResult r = run(64, as(7, "\x01"));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), std::string(1, '\0'));

  EXPECT_EQ(run(65, as(7, "\x01\x01")).code(), RES_NO_RIGHT);
  EXPECT_EQ(run(65, as(kAdmin, "\x01")).code(), RES_BAD_DATA);
  EXPECT_EQ(run(65, as(kAdmin, "\x02\x01")).code(), RES_NO_VALUE);
  EXPECT_EQ(FrSettings::current().rounding(), 0);
  // Refused writes must not even create the settings file.
  EXPECT_FALSE(platform::exists(FrSettings::kPath));

  r = run(65, as(kAdmin, "\x01\x01"));
  EXPECT_EQ(r.code(), RES_OK);
  EXPECT_EQ(r.data(), "");
  EXPECT_EQ(FrSettings::current().rounding(), 1);
  EXPECT_EQ(run(64, as(7, "\x01")).data(), "\x01");
}

// A new rounding may take effect only once it has been written; after a failure 0 stays in use.
TEST_F(Config, RegisterSettingUnwrittenAnswers20AndKeepsTheRounding) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  install(opts);
  EXPECT_EQ(run(65, as(kAdmin, "\x01\x01")).code(), RES_NO_VALUE);
  EXPECT_EQ(FrSettings::current().rounding(), 0);
}

// Setting 1 is the paper width in one byte: the reply "<" is 0x3C = 60, the fixture's width, and
// 0x50 is 80. Setting 2 is a four-byte value, low byte first.
TEST_F(Config, PrinterSettings) {
  addCashier(7, 0x0001);
  EXPECT_EQ(run(193, as(kAdmin)).code(), RES_BAD_DATA);
  EXPECT_EQ(run(193, as(kAdmin, "\x03")).code(), RES_NO_VALUE);
  EXPECT_EQ(run(193, as(7, "\x01")).data(), "<");
  EXPECT_EQ(run(194, as(7, "\x01\x50")).code(), RES_NO_RIGHT);
  EXPECT_EQ(run(194, as(kAdmin, "\x03\x01")).code(), RES_NO_VALUE);
  EXPECT_EQ(run(194, as(kAdmin, "\x01")).code(), RES_BAD_DATA);
  EXPECT_EQ(defaultPaperWidth(), 60);

  EXPECT_EQ(run(194, as(kAdmin, "\x01\x50")).code(), RES_OK);
  EXPECT_EQ(defaultPaperWidth(), 80);
  EXPECT_EQ(run(194, as(kAdmin, std::string("\x02\x01\x00\x00\x00", 5))).code(), RES_OK);
  EXPECT_EQ(run(193, as(7, "\x02")).data(), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(run(193, as(7, "\x01")).data(), "\x50");
}

TEST_F(Config, PrinterSettingUnwrittenAnswers20AndKeepsTheWidth) {
  platform::SimOptions opts;
  opts.failWritesAfter = 1;
  install(opts);
  EXPECT_EQ(run(194, as(kAdmin, "\x01\x50")).code(), RES_NO_VALUE);
  EXPECT_EQ(defaultPaperWidth(), 60);
  EXPECT_EQ(run(193, as(kAdmin, "\x01")).data(), "<");
}

// Code 63 is 0x3F, which the core's dispatch table does hold, but ConfigWorker itself has to
// answer it as unknown.
TEST_F(Config, UnknownCodeAnswers10) { EXPECT_EQ(run(63, as(kAdmin)).code(), RES_UNKNOWN_COMMAND); }

}  // namespace
