// The host's document commands: open a document, add items to it, close
// (store) it, cancel it, report on it and preview a fiscalization.
//
// A worker is built per command on the core thread and borrows the archive
// (null without an SD card) and the printer. The one open document waits
// between commands in a process-wide slot guarded by documentMutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "firmware/base_worker.h"
#include "core/transaction.h"
#include "core/document_type.h"

class BaseWorkDocument;
class DocumentArchive;
class PrinterPort;
struct Cashier;

// Document type of an open or close command code; 0 for any other code.
uint8_t typeForCommand(uint8_t code);

class DocumentsWorker : public BaseWorker {
 public:
  DocumentsWorker(DocumentArchive* archive, PrinterPort& printer);

  CoreApiResult openDocument(const CoreTransaction& t);
  CoreApiResult addDocumentTag(const CoreTransaction& t);
  CoreApiResult closeDocument(const CoreTransaction& t);
  CoreApiResult cancelDocument();
  CoreApiResult previewFiscalization(const CoreTransaction& t);
  CoreApiResult documentState();

  // Whether a document of type t may be opened now by cashier c.
  ResultCode checkCanOpen(uint8_t t, const Cashier& c);
  // Status updates and the printing that follow a stored document.
  void afterStore(const std::shared_ptr<BaseWorkDocument>& d);

  // The open document (none when no document is open).
  static std::shared_ptr<BaseWorkDocument> currentDocument();
  // Drops the open document, as a restart does (tests).
  static void resetCurrentDocument();

 private:
  void measureRoom();

  DocumentArchive* archive_;
  PrinterPort& printer_;
};
