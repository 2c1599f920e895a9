// One line of a receipt: a good or service with its price, quantity,
// section, tax and optional discount, its arithmetic, its stored TLV form
// and its printed lines.
#pragma once

#include <cstdint>
#include <string>

#include "core/decimal.h"
#include "core/tlv.h"
#include "tables/discount.h"
#include "tables/section.h"

// A value type used on the core thread. The section, tax and discount are
// non-owning references to records of the receipt that owns the operation,
// which keeps them alive; copies share them.
//
// The amounts are exact Decimal arithmetic. Any of them that does not fit
// in 64 bits (or whose price or quantity is empty) comes back empty
// (scale 0), and such an operation is not valid.
//
// An operation restored from storage keeps the amount and tax sum it was
// stored with, whatever the rounding setting or tax rules are now: its
// amount is the stored one, its cost the stored amount plus its discount
// sum, its tax sum the stored one (computed from the stored amount only
// when none was stored).
class ReceiptOperation {
 public:
  // The four amounts, computed together.
  struct Amounts {
    Decimal cost;
    Decimal discountSum;
    Decimal amount;
    Decimal taxSum;
  };

  // Text limits checked by isValid.
  static constexpr size_t kMaxText = 127;  // code, extraText, name
  static constexpr size_t kMaxUnit = 15;

  ReceiptOperation() = default;

  const std::string& code() const { return code_; }
  void setCode(const std::string& v) { code_ = v; }
  const std::string& extraText() const { return extraText_; }
  void setExtraText(const std::string& v) { extraText_ = v; }
  const std::string& name() const { return name_; }
  void setName(const std::string& v) { name_ = v; }
  const std::string& unit() const { return unit_; }
  void setUnit(const std::string& v) { unit_ = v; }
  const Decimal& price() const { return price_; }
  void setPrice(const Decimal& v) { price_ = v; }
  const Decimal& quantity() const { return quantity_; }
  void setQuantity(const Decimal& v) { quantity_ = v; }
  uint8_t taxNumber() const { return taxNumber_; }
  void setTaxNumber(uint8_t v) { taxNumber_ = v; }
  const Section* section() const { return section_; }
  void setSection(const Section* s) { section_ = s; }
  const TaxDefinition* tax() const { return tax_; }
  void setTax(const TaxDefinition* t) { tax_ = t; }
  const Discount* discount() const { return discount_; }
  void setDiscount(const Discount* d) { discount_ = d; }
  const Decimal& discountAmount() const { return discountAmount_; }
  void setDiscountAmount(const Decimal& v) { discountAmount_ = v; }

  // Price times quantity, exact, rounded to the price's scale by the
  // register's rounding setting.
  Decimal cost() const;
  // The table discount's sum when a valid discount is set, else
  // discountAmount.
  Decimal discountSum() const;
  // Cost minus discount sum.
  Decimal amount() const;
  // The tax sum of the amount by the tax definition; 0 without one.
  Decimal taxSum() const;
  // All four; false when the price or quantity is empty or any amount does
  // not fit (the fields of *out that were reached are set).
  bool amounts(Amounts* out) const;

  // For an operation restored from storage, by rounding rule `rounding`
  // (the same arithmetic that made it): whether price × quantity less the
  // stored discount sum is the stored amount, and whether the stored tax
  // sum is the tax of the stored amount by its tax definition (a tax-free
  // one stores none). False when a stored value is missing.
  bool storedAmountHolds(uint8_t rounding) const;
  bool storedTaxHolds(uint8_t rounding) const;

  // Price and quantity not empty, every amount fits, discount sum and
  // amount not negative, a valid tax, tax number 1 to 5, a section 1 to 20,
  // a name, quantity above 0 and the texts within their limits.
  bool isValid() const;

  // The encoded item 11059.
  std::string toTlv() const;
  // Restores the record from its stored item 11059, stored amount and tax
  // sum included; the section and tax numbers come back through the out
  // values (0 when absent) for the receipt to look up. Tags it does not
  // take are reported on stdout.
  void setStorageTag(const Tlv& item, uint8_t* sectionNumber, uint8_t* taxNumber);

  // The quantity without trailing zeros (2.000 reads 2, 1.500 reads 1.5),
  // with a space and the unit when asked and there is one.
  std::string quantityText(bool withUnit) const;
  // The rendered printed lines of the operation, without a cut.
  std::string printLines() const;

 private:
  std::string code_;
  std::string extraText_;
  std::string name_;
  std::string unit_;
  Decimal price_;
  Decimal quantity_;
  uint8_t taxNumber_ = 0;
  const Section* section_ = nullptr;
  const TaxDefinition* tax_ = nullptr;
  const Discount* discount_ = nullptr;
  Decimal discountAmount_{100, 0};
  // From storage (11043, 11102); empty on an operation built from the host.
  Decimal storedAmount_ = Decimal::empty();
  Decimal storedTaxSum_ = Decimal::empty();

  bool storedAmounts(Amounts* out) const;
};
