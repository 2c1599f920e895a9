// A started register on the simulated device: key, model data, cashier
// table, card mounted, archive created and opened, the built-in printer on
// "/dev/ttyS0". Commands go to the workers as the dispatch sends them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"
#include "core/transaction.h"
#include "firmware/documents_worker.h"
#include "printer/printer_port.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "support/bytes.h"
#include "support/host_data.h"
#include "support/sim_fixture.h"
#include "support/sim_printer.h"
#include "support/test_device.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/section.h"

// Each test gets its own simulated platform, printer, port and archive. The status, the tables and
// the current document are shared by the whole process, so they are reset here and must not carry
// over between tests.
class WorkerFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ASSERT_EQ(mountCard(), 0);
    printer_ = std::make_unique<SimPrinter>(*sim_, dir_.path());
    ASSERT_TRUE(printer_->ok());
    port_ = std::make_unique<PrinterPort>();
    // The port opens its device only after the simulated printer exists.
    port_->ensureOpen();
    resetDeviceData();
    FrStatus::reset();
    // The current document is static, so one left open by an earlier test would block the first
    // opening here.
    DocumentsWorker::resetCurrentDocument();
    CashierTable::clearCache();
    CashierTable::ensureFile();
    SectionTable::load();
    DiscountTable::load();
    ASSERT_TRUE(test_device::publishIdentity("0000000042", "0123456789ABCDEF"));
    startArchive();
  }

  void TearDown() override {
    // Taken down in reverse: the document first, then the archive, then the port before the
    // printer it talks to.
    DocumentsWorker::resetCurrentDocument();
    archive_.reset();
    port_.reset();
    printer_.reset();
    resetDeviceData();
    FrStatus::reset();
  }

  // A new simulated platform (new options) with the printer and the card
  // wired again; the archive file stays open.
  void reinstall(platform::SimOptions o) {
    // Port and printer go before installSim because the printer is built on the platform being
    // replaced.
    port_.reset();
    printer_.reset();
    installSim(o);
    ASSERT_EQ(mountCard(), 0);
    printer_ = std::make_unique<SimPrinter>(*sim_, dir_.path());
    port_ = std::make_unique<PrinterPort>();
    port_->ensureOpen();
  }

  void startArchive() {
    archive_.reset();
    archive_ = std::make_unique<DocumentArchive>();
    // The flags for a mounted, ready medium are set by hand before the archive is prepared.
    FrStatus::setFlags(FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady, true);
    ASSERT_TRUE(InternalStorage::prepareArchive(*archive_, nullptr));
  }

  // Authorisation of the administrator (cashier 20).
  static std::string auth() {
    // The leading :: is required: inside the class the plain name finds this function, which takes
    // no arguments.
    return ::auth(Cashier::kAdministrator, CashierTable::initialAdminPassword());
  }

  CoreApiResult run(uint8_t code, const std::string& data = std::string()) {
    const CoreTransaction t(code, 1, data);
    // A fresh worker serves each command, so whatever must last between commands lives outside the
    // worker object.
    DocumentsWorker w(archive_.get(), *port_);
    switch (code) {
      case 6:
        return w.cancelDocument();
      case 7:
        return w.addDocumentTag(t);
      case 32:
        return w.previewFiscalization(t);
      case 176:
        return w.documentState();
      default:
        break;
    }
    // Codes listed here open a document, and a code not handled above or here is treated as a
    // close. A new opening command must be added to this list, or it reaches closeDocument.
    if (code == 8 || code == 17 || code == 19 || code == 21 || code == 24 || code == 162 ||
        code == 164)
      return w.openDocument(t);
    return w.closeDocument(t);
  }

  static std::string item(uint16_t tag, const std::string& value) { return Tlv(tag, value).encode(); }

  // Sends the owner, two address items and one tax before closing; without the required items the
  // close is refused. The result is document number 1.
  void fiscalize() {
    ASSERT_EQ(run(8, auth()).code(), RES_OK);
    ASSERT_EQ(run(7, item(11048, "OOO ROMASHKA")).code(), RES_OK);
    ASSERT_EQ(run(7, item(11187, "SHOP")).code(), RES_OK);
    ASSERT_EQ(run(7, item(11009, "MAIN STREET 1")).code(), RES_OK);
    TaxDefinition vat(0x4000 | 2000, "VAT");
    ASSERT_EQ(run(7, vat.toTlv(0).encode()).code(), RES_OK);
    // The closing data is a 12-character and a 16-character field joined with no separator.
    const CoreApiResult r = run(9, std::string("123456789012") + "1234567890123456");
    ASSERT_EQ(r.code(), RES_OK);
  }

  void openShift() {
    ASSERT_EQ(run(17, auth()).code(), RES_OK);
    ASSERT_EQ(run(18).code(), RES_OK);
  }

  std::unique_ptr<SimPrinter> printer_;
  std::unique_ptr<PrinterPort> port_;
  std::unique_ptr<DocumentArchive> archive_;
};
