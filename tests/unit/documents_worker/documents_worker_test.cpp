#include <gtest/gtest.h>

#include <filesystem>

#include "documents/create_document.h"
#include "support/host_data.h"
#include "unit/documents_worker/worker_fixture.h"

namespace {

using Worker = WorkerFixture;

// One sale operation item as the host sends it: price, quantity 1, tax 1.
std::string sale(uint64_t price) { return operationItem("BREAD", price).encode(); }

// Documents are numbered in the order they are stored: fiscalization 1, shift opening 2, deposit
// 3, receipt 4, shift closing 5.
TEST_F(Worker, ADayOfDocumentsMovesTheStatus) {
  fiscalize();
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagFiscalized));
  EXPECT_EQ(FrStatus::registrationCount(), 1u);
  EXPECT_EQ(FrStatus::lastDocNumber(), 1u);

  openShift();
  EXPECT_TRUE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_EQ(FrStatus::shiftNumber(), 1u);
  // Holds the number of the document that opened the shift.
  EXPECT_EQ(FrStatus::openDocNumber(), 2u);

  ASSERT_EQ(run(162, auth()).code(), RES_OK);
  CoreApiResult r = run(163, u64(10000));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(FrStatus::cashInDrawer(), 10000u);
  // The reply to a close begins with the document number in 4 bytes, low byte first.
  EXPECT_EQ(coding::loadU32(r.data(), 0), 3u);

  // A receipt needs one more byte after the authorisation, the operation type; 0 is a sale.
  ASSERT_EQ(run(21, auth() + std::string(1, '\0')).code(), RES_OK);
  r = run(176);
  ASSERT_EQ(r.code(), RES_OK);
  // An open receipt answers with 14 bytes of state, while the shift opening in the next test
  // answers with one.
  EXPECT_EQ(r.data().size(), 14u);
  ASSERT_EQ(run(7, sale(80000)).code(), RES_OK);
  // The data is cash and then card, each 8 bytes. 1000.00 cash against 800.00 due leaves 200.00
  // change, the last 8 of the 32 reply bytes.
  r = run(22, u64(100000) + u64(0));
  ASSERT_EQ(r.code(), RES_OK);
  ASSERT_EQ(r.data().size(), 32u);
  EXPECT_EQ(coding::loadU64(r.data(), 24), 20000u);  // change
  // Only the net cash stays: 100.00 deposit + 1000.00 received - 200.00 change = 900.00.
  EXPECT_EQ(FrStatus::cashInDrawer(), 90000u);
  EXPECT_EQ(FrStatus::shiftReceipts(), 1u);
  EXPECT_EQ(FrStatus::lastShiftDocNumber(), 4u);

  ASSERT_EQ(run(19, auth()).code(), RES_OK);
  ASSERT_EQ(run(20).code(), RES_OK);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagShiftOpen));
  EXPECT_EQ(FrStatus::lastDocNumber(), 5u);
  // The status holds a copy of the archive's capacity, which must keep step after a store.
  EXPECT_EQ(FrStatus::freeRecords(), archive_->remainingCapacity());
  EXPECT_EQ(FrStatus::openDocumentKind(), 0u);

  // The paper shows the Z report and the last fiscal sign line.
  bool z = false;
  for (const std::string& line : printer_->texts()) z = z || line.find("ИТОГИ СМЕНЫ") != std::string::npos;
  EXPECT_TRUE(z);
}

TEST_F(Worker, OpenDocumentBlocksOthersAndMismatchedCloses) {
  fiscalize();
  // With nothing open, cancel, state, item and close commands share one answer.
  EXPECT_EQ(run(6).code(), RES_NO_DOCUMENT);
  EXPECT_EQ(run(176).code(), RES_NO_DOCUMENT);
  EXPECT_EQ(run(7, sale(1)).code(), RES_NO_DOCUMENT);
  EXPECT_EQ(run(18).code(), RES_NO_DOCUMENT);
  ASSERT_EQ(run(17, auth()).code(), RES_OK);
  EXPECT_EQ(run(21, auth() + std::string(1, '\0')).code(), RES_DOCUMENT_OPEN);
  // The open document is a shift opening, so the command that closes a shift closing does not fit
  // it. The refusal leaves the document open, as the state query that follows shows.
  EXPECT_EQ(run(20).code(), RES_WRONG_DOCUMENT);
  CoreApiResult s = run(176);
  ASSERT_EQ(s.code(), RES_OK);
  EXPECT_EQ(s.data(), std::string(1, 7));
  // A preview is refused for a shift opening; it is for fiscalization documents.
  EXPECT_EQ(run(32).code(), RES_WRONG_DOCUMENT);
  EXPECT_EQ(run(6).code(), RES_OK);
  EXPECT_FALSE(DocumentsWorker::currentDocument());
  EXPECT_EQ(FrStatus::openDocumentKind(), 0u);
  // A cancelled document uses up no number.
  EXPECT_EQ(FrStatus::lastDocNumber(), 1u);
}

TEST_F(Worker, RefusalsBeforeTheDocumentExists) {
  // Receipts need an open shift; a shift closing one too.
  fiscalize();
  // The register is fiscalized, so the closed shift is what causes these refusals.
  EXPECT_EQ(run(21, auth() + std::string(1, '\0')).code(), RES_SHIFT_CLOSED);
  EXPECT_EQ(run(19, auth()).code(), RES_SHIFT_CLOSED);
  std::string wrong = auth();
  // One flipped bit in the authorisation is enough. The shift is closed and opening it would
  // otherwise be allowed, so the refusal comes from the authorisation alone.
  wrong[1] ^= 1;
  EXPECT_EQ(run(17, wrong).code(), RES_AUTH_FAILED);
  EXPECT_FALSE(DocumentsWorker::currentDocument());
}

TEST_F(Worker, DocumentsOfAShiftNeedTheRegistration) {
  fiscalize();
  openShift();
  ASSERT_EQ(run(162, auth()).code(), RES_OK);
  ASSERT_EQ(run(163, u64(10000)).code(), RES_OK);
  // As with a card that holds no fiscalization: nothing could be stored.
  FrStatus::setFlags(FrStatus::kFlagFiscalized, false);
  // Counted after the set-up documents have printed, so the later comparison shows that a refused
  // opening puts nothing on paper.
  const size_t printed = printer_->texts().size();
  // The first character of each string is the command code and the rest is its data; receipts
  // alone need the extra type byte.
  for (const std::string& open : {std::string(1, 21) + auth() + std::string(1, '\0'),
                                  std::string(1, 162) + auth(), std::string(1, 164) + auth(),
                                  std::string(1, 19) + auth()}) {
    EXPECT_EQ(run(static_cast<uint8_t>(open[0]), open.substr(1)).code(), RES_NO_REGISTRATION)
        << int(static_cast<uint8_t>(open[0]));
  }
  EXPECT_FALSE(DocumentsWorker::currentDocument());
  EXPECT_EQ(FrStatus::openDocumentKind(), 0u);
  EXPECT_EQ(printer_->texts().size(), printed);
}

TEST_F(Worker, MissingItemKeepsTheDocumentOpen) {
  ASSERT_EQ(run(8, auth()).code(), RES_OK);
  ASSERT_EQ(run(7, item(11048, "OOO ROMASHKA")).code(), RES_OK);
  // Only the first required item was given. The reply names a missing tag in 2 bytes, low byte
  // first: 0x2BB3 is 11187.
  const CoreApiResult r = run(9, std::string("123456789012") + "1234567890123456");
  EXPECT_EQ(r.code(), RES_TAG_MISSING);
  EXPECT_EQ(r.data(), std::string("\xB3\x2B", 2));  // 11187
  // The document is kept, so the host can send the missing item and close again.
  EXPECT_TRUE(DocumentsWorker::currentDocument());
}

TEST_F(Worker, PreviewShowsTheNextNumberAndStoresNothing) {
  fiscalize();
  ASSERT_EQ(run(8, auth()).code(), RES_OK);
  ASSERT_EQ(run(7, item(11048, "NEW OWNER")).code(), RES_OK);
  ASSERT_EQ(run(7, item(11187, "SHOP")).code(), RES_OK);
  ASSERT_EQ(run(7, item(11009, "STREET")).code(), RES_OK);
  ASSERT_EQ(run(7, TaxDefinition(0x4000 | 2000, "VAT").toTlv(0).encode()).code(), RES_OK);
  // Takes the same data as the real close, but the document stays open and the last number stays
  // 1.
  EXPECT_EQ(run(32, std::string("123456789012") + "1234567890123456").code(), RES_OK);
  EXPECT_EQ(FrStatus::lastDocNumber(), 1u);
  EXPECT_TRUE(DocumentsWorker::currentDocument());
  bool number = false, sign = false;
  for (const std::string& line : printer_->texts()) {
    // The paper already shows number 2, while the fiscal sign is printed as ten zeros because none
    // has been computed.
    number = number || line.find("ФД 2") != std::string::npos;
    sign = sign || line.find("ФП 0000000000") != std::string::npos;
  }
  EXPECT_TRUE(number);
  EXPECT_TRUE(sign);
}

TEST_F(Worker, FailedWriteAfterTheIndexTakesTheDocumentOut) {
  fiscalize();
  openShift();
  // The card fails from the fourth write of the deposit's store on: its
  // data, index slot and journal are written, the counters are not.
  ASSERT_EQ(run(162, auth()).code(), RES_OK);
  platform::SimOptions o;
  o.failWritesAfter = 4;
  reinstall(o);
  EXPECT_EQ(run(163, u64(5000)).code(), RES_NO_STORAGE);
  EXPECT_FALSE(DocumentsWorker::currentDocument());
  EXPECT_EQ(FrStatus::lastDocNumber(), 3u);
  // Closing again cannot store it a second time: the same request gets the
  // stored document's answer, another one 29.
  const CoreApiResult again = run(163, u64(5000));
  ASSERT_EQ(again.code(), RES_OK);
  EXPECT_EQ(coding::loadU32(again.data(), 0), 3u);
  EXPECT_EQ(run(163, u64(5001)).code(), RES_NO_DOCUMENT);
  DocDescriptor d;
  ASSERT_TRUE(archive_->readDescriptor(3, &d));
  EXPECT_EQ(d.type(), DocumentType::CashIn);

  // On a healed card the next store first finishes this one: its deposit
  // is in the drawer once and the next document is number 4.
  reinstall(platform::SimOptions{});
  ASSERT_EQ(run(162, auth()).code(), RES_OK);
  const CoreApiResult r = run(163, u64(2500));
  ASSERT_EQ(r.code(), RES_OK);
  EXPECT_EQ(coding::loadU32(r.data(), 0), 4u);
  ASSERT_TRUE(archive_->lastDocument(&d));
  EXPECT_EQ(d.docNumber(), 4u);
  CycleCounters c;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &c));
  EXPECT_EQ(c.cashInDrawer(), 7500u);
}

TEST_F(Worker, PaperOutAtOpeningDropsTheDocument) {
  fiscalize();
  printer_->setPaper("out");
  // The printer is checked while the document is being opened, and the failure leaves no current
  // document behind.
  EXPECT_EQ(run(17, auth()).code(), RES_PRINTER_PAPER);
  EXPECT_FALSE(DocumentsWorker::currentDocument());
  printer_->setPaper("ok");
}

TEST_F(Worker, NoArchiveAnswersFromTheStatusChecks) {
  archive_.reset();
  FrStatus::setFlags(FrStatus::kFlagMedium | FrStatus::kFlagArchiveReady, false);
  // Started without a card: no free records either, but the card is named.
  for (uint32_t free : {0u, 100u}) {
    FrStatus::setFreeRecords(free);
    EXPECT_EQ(run(8, auth()).code(), RES_NO_MEDIUM) << free;
    EXPECT_EQ(run(17, auth()).code(), RES_NO_MEDIUM) << free;
  }
}

TEST_F(Worker, CardTakenOutIsFoundByTheNextOpening) {
  fiscalize();
  openShift();
  // Taken out while a receipt is open: its closing fails and the flag follows.
  ASSERT_EQ(run(21, auth() + std::string(1, '\0')).code(), RES_OK);
  ASSERT_EQ(run(7, sale(4500)).code(), RES_OK);
  std::filesystem::rename(hostPath("/dev/mmcblk0p1"), hostPath("/dev/card-aside"));
  ASSERT_TRUE(FrStatus::testFlags(FrStatus::kFlagMedium));
  EXPECT_EQ(run(22, u64(4500) + u64(0)).code(), RES_NO_STORAGE);
  EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagMedium));
  EXPECT_EQ(FrStatus::lastDocNumber(), 2u);
  ASSERT_EQ(run(6).code(), RES_OK);
  const uint8_t openings[] = {21, 24, 162, 164};  // receipt, closing, deposit, payout
  for (uint8_t code : openings) {
    EXPECT_EQ(run(code, auth() + std::string(1, '\0')).code(), RES_NO_MEDIUM) << int(code);
    EXPECT_FALSE(FrStatus::testFlags(FrStatus::kFlagMedium));
  }
  // A card put back is not taken up again while the register runs.
  std::filesystem::rename(hostPath("/dev/card-aside"), hostPath("/dev/mmcblk0p1"));
  EXPECT_EQ(run(21, auth() + std::string(1, '\0')).code(), RES_NO_MEDIUM);
  EXPECT_FALSE(DocumentsWorker::currentDocument());
}

}  // namespace
