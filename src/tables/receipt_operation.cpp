#include "tables/receipt_operation.h"

#include <cstdio>

#include "core/cp866.h"
#include "core/system.h"
#include "printer/print_format.h"
#include "printer/printer_settings.h"

namespace {

// Bit 0 of the printer settings' option word: print the section line.
bool showSectionOption() {
  return PrinterSettings::load().hasOption(PrinterSettings::kShowSection);
}

// The sum a valid table discount takes off cost c.
bool tableDiscount(const Discount& d, const Decimal& c, Decimal* out) {
  Decimal sum(c.scale(), 0);
  if (c > Decimal(1, 0) && d.value > 0) {
    if (d.kind == Discount::kPercent) {
      // c·v/10000 with v in hundredths of a percent, rounded once by the
      // register's rounding setting, as the tax is.
      if (!Decimal::mulDiv(c, d.value, 10000, &sum)) return false;
    } else {
      sum = d.amount();
    }
  }
  *out = sum;
  return true;
}

// The tax sum of amount a by tax t, exact in integers with r the rate in
// hundredths of a percent: a·r/(10000 + r) included, a·r/10000 on top,
// rounded once to a's scale by the rounding rule given.
bool taxOf(const TaxDefinition& t, const Decimal& a, uint8_t rounding, Decimal* out) {
  if (!t.isValid() || !(a > Decimal(1, 0))) {
    *out = Decimal(a.scale(), 0);
    return true;
  }
  const int64_t r = t.rateBits();
  if (r == 0 || t.kind() == TaxDefinition::kNoTax) {
    *out = a;  // the amount itself is accumulated as the tax sum
    return true;
  }
  switch (t.kind()) {
    case TaxDefinition::kIncluded:
      return Decimal::mulDiv(a, r, 10000 + r, rounding, out);
    case TaxDefinition::kOnTop:
      return Decimal::mulDiv(a, r, 10000, rounding, out);
    default:
      *out = Decimal(a.scale(), 0);
      return true;
  }
}

bool taxOf(const TaxDefinition& t, const Decimal& a, Decimal* out) {
  return taxOf(t, a, Decimal::registerRounding(), out);
}

}  // namespace

bool ReceiptOperation::storedAmountHolds(uint8_t rounding) const {
  if (storedAmount_.isEmpty() || price_.isEmpty() || quantity_.isEmpty()) return false;
  Decimal cost, amount;
  return Decimal::mulExact(price_, quantity_, price_.scale(), rounding, &cost) &&
         Decimal::checkedSub(cost, discountAmount_, &amount) && amount == storedAmount_;
}

bool ReceiptOperation::storedTaxHolds(uint8_t rounding) const {
  if (storedAmount_.isEmpty() || tax_ == nullptr || !tax_->isValid()) return false;
  if (tax_->isTaxFree()) return storedTaxSum_.isEmpty();
  Decimal tax;
  return !storedTaxSum_.isEmpty() && taxOf(*tax_, storedAmount_, rounding, &tax) &&
         tax == storedTaxSum_;
}

bool ReceiptOperation::amounts(Amounts* out) const {
  *out = Amounts{Decimal::empty(), Decimal::empty(), Decimal::empty(), Decimal::empty()};
  if (!storedAmount_.isEmpty()) return storedAmounts(out);
  if (price_.isEmpty() || quantity_.isEmpty()) return false;
  // The exact product has the scales multiplied (up to 10^11 for kopecks
  // times nine decimals), so it is formed wide and then rounded.
  if (!Decimal::mulExact(price_, quantity_, price_.scale(), &out->cost)) return false;
  Decimal d = discountAmount_;
  if (discount_ != nullptr && discount_->isValid() && !tableDiscount(*discount_, out->cost, &d)) {
    return false;
  }
  out->discountSum = d;
  if (!Decimal::checkedSub(out->cost, d, &out->amount)) return false;
  if (tax_ == nullptr) {
    out->taxSum = Decimal(100, 0);
    return true;
  }
  return taxOf(*tax_, out->amount, &out->taxSum);
}

Decimal ReceiptOperation::cost() const {
  Amounts a;
  amounts(&a);
  return a.cost;
}

Decimal ReceiptOperation::discountSum() const {
  Amounts a;
  amounts(&a);
  return a.discountSum;
}

Decimal ReceiptOperation::amount() const {
  Amounts a;
  amounts(&a);
  return a.amount;
}

Decimal ReceiptOperation::taxSum() const {
  Amounts a;
  amounts(&a);
  return a.taxSum;
}

bool ReceiptOperation::isValid() const {
  // Empty numbers are refused before anything is computed from them.
  if (price_.isEmpty() || quantity_.isEmpty()) return false;
  Amounts a;
  if (!amounts(&a)) return false;
  const Decimal zero(1, 0);
  if (a.discountSum < zero) return false;  // a VLN of 2^63 or more is no discount
  if (a.amount < zero) return false;
  if (tax_ == nullptr || !tax_->isValid()) return false;
  if (taxNumber_ < 1 || taxNumber_ > 5) return false;
  if (section_ == nullptr || !section_->isValid()) return false;
  if (name_.empty()) return false;
  if (!(quantity_ > zero)) return false;
  return code_.size() <= kMaxText && extraText_.size() <= kMaxText && name_.size() <= kMaxText &&
         unit_.size() <= kMaxUnit;
}

std::string ReceiptOperation::toTlv() const {
  Amounts a;
  amounts(&a);
  TlvList list;
  Tlv t;
  if (!code_.empty()) list.add(Tlv(tag::kGoodsCode, code_));
  if (!extraText_.empty()) list.add(Tlv(tag::kExtraText, extraText_));
  if (!name_.empty()) list.add(Tlv(tag::kOperationName, name_));
  if (!unit_.empty()) list.add(Tlv(tag::kUnit, unit_));
  if (section_ != nullptr) {
    t.setU8(tag::kSectionNumber, section_->number);
    list.add(t);
  }
  t.setU8(tag::kTaxNumber, taxNumber_);
  list.add(t);
  if (tax_ != nullptr && !tax_->isTaxFree()) {
    t.setVln(tag::kTaxSum, static_cast<uint64_t>(a.taxSum.value()));
    list.add(t);
  }
  t.setVln(tag::kPrice, static_cast<uint64_t>(price_.value()));
  list.add(t);
  // Decided on the sum written: a damaged restored operation whose amounts
  // cannot be computed writes no discount item that would not read back.
  if ((discount_ != nullptr && discount_->isValid()) || a.discountSum > Decimal(1, 0)) {
    t.setVln(tag::kDiscountSum, static_cast<uint64_t>(a.discountSum.value()));
    list.add(t);
  }
  t.setVln(tag::kOperationAmount, static_cast<uint64_t>(a.amount.value()));
  list.add(t);
  t.setFvln(tag::kQuantity, quantity_);
  list.add(t);
  t.setList(tag::kOperation, list);
  return t.encode();
}

// What was stored is printed again exactly; only a missing tax sum is
// derived, from the stored amount.
bool ReceiptOperation::storedAmounts(Amounts* out) const {
  out->amount = storedAmount_;
  out->discountSum = discountAmount_;
  if (!storedTaxSum_.isEmpty()) {
    out->taxSum = storedTaxSum_;
  } else if (tax_ == nullptr) {
    out->taxSum = Decimal(100, 0);
  } else if (!taxOf(*tax_, storedAmount_, &out->taxSum)) {
    return false;
  }
  return Decimal::checkedAdd(storedAmount_, discountAmount_, &out->cost);
}

void ReceiptOperation::setStorageTag(const Tlv& item, uint8_t* sectionNumber, uint8_t* taxNumber) {
  *sectionNumber = 0;
  *taxNumber = 0;
  for (const Tlv& t : item.toList()) {
    switch (t.tag()) {
      case tag::kTaxNumber:
        taxNumber_ = t.toU8();
        *taxNumber = taxNumber_;
        break;
      case tag::kDiscountSum:
        discountAmount_ = Decimal(100, t.toVln());
        break;
      case tag::kExtraText:
        extraText_ = t.value();
        break;
      case tag::kUnit:
        unit_ = t.value();
        break;
      case tag::kSectionNumber:
        *sectionNumber = t.toU8();
        break;
      case tag::kOperationName:
        name_ = t.value();
        break;
      case tag::kPrice:
        price_ = Decimal(100, t.toVln());
        break;
      case tag::kGoodsCode:
        code_ = t.value();
        break;
      case tag::kQuantity:
        quantity_ = t.toFvln();
        break;
      case tag::kOperationAmount:
        storedAmount_ = Decimal(100, t.toVln());
        break;
      case tag::kTaxSum:
        storedTaxSum_ = Decimal(100, t.toVln());
        break;
      default:
        std::printf("ReceiptOperation::setStorageTag UNKNOWN TAG %u %zu %s\n",
                    static_cast<unsigned>(t.tag()), t.valueLength(), hexText(t.value()).c_str());
        std::fflush(stdout);
        break;
    }
  }
}

std::string ReceiptOperation::quantityText(bool withUnit) const {
  std::string text = quantity_.toText();
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (withUnit && !unit_.empty()) text += " " + unit_;
  return text;
}

namespace {

void replaceFirstTab(std::string* s) {
  const size_t tab = s->find('\t');
  if (tab != std::string::npos) (*s)[tab] = ' ';
}

// Left and right text on one line (a tab between: the right one flush
// right) when they fit, else as two lines unchanged.
void addPair(PrintBlock* block, unsigned width, std::string l, std::string r) {
  if (l.size() + r.size() < width) {
    replaceFirstTab(&l);
    replaceFirstTab(&r);
    block->addText(l + "\t" + r);
  } else {
    block->addText(l);
    block->addText(r);
  }
}

}  // namespace

std::string ReceiptOperation::printLines() const {
  static const std::string kCode = cp866::fromUtf8("КОД\t");
  static const std::string kSection = cp866::fromUtf8("ОТДЕЛ\t");
  static const std::string kDiscount = cp866::fromUtf8("СКИДКА\t");
  // The first letter is the Latin C (0x43), as on every printed receipt.
  static const std::string kWithDiscount = "C" + cp866::fromUtf8(" УЧЕТОМ СКИДКИ\t");

  PrintFormat format;
  format.setFont(1);
  format.setFlags(PrintFormat::kAlignLeft);
  PrintBlock block;
  block.setFormat(format);
  const unsigned w = format.lineWidth();
  const bool showSection = showSectionOption();

  Amounts a;
  amounts(&a);
  const std::string calc =
      "\t" + price_.toText() + " x " + quantityText(true) + " = " + a.cost.toText();
  const std::string code = code_.empty() ? std::string() : kCode + code_;

  if (!showSection) {
    block.addText(name_);
    addPair(&block, w, code, calc);
  } else {
    std::string l;
    if (section_ != nullptr) {
      l = section_->name.empty() ? kSection + std::to_string(section_->number) : section_->name;
    }
    addPair(&block, w, l, code);
    if (name_.size() + calc.size() < w) {
      block.addText(name_ + calc);
    } else {
      block.addText(name_);
      block.addText(calc);
    }
  }

  if (discount_ != nullptr && discount_->isValid()) {
    addPair(&block, w, discount_->title() + "\t" + a.discountSum.toText(),
            kWithDiscount + a.amount.toText());
  } else if (discountAmount_ > Decimal(1, 0)) {
    addPair(&block, w, kDiscount + a.discountSum.toText(), kWithDiscount + a.amount.toText());
  }

  if (tax_ != nullptr) {
    std::string line = tax_->label();
    if (!tax_->isTaxFree()) line += "\t" + a.taxSum.toText();
    block.addText(line);
  }
  return block.render(false);
}
