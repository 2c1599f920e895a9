#include "firmware/documents_worker.h"

#include <algorithm>
#include <mutex>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"
#include "core/system.h"
#include "documents/create_document.h"
#include "core/tlv.h"
#include "platform/platform.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "reports/report_text.h"
#include "storage/document_archive.h"
#include "storage/model_data.h"
#include "storage/request_records.h"
#include "tables/cashier.h"

namespace {

// Not recursive: code that holds it must use dropLocked() and read gCurrent directly, because
// drop() and currentDocument() lock it again.
std::mutex documentMutex;
std::shared_ptr<BaseWorkDocument> gCurrent;  // guarded by documentMutex

// Clears the slot; documentMutex is held by the caller.
void dropLocked() {
  // The slot and the kind in the status change together, so the status does not report a document
  // that is gone.
  gCurrent.reset();
  FrStatus::setOpenDocumentKind(0);
}

void drop() {
  std::lock_guard<std::mutex> lock(documentMutex);
  dropLocked();
}

// What command 6 prints: the notice and the cut.
const std::string& cancelNotice() {
  static const std::string kJob = [] {
    PrintFormat f;
    f.setFont(0);
    f.setFlags(PrintFormat::kAlignCenter | PrintFormat::kBold | PrintFormat::kDoubleSize);
    return PrintBlock(cp866::fromUtf8("\nДОКУМЕНТ ОТМЕНЕН\n"), f).render(true);
  }();
  return kJob;
}

// A document whose header is on the paper was dropped because the printer
// failed: the paper gets the notice once it is back, before the next
// document runs on under the torn one.
void dropTorn(PrinterPort& printer, bool locked) {
  if (locked) {
    dropLocked();
  } else {
    drop();
  }
  if (!printer.owesPaper()) printer.owe(cancelNotice());
}

// The tag number travels as the answer's data, so the host learns which tag it still has to send.
CoreApiResult withTag(ResultCode r, uint16_t tag) {
  std::string data;
  coding::putU16(data, tag);
  return CoreApiResult(r, data);
}

// Zero and negative values give 0. A plain cast would turn -1 into 2^64-1 and ruin the unsigned
// drawer sum.
uint64_t unscaled(const Decimal& d) { return d.value() > 0 ? static_cast<uint64_t>(d.value()) : 0; }

// One shared bit is enough: with a mask of sales and returns, a cashier who holds only returns
// passes.
bool hasAnyRight(const Cashier& c, uint16_t mask) { return (c.rights & mask) != 0; }

// A valid registration that the archive holds too (a replacement card
// holds none until the register is fiscalized on it).
bool registered() {
  const std::shared_ptr<const RegData> reg = currentRegData();
  return FrStatus::testFlags(FrStatus::kFlagFiscalized) && reg && reg->isValid();
}

constexpr uint16_t kShiftRights = Cashier::kRightSales | Cashier::kRightReturns |
                                  Cashier::kRightReports;

// Fiscal storage number of a registration that has none: the archive's id.
void fillStorageNumber(BaseWorkDocument& d, DocumentArchive* archive) {
  // Zero means no number yet; a number already present is kept. Both callers do this before
  // finish(), so the document is finished with the number in place.
  if (d.reg().fiscalStorageNumber() == 0 && archive != nullptr)
    d.reg().setFiscalStorageNumber(archive->archiveId());
}

}  // namespace

// The opening and closing code of a document give the same type, for example 17 and 18 both give
// 7. closeDocument relies on this to compare its code with the open document. A code not listed
// gives 0.
uint8_t typeForCommand(uint8_t code) {
  switch (code) {
    case 8:
    case 9:
      return 1;
    case 17:
    case 18:
      return 7;
    case 19:
    case 20:
      return 2;
    case 21:
    case 22:
      return 3;
    case 24:
    case 25:
      return 4;
    case 162:
    case 163:
      return 5;
    case 164:
    case 165:
      return 6;
    default:
      return 0;
  }
}

// The archive may be null, so each use of archive_ has to test it first.
DocumentsWorker::DocumentsWorker(DocumentArchive* archive, PrinterPort& printer)
    : archive_(archive), printer_(printer) {}

// The returned pointer keeps the document alive after the slot is emptied, but the lock ends with
// this call and does not cover later use of the document.
std::shared_ptr<BaseWorkDocument> DocumentsWorker::currentDocument() {
  std::lock_guard<std::mutex> lock(documentMutex);
  return gCurrent;
}

void DocumentsWorker::resetCurrentDocument() { drop(); }

// The free records of a ready archive from the card's room as it is now:
// other files may have taken or given room since the last store.
void DocumentsWorker::measureRoom() {
  // A card taken out shows at once, also after a closing it made fail.
  if (!sdCardMounted()) FrStatus::setFlags(FrStatus::kFlagMedium, false);
  if (archive_ != nullptr && FrStatus::testFlags(FrStatus::kFlagArchiveReady))
    FrStatus::setFreeRecords(archive_->remainingCapacity());
}

namespace {

// The rights a cashier needs to open a document of type t.
uint16_t rightsToOpen(DocumentType t) {
  switch (t) {
    case DocumentType::Fiscalization:
    case DocumentType::ArchiveClose:
      return Cashier::kRightFiscalization;
    case DocumentType::Receipt:
      return Cashier::kRightSales | Cashier::kRightReturns;
    default:
      return kShiftRights;
  }
}

}  // namespace

ResultCode DocumentsWorker::checkCanOpen(uint8_t t, const Cashier& c) {
  if (!isDocumentType(t)) return RES_WRONG_DOCUMENT;
  if (!currentModelData()->isValid()) return RES_NO_MODEL_DATA;
  if (!timeNotBefore(platform::now())) return RES_BAD_TIME;
  if (currentDocument()) return RES_DOCUMENT_OPEN;
  const DocumentType type = static_cast<DocumentType>(t);
  if (!hasAnyRight(c, rightsToOpen(type))) return RES_NO_RIGHT;
  // The card is looked at on every opening (measureRoom, just before): one
  // taken out since the start clears the medium flag, which only a start
  // with a card sets again (the archive was checked for the card that was
  // there then).
  if (!FrStatus::testFlags(FrStatus::kFlagMedium)) return RES_NO_MEDIUM;
  switch (type) {
    case DocumentType::Fiscalization:
      return FrStatus::checkFiscalization();
    case DocumentType::CloseCycle:
      return FrStatus::checkCloseShift();
    case DocumentType::Receipt:
      return FrStatus::checkReceipt();
    case DocumentType::ArchiveClose:
      return FrStatus::checkArchiveClose();
    case DocumentType::CashIn:
      return FrStatus::checkCashIn();
    case DocumentType::CashOut:
      return FrStatus::checkCashOut();
    case DocumentType::CycleOpen:
      return FrStatus::checkOpenShift();
    default:
      return RES_WRONG_DOCUMENT;
  }
}

CoreApiResult DocumentsWorker::openDocument(const CoreTransaction& t) {
  Cashier cashier;
  std::string rest;
  ResultCode r = authorize(t.data(), &cashier, &rest);
  if (r != RES_OK) return CoreApiResult(r);
  printer_.refreshStaleFlags();
  const uint8_t type = typeForCommand(t.code());
  measureRoom();
  r = checkCanOpen(type, cashier);
  if (r != RES_OK) return CoreApiResult(r);
  int p = printer_.queryPaper();
  if (p != RES_OK) return CoreApiResult(p);
  auto doc = createDocument(type, currentModelData(), currentRegData(), cashier);
  if (!doc) return CoreApiResult(RES_NOT_STORED);
  r = doc->applyOpenData(rest);
  if (r != RES_OK) return CoreApiResult(r);
  // Every other document refers to the registration the archive holds: one
  // that could never be stored is refused before anything is printed.
  if (type != typeCode(DocumentType::Fiscalization) && !registered())
    return CoreApiResult(RES_NO_REGISTRATION);
  {
    std::lock_guard<std::mutex> lock(documentMutex);
    gCurrent = doc;
  }
  RequestRecords::noteOpening();
  FrStatus::setOpenDocumentKind(type);
  const std::string header = doc->printHeader();
  if (!header.empty()) printer_.print(header);
  p = printer_.queryPaper();
  if (p != RES_OK) {
    if (header.empty()) {
      drop();
    } else {
      dropTorn(printer_, false);
    }
    return CoreApiResult(p);
  }
  return CoreApiResult(RES_OK);
}

CoreApiResult DocumentsWorker::addDocumentTag(const CoreTransaction& t) {
  int p = printer_.queryPaper();
  if (p != RES_OK) return CoreApiResult(p);
  std::lock_guard<std::mutex> lock(documentMutex);
  if (!gCurrent) return CoreApiResult(RES_NO_DOCUMENT);
  Tlv item;
  item.decodeWhole(t.data());
  std::string answer;
  int r = gCurrent->addTag(item, answer);
  if (!answer.empty()) {
    printer_.print(answer);
    p = printer_.queryPaper();
    if (p != RES_OK) {
      dropTorn(printer_, true);
      r = p;
    }
  }
  return CoreApiResult(r);
}

CoreApiResult DocumentsWorker::closeDocument(const CoreTransaction& t) {
  const uint8_t type = typeForCommand(t.code());
  const int64_t now = platform::now();
  std::shared_ptr<BaseWorkDocument> storedDoc;
  int r = RES_OK;
  uint16_t missing = 0;
  {
    std::lock_guard<std::mutex> lock(documentMutex);
    if (!gCurrent) {
      // A closing sent again after its answer was lost gets that answer.
      CoreApiResult recorded;
      if (RequestRecords::retry(t, &recorded)) return recorded;
      return CoreApiResult(RES_NO_DOCUMENT);
    }
    RequestRecords::noteRequest(t.id());
    if (gCurrent->typeCode() != type) return CoreApiResult(RES_WRONG_DOCUMENT);
    if (!timeNotBefore(now)) return CoreApiResult(RES_BAD_TIME);
    const int p = printer_.queryPaper();
    if (p != RES_OK) {
      if (gCurrent->printHeader().empty()) {
        dropLocked();
      } else {
        dropTorn(printer_, true);
      }
      return CoreApiResult(p);
    }
    fillStorageNumber(*gCurrent, archive_);
    r = gCurrent->finish(static_cast<uint32_t>(now), deviceKey(), t.data(), missing);
    if (r == RES_TAG_MISSING) return withTag(RES_TAG_MISSING, missing);
    if (r == RES_OK) {
      bool stored = false;
      r = archive_ != nullptr ? archive_->storeDocument(gCurrent, &stored, &t) : RES_NO_STORAGE;
      // A document in the index is never stored again, even when a later
      // write of its store failed.
      if (stored) {
        storedDoc = gCurrent;
        gCurrent.reset();
      }
    }
  }
  if (storedDoc) {
    platform::current().documentStored(storedDoc->docNumber());
    afterStore(storedDoc);
  } else {
    measureRoom();  // a full card shows
  }
  if (r == RES_OK && storedDoc) return CoreApiResult(RES_OK, storedDoc->closeAnswer());
  return CoreApiResult(r);
}

CoreApiResult DocumentsWorker::cancelDocument() {
  {
    std::lock_guard<std::mutex> lock(documentMutex);
    if (!gCurrent) return CoreApiResult(RES_NO_DOCUMENT);
    dropLocked();
  }
  printer_.print(cancelNotice());
  return CoreApiResult(RES_OK);
}

CoreApiResult DocumentsWorker::documentState() {
  std::lock_guard<std::mutex> lock(documentMutex);
  if (!gCurrent) return CoreApiResult(RES_NO_DOCUMENT);
  return CoreApiResult(RES_OK, gCurrent->stateAnswer());
}

// Finishes and prints a copy, so the open document keeps its state and can still take tags or be
// closed. Nothing is stored and the last document number does not move.
CoreApiResult DocumentsWorker::previewFiscalization(const CoreTransaction& t) {
  std::lock_guard<std::mutex> lock(documentMutex);
  if (!gCurrent) return CoreApiResult(RES_NO_DOCUMENT);
  if (gCurrent->type() != DocumentType::Fiscalization) return CoreApiResult(RES_WRONG_DOCUMENT);
  const int64_t now = platform::now();
  if (!timeNotBefore(now)) return CoreApiResult(RES_BAD_TIME);
  auto p = gCurrent->cloneWork();
  if (!p) return CoreApiResult(RES_WRONG_DOCUMENT);
  fillStorageNumber(*p, archive_);
  uint16_t missing = 0;
  const ResultCode r = p->finish(static_cast<uint32_t>(now), deviceKey(), t.data(), missing);
  if (r == RES_TAG_MISSING) return withTag(r, missing);
  if (r != RES_OK) return CoreApiResult(r);
  auto* f = static_cast<FiscalizationDocument*>(p.get());
  // The number the document would get next. With a last number of 0, n is 1 and no counters are
  // read; with 4, n is 5 and the counters since registration are attached if the archive can read
  // them.
  const uint32_t n = FrStatus::lastDocNumber() + 1;
  CycleCounters c;
  if (n >= 2 && archive_ != nullptr &&
      archive_->readCounters(DocumentArchive::kSinceRegistration, &c))
    f->attachCounters(c);
  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  // With no key the model seal fails, so the preview keeps fiscal sign 0.
  p->finalize(desc, image, n, n, std::string(), 0);

  static const std::string kPreview = cp866::fromUtf8("ПРЕДВАРИТЕЛЬНАЯ ПЕЧАТЬ\n");
  PrintFormat pf;
  pf.setFont(2);
  pf.setFlags(PrintFormat::kAlignCenter | PrintFormat::kBold);
  printer_.print(p->baseHeader());
  printer_.print(PrintBlock(kPreview, pf).render(false));
  const std::string counters = cycleCountersText(false, f->counters(), &p->reg());
  if (!counters.empty()) printer_.print(counters);
  printer_.print(p->printBody(true));
  return CoreApiResult(RES_OK);
}

void DocumentsWorker::afterStore(const std::shared_ptr<BaseWorkDocument>& d) {
  if (!d) return;
  auto print = [this](const std::string& job) {
    if (!job.empty()) printer_.print(job);
  };
  switch (d->type()) {
    case DocumentType::Fiscalization: {
      FrStatus::setFlags(FrStatus::kFlagFiscalized, true);
      if (archive_ != nullptr) FrStatus::setRegistrationCount(archive_->fiscalizationCount());
      print(d->baseHeader());
      const auto* f = static_cast<const FiscalizationDocument*>(d.get());
      print(cycleCountersText(false, f->counters(), &d->reg()));
      break;
    }
    case DocumentType::CloseCycle: {
      FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
      FrStatus::setLastShiftDocNumber(d->docNumber());
      FrStatus::setCloseTime(d->dateTime());
      const auto* c = static_cast<const CloseCycleDoc*>(d.get());
      print(cycleCountersText(true, c->counters(), &d->reg()));
      break;
    }
    case DocumentType::Receipt: {
      const auto* rc = static_cast<const ReceiptDoc*>(d.get());
      const uint64_t cash = unscaled(rc->cash());
      const uint64_t drawer = FrStatus::cashInDrawer();
      FrStatus::setCashInDrawer(rc->isIncome() ? drawer + cash : drawer - std::min(drawer, cash));
      FrStatus::setLastShiftDocNumber(d->docNumber());
      FrStatus::setShiftReceipts(rc->receiptNumber());
      break;
    }
    case DocumentType::ArchiveClose: {
      FrStatus::setFlags(FrStatus::kFlagArchiveClosed, true);
      const auto* a = static_cast<const ArchiveCloseDoc*>(d.get());
      print(cycleCountersText(false, a->counters(), &d->reg()) + grossTotalsText(a->grossTotals()));
      break;
    }
    case DocumentType::CashIn:
    case DocumentType::CashOut: {
      const auto* cd = static_cast<const CashCtrlDocument*>(d.get());
      const uint64_t amount = unscaled(cd->amount());
      const uint64_t drawer = FrStatus::cashInDrawer();
      FrStatus::setCashInDrawer(cd->isDeposit() ? drawer + amount
                                                : drawer - std::min(drawer, amount));
      FrStatus::setLastShiftDocNumber(d->docNumber());
      break;
    }
    case DocumentType::CycleOpen:
      FrStatus::setFlags(FrStatus::kFlagShiftOpen, true);
      FrStatus::setShiftReceipts(0);
      FrStatus::setOpenDocNumber(d->docNumber());
      FrStatus::setOpenTime(d->dateTime());
      FrStatus::setLastShiftDocNumber(d->docNumber());
      FrStatus::setCloseTime(0);
      break;
    default:
      break;
  }
  FrStatus::setLastDocNumber(d->docNumber());
  FrStatus::setLastDocTime(d->dateTime());
  FrStatus::setShiftNumber(d->cycleNumber());
  FrStatus::setOpenDocumentKind(0);
  FrStatus::setFreeRecords(archive_ != nullptr ? archive_->remainingCapacity() : 0);
  const std::string body = d->printBody(true);
  const int printed = body.empty() ? printer_.queryPaper() : printer_.print(body);
  // The printer took the whole printout: no copy is owed at the next start.
  RequestRecord rec;
  if (printed == RES_OK && RequestRecords::newest(&rec) && rec.documentNumber == d->docNumber())
    RequestRecords::markPrinted(rec.sequence);
}
