// Cash deposit (type 5) or payout (type 6); the type chosen at construction
// is the direction.
#pragma once

#include <memory>
#include <string>

#include "core/decimal.h"
#include "documents/base_work_document.h"

class CashCtrlDocument : public BaseWorkDocument {
 public:
  // Largest deposit, in kopecks.
  static constexpr int64_t kMaxDeposit = 100000000000LL;

  CashCtrlDocument(bool deposit, const std::shared_ptr<const ModelData>& model,
                   const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~CashCtrlDocument() override;

  bool isComplete() const override;
  std::shared_ptr<BaseDocument> clone() const override;
  std::string title() const override;
  std::string printHeader() const override;
  std::string printBody(bool cut) const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  // The key is not used here; data must hold the amount as 8 bytes.
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  std::string closeAnswer() const override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  std::string signData() const override;

  bool isDeposit() const { return type() == DocumentType::CashIn; }
  bool isPayout() const { return type() == DocumentType::CashOut; }
  // Zero until the document is closed or rebuilt.
  const Decimal& amount() const { return amount_; }

  // Control tape forms (no cut).
  std::string tapeHead() const;
  // Prints the amount and the closing time, so call it after finish or on a rebuilt document.
  std::string tapeTotals() const;

 private:
  Decimal amount_{100, 0};
  uint64_t drawerAfter_ = 0;  // cash in the drawer after this document
};
