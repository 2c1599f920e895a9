#include "firmware/reports_worker.h"

#include <algorithm>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"
#include "core/system.h"
#include "documents/create_document.h"
#include "printer/print_format.h"
#include "printer/printer_port.h"
#include "reports/report_text.h"
#include "storage/doc_descriptor.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "tables/cashier.h"

namespace {

constexpr const char* kTimeFormat = "%d.%m.%Y %H:%M:%S";

PrintFormat heading() { return PrintFormat(PrintFormat::kAlignCenter | PrintFormat::kBold); }

// Starts from heading() and replaces just the flags, so both formats share their other settings.
PrintFormat plain() {
  PrintFormat f = heading();
  f.setFlags(PrintFormat::kAlignLeft);
  return f;
}

std::string headingLine(const std::string& t) { return PrintBlock(t, heading()).render(false); }
std::string plainLine(const std::string& t) { return PrintBlock(t, plain()).render(false); }

// The format is built anew on each call, so a paper width changed by a setting command shows in
// the next separator.
std::string separator() {
  return PrintBlock(std::string(heading().lineWidth(), '-'), heading()).render(false);
}

std::string stamp(uint32_t t) { return formatTime(t, kTimeFormat); }

// Failure answer of the control tape: printed is the number of the last document whose lines all
// went out, and 0 means there was none.
CoreApiResult withPrinted(int code, uint32_t printed) {
  std::string data;
  coding::putU32(data, printed);
  return CoreApiResult(code, data);
}

// Every bit of the mask must be present: rights 0x01 against mask 0x03 give 0x01, which is not the
// mask, so the check fails.
bool hasAllRights(const Cashier& c, uint16_t mask) { return (c.rights & mask) == mask; }

struct Texts {
  std::string tape = cp866::fromUtf8("КОНТРОЛЬНАЯ ЛЕНТА");
  std::string continued = cp866::fromUtf8("(ПРОДОЛЖЕНИЕ)");
  std::string shift = cp866::fromUtf8("СМЕНА\t");
  std::string opened = cp866::fromUtf8("ОТКРЫТА\t");
  std::string closed = cp866::fromUtf8("ЗАКРЫТА\t");
  std::string x = cp866::fromUtf8("X-Отчет");
  std::string range = cp866::fromUtf8("ОТЧЕТ ПО ДИАПАЗОНУ СМЕН");
  std::string period = cp866::fromUtf8("ОТЧЕТ ЗА ПЕРИОД");
  std::string shiftsFrom = cp866::fromUtf8("СМЕНЫ С  ");
  std::string to = cp866::fromUtf8("ПО ");
  std::string from = cp866::fromUtf8("С  ");
  std::string toTab = cp866::fromUtf8("\tПО ");
  std::string copy = cp866::fromUtf8("(КОПИЯ)");
};

// The texts are converted to CP866 once, at the first call, and the same object serves all later
// reports.
const Texts& texts() {
  static const Texts t;
  return t;
}

}  // namespace

ReportsWorker::ReportsWorker(DocumentArchive* archive, PrinterPort& printer)
    : archive_(archive), printer_(printer) {}

// Only the model line's result is returned. That line also carries the cut, so anything printed
// after it would land on the next slip.
int ReportsWorker::closingLines() {
  const auto reg = currentRegData();
  const auto model = currentModelData();
  printer_.print(reg->identityText(false));
  return printer_.print(
      PrintBlock(model->modelName() + "\t" + model->factoryNumber(), plain()).render(true));
}

// Prints the shift's receipts and cash documents, either from the start with the full head or as a
// continuation from a given document number. With the shift opened by document 100, a start of 0
// or 100 gives first = 101 and the full head, while 120 gives first = 120 under the continuation
// heading.
CoreApiResult ReportsWorker::controlTape(const CoreTransaction& t) {
  const Texts& tx = texts();
  Cashier cashier;
  std::string rest;
  int r = authorize(t.data(), &cashier, &rest);
  if (r != RES_OK) return CoreApiResult(r);
  if (!hasAllRights(cashier, Cashier::kRightSales | Cashier::kRightReports |
                                 Cashier::kRightReturns))
    return CoreApiResult(RES_NO_RIGHT);
  // A rest of any length but four is not an error; it counts as 0, which asks for the whole tape.
  const uint32_t e = rest.size() == 4 ? coding::loadU32(rest, 0) : 0;
  r = printer_.queryPaper();
  if (r != RES_OK) return CoreApiResult(r);
  r = FrStatus::checkReady();
  if (r != RES_OK) return CoreApiResult(r);

  const uint32_t openDoc = FrStatus::openDocNumber();
  uint32_t first = e;
  if (openDoc >= e) first = openDoc + 1;
  // Nothing to print; the tape of a shift just opened still shows its head.
  const bool continuation = openDoc < e;
  // With opening document 100 also the last one, a start of 0 passes and prints the head alone,
  // while a start of 101 is a continuation with nothing to show and answers RES_NOT_FOUND. An
  // opening number of 0 with no later document is refused too.
  if (FrStatus::lastDocNumber() < first && (continuation || openDoc == 0))
    return CoreApiResult(RES_NOT_FOUND);
  if (archive_ == nullptr) return CoreApiResult(RES_NO_STORAGE);

  const std::string header = currentRegData()->headerText();
  if (!header.empty()) {
    r = printer_.print(header);
    if (r != RES_OK) return CoreApiResult(r);
  }
  printer_.print(headingLine(tx.tape));
  if (continuation) {
    printer_.print(headingLine(tx.continued));
  } else {
    printer_.print(headingLine(tx.shift + std::to_string(FrStatus::shiftNumber())));
    printer_.print(headingLine(tx.opened + stamp(FrStatus::openTime())));
    CycleCounters c;
    // The counters are needed only for the full head; a continuation skips this read.
    if (!archive_->readCounters(DocumentArchive::kCurrentShift, &c))
      return CoreApiResult(RES_NO_STORAGE);
    r = printer_.print(cycleCountersText(true, &c, currentRegData().get()));
    if (r != RES_OK) return CoreApiResult(r);
  }
  printer_.print(separator());

  const uint32_t last = FrStatus::lastDocNumber();
  uint32_t printed = 0;
  // The test for 0 ends the loop when n wraps: with last at 0xFFFFFFFF, n <= last would hold
  // forever.
  for (uint32_t n = first; n != 0 && n <= last; ++n) {
    DocDescriptor d;
    // The descriptor is read first so that documents of other types are skipped without being
    // loaded.
    if (!archive_->readDescriptor(n, &d)) return CoreApiResult(RES_NO_STORAGE);
    const DocumentType type = d.type();
    if (type != DocumentType::Receipt && type != DocumentType::CashIn &&
        type != DocumentType::CashOut)
      continue;
    std::shared_ptr<BaseWorkDocument> doc;
    r = archive_->loadDocument(n, &doc);
    if (r != RES_OK) return withPrinted(r, printed);
    if (type == DocumentType::Receipt) {
      // The descriptor's type chose this branch, but the loaded object may be of another class;
      // the cast catches that before rc is used.
      auto* rc = dynamic_cast<ReceiptDoc*>(doc.get());
      if (rc == nullptr) return withPrinted(RES_NONE, printed);
      r = printer_.print(rc->tapeHead());
      for (const ReceiptOperation& op : rc->operations()) {
        // After a failed print the remaining operations and the totals are skipped, and r keeps
        // the first error for the check below.
        if (r == RES_OK) r = printer_.print(op.printLines());
      }
      if (r == RES_OK) r = printer_.print(rc->tapeTotals());
    } else {
      auto* cd = dynamic_cast<CashCtrlDocument*>(doc.get());
      if (cd == nullptr) return withPrinted(RES_NONE, printed);
      r = printer_.print(cd->tapeHead());
      if (r == RES_OK) r = printer_.print(cd->tapeTotals());
    }
    if (r != RES_OK) return withPrinted(r, printed);
    // Set before the separator is printed, so a failure on the separator still counts this
    // document as done. Skipped types do not move it.
    printed = n;
    r = printer_.print(separator());
    if (r != RES_OK) return withPrinted(r, printed);
  }
  r = closingLines();
  if (r != RES_OK) return withPrinted(r, printed);
  return CoreApiResult(RES_OK);
}

// Prints the current shift's counters, with section totals added when sections is set (report kind
// 4). It changes no totals, so it can be repeated.
int ReportsWorker::xReport(bool sections) {
  const Texts& tx = texts();
  const auto reg = currentRegData();
  const std::string header = reg->headerText();
  int r = header.empty() ? RES_OK : printer_.print(header);
  if (r != RES_OK) return r;
  printer_.print(headingLine(tx.x));
  printer_.print(plainLine(tx.shift + std::to_string(FrStatus::shiftNumber())));
  printer_.print(plainLine(tx.opened + stamp(FrStatus::openTime())));
  // A closed shift can still be reported; its closing time then follows the opening time.
  if (!FrStatus::testFlags(FrStatus::kFlagShiftOpen))
    printer_.print(plainLine(tx.closed + stamp(FrStatus::closeTime())));
  CycleCounters c;
  if (archive_ == nullptr || !archive_->readCounters(DocumentArchive::kCurrentShift, &c))
    return RES_NO_STORAGE;
  r = printer_.print(cycleCountersText(true, &c, reg.get()));
  if (r != RES_OK) return r;
  if (sections) {
    std::string s;
    // The same count, 4, goes to the read and to the formatter below; change both together.
    if (!archive_->readSectionTotals(&s, 4)) return RES_NO_STORAGE;
    r = printer_.print(sectionTotalsText(s, 4));
    if (r != RES_OK) return r;
  }
  return closingLines();
}

// Kinds 1 and 4 are the X report without and with sections, 2 the counters since registration, 3
// the gross totals, 5 a period given by two times and 6 a range of shift numbers. All share the
// checks before the switch.
CoreApiResult ReportsWorker::report(const CoreTransaction& t) {
  const Texts& tx = texts();
  Cashier cashier;
  std::string rest;
  int r = authorize(t.data(), &cashier, &rest);
  if (r != RES_OK) return CoreApiResult(r);
  if (!hasAllRights(cashier, Cashier::kRightReports)) return CoreApiResult(RES_NO_RIGHT);
  if (rest.empty()) return CoreApiResult(RES_BAD_DATA);
  r = printer_.queryPaper();
  if (r != RES_OK) return CoreApiResult(r);
  const uint8_t kind = static_cast<uint8_t>(rest[0]);
  if (kind < 1 || kind > 6) return CoreApiResult(RES_WRONG_DOCUMENT);
  // Lengths include the kind byte: kind 5 carries two 4-byte times (1 + 4 + 4 = 9) and kind 6 two
  // 2-byte shift numbers (1 + 2 + 2 = 5). Kinds 1 to 4 ignore extra bytes.
  if (kind == 5 && rest.size() != 9) return CoreApiResult(RES_BAD_DATA);
  if (kind == 6 && rest.size() != 5) return CoreApiResult(RES_BAD_DATA);
  r = FrStatus::checkReady();
  if (r != RES_OK) return CoreApiResult(r);
  // Shift number 0 ends every kind here, before anything is printed.
  if (FrStatus::shiftNumber() == 0) return CoreApiResult(RES_NOT_FOUND);

  const auto reg = currentRegData();
  // An empty header sends no job and counts as success.
  auto header = [&]() {
    const std::string h = reg->headerText();
    return h.empty() ? static_cast<int>(RES_OK) : printer_.print(h);
  };
  switch (kind) {
    case 1:
    case 4:
      return CoreApiResult(xReport(kind == 4));
    case 2: {
      if ((r = header()) != RES_OK) return CoreApiResult(r);
      CycleCounters c;
      // Unlike the X report, this reads the totals since registration, and the formatter gets
      // false to match.
      if (archive_ == nullptr || !archive_->readCounters(DocumentArchive::kSinceRegistration, &c))
        return CoreApiResult(RES_NO_STORAGE);
      if ((r = printer_.print(cycleCountersText(false, &c, reg.get()))) != RES_OK)
        return CoreApiResult(r);
      return CoreApiResult(closingLines());
    }
    case 3: {
      if ((r = header()) != RES_OK) return CoreApiResult(r);
      GrossTotals g;
      if (archive_ == nullptr || !archive_->readGrossTotals(&g))
        return CoreApiResult(RES_NO_STORAGE);
      if ((r = printer_.print(grossTotalsText(&g))) != RES_OK) return CoreApiResult(r);
      return CoreApiResult(closingLines());
    }
    default: {
      // Kinds 5 and 6 take their totals from the internal storage and do not use archive_, so a
      // null archive does not stop them. The sums are made before the header is printed, so a
      // range without a match answers RES_NOT_FOUND with nothing on paper.
      std::string first, last;
      GrossTotals g;
      std::string dates;
      if (kind == 6) {
        uint16_t a = coding::loadU16(rest, 1), b = coding::loadU16(rest, 3);
        // The bounds may come in either order: 12 and 7 are summed as 7 to 12.
        if (a > b) std::swap(a, b);
        if (!InternalStorage::sumShiftRange(a, b, &first, &last, &g))
          return CoreApiResult(RES_NOT_FOUND);
      } else {
        uint32_t a = coding::loadU32(rest, 1), b = coding::loadU32(rest, 5);
        if (a > b) std::swap(a, b);
        if (!InternalStorage::sumPeriod(a, b, &first, &last, &g))
          return CoreApiResult(RES_NOT_FOUND);
        // Formatted after the swap, so the earlier time stands first. These are the requested
        // bounds; the lines below show the shifts actually found.
        dates = tx.from + stamp(a) + tx.toTab + stamp(b);
      }
      if ((r = header()) != RES_OK) return CoreApiResult(r);
      printer_.print(headingLine(kind == 6 ? tx.range : tx.period));
      if (kind == 5) printer_.print(plainLine(dates));
      DocDescriptor fd, ld;
      // first and last hold descriptor bytes filled in by the summing call, from which the shift
      // numbers and times are taken.
      fd.fromBytes(first);
      ld.fromBytes(last);
      printer_.print(plainLine(tx.shiftsFrom + std::to_string(fd.cycleNumber()) + "\t" +
                               stamp(fd.dateTime())));
      r = printer_.print(
          plainLine(tx.to + std::to_string(ld.cycleNumber()) + "\t" + stamp(ld.dateTime())));
      if (r != RES_OK) return CoreApiResult(r);
      if ((r = printer_.print(grossTotalsText(&g))) != RES_OK) return CoreApiResult(r);
      return CoreApiResult(closingLines());
    }
  }
}

CoreApiResult ReportsWorker::copyDocument(const CoreTransaction& t) {
  Cashier cashier;
  std::string rest;
  int r = authorize(t.data(), &cashier, &rest);
  if (r != RES_OK) return CoreApiResult(r);
  if (!hasAllRights(cashier, Cashier::kRightReports)) return CoreApiResult(RES_NO_RIGHT);
  if (rest.size() != 4) return CoreApiResult(RES_BAD_DATA);
  return CoreApiResult(printCopy(coding::loadU32(rest, 0)));
}

int ReportsWorker::printCopy(uint32_t number) {
  int r = printer_.queryPaper();
  if (r != RES_OK) return r;
  if (archive_ == nullptr) return RES_NO_STORAGE;
  std::shared_ptr<BaseWorkDocument> doc;
  r = archive_->loadDocument(number, &doc);
  if (r != RES_OK) return r;

  const std::string mark = headingLine(texts().copy);
  auto piece = [this](const std::string& job) {
    if (!job.empty()) printer_.print(job);
  };
  switch (doc->type()) {
    case DocumentType::Fiscalization: {
      auto* f = dynamic_cast<FiscalizationDocument*>(doc.get());
      if (f == nullptr) return RES_NONE;
      f->reg().seal(f->model().factoryNumber(), deviceKey());
      // Its own header is empty (nothing prints at opening); the copy
      // shows the header printed when it was stored.
      piece(f->baseHeader());
      piece(mark);
      piece(cycleCountersText(false, f->counters(), &f->reg()));
      break;
    }
    case DocumentType::CloseCycle: {
      auto* c = dynamic_cast<CloseCycleDoc*>(doc.get());
      if (c == nullptr) return RES_NONE;
      piece(c->printHeader());
      piece(mark);
      piece(cycleCountersText(true, c->counters(), &c->reg()));
      break;
    }
    case DocumentType::Receipt: {
      auto* rc = dynamic_cast<ReceiptDoc*>(doc.get());
      if (rc == nullptr) return RES_NONE;
      piece(rc->printHeader());
      piece(mark);
      for (const ReceiptOperation& op : rc->operations()) piece(op.printLines());
      break;
    }
    case DocumentType::ArchiveClose: {
      auto* a = dynamic_cast<ArchiveCloseDoc*>(doc.get());
      if (a == nullptr) return RES_NONE;
      piece(a->printHeader());
      piece(mark);
      piece(cycleCountersText(false, a->counters(), &a->reg()) + grossTotalsText(a->grossTotals()));
      break;
    }
    default:
      piece(doc->printHeader());
      piece(mark);
      break;
  }
  return printer_.print(doc->printBody(true));
}

CoreApiResult ReportsWorker::readDocument(const CoreTransaction& t) {
  const std::string& d = t.data();
  if (d.size() != 4 && d.size() != 6) return CoreApiResult(RES_BAD_DATA);
  if (!FrStatus::testFlags(FrStatus::kFlagMedium)) return CoreApiResult(RES_NO_MEDIUM);
  if (archive_ == nullptr || !FrStatus::testFlags(FrStatus::kFlagArchiveReady))
    return CoreApiResult(RES_NO_STORAGE);
  const uint32_t n = coding::loadU32(d, 0);
  const size_t from = d.size() == 6 ? coding::loadU16(d, 4) : 0;
  DocDescriptor last;
  if (!archive_->lastDocument(&last)) return CoreApiResult(RES_NO_STORAGE);
  if (n <= archive_->baseNumber() || last.isBlank() || n > last.docNumber())
    return CoreApiResult(RES_NOT_FOUND);
  DocDescriptor desc;
  if (!archive_->readDescriptor(n, &desc)) return CoreApiResult(RES_NO_STORAGE);
  // Nothing of a document that fails its code is answered as stored.
  if (const ResultCode c = archive_->checkDocumentCode(desc); c != RES_OK) return CoreApiResult(c);
  // The stored items: the document's data after its type byte.
  const size_t length = desc.dataLength() > 0 ? desc.dataLength() - 1u : 0u;
  if (from > length) return CoreApiResult(RES_BAD_DATA);
  const size_t take = std::min(length - from, kReadDocumentChunk);
  std::string items;
  if (take > 0 && !archive_->readAt(desc.dataOffset() + 1 + from, take, &items))
    return CoreApiResult(RES_NO_STORAGE);
  std::string out;
  coding::putU8(out, desc.typeCode());
  coding::putU32(out, desc.docNumber());
  coding::putU32(out, desc.dateTime());
  coding::putU16(out, desc.cycleNumber());
  coding::putU32(out, desc.fiscalSign());
  coding::putU8(out, desc.cashierNumber());
  coding::putU32(out, desc.registrationRef());
  coding::putU16(out, static_cast<uint16_t>(length));
  coding::putU16(out, static_cast<uint16_t>(from));
  return CoreApiResult(RES_OK, out + items);
}
