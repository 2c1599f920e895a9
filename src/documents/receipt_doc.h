// The cash receipt (type 3): one operation type, the accepted operations
// with the section, tax and discount records they refer to, the total and
// the payment split into cash, card and change.
//
// Its stored data is longer than its image: after the image the archive
// writes taxItems(), sectionItems() and the operations one by one
// (firstOperationItem(), then nextOperationItem() until it gives "").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "documents/base_work_document.h"
#include "storage/counters.h"
#include "tables/discount.h"
#include "tables/receipt_operation.h"
#include "tables/section.h"

class ReceiptDoc : public BaseWorkDocument {
 public:
  static constexpr uint32_t kMaxSize = 32768;
  // What the operations may take of the stored data; the rest is room for
  // the image's own fields, the tax and the section items.
  static constexpr uint32_t kOperationRoom = kMaxSize - 8192;
  // Operation type at construction: not set.
  static constexpr uint8_t kTypeNotSet = 15;
  // Sale, purchase and their returns; other codes have no title and no
  // counter block, so a receipt cannot be opened with them.
  static constexpr uint8_t kMaxOperationType = 3;
  // Largest total of an in-type receipt, in kopecks.
  static constexpr int64_t kMaxIncomeTotal = 100000000000LL;

  ReceiptDoc(const std::shared_ptr<const ModelData>& model,
             const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~ReceiptDoc() override;

  bool isComplete() const override;
  std::shared_ptr<BaseDocument> clone() const override;
  std::string title() const override;
  std::string printHeader() const override;
  std::string printBody(bool cut) const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  ResultCode applyOpenData(const std::string& data) override;
  ResultCode addTag(const Tlv& item, std::string& answerText) override;
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  std::string closeAnswer() const override;
  std::string stateAnswer() const override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  uint32_t maxSize() const override;
  std::string signData() const override;

  // Types 0 (sale) and 3 (return of a purchase) bring money in.
  bool isIncome() const { return operationType_ == 0 || operationType_ == 3; }

  // Stored pieces after the image, encoded: the tax items in ascending tax
  // number (each with its tax sum), the section items in ascending number.
  std::string taxItems() const;
  std::string sectionItems() const;
  // Operation items 11059 one at a time; "" ends the list.
  std::string firstOperationItem();
  std::string nextOperationItem();

  // Control tape forms (no cut).
  std::string tapeHead() const;
  std::string tapeTotals() const;

  uint8_t operationType() const { return operationType_; }
  uint16_t receiptNumber() const { return receiptNumber_; }
  const Decimal& total() const { return total_; }
  const Decimal& cash() const { return cash_; }
  const Decimal& cashless() const { return cashless_; }
  const Decimal& change() const { return change_; }
  const std::vector<ReceiptOperation>& operations() const { return operations_; }
  const std::map<uint8_t, Section>& sections() const { return sections_; }
  const std::map<uint8_t, TaxDefinition>& taxes() const { return taxes_; }
  const std::map<uint8_t, Decimal>& taxSums() const { return taxSums_; }
  const std::map<uint8_t, Decimal>& sectionSums() const { return sectionSums_; }
  const std::map<uint8_t, Discount>& discounts() const { return discounts_; }
  uint16_t usedBytes() const { return usedBytes_; }

  // The receipt's sums as the counters take them, in kopecks (negative
  // sums count as 0): type, total, cash, card, tax and section sums.
  ReceiptAmounts countedAmounts() const;
  // The same sums added up again from the operations by the rule with which
  // each operation was added (the section sums merged by section); for a
  // sound receipt they equal countedAmounts.
  ReceiptAmounts operationSums() const;
  // What one operation adds to the total (and its section) and to the sum
  // of its tax, in kopecks.
  static void countOperation(const ReceiptOperation& op, Decimal* amount, Decimal* tax);

 private:
  // Reads one host item into the operation; RES_OK or the refusal.
  ResultCode applyOperationItem(const Tlv& item, ReceiptOperation& op);
  ResultCode useSection(uint8_t number, ReceiptOperation& op);
  // The printed operation name and title for the type.
  const std::string& typeName() const;
  // The cash tendered: the cash kept plus the change.
  Decimal tendered() const;
  // Lines of the taxes that have a sum: label, tab, sum.
  std::string taxLines() const;
  // The stored image with the given value in its fiscal sign item.
  std::string image(uint32_t fiscalSignItem) const;

  uint8_t operationType_ = kTypeNotSet;
  uint16_t receiptNumber_ = 0;
  Decimal total_{100, 0};
  Decimal cash_{100, 0};
  Decimal cashless_{100, 0};
  Decimal change_{100, 0};
  std::vector<ReceiptOperation> operations_;
  // Node-based maps: the operations point at their values, which stay put.
  std::map<uint8_t, Section> sections_;
  std::map<uint8_t, TaxDefinition> taxes_;
  std::map<uint8_t, Decimal> taxSums_;
  std::map<uint8_t, Decimal> sectionSums_;
  std::map<uint8_t, Discount> discounts_;
  uint16_t usedBytes_ = 0;
  int32_t nextOperation_ = -1;
};
