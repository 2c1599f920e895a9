// The core of the register: the start-up sequence, the main loop that runs
// one host command at a time, and the table that dispatches each command
// code to its handler. Lives for the whole process on the main thread; every
// handler runs there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/base_worker.h"
#include "core/queue.h"
#include "core/transaction.h"

class DocumentArchive;
class PrinterLine;
class PrinterPort;

class CoreWorker : public BaseWorker {
 public:
  // How long the stoppable loop waits for work before it looks at its stop
  // flag again. The endless loop waits until work comes.
  static constexpr std::chrono::milliseconds kStopCheck{20};

  CoreWorker();
  // The printer on the given line instead of "/dev/ttyS0" (in-process tests).
  explicit CoreWorker(std::unique_ptr<PrinterLine> printerLine);
  virtual ~CoreWorker();
  CoreWorker(const CoreWorker&) = delete;
  CoreWorker& operator=(const CoreWorker&) = delete;

  // Brings the register into a known state; runs once, before the host link.
  void startUp();
  // The greeting printout at the end of the start-up.
  void printGreeting();

  // The main loop: pop, dispatch, post; waits on the queue while it is
  // empty. Never returns.
  [[noreturn]] void runLoop();
  // The same loop until stop is set (in-process tests).
  void runLoop(const std::atomic<bool>& stop);
  // One pass without waiting; true when a transaction was executed.
  bool runOnce();

  // Runs the handler of the transaction's code; 10 when it has none.
  CoreApiResult dispatch(const CoreTransaction& t);
  // The codes that have a line in the dispatch table (handler built or not),
  // ascending.
  static std::vector<uint8_t> dispatchCodes();

  CoreQueue& queue() { return *queue_; }
  // The document archive, null until start-up finds a mounted card.
  DocumentArchive* archive() { return archive_.get(); }
  // The one printer line, lent to the workers that print.
  PrinterPort& printer() { return *printer_; }

 private:
  std::unique_ptr<CoreQueue> queue_;
  std::unique_ptr<PrinterPort> printer_;
  std::unique_ptr<DocumentArchive> archive_;

  void reprintUnfinished();
};
