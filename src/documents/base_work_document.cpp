/*
 * Takes a work document from opening to the bytes and descriptor that are stored. applyOpenData
 * and addTag fill in the shift and the cashier, finishBase sets the time, and finalize then
 * numbers, signs, checks and serializes, in that order. Reading back runs through setStoredTag,
 * one item at a time, into the same fields. Derived classes supply signData and may add items
 * around the base versions.
 */
#include "documents/base_work_document.h"

#include <cstdio>

#include "core/coding.h"
#include "core/crc.h"
#include "core/status.h"
#include "core/system.h"
#include "documents/doc_text.h"

namespace {

// The stored cashier name is cut to its first 256 bytes.
constexpr size_t kStoredNameMax = 256;

}  // namespace

BaseWorkDocument::BaseWorkDocument(DocumentType type, const std::shared_ptr<const ModelData>& model,
                                   const std::shared_ptr<const RegData>& reg,
                                   const Cashier& cashier)
    : BaseDocument(type, model, reg, cashier) {}

BaseWorkDocument::~BaseWorkDocument() = default;

bool BaseWorkDocument::isComplete() const {
  // Both numbers stay 0 until finalize assigns them or stored items bring them, so a newly opened
  // document is not complete.
  return BaseDocument::isComplete() && model().isValid() && reg().isValid() && docNumber_ != 0 &&
         registrationRef_ != 0;
}

std::string BaseWorkDocument::signedBytes(const std::string& key,
                                          const std::string& serial) const {
  // Signing and verifying both take their bytes from here, so the two cannot drift apart; a change
  // in the order breaks existing signs.
  return key + serial + signData();
}

bool BaseWorkDocument::sealsHold(const std::string& key, const std::string& serial) const {
  // Model or registration data whose seal fails blocks signing as well as verification.
  return model().verifySeal(key) && reg().verifySeal(serial, key);
}

bool BaseWorkDocument::verifyFiscalSign(const std::string& key,
                                        const std::string& serial) const {
  if (!sealsHold(key, serial)) return false;
  return crc::crc32(signedBytes(key, serial)) == fiscalSign();
}

bool BaseWorkDocument::computeFiscalSign(const std::string& key, const std::string& serial) {
  if (!sealsHold(key, serial)) return false;
  setFiscalSign(crc::crc32(signedBytes(key, serial)));
  return true;
}

std::string BaseWorkDocument::printBody(bool cut) const { return baseBody(cut); }

std::string BaseWorkDocument::baseBody(bool cut) const {
  static const std::string kDate = cp866::fromUtf8("ДАТА\t");
  static const std::string kDocNo = cp866::fromUtf8("ФД ");
  static const std::string kSign = cp866::fromUtf8("ФП ");
  std::string out = reg().identityText(false);
  out += doctext::lines(kDate + doctext::dateTime(dateTime()) + "\n" + kDocNo +
                            doctext::number(docNumber_) + "\t" + model().modelName() + " " +
                            model().factoryNumber(),
                        doctext::kSmall, doctext::kLeft);
  // The largest 32-bit value has 10 digits, so the text fits with its terminator; a sign of 42
  // prints as 0000000042.
  char sign[16];
  std::snprintf(sign, sizeof sign, "%010u", static_cast<unsigned>(fiscalSign()));
  out += doctext::line(kSign + sign, doctext::kBig, doctext::kCentreBoldDouble, cut);
  return out;
}

BaseDocument* BaseWorkDocument::copyTo(BaseDocument* other) const {
  BaseDocument* o = BaseDocument::copyTo(other);
  if (!o) return nullptr;
  // The target may be a document of another branch; if its type matched, the base fields have been
  // copied by the time null is returned.
  auto* w = dynamic_cast<BaseWorkDocument*>(o);
  if (!w) return nullptr;
  // The base version also returns a target of another type, so the test is repeated before the
  // numbers are written.
  if (w->type() != type()) return w;
  w->docNumber_ = docNumber_;
  w->registrationRef_ = registrationRef_;
  return w;
}

bool BaseWorkDocument::isStorable() const {
  // Asks less than isComplete: sign, cashier and numbers are left out, so it can be answered
  // before they exist.
  return isDocumentType(type()) && model().isValid() && reg().isValid();
}

ResultCode BaseWorkDocument::applyOpenData(const std::string& data) {
  setCycleNumber(FrStatus::shiftNumber());
  if (!data.empty()) {
    // The first byte is the name length: 03 41 6E 6E sets the name "Ann". The unsigned cast keeps
    // lengths above 127 from turning negative.
    const size_t len = static_cast<uint8_t>(data[0]);
    if (len != 0) {
      // A short name is refused with the cashier unchanged, but the shift number has already been
      // set.
      if (data.size() - 1 < len) return RES_NAME_SHORT;
      cashier().name = data.substr(1, len);
    }
  }
  return RES_OK;
}

ResultCode BaseWorkDocument::addTag(const Tlv& item, std::string& answerText) {
  answerText.clear();
  if (item.tag() != tag::kCashierName) return RES_TAG_REFUSED;
  cashier().name = item.value();
  return RES_OK;
}

ResultCode BaseWorkDocument::finishBase(uint32_t now, uint16_t& missingTag) {
  // The time is set even when the name turns out to be missing; missingTag is written only in that
  // case.
  setDateTime(now);
  if (cashier().name.empty()) {
    missingTag = tag::kCashierName;
    return RES_TAG_MISSING;
  }
  return RES_OK;
}

std::string BaseWorkDocument::baseCloseAnswer() const {
  std::string out;
  coding::putU32(out, docNumber_);
  coding::putU32(out, fiscalSign());
  coding::putU32(out, dateTime());
  return out;
}

std::string BaseWorkDocument::closeAnswer() const { return baseCloseAnswer(); }

std::string BaseWorkDocument::stateAnswer() const { return std::string(1, static_cast<char>(typeCode())); }

void BaseWorkDocument::setStoredTag(const Tlv& item) {
  // The getters give 0 for a value of the wrong length, so a damaged document number, sign or
  // registration reference leaves the document incomplete.
  switch (item.tag()) {
    case tag::kDateTime:
      setDateTime(item.toTime());
      return;
    case tag::kCashierName:
      cashier().name = item.value();
      return;
    case tag::kCycleNumber:
      setCycleNumber(item.toU16());
      return;
    case tag::kDocumentNumber:
      docNumber_ = item.toU32();
      return;
    case tag::kFiscalSign:
      setFiscalSign(item.toU32());
      return;
    case tag::kLastFiscalization:
      registrationRef_ = item.toU32();
      return;
    default:
      // An unknown tag is reported and skipped, not treated as an error. A derived class must
      // therefore pick out its own tags before calling this, as ArchiveCloseDoc does.
      std::printf("setStoredTag UNKNOWN TAG %u %zu %s\n", static_cast<unsigned>(item.tag()),
                  item.value().size(), hexText(item.value()).c_str());
      return;
  }
}

std::shared_ptr<DocDescriptor> BaseWorkDocument::makeDescriptor() const {
  // Filled only from the document's fields; finalize adds what depends on the image, namely the
  // CRCs, length and offset, and also the registration reference.
  auto d = std::make_shared<DocDescriptor>();
  d->setTypeCode(typeCode());
  d->setDocNumber(docNumber_);
  d->setDateTime(dateTime());
  d->setCycleNumber(cycleNumber());
  d->setFiscalSign(fiscalSign());
  d->setCashierNumber(cashier().number);
  return d;
}

std::string BaseWorkDocument::baseImage(uint32_t fiscalSignItem) const {
  // The type is a bare byte ahead of the items. Four 8-byte items and the 4-byte name header
  // follow, so the image takes 37 bytes plus the name: 47 for a name of 10 bytes.
  std::string out(1, static_cast<char>(typeCode()));
  Tlv t;
  t.setU32(tag::kDocumentNumber, docNumber_);
  out += t.encode();
  t.setU32(tag::kLastFiscalization, registrationRef_);
  out += t.encode();
  const std::string& name = cashier().name;
  // Only the stored form is cut; the name in memory keeps its full length.
  t.setString(tag::kCashierName, name.size() > kStoredNameMax ? name.substr(0, kStoredNameMax) : name);
  out += t.encode();
  t.setU32(tag::kDateTime, dateTime());
  out += t.encode();
  // Writes the value the caller passed, which need not equal fiscalSign().
  t.setU32(tag::kFiscalSign, fiscalSignItem);
  out += t.encode();
  return out;
}

std::string BaseWorkDocument::serialize() const { return baseImage(); }

uint32_t BaseWorkDocument::maxSize() const { return kMaxSize; }

bool BaseWorkDocument::finalize(std::shared_ptr<DocDescriptor>& descriptor, std::string& image,
                                uint32_t number, uint32_t registrationRef, const std::string& key,
                                uint64_t dataOffset) {
  // Both numbers go in before signing because signData may cover them and isComplete requires
  // them. They stay set even if a later step fails.
  docNumber_ = number;
  registrationRef_ = registrationRef;
  // A failure leaves the fiscal sign as it was; completeness then refuses.
  computeFiscalSign(key, model().factoryNumber());
  if (!isComplete()) return false;
  // Serialized only after signing, as the image carries the sign.
  std::string img = serialize();
  if (img.size() > maxSize()) return false;
  auto d = makeDescriptor();
  // The CRC, length and offset of the image must be in the descriptor before its header CRC is
  // computed.
  d->setDataCrc(crc::crc16(img));
  d->setDataLength(static_cast<uint16_t>(img.size()));
  d->setDataOffset(dataOffset);
  // The header CRC covers bytes 28..31 as zeros: the reference goes in after.
  d->setHeaderCrc(d->computeHeaderCrc());
  d->setRegistrationRef(registrationRef);
  // The outputs are written only once every check has passed, so a failure leaves the caller's
  // descriptor and image as they were.
  descriptor = d;
  image = std::move(img);
  return true;
}

std::shared_ptr<BaseWorkDocument> BaseWorkDocument::cloneWork() const {
  // Gives null if clone returns something other than a work document; otherwise the result shares
  // ownership of the new copy.
  return std::dynamic_pointer_cast<BaseWorkDocument>(clone());
}
