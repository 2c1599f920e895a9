// Reports: the control tape of the current shift (58), the reports chosen
// by a kind byte (177), copies of stored documents (178) and a stored
// document read back as data (0x35). Nothing here
// changes the archive, the journal or the status (but the printer flags).
//
// Built per command on the core thread; borrows the archive (null without
// an SD card) and the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/base_worker.h"
#include "core/transaction.h"

class DocumentArchive;
class PrinterPort;

class ReportsWorker : public BaseWorker {
 public:
  ReportsWorker(DocumentArchive* archive, PrinterPort& printer);

  CoreApiResult controlTape(const CoreTransaction& t);
  CoreApiResult report(const CoreTransaction& t);
  CoreApiResult copyDocument(const CoreTransaction& t);
  // Prints the copy of stored document number (no authorisation): 0, a
  // printer code, or the archive's code.
  int printCopy(uint32_t number);
  // 0x35: stored document number (u32, then optionally the offset u16 into
  // its items) as data, without printing: its descriptor fields and up to
  // kReadDocumentChunk bytes of its stored items. 17 for a number outside
  // the archive.
  CoreApiResult readDocument(const CoreTransaction& t);
  static constexpr size_t kReadDocumentChunk = 4000;

 private:
  // Registration identity and the model line, with the cut.
  int closingLines();
  int xReport(bool sections);

  DocumentArchive* archive_;
  PrinterPort& printer_;
};
