#include "tables/receipt_operation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "core/cp866.h"
#include "printer/print_format.h"
#include "support/sim_fixture.h"
#include "support/host_file.h"
#include "tables/fr_settings.h"

namespace {

std::string cp(const char* utf8) { return cp866::fromUtf8(utf8); }

class ReceiptOperationTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    FrSettings().reload();  // no file: half up
    section_.number = 3;
    tax_ = TaxDefinition(0x0000, cp("БЕЗ НДС"));
  }

  // Saving is what publishes the new rule to the shared settings that cost() works by. A failed
  // ASSERT here leaves only this helper, not the test that called it.
  void setRounding(uint8_t r) {
    FrSettings s;
    s.setRounding(r);
    ASSERT_TRUE(s.save());
  }

  // Хлеб, 45.00 x 2.000, tax number 1, section 3.
  ReceiptOperation bread() {
    ReceiptOperation op;
    op.setName(cp("Хлеб"));
    // Decimal takes the scale first: 4500 over 100 is 45.00 and 2000 over 1000 is 2.000, so the
    // cost is 9000 hundredths, or 90.00.
    op.setPrice(Decimal(100, 4500));
    op.setQuantity(Decimal(1000, 2000));
    op.setTaxNumber(1);
    // The operation is given addresses of fixture members, so a test can change section_ or
    // discount_ later and see the effect without setting it again.
    op.setTax(&tax_);
    op.setSection(&section_);
    return op;
  }

  // Lays out the expected lines with the same print classes and a fixed font and alignment, so
  // comparisons are about text and line breaks. A tab parts the left text from the right-aligned
  // text.
  std::string render(const std::vector<std::string>& lines) {
    PrintFormat f;
    f.setFont(1);
    f.setFlags(PrintFormat::kAlignLeft);
    PrintBlock b;
    b.setFormat(f);
    for (const auto& l : lines) b.addText(l);
    return b.render(false);
  }

  Section section_;
  TaxDefinition tax_;
  Discount discount_;
};

TEST_F(ReceiptOperationTest, CostRoundsByTheSetting) {
  struct Case {
    Decimal price, quantity;
    int64_t halfUp, halfEven;
  };
  // Exact ties tell the two rules apart: 0.25 x 0.5 is 0.125, which gives 13 half up but 12 half
  // even, and 0.01 x 0.5 gives 1 or 0. 33.33 x 1.5 is 49.995, also a tie, but both rules reach
  // 5000 because 4999 is odd.
  const Case cases[] = {
      {Decimal(100, 3333), Decimal(1000, 1500), 5000, 5000},
      {Decimal(100, 25), Decimal(10, 5), 13, 12},
      // Quantity with 8 and 9 digits: the product's scale passes 32 bits.
      {Decimal(100, 100), Decimal(100000000, 100000000), 100, 100},
      {Decimal(100, 100), Decimal(1000000000, 1000000000), 100, 100},
      {Decimal(100, 4500), Decimal(1, 3), 13500, 13500},
      {Decimal(100, 1), Decimal(1000, 500), 1, 0},
  };
  for (uint8_t rounding : {0, 1}) {
    setRounding(rounding);
    for (const auto& c : cases) {
      ReceiptOperation op = bread();
      op.setPrice(c.price);
      op.setQuantity(c.quantity);
      const Decimal cost = op.cost();
      // Whatever scale the quantity has, the cost comes back in hundredths.
      EXPECT_EQ(cost.scale(), 100u);
      EXPECT_EQ(cost.value(), rounding == 1 ? c.halfEven : c.halfUp)
          << c.price.toText() << " x " << c.quantity.toText() << " rounding " << int(rounding);
    }
  }
}

TEST_F(ReceiptOperationTest, TaxKinds) {
  struct Case {
    uint16_t word;
    const char* name;
    int64_t tax;
  };
  // The top two bits of the word are the kind and the low 14 bits the rate in hundredths of a
  // percent: 0x47D0 is kind 1 with 0x07D0 = 2000, or 20.00 %. On 90.00, kind 1 extracts the tax
  // already inside the price, while kind 2 computes it on top, 90.00 x 20 / 100.
  const Case cases[] = {
      {0x47D0, "НДС 20%", 1500},  // included: 90.00 x 20 / 120
      {0x87D0, "НДС 20%", 1800},  // on top
      {0x4000 | 1000, "НДС 10%", 818},  // 90.00 x 10 / 110 = 8.1818
      {0x0000, "БЕЗ НДС", 9000},  // no tax: the amount itself
      {0x4000, "0%", 9000},       // rate 0: the amount itself
      {0x47D0, "", 0},            // not valid
  };
  for (const auto& c : cases) {
    TaxDefinition t(c.word, cp(c.name));
    ReceiptOperation op = bread();
    op.setTax(&t);
    EXPECT_EQ(op.taxSum().value(), c.tax) << std::hex << c.word;
  }
  // Without a tax the sum is a proper zero in hundredths rather than an empty Decimal, but the
  // operation does not count as valid.
  ReceiptOperation none = bread();
  none.setTax(nullptr);
  EXPECT_EQ(none.taxSum().value(), 0);
  EXPECT_EQ(none.taxSum().scale(), 100u);
  EXPECT_FALSE(none.isValid());
}

TEST_F(ReceiptOperationTest, Discounts) {
  ReceiptOperation op = bread();
  discount_.number = 1;
  discount_.kind = Discount::kPercent;
  discount_.value = 1000;
  op.setDiscount(&discount_);
  EXPECT_EQ(op.discountSum().value(), 900);
  EXPECT_EQ(op.amount().value(), 8100);
  EXPECT_TRUE(op.isValid());

  discount_.kind = -1;  // fixed 5.00
  discount_.value = 500;
  EXPECT_EQ(op.amount().value(), 8500);
  discount_.value = 9001;  // more than the cost
  EXPECT_EQ(op.amount().value(), -1);
  EXPECT_FALSE(op.isValid());

  // A percentage is the exact quotient rounded once by the setting.
  struct Case {
    int64_t price, percent;  // kopecks, hundredths of a percent
    int64_t halfUp, halfEven;
  };
  const Case cases[] = {
      {19050, 500, 953, 952},      // 9.525
      {19150, 500, 958, 958},      // 9.575: half, odd neighbour below
      {33, 5000, 17, 16},          // 0.165
      {100, 1, 0, 0},              // 0.0001
      {12345, 1250, 1543, 1543},   // 15.43125
      {999999999, 10000, 999999999, 999999999},  // 100 %
  };
  discount_.kind = Discount::kPercent;
  for (uint8_t rounding : {0, 1}) {
    setRounding(rounding);
    for (const Case& c : cases) {
      ReceiptOperation p = bread();
      p.setQuantity(Decimal(1000, 1000));
      p.setPrice(Decimal(100, c.price));
      discount_.value = c.percent;
      p.setDiscount(&discount_);
      EXPECT_EQ(p.discountSum().value(), rounding == 1 ? c.halfEven : c.halfUp)
          << c.price << " at " << c.percent << " rounding " << int(rounding);
    }
  }
  setRounding(0);

  // A switched-off table discount leaves the host's own sum in force.
  discount_.kind = 5;
  op.setDiscountAmount(Decimal(100, 250));
  EXPECT_EQ(op.discountSum().value(), 250);
  EXPECT_EQ(op.amount().value(), 8750);
  EXPECT_TRUE(op.isValid());
}

TEST_F(ReceiptOperationTest, InvalidOperations) {
  Section s21;
  s21.number = 21;
  const TaxDefinition onTop(0x87D0, "VAT");
  // Being constexpr, it can be used inside the lambdas below that capture nothing.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::function<void(ReceiptOperation&)> spoil;
  };
  const Case cases[] = {
      {"quantity 0", [](ReceiptOperation& o) { o.setQuantity(Decimal(1000, 0)); }},
      {"negative quantity", [](ReceiptOperation& o) { o.setQuantity(Decimal(1000, -1)); }},
      {"tax number 6", [](ReceiptOperation& o) { o.setTaxNumber(6); }},
      {"tax number 0", [](ReceiptOperation& o) { o.setTaxNumber(0); }},
      {"section 21", [&](ReceiptOperation& o) { o.setSection(&s21); }},
      {"no section", [](ReceiptOperation& o) { o.setSection(nullptr); }},
      {"unit 16", [](ReceiptOperation& o) { o.setUnit(std::string(16, 'u')); }},
      {"name 128", [](ReceiptOperation& o) { o.setName(std::string(128, 'n')); }},
      {"no name", [](ReceiptOperation& o) { o.setName(""); }},
      {"code 128", [](ReceiptOperation& o) { o.setCode(std::string(128, 'c')); }},
      {"text 128", [](ReceiptOperation& o) { o.setExtraText(std::string(128, 't')); }},
      {"empty price", [](ReceiptOperation& o) { o.setPrice(Decimal::empty()); }},
      {"empty quantity", [](ReceiptOperation& o) { o.setQuantity(Decimal::empty()); }},
      // A stored discount of 2^63 or more reads as negative: no discount.
      {"negative discount",
       [](ReceiptOperation& o) { o.setDiscountAmount(Decimal(100, uint64_t{1} << 63)); }},
      // 2^64 - 1 reads as -1: it would add to the amount without wrapping.
      {"discount of -1", [](ReceiptOperation& o) { o.setDiscountAmount(Decimal(100, int64_t{-1})); }},
      {"cost overflow",
       [](ReceiptOperation& o) {
         o.setPrice(Decimal(100, kMax / 2));
         o.setQuantity(Decimal(1, 3));
       }},
      {"amount overflow",
       [](ReceiptOperation& o) {
         o.setPrice(Decimal(100, kMax));
         o.setQuantity(Decimal(1, 1));
         o.setDiscountAmount(Decimal(100, -1));
       }},
  };
  // The unspoiled operation has to be valid, otherwise the refusals below would prove nothing. The
  // next check pins the longest accepted texts, 15 for the unit and 127 for the name, one short of
  // the refused lengths.
  ASSERT_TRUE(bread().isValid());
  EXPECT_TRUE([&] {
    ReceiptOperation o = bread();
    o.setUnit(std::string(15, 'u'));
    o.setName(std::string(127, 'n'));
    return o.isValid();
  }());
  for (const auto& c : cases) {
    // Every case starts from a fresh valid operation, so one spoiled input cannot hide behind
    // another case's.
    ReceiptOperation op = bread();
    c.spoil(op);
    EXPECT_FALSE(op.isValid()) << c.what;
  }
  // The tax of the largest amount is exact: on top it stays below the amount.
  ReceiptOperation big = bread();
  // 9 x 10^18 is just under the signed 64-bit limit of about 9.22 x 10^18. Multiplying it by the
  // rate of 2000 would not fit in 64 bits, yet the expected 20 % is exact to the last digit.
  big.setPrice(Decimal(100, 9000000000000000000));
  big.setQuantity(Decimal(1, 1));
  big.setTax(&onTop);
  EXPECT_TRUE(big.isValid());
  EXPECT_EQ(big.taxSum().value(), 1800000000000000000);
  // What does not fit comes back empty rather than wrapped.
  ReceiptOperation op = bread();
  // Half the maximum times 3 is about one and a half times what an int64_t can hold.
  op.setPrice(Decimal(100, kMax / 2));
  op.setQuantity(Decimal(1, 3));
  EXPECT_TRUE(op.cost().isEmpty());
  EXPECT_TRUE(op.amount().isEmpty());
}

TEST_F(ReceiptOperationTest, PercentDiscountOnHugeCostIsRefused) {
  ReceiptOperation op = bread();
  op.setPrice(Decimal(100, 4000000000000000000));
  op.setQuantity(Decimal(1, 1));
  discount_.number = 1;
  discount_.kind = Discount::kPercent;
  discount_.value = 30000;  // 300 %: the sum passes 2^63
  op.setDiscount(&discount_);
  EXPECT_FALSE(op.isValid());
  // 100 % of it is exact: nothing is left to pay.
  discount_.value = 10000;
  EXPECT_EQ(op.discountSum().value(), 4000000000000000000);
  EXPECT_EQ(op.amount().value(), 0);
}

TEST_F(ReceiptOperationTest, QuantityText) {
  struct Case {
    Decimal q;
    const char* unit;
    const char* bare;
    const char* withUnit;
  };
  // Trailing zeros are dropped only after a decimal point: 1010 over 100 is 10.10 and prints as
  // 10.1, while 70 at scale 1 stays 70. With an empty unit the two forms are equal, with no
  // trailing space.
  const Case cases[] = {
      {Decimal(1000, 2000), "", "2", "2"},
      {Decimal(1000, 1500), "", "1.5", "1.5"},
      {Decimal(1000, 1500), "kg", "1.5", "1.5 kg"},
      {Decimal(1, 70), "pc", "70", "70 pc"},  // no point: zeros stay
      {Decimal(100, 1010), "", "10.1", "10.1"},
      {Decimal(1000, 0), "", "0", "0"},
  };
  for (const auto& c : cases) {
    ReceiptOperation op;
    op.setQuantity(c.q);
    op.setUnit(c.unit);
    EXPECT_EQ(op.quantityText(false), c.bare);
    EXPECT_EQ(op.quantityText(true), c.withUnit);
  }
}

TEST_F(ReceiptOperationTest, StoredFormRoundTrip) {
  TaxDefinition vat(0x47D0, cp("НДС 20%"));
  ReceiptOperation op = bread();
  op.setTax(&vat);
  op.setCode("4601");
  op.setExtraText("x");
  op.setUnit("kg");
  op.setDiscountAmount(Decimal(100, 100));

  Tlv item;
  std::string bytes = op.toTlv();
  // decodeFront() consumes what it reads from the string, so an empty remainder shows that toTlv()
  // produced exactly one item.
  ASSERT_TRUE(item.decodeFront(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(item.tag(), tag::kOperation);
  std::vector<uint16_t> tags;
  for (const Tlv& t : item.toList()) tags.push_back(t.tag());
  // The order of the stored items is part of the format, so the tags are compared as a sequence
  // and not as a set.
  EXPECT_EQ(tags, (std::vector<uint16_t>{11163, 12000, 11030, 12108, 11301, 11199, 11102, 11079,
                                          11304, 11043, 11023}));
  const TlvList list = item.toList();
  EXPECT_EQ(list.find(tag::kTaxSum)->toVln(), 1483u);  // 89.00 x 20 / 120 = 14.833
  EXPECT_EQ(list.find(tag::kOperationAmount)->toVln(), 8900u);
  // The first byte is the number of decimals, 3 for a scale of 1000; the value 2000 = 0x07D0
  // follows with its low byte first.
  EXPECT_EQ(list.find(tag::kQuantity)->value(), std::string("\x03\xD0\x07", 3));

  ReceiptOperation back;
  // 99 is neither expected result, so the checks below fail if either number is left unwritten.
  uint8_t section = 99, taxNumber = 99;
  testing::internal::CaptureStdout();
  back.setStorageTag(item, &section, &taxNumber);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every stored tag is taken
  EXPECT_EQ(section, 3);
  EXPECT_EQ(taxNumber, 1);
  // Storage gives back only the numbers of the section and the tax. The caller has to attach the
  // objects again before the operation can be stored identically.
  back.setSection(&section_);
  back.setTax(&vat);
  EXPECT_EQ(back.toTlv(), op.toTlv());
  EXPECT_EQ(back.amount(), op.amount());

  // Untaxed, without discount or texts: only what is always stored.
  ReceiptOperation plain = bread();
  plain.setName("");
  plain.setSection(nullptr);
  tags.clear();
  bytes = plain.toTlv();
  ASSERT_TRUE(item.decodeWhole(bytes));
  for (const Tlv& t : item.toList()) tags.push_back(t.tag());
  EXPECT_EQ(tags, (std::vector<uint16_t>{11199, 11079, 11043, 11023}));
  testing::internal::CaptureStdout();
  back = ReceiptOperation();
  back.setStorageTag(item, &section, &taxNumber);
  testing::internal::GetCapturedStdout();
  // The item carries no section, and the output is reset to 0 instead of keeping the 3 from the
  // first restore.
  EXPECT_EQ(section, 0);
}

// A restored operation prints what was stored, whatever the rounding
// setting and the tax rules are now.
TEST_F(ReceiptOperationTest, RestoredOperationKeepsItsStoredAmountAndTaxSum) {
  TaxDefinition vat(0x47D0, cp("НДС 20%"));
  ReceiptOperation op = bread();
  op.setTax(&vat);
  op.setPrice(Decimal(100, 5));
  op.setQuantity(Decimal(10, 5));  // 0.05 x 0.5 = 0.025: 0.03 half up, 0.02 half even
  ASSERT_EQ(op.amount(), Decimal(100, 3));
  // Taken while half up is still in force; these are the values the restored operation has to
  // reproduce after the switch.
  const std::string stored = op.toTlv();
  const std::string printed = op.printLines();
  const Decimal taxSum = op.taxSum();
  setRounding(1);
  ASSERT_EQ(op.amount(), Decimal(100, 2));  // built afresh it rounds the new way

  Tlv item;
  ASSERT_TRUE(item.decodeWhole(stored));
  ReceiptOperation back;
  uint8_t section = 0, taxNumber = 0;
  back.setStorageTag(item, &section, &taxNumber);
  back.setSection(&section_);
  back.setTax(&vat);
  EXPECT_EQ(back.amount(), Decimal(100, 3));
  // There is no discount here, so the cost equals the stored amount, 3, although 0.05 x 0.5 would
  // now round to 2.
  EXPECT_EQ(back.cost(), Decimal(100, 3));
  EXPECT_EQ(back.taxSum(), taxSum);
  EXPECT_EQ(back.printLines(), printed);
  EXPECT_EQ(back.toTlv(), stored);

  // Stored sums that today's rules would not give: printed as they are,
  // the cost being the amount before the discount.
  struct Case {
    bool withTaxSum;
    const char* taxLine;
  } cases[] = {{true, "НДС 20%	1.23"}, {false, "НДС 20%	1.67"}};  // else from 10.00
  // The printed cost is the stored amount plus the stored discount, 10.00 + 2.00 = 12.00. A stored
  // tax sum is printed unchanged; without one the tax is worked out from the stored amount, 10.00
  // x 20 / 120 = 1.67.
  for (const Case& c : cases) {
    TlvList l;
    Tlv t;
    l.add(Tlv(tag::kOperationName, "X"));
    t.setVln(tag::kPrice, 600);
    l.add(t);
    t.setFvln(tag::kQuantity, Decimal(1, 2));
    l.add(t);
    t.setVln(tag::kDiscountSum, 200);
    l.add(t);
    t.setVln(tag::kOperationAmount, 1000);
    l.add(t);
    if (c.withTaxSum) {
      t.setVln(tag::kTaxSum, 123);
      l.add(t);
    }
    item.setList(tag::kOperation, l);
    ReceiptOperation r;
    r.setStorageTag(item, &section, &taxNumber);
    r.setTax(&vat);
    EXPECT_EQ(r.printLines(), render({"X", "\t 6.00 x 2 = 12.00",
                                      cp("СКИДКА 2.00\tC УЧЕТОМ СКИДКИ 10.00"), cp(c.taxLine)}))
        << c.withTaxSum;
  }
}

TEST_F(ReceiptOperationTest, PrintedLinesNarrow) {
  ReceiptOperation op = bread();
  // The leading space belongs to the calculation when it shares a line with the code text; the
  // wrapped form further down has none.
  const std::string calc = " 45.00 x 2 = 90.00";
  EXPECT_EQ(op.printLines(), render({cp("Хлеб"), "\t" + calc, cp("БЕЗ НДС")}));

  TaxDefinition vat(0x47D0, cp("НДС 20%"));
  op.setTax(&vat);
  EXPECT_EQ(op.printLines(), render({cp("Хлеб"), "\t" + calc, cp("НДС 20%\t15.00")}));
  // The layout puts the calculation flush right in 44 columns.
  const std::string rendered = op.printLines();
  // The calculation is 18 characters with its leading space, which leaves 44 - 18 = 26 columns of
  // padding. This checks the layout itself, which a comparison with render() alone would not.
  EXPECT_NE(rendered.find(std::string(26, ' ') + calc + "\n"), std::string::npos);

  discount_.number = 1;
  discount_.kind = Discount::kPercent;
  discount_.value = 1000;
  op.setDiscount(&discount_);
  op.setCode("123");
  // Tax follows the discounted amount: 90.00 - 9.00 = 81.00, and 81.00 x 20 / 120 = 13.50.
  EXPECT_EQ(op.printLines(),
            render({cp("Хлеб"), cp("КОД 123\t") + calc, cp("СКИДКА 10.00% 9.00\tC УЧЕТОМ СКИДКИ 81.00"),
                    cp("НДС 20%\t13.50")}));
  // "C УЧЕТОМ СКИДКИ" begins with the Latin letter.
  EXPECT_NE(op.printLines().find(std::string("\x43 ") + cp("УЧЕТОМ")), std::string::npos);

  // A host discount sum, and a pair too long for one line.
  op.setDiscount(nullptr);
  op.setDiscountAmount(Decimal(100, 50));
  op.setCode(std::string(30, '7'));
  // The code label, a space and 30 digits take 34 columns, and 18 more for the calculation exceed
  // 44, so each gets its own line. The tax is 89.50 x 20 / 120 = 14.92.
  EXPECT_EQ(op.printLines(),
            render({cp("Хлеб"), cp("КОД\t") + std::string(30, '7'), "\t45.00 x 2 = 90.00",
                    cp("СКИДКА 0.50\tC УЧЕТОМ СКИДКИ 89.50"), cp("НДС 20%\t14.92")}));
}

TEST_F(ReceiptOperationTest, PrintedLinesWithSection) {
  // Printer settings: width 60, option bit 0 set.
  writeHostFile(hostPath("/nv/PRINTER_SETTINGS"), std::string("\x3C\x01\x00\x00\x00", 5));
  ReceiptOperation op = bread();
  const std::string calc = "\t45.00 x 2 = 90.00";
  // In this layout a section heading comes first, and the name moves onto the calculation's line.
  // An unnamed section prints its number.
  EXPECT_EQ(op.printLines(), render({cp("ОТДЕЛ 3\t"), cp("Хлеб") + calc, cp("БЕЗ НДС")}));
  section_.name = cp("Бакалея");
  op.setCode("42");
  EXPECT_EQ(op.printLines(), render({cp("Бакалея\tКОД 42"), cp("Хлеб") + calc, cp("БЕЗ НДС")}));
  // A 30-character name no longer shares a line with the calculation, which drops to the next one.
  op.setName(std::string(30, 'n'));
  EXPECT_EQ(op.printLines(),
            render({cp("Бакалея\tКОД 42"), std::string(30, 'n'), calc, cp("БЕЗ НДС")}));
}

}  // namespace
