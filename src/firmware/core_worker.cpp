#include "firmware/core_worker.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "firmware/config_worker.h"
#include "firmware/factory_number.h"
#include "core/status.h"
#include "core/cp866.h"
#include "core/system.h"
#include "firmware/documents_worker.h"
#include "firmware/reports_worker.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/section.h"
#include "storage/device_memory.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/request_records.h"
#include "printer/print_format.h"
#include "firmware/printer_commands.h"
#include "printer/printer_port.h"
#include "printer/printer_settings.h"
#include "platform/platform.h"

namespace {

// A handler gets the core (for its printer and archive) and the transaction;
// the loop puts the transaction's id on the result.
using Handler = CoreApiResult (*)(CoreWorker& core, const CoreTransaction& t);

CoreApiResult configCommand(CoreWorker&, const CoreTransaction& t) { return ConfigWorker().execute(t); }
CoreApiResult factoryNumberCommand(CoreWorker&, const CoreTransaction& t) { return setFactoryNumber(t.data()); }

CoreApiResult cancelOrAddCommand(CoreWorker& core, const CoreTransaction& t) {
  DocumentsWorker w(core.archive(), core.printer());
  return t.code() == 0x06 ? w.cancelDocument() : w.addDocumentTag(t);
}
CoreApiResult openDocumentCommand(CoreWorker& core, const CoreTransaction& t) {
  return DocumentsWorker(core.archive(), core.printer()).openDocument(t);
}
CoreApiResult closeDocumentCommand(CoreWorker& core, const CoreTransaction& t) {
  return DocumentsWorker(core.archive(), core.printer()).closeDocument(t);
}
CoreApiResult previewCommand(CoreWorker& core, const CoreTransaction& t) {
  return DocumentsWorker(core.archive(), core.printer()).previewFiscalization(t);
}
CoreApiResult documentStateCommand(CoreWorker& core, const CoreTransaction&) {
  return DocumentsWorker(core.archive(), core.printer()).documentState();
}
CoreApiResult controlTapeCommand(CoreWorker& core, const CoreTransaction& t) {
  return ReportsWorker(core.archive(), core.printer()).controlTape(t);
}
CoreApiResult reportOrCopyCommand(CoreWorker& core, const CoreTransaction& t) {
  ReportsWorker w(core.archive(), core.printer());
  return t.code() == 0xB1 ? w.report(t) : w.copyDocument(t);
}

// The archive's counter records as stored: 54 current shift, 55 since the
// registration, 56 gross totals, 57 the four section records.
CoreApiResult counterRecordCommand(CoreWorker& core, const CoreTransaction& t) {
  DocumentArchive* a = core.archive();
  if (a == nullptr) return CoreApiResult(RES_NO_STORAGE);
  switch (t.code()) {
    case 0x36:
    case 0x37: {
      CycleCounters c;
      const int which = t.code() == 0x36 ? DocumentArchive::kCurrentShift
                                         : DocumentArchive::kSinceRegistration;
      if (!a->readCounters(which, &c)) return CoreApiResult(RES_NO_STORAGE);
      return CoreApiResult(RES_OK, c.bytes());
    }
    case 0x38: {
      GrossTotals g;
      if (!a->readGrossTotals(&g)) return CoreApiResult(RES_NO_STORAGE);
      return CoreApiResult(RES_OK, g.bytes());
    }
    default: {
      std::string s;
      if (!a->readSectionTotals(&s, 4)) return CoreApiResult(RES_NO_STORAGE);
      return CoreApiResult(RES_OK, s);
    }
  }
}

// Printed before the internal storage is rebuilt from the archive.
void printStorageWarning(PrinterPort& printer) {
  static const char* const kLines[] = {"ВНИМАНИЕ!", "ИДЕТ ФОРМИРОВАНИЕ ВНУТРЕННЕГО",
                                       "ИДЕТ ФОРМИРОВАНИЕ", "ХРАНИЛИЩА!",
                                       "НЕ ВЫКЛЮЧАЙТЕ АППАРАТ", "ДО ПЕЧАТИ ПРИВЕТСТВИЯ!"};
  static const std::string kText = [] {
    std::string t;
    for (const char* l : kLines) t += (t.empty() ? "" : "\n") + cp866::fromUtf8(l);
    return t;
  }();
  PrintFormat f;
  f.setFont(3);
  f.setFlags(0x4Cu << 24);  // centred, bold, double size
  PrintBlock b;
  b.setFormat(f);
  b.addText(kText);
  printer.ensureOpen();
  printer.reset();
  printer.print(b.render(true));
}

struct Route {
  std::vector<uint8_t> codes;
  Handler handler;  // nullptr: not built yet, answered 10
};

// The commands forwarded by the host link, one line per group. The owner of
// a group puts its handler in place of nullptr when it exists. Codes 0x10,
// 0x30 to 0x34 and 0x44 never come here: the link answers them itself. Any
// code without a line (23 included) answers 10.
const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      // ConfigWorker: read/write a table entry, read/set the clock.
      {{0x01, 0x02, 0x03, 0x04}, configCommand},
      // ConfigWorker: read/write a register setting.
      {{0x40, 0x41}, configCommand},
      // ConfigWorker: read/write a printer setting.
      {{0xC1, 0xC2}, configCommand},
      // DocumentsWorker: cancel the open document, add tags to it.
      {{0x06, 0x07}, cancelOrAddCommand},
      // DocumentsWorker: open a document of the kind the code stands for.
      {{0x08, 0x11, 0x13, 0x15, 0x18, 0xA2, 0xA4}, openDocumentCommand},
      // DocumentsWorker: close the open document.
      {{0x09, 0x12, 0x14, 0x16, 0x19, 0xA3, 0xA5}, closeDocumentCommand},
      // DocumentsWorker: fiscalization preview.
      {{0x20}, previewCommand},
      // DocumentsWorker: kind of the open document.
      {{0xB0}, documentStateCommand},
      // CoreWorker: counter records of the shift, since registration, gross, sections.
      {{0x36, 0x37, 0x38, 0x39}, counterRecordCommand},
      // ReportsWorker: control tape of the current shift.
      {{0x3A}, controlTapeCommand},
      // ReportsWorker: report chosen by its kind byte; copy of a stored document.
      {{0xB1, 0xB2}, reportOrCopyCommand},
      // ReportsWorker: a stored document as data.
      {{0x35}, [](CoreWorker& c, const CoreTransaction& t) { return ReportsWorker(c.archive(), c.printer()).readDocument(t); }},
      // CoreWorker: set the factory number.
      {{0x3F}, factoryNumberCommand},
      // CoreWorker, printer commands: paper status.
      {{0xC0}, [](CoreWorker& c, const CoreTransaction& t) { return printerStatusCommand(c.printer(), t.data()); }},
      // CoreWorker, printer commands: text with attributes.
      {{0xC3}, [](CoreWorker& c, const CoreTransaction& t) { return printTextCommand(c.printer(), t.data()); }},
      // CoreWorker, printer commands: raw bytes.
      {{0xC4}, [](CoreWorker& c, const CoreTransaction& t) { return printRawCommand(c.printer(), t.data()); }},
      // CoreWorker, printer commands: feed and cut.
      {{0xC5}, [](CoreWorker& c, const CoreTransaction& t) { return feedAndCutCommand(c.printer(), t.data()); }},
  };
  return kRoutes;
}

struct Table {
  std::array<Handler, 256> handler{};
  std::array<bool, 256> routed{};
};

const Table& table() {
  static const Table kTable = [] {
    Table t;
    for (const Route& r : routes()) {
      for (uint8_t c : r.codes) {
        if (t.routed[c]) {
          // A code on two lines is a programming error; refuse to start.
          std::fprintf(stderr, "dispatch: code %u listed twice\n", static_cast<unsigned>(c));
          std::abort();
        }
        t.routed[c] = true;
        t.handler[c] = r.handler;
      }
    }
    return t;
  }();
  return kTable;
}

}  // namespace

CoreWorker::CoreWorker()
    : queue_(std::make_unique<CoreQueue>()), printer_(std::make_unique<PrinterPort>()) {}

CoreWorker::CoreWorker(std::unique_ptr<PrinterLine> printerLine)
    : queue_(std::make_unique<CoreQueue>()),
      printer_(std::make_unique<PrinterPort>(std::move(printerLine))) {}

CoreWorker::~CoreWorker() = default;

void CoreWorker::startUp() {
  // 1. Status and shift records: all zero, format byte 0x32.
  FrStatus::reset();

  // 2. Reference tables: cashiers, sections, discounts.
  CashierTable::ensureFile();
  SectionTable::load();
  DiscountTable::load();

  // 3. Device memory into the shared model data, registration data and key;
  //    a failure sets the device-memory flag.
  device_memory::readAtStartUp();

  // The records of the last stored documents' requests (under /nv, so also
  // without a card), before a store left pending adds its own.
  RequestRecords::load();

  // 4. SD card.
  if (!mountSdCard()) {
    FrStatus::setFlags(FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady, false);
  } else {
    // 5. A new archive object on the mounted card.
    archive_.reset();
    archive_ = std::make_unique<DocumentArchive>(archivePath());
    FrStatus::setFlags(FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady, true);

    // 6. Create or validate the archive file and open it; on failure clear
    //    the archive-ready flag. Otherwise: the warning printout when the
    //    internal storage file is absent, bring the internal storage up to
    //    date, status from the archive (free records, registrations, last
    //    document), restore the shift.
    InternalStorage::prepareArchive(*archive_, [this] { printStorageWarning(*printer_); });
  }

  // 7.
  printGreeting();

  // A power cut between storing a document and the end of its printout:
  // its copy follows the greeting, once.
  reprintUnfinished();
}

void CoreWorker::reprintUnfinished() {
  RequestRecord rec;
  if (!archive_ || !FrStatus::testFlags(FrStatus::kFlagArchiveReady) ||
      !RequestRecords::newest(&rec) || rec.printed || rec.documentNumber == 0 ||
      rec.documentNumber != FrStatus::lastDocNumber())
    return;
  if (ReportsWorker(archive_.get(), *printer_).printCopy(rec.documentNumber) == RES_OK)
    RequestRecords::markPrinted(rec.sequence);
}

void CoreWorker::printGreeting() {
  // 1. The paper width of every printout from here on.
  setDefaultPaperWidth(PrinterSettings::load().paperWidth());
  // 2. The printer: open, reset, paper status into the flags.
  printer_->ensureOpen();
  printer_->reset();
  printer_->queryPaper();
  // 3. No model data, no greeting.
  const std::shared_ptr<const ModelData> model = currentModelData();
  if (!model) return;
  // 4. Model name, factory number, local time: centred, bold.
  static const std::string kFactoryLabel = cp866::fromUtf8("ЗН ");
  static const std::string kNoFactoryNumber = cp866::fromUtf8("НЕ УСТАНОВЛЕН ЗАВОДСКОЙ НОМЕР");
  PrintFormat f;
  f.setFont(3);
  f.setFlags(PrintFormat::kAlignCenter | PrintFormat::kBold);  // flags byte 0x0C
  PrintBlock block;
  block.setFormat(f);
  block.addText(model->modelName());
  block.addText(model->isValid() ? kFactoryLabel + model->factoryNumber() : kNoFactoryNumber);
  block.addText(formatTime(platform::now(), "%d.%m.%Y %H:%M"));
  // 5. A registered register adds its header and identity blocks.
  const std::shared_ptr<const RegData> reg = currentRegData();
  std::string job;
  if (reg && reg->isValid()) {
    job = block.render(false) + reg->headerText() + reg->identityText(true);
  } else {
    job = block.render(true);
  }
  // 6. One job.
  printer_->print(job);
}

bool CoreWorker::runOnce() {
  CoreTransaction t;
  if (!queue_->pop(t)) return false;
  CoreApiResult r;
  try {
    r = dispatch(t);
  } catch (const std::exception& e) {
    // A handler must not take the core down; the host gets "no result".
    std::cout << "COMMAND " << static_cast<unsigned>(t.code()) << " FAILED: " << e.what() << std::endl;
    r = CoreApiResult(RES_NONE);
  }
  r.setId(t.id());
  queue_->postResult(r);
  return true;
}

void CoreWorker::runLoop() {
  CoreQueue::setConsumerRunning(true);
  // Idle, the loop sleeps until a transaction is queued: no timer wakes it.
  for (;;) {
    if (!runOnce()) queue_->waitForWork();
  }
}

void CoreWorker::runLoop(const std::atomic<bool>& stop) {
  CoreQueue::setConsumerRunning(true);
  while (!stop) {
    if (!runOnce()) queue_->waitForWork(kStopCheck);
  }
  CoreQueue::setConsumerRunning(false);
}

CoreApiResult CoreWorker::dispatch(const CoreTransaction& t) {
  // Every request but a closing (which looks for its record first) ends
  // the retries of earlier closings with its id.
  if (!RequestRecords::isClosing(t.code())) RequestRecords::noteRequest(t.id());
  const Handler h = table().handler[t.code()];
  if (h == nullptr) return CoreApiResult(RES_UNKNOWN_COMMAND);
  return h(*this, t);
}

std::vector<uint8_t> CoreWorker::dispatchCodes() {
  std::vector<uint8_t> codes;
  const Table& t = table();
  for (unsigned c = 0; c < 256; ++c) {
    if (t.routed[c]) codes.push_back(static_cast<uint8_t>(c));
  }
  return codes;
}
