// Shift closing (type 2, the Z report): the number of the shift it closes
// and, once the archive has attached them, the shift's counters.
#pragma once

#include <memory>
#include <string>

#include "documents/base_work_document.h"
#include "storage/counters.h"

class CloseCycleDoc : public BaseWorkDocument {
 public:
  CloseCycleDoc(const std::shared_ptr<const ModelData>& model,
                const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~CloseCycleDoc() override;

  std::shared_ptr<BaseDocument> clone() const override;
  std::string title() const override;
  std::string printHeader() const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  std::string closeAnswer() const override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  std::string signData() const override;

  // The shift counters, none until attached (by the archive when storing,
  // or from the stored 11194 item when rebuilt).
  const CycleCounters* counters() const { return counters_.get(); }
  void attachCounters(const CycleCounters& c);
  void dropCounters() { counters_.reset(); }

 private:
  std::unique_ptr<CycleCounters> counters_;
};
