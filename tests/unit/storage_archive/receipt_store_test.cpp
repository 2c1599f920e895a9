#include <gtest/gtest.h>

#include "core/crc.h"
#include "support/host_data.h"
#include "tables/discount.h"
#include "tables/section.h"
#include "unit/storage_archive/register_fixture.h"

namespace {

// Starts every test with document 1, the fiscalization, and document 2, the shift opening, so the
// first receipt stored is number 3.
class ReceiptStore : public RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    SectionTable::load();
    DiscountTable::load();
    ASSERT_EQ(store(fiscalization()), RES_OK);
    ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  }

  // One operation item as the host sends it: price in kopecks, quantity 1,
  // tax 1, the given section.
  static Tlv op(const std::string& name, uint64_t price, uint8_t section) {
    return operationItem(name, price, section);
  }

  // Builds an open, unpaid receipt with one operation. The open data is a single byte, the receipt
  // type; the tests below use 0 for a sale and 2 for a sale return.
  std::shared_ptr<ReceiptDoc> receipt(uint8_t type, uint64_t price, uint8_t section = 3) {
    auto d = std::dynamic_pointer_cast<ReceiptDoc>(
        createDocument(3, currentModelData(), currentRegData(), cashier_));
    EXPECT_EQ(d->applyOpenData(std::string(1, static_cast<char>(type))), RES_OK);
    std::string answer;
    EXPECT_EQ(d->addTag(op("BREAD", price, section), answer), RES_OK);
    return d;
  }

  // The closing data is two 8-byte sums in kopecks, cash first and card second, so swapping the
  // two lines would turn cash into a card payment.
  ResultCode pay(ReceiptDoc& d, uint64_t cash, uint64_t card) {
    std::string b;
    coding::putU64(b, cash);
    coding::putU64(b, card);
    uint16_t missing = 0;
    return d.finish(now_, key(), b, missing);
  }

  // Everything the archive writes for the receipt.
  static size_t storedSize(ReceiptDoc& d) {
    // The operation items are counted separately from the image. firstOperationItem() restarts the
    // walk and an empty string ends it, so the function can be called repeatedly while a receipt
    // grows.
    size_t n = d.serialize().size() + d.taxItems().size() + d.sectionItems().size();
    for (std::string it = d.firstOperationItem(); !it.empty(); it = d.nextOperationItem())
      n += it.size();
    return n;
  }

  // A paid receipt grown past the host's size guard (as only a rebuild can)
  // to exactly `size` stored bytes; the cashier name takes up the slack.
  std::shared_ptr<ReceiptDoc> receiptOfSize(size_t size) {
    auto d = receipt(0, 100);
    EXPECT_EQ(pay(*d, 100, 0), RES_OK);
    const std::string item = d->firstOperationItem();
    Tlv stored;
    EXPECT_TRUE(stored.decodeWhole(item));
    // A one-byte name is the base for the sum below. The loop adds copies of the paid item while
    // one more still leaves room, so the final name is at most item.size() + 2 bytes long.
    d->cashier().name = "N";
    while (storedSize(*d) + item.size() + 1 < size) d->setStoredTag(stored);
    // The one byte already counted is replaced, hence the + 1: a receipt 5 bytes short gets a name
    // of 6 characters.
    d->cashier().name = std::string(size - storedSize(*d) + 1, 'N');
    EXPECT_EQ(storedSize(*d), size);
    return d;
  }
};

TEST_F(ReceiptStore, SaleWithChangeMovesCountersDrawerAndSections) {
  auto d = receipt(0, 80000);
  // The buyer hands over 1000.00 for 800.00; the counters below must show 80000, the sum kept, and
  // not the 100000 tendered.
  ASSERT_EQ(pay(*d, 100000, 0), RES_OK);  // 200.00 change
  ASSERT_EQ(store(d), RES_OK);
  CycleCounters c, r;
  GrossTotals g;
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &c));
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kSinceRegistration, &r));
  ASSERT_TRUE(archive_->readGrossTotals(&g));
  EXPECT_EQ(c.receiptCount(), 1u);
  EXPECT_EQ(c.cashInDrawer(), 80000u);
  EXPECT_EQ(c.block(0).count(), 1u);
  EXPECT_EQ(c.block(0).total(), 80000u);
  EXPECT_EQ(c.block(0).cash(), 80000u);
  EXPECT_GT(c.block(0).taxSum(1), 0u);
  EXPECT_EQ(r.block(0).total(), 80000u);
  EXPECT_EQ(g.block(0).cash(), 80000u);
  std::string sections;
  ASSERT_TRUE(archive_->readSectionTotals(&sections, 4));
  EXPECT_EQ(coding::loadU64(sections, 8 * 2), 80000u);  // section 3 of sales

  // A sale return paid in cash beyond the drawer leaves it at zero.
  auto back = receipt(2, 90000);
  // Raises the drawer in the status to 1000.00 while the archive's own counter stays at 800.00.
  // The return of 900.00 is therefore covered by the status but not by the counter, where 80000 -
  // 90000 has to stop at zero.
  FrStatus::setCashInDrawer(100000);
  ASSERT_EQ(pay(*back, 90000, 0), RES_OK);
  ASSERT_EQ(store(back), RES_OK);
  ASSERT_TRUE(archive_->readCounters(DocumentArchive::kCurrentShift, &c));
  EXPECT_EQ(c.cashInDrawer(), 0u);
  EXPECT_EQ(c.block(2).total(), 90000u);

  std::shared_ptr<BaseWorkDocument> loaded;
  ASSERT_EQ(archive_->loadDocument(d->docNumber(), &loaded), RES_OK);
  auto* lr = dynamic_cast<ReceiptDoc*>(loaded.get());
  ASSERT_NE(lr, nullptr);
  EXPECT_EQ(lr->operations().size(), 1u);
  EXPECT_EQ(lr->total().value(), 80000);
}

TEST_F(ReceiptStore, ReceiptOfExactly32768BytesIsStoredOneMoreIsTooLong) {
  auto d = receiptOfSize(32768);
  const std::string image = d->serialize();
  ASSERT_EQ(store(d), RES_OK);
  const DocDescriptor slot = slotOf(d->docNumber());
  EXPECT_EQ(slot.dataLength(), 32768u);
  // The data CRC covers the image only.
  const std::string stored = archiveBytes(slot.dataOffset(), 32768);
  EXPECT_EQ(slot.dataCrc(), crc::crc16(stored.substr(0, d->serialize().size())));
  EXPECT_EQ(archiveSize(), slot.dataOffset() + 32768 + DocumentArchive::kCodeTrailerSize);
  std::shared_ptr<BaseWorkDocument> loaded;
  ASSERT_EQ(archive_->loadDocument(d->docNumber(), &loaded), RES_OK);
  EXPECT_EQ(static_cast<ReceiptDoc*>(loaded.get())->operations().size(), d->operations().size());

  auto big = receiptOfSize(32769);
  const uint64_t size = archiveSize();
  bool stored2 = true;
  EXPECT_EQ(archive_->storeDocument(big, &stored2), RES_DATA_TOO_LONG);
  EXPECT_FALSE(stored2);
  EXPECT_EQ(archiveSize(), size);
  uint32_t last = 0;
  archive_->lastDocumentInfo(&last, nullptr);
  EXPECT_EQ(last, d->docNumber());
}

// A deposit whose image is padded with an extra item to a chosen size (no
// real document other than a receipt grows that far).
class PaddedDeposit : public CashCtrlDocument {
 public:
  PaddedDeposit(const Cashier& c, size_t size)
      : CashCtrlDocument(true, currentModelData(), currentRegData(), c), size_(size) {}
  // The padding item has a 4-byte header, so its value is the target size less the image and 4. An
  // image that leaves no room for the header is returned unpadded.
  std::string serialize() const override {
    std::string s = CashCtrlDocument::serialize();
    if (s.size() + 4 <= size_) s += Tlv(12000, std::string(size_ - s.size() - 4, 'x')).encode();
    return s;
  }

 private:
  size_t size_;
};

TEST_F(ReceiptStore, OtherDocumentsStopAt4096Bytes) {
  for (size_t size : {size_t{4096}, size_t{4097}}) {
    auto d = std::make_shared<PaddedDeposit>(cashier_, size);
    ASSERT_EQ(d->applyOpenData(std::string()), RES_OK);
    std::string amount;
    coding::putU64(amount, 100);
    uint16_t missing = 0;
    ASSERT_EQ(d->finish(now_, key(), amount, missing), RES_OK);
    bool stored = false;
    const ResultCode r = archive_->storeDocument(d, &stored);
    // The limit itself is accepted and one byte more is refused, with nothing reported as stored.
    if (size == 4096) {
      EXPECT_EQ(r, RES_OK);
      EXPECT_EQ(slotOf(d->docNumber()).dataLength(), 4096u);
    } else {
      EXPECT_EQ(r, RES_DATA_TOO_LONG);
      EXPECT_FALSE(stored);
    }
  }
}

}  // namespace
