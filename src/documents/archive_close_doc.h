// Archive closing (type 4): closes the archive for good; carries the
// counters since the registration and the gross totals once the archive
// has attached them.
#pragma once

#include <memory>
#include <string>

#include "documents/base_work_document.h"
#include "storage/counters.h"

class ArchiveCloseDoc : public BaseWorkDocument {
 public:
  ArchiveCloseDoc(const std::shared_ptr<const ModelData>& model,
                  const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~ArchiveCloseDoc() override;

  std::shared_ptr<BaseDocument> clone() const override;
  std::string title() const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  std::string signData() const override;

  const CycleCounters* counters() const { return counters_.get(); }
  const GrossTotals* grossTotals() const { return grossTotals_.get(); }
  void attachCounters(const CycleCounters& c);
  void attachGrossTotals(const GrossTotals& g);

 private:
  std::unique_ptr<CycleCounters> counters_;
  std::unique_ptr<GrossTotals> grossTotals_;
};
