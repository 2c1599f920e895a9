// Reports: the control tape of the current shift (58), the reports chosen
// by a kind byte (177) and copies of stored documents (178). Nothing here
// changes the archive, the journal or the status (but the printer flags).
//
// Built per command on the core thread; borrows the archive (null without
// an SD card) and the printer.
#pragma once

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

 private:
  // Registration identity and the model line, with the cut.
  int closingLines();
  int xReport(bool sections);

  DocumentArchive* archive_;
  PrinterPort& printer_;
};
