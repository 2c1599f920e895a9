// A document that is numbered, sealed and stored in the archive: adds the
// document number and the registration reference, the other eleven virtual
// operations (in their fixed order) and the finalizing step.
//
// Life: created by createDocument, opened (applyOpenData), fed items
// (addTag), closed (finish), stored (finalize through the archive), printed
// (printBody). A document rebuilt from the archive gets the descriptor's
// fields through the setters and its items through setStoredTag only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "documents/base_document.h"
#include "storage/doc_descriptor.h"
#include "core/tlv.h"

class BaseWorkDocument : public BaseDocument {
 public:
  static constexpr uint32_t kMaxSize = 4096;

  BaseWorkDocument(DocumentType type, const std::shared_ptr<const ModelData>& model,
                   const std::shared_ptr<const RegData>& reg, const Cashier& cashier);
  ~BaseWorkDocument() override;

  bool isComplete() const override;
  bool verifyFiscalSign(const std::string& key, const std::string& serial) const override;
  bool computeFiscalSign(const std::string& key, const std::string& serial) override;
  std::string printBody(bool cut) const override;
  BaseDocument* copyTo(BaseDocument* other) const override;

  // 10: whether the archive takes the document at all.
  virtual bool isStorable() const;
  // 11: the opening command's data after the authorisation.
  virtual ResultCode applyOpenData(const std::string& data);
  // 12: one item from the host; answerText, when filled, is printed at once.
  virtual ResultCode addTag(const Tlv& item, std::string& answerText);
  // 13: the closing step; RES_TAG_MISSING names the missing tag in missingTag.
  virtual ResultCode finish(uint32_t now, const std::string& key, const std::string& data,
                            uint16_t& missingTag) = 0;
  // 14: data of the answer to the closing command.
  virtual std::string closeAnswer() const;
  // 15: data of the answer to the document state command.
  virtual std::string stateAnswer() const;
  // 16: one stored item back while the archive rebuilds the document.
  virtual void setStoredTag(const Tlv& item);
  // 17: new descriptor, zero-filled, bytes 0..15 set.
  virtual std::shared_ptr<DocDescriptor> makeDescriptor() const;
  // 18: the stored image: type byte and items.
  virtual std::string serialize() const;
  // 19: the largest stored image the class allows.
  virtual uint32_t maxSize() const;
  // 20: the document-specific bytes sealed by the fiscal sign.
  virtual std::string signData() const = 0;

  // Numbers the document, computes its fiscal sign and produces the stored
  // image and the descriptor (length, offset, both CRCs, registration
  // reference). False, with nothing produced, when the document is not
  // complete or its image is larger than maxSize.
  bool finalize(std::shared_ptr<DocDescriptor>& descriptor, std::string& image, uint32_t number,
                uint32_t registrationRef, const std::string& key, uint64_t dataOffset);

  // The new document's own class copy, as a work document (clone of a work
  // document is always one).
  std::shared_ptr<BaseWorkDocument> cloneWork() const;

  // The closing lines every document shares (identity lines, date, number
  // and model, fiscal sign); printBody of the classes ends with them.
  std::string baseBody(bool cut) const;

  uint32_t docNumber() const { return docNumber_; }
  void setDocNumber(uint32_t n) { docNumber_ = n; }
  uint32_t registrationRef() const { return registrationRef_; }
  void setRegistrationRef(uint32_t r) { registrationRef_ = r; }

 protected:
  // The base image (type byte and the five common items), with the given
  // value in the fiscal sign item.
  std::string baseImage() const { return baseImage(fiscalSign()); }
  std::string baseImage(uint32_t fiscalSignItem) const;
  // Whether the model data and the registration data are sealed with key.
  bool sealsHold(const std::string& key, const std::string& serial) const;
  // Key + serial + signData, the bytes whose CRC-32 is the fiscal sign.
  std::string signedBytes(const std::string& key, const std::string& serial) const;
  // Shared part of every closing step: dateTime := now, and a cashier name
  // is required (RES_TAG_MISSING with 11021 otherwise).
  ResultCode finishBase(uint32_t now, uint16_t& missingTag);
  // RES_TAG_MISSING, naming tag in missingTag.
  static ResultCode tagMissing(uint16_t& missingTag, uint16_t tag);
  // The 12 common bytes of a close answer.
  std::string baseCloseAnswer() const;

 private:
  uint32_t docNumber_ = 0;
  uint32_t registrationRef_ = 0;
};
