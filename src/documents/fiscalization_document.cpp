/*
 * Builds a registration record from host input and seals it. addTag collects the user's texts and
 * the tax table in the document's own record, finish adds the two numbers from the closing data,
 * checks that nothing required is missing, and then dates and seals the record. The fiscal sign is
 * computed after that, because the signed bytes include the record's check value. A rebuild
 * refills the same record item by item through setStoredTag, without any of finish's checks.
 */
#include "documents/fiscalization_document.h"

#include "core/coding.h"
#include "core/cp866.h"
#include "core/crc.h"
#include "tables/section.h"

namespace {

// Host text fields take 1 to 255 bytes.
constexpr size_t kHostTextMax = 255;

// Both ends belong to the range. The distance from the first tag is the entry's index in the tax
// table, so the first tag is entry 0.
bool isTaxTag(uint16_t t) { return t >= tag::kTaxDefinitionFirst && t <= tag::kTaxDefinitionLast; }

}  // namespace

// The given registration is deliberately not passed on: the base class gets null, so the document
// starts from a default record and does not inherit earlier values.
FiscalizationDocument::FiscalizationDocument(const std::shared_ptr<const ModelData>& model,
                                             const std::shared_ptr<const RegData>& /*reg*/,
                                             const Cashier& cashier)
    : BaseWorkDocument(DocumentType::Fiscalization, model, nullptr, cashier) {}

FiscalizationDocument::~FiscalizationDocument() = default;

std::shared_ptr<BaseDocument> FiscalizationDocument::clone() const {
  auto c = std::make_shared<FiscalizationDocument>(nullptr, nullptr, cashier());
  copyTo(c.get());
  return c;
}

std::string FiscalizationDocument::title() const {
  static const std::string kTitle = cp866::fromUtf8("Отчет о фискализации/перерегистрации");
  return kTitle;
}

std::string FiscalizationDocument::printHeader() const { return std::string(); }

// Attached records are not copied.
BaseDocument* FiscalizationDocument::copyTo(BaseDocument* other) const {
  return BaseWorkDocument::copyTo(other);
}

bool FiscalizationDocument::computeFiscalSign(const std::string& key,
                                              const std::string& serial) {
  // The closing step has just sealed the registration data: only the model
  // data is checked here.
  if (!model().verifySeal(key)) return false;
  // signedBytes includes the registration's check value, so the record must not change after this
  // point or the sign no longer matches.
  setFiscalSign(crc::crc32(signedBytes(key, serial)));
  return true;
}

ResultCode FiscalizationDocument::addTag(const Tlv& item, std::string& answerText) {
  // Emptied first so that no text left from an earlier item gets printed.
  answerText.clear();
  const uint16_t tag = item.tag();
  if (tag == tag::kUserName || tag == tag::kSettlementPlace || tag == tag::kAddress) {
    const size_t n = item.value().size();
    // The size counts bytes of the item's value; an empty text is refused here, so it cannot wipe
    // a field already set.
    if (n < 1 || n > kHostTextMax) return RES_VALUE_REFUSED;
    reg().setField(tag, item.value());
    return RES_OK;
  }
  if (isTaxTag(tag)) {
    TaxDefinition def;
    int index = 0;
    // A tax entry without a name is refused as well, even if the item itself can be read.
    if (!def.fromHostTlv(item, &index) || def.name().empty()) return RES_VALUE_REFUSED;
    // The place in the table comes from the tag, not from the index the parser returns: the tag
    // two above the first fills entry 2.
    reg().setTaxEntry(tag - tag::kTaxDefinitionFirst, def.toRecord());
    return RES_OK;
  }
  return BaseWorkDocument::addTag(item, answerText);
}

ResultCode FiscalizationDocument::finish(uint32_t now, const std::string& key,
                                         const std::string& data, uint16_t& missingTag) {
  // The data is the INN followed directly by the registration number. Data of another size is not
  // an error in itself: both fields keep what they hold, and the checks below decide whether that
  // is enough.
  if (data.size() == kCloseDataSize) {
    reg().setField(tag::kInn, data.substr(0, RegData::kInnSize));
    reg().setField(tag::kRegNumber, data.substr(RegData::kInnSize, RegData::kRegNumberSize));
  }
  // The order of the checks decides which tag the host is told about: one is named per attempt,
  // starting with the cashier.
  if (ResultCode r = finishBase(now, missingTag); r != RES_OK) return r;
  if (!reg().innWellFormed()) return tagMissing(missingTag, tag::kInn);
  if (!reg().registrationNumberWellFormed()) return tagMissing(missingTag, tag::kRegNumber);
  if (reg().userName().empty()) return tagMissing(missingTag, tag::kUserName);
  if (reg().place().empty()) return tagMissing(missingTag, tag::kSettlementPlace);
  if (reg().address().empty()) return tagMissing(missingTag, tag::kAddress);
  bool anyTax = false;
  // One tax entry anywhere in the table is enough. When there is none, the first tax tag is named
  // to stand for the whole range.
  for (int i = 0; i < RegData::kTaxEntries; ++i) anyTax = anyTax || reg().taxEntrySet(i);
  if (!anyTax) return tagMissing(missingTag, tag::kTaxDefinitionFirst);
  // The date goes in before sealing, as do all the fields above, because a change made after the
  // seal would not be covered by it.
  reg().setRegistrationDate(now);
  reg().seal(model().factoryNumber(), key);
  // The seal is checked straight away, so a record that fails to validate stops the closing.
  return reg().isValid() ? RES_OK : RES_SEAL_FAILED;
}

void FiscalizationDocument::attachCounters(const CycleCounters& c) {
  // Takes a private copy, replacing any set attached before.
  counters_ = std::make_unique<CycleCounters>(c);
}

void FiscalizationDocument::setStoredTag(const Tlv& item) {
  const uint16_t tag = item.tag();
  switch (tag) {
    case tag::kRegNumber:
    case tag::kInn:
    case tag::kUserName:
    case tag::kSettlementPlace:
    case tag::kAddress:
      // Copied up to the field's size: a full field's stored value carries
      // one zero byte more than the field holds.
      reg().setField(tag, item.value());
      return;
    case tag::kFiscalStorageNumber:
      reg().setFiscalStorageNumber(item.toU32());
      return;
    case tag::kDateTime:
      // One stored item restores two values, since finish sets the document time and the
      // registration date from the same moment.
      setDateTime(item.toTime());
      reg().setRegistrationDate(item.toTime());
      return;
    case tag::kTotalCounters:
      counters_ = std::make_unique<CycleCounters>();
    // Zeroed first, so counters the item leaves out do not hold stray values.
    counters_->clear();
      tlvToCounters(item, counters_.get());
      return;
    default:
      break;
  }
  if (isTaxTag(tag)) {
    // An unreadable tax item is skipped without a word.
    TaxDefinition def;
    int index = 0;
    // Stored items use fromTlv, not the host form read in addTag, and an empty name is accepted
    // here. The table position again follows from the tag.
    if (def.fromTlv(item, &index)) reg().setTaxEntry(tag - tag::kTaxDefinitionFirst, def.toRecord());
    return;
  }
  // Common items, the cashier's among them, are left to the base class.
  BaseWorkDocument::setStoredTag(item);
}

std::string FiscalizationDocument::serialize() const {
  std::string out = baseImage();
  // The registration fields follow the common items as the record lists them; setStoredTag handles
  // them one at a time.
  out += reg().tagList();
  // Counters are optional and come last; with none attached, nothing is written for them.
  if (counters_) out += countersToTlv(false, *counters_).encode();
  return out;
}

std::string FiscalizationDocument::signData() const {
  // Three 4-byte values, 12 bytes in all. The shift number takes 4 bytes here and 2 in the other
  // documents, and that width must stay for stored signs to verify.
  std::string out;
  coding::putU32(out, reg().checkValue());
  coding::putU32(out, cycleNumber());
  coding::putU32(out, dateTime());
  return out;
}
