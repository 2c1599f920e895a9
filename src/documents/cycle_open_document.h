// Shift opening (type 7): the new shift's number and the cash in the drawer
// when it starts.
#pragma once

#include <memory>
#include <string>

#include "core/decimal.h"
#include "documents/base_work_document.h"

// Both values it adds describe the moment of opening: the shift number is the current one plus
// one, and the drawer amount is taken once.
class CycleOpenDocument : public BaseWorkDocument {
 public:
  CycleOpenDocument(const std::shared_ptr<const ModelData>& model,
                    const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~CycleOpenDocument() override;

  std::shared_ptr<BaseDocument> clone() const override;
  std::string title() const override;
  std::string printHeader() const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  // Must run before the header is printed, since the header shows the shift number and cash set
  // here.
  ResultCode applyOpenData(const std::string& data) override;
  // Neither key nor data is used; closing needs no input beyond the time.
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  std::string closeAnswer() const override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  std::string signData() const override;

  const Decimal& cashInDrawer() const { return cashInDrawer_; }

 private:
  // Kopecks at scale 100; zero until applyOpenData or setStoredTag runs.
  Decimal cashInDrawer_{100, 0};
};
