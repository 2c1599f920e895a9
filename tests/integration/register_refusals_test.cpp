// Refusals a point-of-sale program meets on a fiscal-sim register where a
// document could never be right: documents of a register that holds no
// registration, tax definitions the registration cannot hold, and an
// operation without a price, and a clock past what a document stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/tlv.h"
#include "support/host_file.h"
#include "support/register_session.h"

using namespace regtest;

namespace {

TEST(RegisterRefusals, NoRegistrationRefusesDocumentsAtOpeningWithNothingPrinted) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(r.admin(kFactoryNumber, "0123456789").result, 0);
  const size_t mark = r.lineCount();
  EXPECT_EQ(r.admin(kOpenShift).result, 38);
  EXPECT_EQ(r.admin(kOpenArchiveClose).result, 38);
  // The checks that come first still answer first: no shift is open.
  EXPECT_EQ(r.admin(kOpenReceipt, std::string(1, kSale)).result, 27);
  EXPECT_EQ(r.admin(kOpenDeposit).result, 27);
  EXPECT_EQ(r.rc(kDocumentState), 29);
  EXPECT_EQ(r.status().openDocumentKind, 0);
  EXPECT_EQ(r.lineCount(), mark);

  // A fiscalization opens as before, and the register works after it.
  r.fiscalize();
  EXPECT_EQ(r.openShift().result, 0);
}

TEST(RegisterRefusals, TaxDefinitionsThatDoNotFitAreRefused) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(r.admin(kFactoryNumber, "0123456789").result, 0);
  ASSERT_EQ(r.admin(kOpenFiscalization).result, 0);
  for (const std::string& i : registrationItems()) ASSERT_EQ(r.rc(kAddItem, i), 0);
  struct Case {
    uint8_t kind;
    uint16_t rate;
    int result;
  } cases[] = {
      {3, 2000, 35}, {9, 2000, 35}, {255, 2000, 35}, {1, 10000, 35}, {1, 65535, 35},
      {2, 9999, 0},  // the largest that fits, on tax 2
  };
  for (const Case& c : cases) {
    const uint8_t number = c.result == 0 ? 2 : 1;
    EXPECT_EQ(r.rc(kAddItem, frhost::taxItem(taxEntry(number, c.kind, c.rate, "НДС"))), c.result)
        << "kind " << int(c.kind) << " rate " << c.rate;
  }
  ASSERT_EQ(r.call(kCloseFiscalization, registrationNumbers()).result, 0);

  // Tax 1 is still the one sent before the refused items.
  struct Tax {
    uint16_t tag;
    uint8_t kind;
    uint16_t rate;
  } taxes[] = {{13105, 1, 2000}, {13106, 2, 9999}};
  for (const Tax& t : taxes) {
    const Answer a = r.call(kReadRegistrationTag, u16(t.tag));
    ASSERT_EQ(a.result, 0);
    Tlv item;
    ASSERT_TRUE(item.decodeWhole(a.data)) << t.tag;
    const TlvList inner = item.toList();
    ASSERT_NE(inner.find(13102), nullptr);
    ASSERT_NE(inner.find(13103), nullptr);
    EXPECT_EQ(inner.find(13102)->toU8(), t.kind) << t.tag;
    EXPECT_EQ(inner.find(13103)->toU16(), t.rate) << t.tag;
  }
}

// An operation item with the name, quantity 1, tax 1, when given the
// price, and the stray bytes after its items.
std::string operation(const std::string& name, const uint64_t* price,
                      const std::string& stray = std::string()) {
  TlvList l;
  l.add(Tlv(11030, name));
  Tlv t;
  if (price != nullptr) {
    t.setVln(11079, *price);
    l.add(t);
  }
  t.setFvln(11023, Decimal(1, 1));
  l.add(t);
  t.setU8(11199, 1);
  l.add(t);
  Tlv out;
  out.setList(11059, l);
  out.value() += stray;
  return out.encode();
}

TEST(RegisterRefusals, OperationWithoutAPriceOrWithStrayBytesIsRefused) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  r.setUp();
  r.openShift();
  ASSERT_EQ(r.admin(kOpenReceipt, std::string(1, kSale)).result, 0);
  EXPECT_EQ(r.rc(kAddItem, operation("NOPRICE", nullptr)), 46);
  Answer s = r.call(kDocumentState);
  ASSERT_EQ(s.data.size(), 14u);
  EXPECT_EQ(coding::loadU16(s.data, 4), 0) << "the refused operation was added";
  EXPECT_FALSE(hasLine(r.lines(), "NOPRICE"));
  // Whole items followed by bytes that are no item: the item is malformed.
  const uint64_t price = 4500;
  EXPECT_EQ(r.rc(kAddItem, operation("STRAY", &price, std::string("\x01\x02\x03", 3))), 19);

  // A price of 0 that is sent stays accepted.
  const uint64_t zero = 0;
  EXPECT_EQ(r.rc(kAddItem, operation("FREE", &zero)), 0);
  s = r.call(kDocumentState);
  ASSERT_EQ(s.data.size(), 14u);
  EXPECT_EQ(coding::loadU16(s.data, 4), 1);
  const Answer a = r.call(kCloseReceipt, payment(0, 0));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(coding::loadU64(a.data, 16), 0u);  // total
}

TEST(RegisterRefusals, ClockPastThirtyTwoBitSecondsRefusesDocumentsAndStoresNone) {
  RegisterSession r;
  ASSERT_TRUE(r.start());
  r.setUp();
  const uint32_t last = r.status().lastDocNumber;
  // The simulated clock moved past 2106: stored as 32 bits it would read 1970.
  writeHostFile(r.dir() + "/rtc", std::to_string(int64_t{UINT32_MAX} + 100 - std::time(nullptr)) + "\n");
  EXPECT_EQ(r.admin(kOpenShift).result, 23);
  EXPECT_EQ(r.status().lastDocNumber, last);
  EXPECT_FALSE(r.shift().open);
  // Back within range the same register goes on.
  writeHostFile(r.dir() + "/rtc", "0\n");
  EXPECT_EQ(r.openShift().result, 0);
}

}  // namespace
