// What every fiscal document has: its type, its own copies of the model and
// registration data and of the cashier, shift number, date and fiscal sign,
// and the first ten virtual operations (their order is the order of the
// table of virtual functions and must not change).
//
// Documents are used on the core thread only and have no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/document_type.h"
#include "storage/model_data.h"
#include "tables/cashier.h"

class BaseDocument {
 public:
  // Copies model and registration data from the given shared records, or
  // takes the default records when none is given.
  BaseDocument(DocumentType type, const std::shared_ptr<const ModelData>& model,
               const std::shared_ptr<const RegData>& reg, const Cashier& cashier);

  // 0, 1: destructors.
  virtual ~BaseDocument();
  // 2: whether the document may be stored.
  virtual bool isComplete() const;
  // 3: a new document of the same class holding copies of all fields.
  virtual std::shared_ptr<BaseDocument> clone() const = 0;
  // 4, 5: the fiscal sign, with the device key and the factory number text.
  virtual bool verifyFiscalSign(const std::string& key, const std::string& serial) const = 0;
  virtual bool computeFiscalSign(const std::string& key, const std::string& serial) = 0;
  // 6: printed title, code page 866.
  virtual std::string title() const = 0;
  // 7: printer bytes at opening and at the top of a copy.
  virtual std::string printHeader() const;
  // 8: printer bytes after storing and at the end of a copy.
  virtual std::string printBody(bool cut) const = 0;
  // 9: copies this document's fields into other; returns other, or none
  // when other is none (or not a work document, in the work form). A target
  // of another type is returned unchanged.
  virtual BaseDocument* copyTo(BaseDocument* other) const;

  DocumentType type() const { return type_; }
  uint8_t typeCode() const { return static_cast<uint8_t>(type_); }

  const ModelData& model() const { return model_; }
  ModelData& model() { return model_; }
  const RegData& reg() const { return reg_; }
  RegData& reg() { return reg_; }
  const Cashier& cashier() const { return cashier_; }
  Cashier& cashier() { return cashier_; }

  uint16_t cycleNumber() const { return cycleNumber_; }
  void setCycleNumber(uint16_t n) { cycleNumber_ = n; }
  uint32_t dateTime() const { return dateTime_; }
  void setDateTime(uint32_t t) { dateTime_ = t; }
  uint32_t fiscalSign() const { return fiscalSign_; }
  void setFiscalSign(uint32_t s) { fiscalSign_ = s; }

  // The header every document shares: registration header lines, the
  // centred bold title and the cashier line. printHeader of the classes
  // builds on it; the worker prints it for a stored fiscalization and for
  // the preview, whose own printHeader gives nothing.
  std::string baseHeader() const;

  BaseDocument(const BaseDocument&) = delete;
  BaseDocument& operator=(const BaseDocument&) = delete;

 private:
  DocumentType type_;
  ModelData model_;
  RegData reg_;
  uint16_t cycleNumber_ = 0;
  uint32_t dateTime_ = 0;
  uint32_t fiscalSign_ = 0;
  Cashier cashier_;
};
