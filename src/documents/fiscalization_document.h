// Fiscalization or re-registration (type 1): fills and seals a complete set
// of registration data of its own. It starts from the empty registration
// record, never from the current one: the host sends every field again.
#pragma once

#include <memory>
#include <string>

#include "documents/base_work_document.h"
#include "storage/counters.h"

class FiscalizationDocument : public BaseWorkDocument {
 public:
  // Closing data: taxpayer number (12) and registration number (16).
  static constexpr size_t kCloseDataSize = 12 + 16;
  static_assert(kCloseDataSize == 28, "fiscalization closing data is 28 bytes");

  // The registration record given is ignored: a fiscalization always
  // starts from the default record.
  FiscalizationDocument(const std::shared_ptr<const ModelData>& model,
                        const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~FiscalizationDocument() override;

  std::shared_ptr<BaseDocument> clone() const override;
  bool computeFiscalSign(const std::string& key, const std::string& serial) override;
  std::string title() const override;
  // Nothing is printed when a fiscalization is opened.
  std::string printHeader() const override;
  BaseDocument* copyTo(BaseDocument* other) const override;
  ResultCode addTag(const Tlv& item, std::string& answerText) override;
  ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                    uint16_t& missingTag) override;
  void setStoredTag(const Tlv& item) override;
  std::string serialize() const override;
  std::string signData() const override;

  // Since-registration counters, attached by the archive for a number of 2
  // or more, and by the preview.
  const CycleCounters* counters() const { return counters_.get(); }
  void attachCounters(const CycleCounters& c);

 private:
  std::unique_ptr<CycleCounters> counters_;
};
