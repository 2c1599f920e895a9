// The start-up greeting on the built-in printer: the block of the model
// data alone, and with the registration blocks once the register is
// registered; one job with one cut either way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/core_worker.h"
#include "core/cp866.h"
#include "core/status.h"
#include "core/system.h"
#include "platform/platform.h"
#include "printer/print_format.h"
#include "storage/model_data.h"
#include "support/printer_fixture.h"

namespace {

// SetUp publishes this key, and the tests seal their records with the same one.
const std::string kKey(16, '\x5A');

// Strips spaces at both ends, not tabs or line ends. Text of spaces alone gives an empty string.
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Model data, registration data and key are published for the whole process, so they are reset on
// both sides of a test to keep one test's registration out of the next greeting.
class GreetingTest : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    resetDeviceData();
    publishDeviceKey(kKey);
  }
  void TearDown() override {
    resetDeviceData();
    PrinterFixture::TearDown();
  }

  // Prints the greeting; the printed lines (cuts included) and the local
  // times it may have printed.
  std::vector<sim::PaperLine> greet(std::vector<std::string>* times) {
    const int64_t before = platform::now();
    CoreWorker core;
    core.printGreeting();
    const int64_t after = platform::now();
    // The minute may change while the greeting prints, so the text of each minute in the span is
    // accepted. The extra 60 seconds cover the last one: with before = 59 and after = 61 the loop
    // takes 59 and 119, while a bound of 61 would miss the second minute.
    for (int64_t t = before; t <= after + 60; t += 60) times->push_back(formatTime(t, "%d.%m.%Y %H:%M"));
    return printer_->lines();
  }

  static void publishModel(const std::string& digits) {
    ModelData m;
    m.setFactoryNumber(digits);
    // A failed seal leaves this function before anything is published, but the calling test goes
    // on.
    ASSERT_TRUE(m.seal(kKey));
    publishModelData(m);
  }
};

void expectTime(const std::string& printed, const std::vector<std::string>& times) {
  bool found = false;
  for (const std::string& t : times) found = found || printed == t;
  EXPECT_TRUE(found) << printed;
}

}  // namespace

TEST_F(GreetingTest, NewDevicePrintsTheModelWithoutFactoryNumberAndCuts) {
  std::vector<std::string> times;
  const std::vector<sim::PaperLine> lines = greet(&times);
  // Name, factory number line, time, the empty feed line and the cut.
  ASSERT_EQ(lines.size(), 5u);
  // Centred by spaces in the 34 columns of the narrow large font.
  EXPECT_EQ(lines[0].text(), std::string(12, ' ') + "ЗОРТ-80-Ф");
  // 29 characters leave 5 of the 34 columns free; half of that, rounded down, is 2 leading spaces.
  EXPECT_EQ(lines[1].text(), "  НЕ УСТАНОВЛЕН ЗАВОДСКОЙ НОМЕР");
  // The time has 16 characters, so 18 columns stay free and 9 spaces lead.
  EXPECT_EQ(lines[2].text().substr(0, 9), std::string(9, ' '));
  expectTime(trim(lines[2].text()), times);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(lines[i].mode.bold) << i;
    EXPECT_FALSE(lines[i].mode.doubleSize()) << i;
    EXPECT_FALSE(lines[i].mode.smallFont) << i;  // font 3: the large font
  }
  EXPECT_EQ(lines[3].text(), "");  // the feed before the cut
  EXPECT_TRUE(lines[4].isCut());
}

TEST_F(GreetingTest, RegisteredDeviceAddsHeaderAndIdentityBeforeTheOneCut) {
  publishModel("0123456789");
  RegData r;
  ASSERT_TRUE(r.setField(11037, "0000000001012345"));
  ASSERT_TRUE(r.setField(11018, "7701234567"));
  ASSERT_TRUE(r.setField(11048, cp866::fromUtf8("ООО РОМАШКА")));
  ASSERT_TRUE(r.setField(11187, cp866::fromUtf8("МАГАЗИН 1")));
  ASSERT_TRUE(r.setField(11009, cp866::fromUtf8("Г. МОСКВА, УЛ. ЛЕСНАЯ, 1")));
  r.setRegistrationDate(1700000000);
  // Sealed with the factory number the model carries and the published key; the unsealed record of
  // the next test adds no lines to the greeting.
  ASSERT_TRUE(r.seal("0123456789", kKey));
  publishRegData(r);

  std::vector<std::string> times;
  const std::vector<sim::PaperLine> lines = greet(&times);
  std::vector<std::string> texts;
  // Padding is dropped and a cut becomes a marker, so the checks below compare order and wording,
  // not centring.
  for (const sim::PaperLine& l : lines) texts.push_back(l.isCut() ? "<cut>" : trim(l.text()));
  // Three model lines, three header lines, two identity lines, the feed and one cut.
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "ЗОРТ-80-Ф");
  EXPECT_EQ(texts[1], "ЗН 0123456789");
  expectTime(texts[2], times);
  EXPECT_EQ(texts[3], "ООО РОМАШКА");
  EXPECT_EQ(texts[4], "МАГАЗИН 1");
  EXPECT_EQ(texts[5], "Г. МОСКВА, УЛ. ЛЕСНАЯ, 1");
  // Three Cyrillic letters take 6 bytes in UTF-8, hence the length of 6.
  EXPECT_EQ(texts[6].substr(0, 6), "ИНН");
  EXPECT_NE(texts[6].find("7701234567"), std::string::npos);
  EXPECT_NE(texts[7].find("0000000001012345"), std::string::npos);
  EXPECT_EQ(texts[8], "");
  EXPECT_EQ(texts[9], "<cut>");
  EXPECT_TRUE(lines[1].mode.bold);
  EXPECT_FALSE(lines[3].mode.bold);
  EXPECT_TRUE(lines[3].mode.smallFont);
}

TEST_F(GreetingTest, InvalidRegistrationDataPrintsOnlyTheModelBlock) {
  publishModel("0123456789");
  RegData r;  // never sealed: check value 0
  ASSERT_TRUE(r.setField(11037, "0000000001012345"));
  publishRegData(r);
  std::vector<std::string> times;
  const std::vector<sim::PaperLine> lines = greet(&times);
  // The same five entries as on an unregistered device, although a registration number was
  // published.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(trim(lines[1].text()), "ЗН 0123456789");
  EXPECT_TRUE(lines[4].isCut());
}
