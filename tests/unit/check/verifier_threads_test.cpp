// The verifier reads and verifies documents on worker threads ahead of its
// walk: its report must be the one it makes on one thread, findings in the
// same order, also for faults in documents that different workers prepare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "check_platform.h"
#include "storage/device_memory.h"
#include "support/host_data.h"
#include "tables/discount.h"
#include "tables/section.h"
#include "unit/storage_archive/register_fixture.h"
#include "verifier.h"

namespace {

class VerifierThreads : public RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    SectionTable::load();
    DiscountTable::load();
  }

  void TearDown() override {
    installSim(platform::SimOptions{});
    RegisterFixture::TearDown();
  }

  void storeReceipt(uint64_t price) {
    auto d = std::dynamic_pointer_cast<ReceiptDoc>(
        createDocument(3, currentModelData(), currentRegData(), cashier_));
    ASSERT_EQ(d->applyOpenData(std::string(1, '\0')), RES_OK);
    std::string answer;
    ASSERT_EQ(d->addTag(operationItem("BREAD", price, 3), answer), RES_OK);
    std::string pay;
    coding::putU64(pay, price);
    coding::putU64(pay, 0);
    uint16_t missing = 0;
    ASSERT_EQ(d->finish(now_, key(), pay, missing), RES_OK);
    ASSERT_EQ(store(d), RES_OK);
  }

  // The EEPROM as the register leaves it: the archive's model and
  // registration images and the device key.
  void writeEeprom() {
    std::string mem(device_memory::kSize, '\0');
    mem.replace(device_memory::kModelOffset, DocumentArchive::kModelSize,
                archiveBytes(DocumentArchive::kModelImage, DocumentArchive::kModelSize));
    mem.replace(device_memory::kRegOffset, DocumentArchive::kRegSize,
                archiveBytes(DocumentArchive::kRegImage, DocumentArchive::kRegSize));
    mem.replace(DeviceKey::kOffset, DeviceKey::kSize, key());
    std::filesystem::create_directories(std::filesystem::path(hostPath(device_memory::kPath)).parent_path());
    std::ofstream(hostPath(device_memory::kPath), std::ios::binary) << mem;
  }

  // The verifier's report with this many threads, the firmware's
  // diagnostics on standard output kept out of the test's.
  fcheck::Report verify(unsigned threads) {
    auto* p = new fcheck::CheckPlatform(archiveHostPath(), storageHostPath(),
                                        hostPath(device_memory::kPath));
    platform::install(std::unique_ptr<platform::Platform>(p));
    fcheck::Options o;
    o.haveStorage = true;
    o.haveEeprom = true;
    o.threads = threads;
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    fcheck::Report r = fcheck::verify(*p, o);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return r;
  }

  static std::vector<std::string> lines(const std::vector<fcheck::Finding>& list) {
    std::vector<std::string> out;
    for (const fcheck::Finding& f : list)
      out.push_back(f.name + " " + std::to_string(f.document) + " " + f.message);
    return out;
  }

  void expectSameAsOneThread(unsigned threads, const fcheck::Report& one) {
    const fcheck::Report r = verify(threads);
    EXPECT_EQ(r.documents, one.documents) << threads;
    EXPECT_EQ(r.last, one.last) << threads;
    EXPECT_EQ(r.signsChecked, one.signsChecked) << threads;
    EXPECT_EQ(lines(r.findings), lines(one.findings)) << threads;
    EXPECT_EQ(lines(r.notes), lines(one.notes)) << threads;
  }
};

TEST_F(VerifierThreads, ReportIsTheOneThreadsOneAlsoWithFaultsAcrossBatches) {
  ASSERT_EQ(store(fiscalization()), RES_OK);
  ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
  for (int i = 1; i <= 600; ++i) {
    ASSERT_NO_FATAL_FAILURE(storeReceipt(100 + i));
    if (i % 250 == 0) {
      ASSERT_EQ(store(finished(DocumentType::CloseCycle)), RES_OK);
      ASSERT_EQ(store(finished(DocumentType::CycleOpen)), RES_OK);
    }
  }
  writeEeprom();

  const fcheck::Report sound = verify(1);
  ASSERT_TRUE(sound.signsChecked);
  EXPECT_TRUE(sound.findings.empty()) << lines(sound.findings).front();
  EXPECT_EQ(sound.documents, 606u);
  for (unsigned t : {2u, 5u}) expectSameAsOneThread(t, sound);

  // A data byte of receipts early and late (CRC, sign and code), and a
  // date run backwards in between (a check that chains documents).
  for (uint32_t n : {40u, 555u}) {
    const DocDescriptor d = slotOf(n);
    std::string b = archiveBytes(d.dataOffset() + 8, 1);
    b[0] = static_cast<char>(b[0] ^ 0x01);
    putArchiveBytes(d.dataOffset() + 8, b);
  }
  std::string date;
  coding::putU32(date, kNow);
  putArchiveBytes(DocumentArchive::kIndexOffset + (300 - 1) * DocumentArchive::kSlotSize + 5, date);

  const fcheck::Report damaged = verify(1);
  ASSERT_FALSE(damaged.findings.empty());
  std::set<uint32_t> docs;
  for (const fcheck::Finding& f : damaged.findings) docs.insert(f.document);
  EXPECT_EQ(docs, (std::set<uint32_t>{40, 300, 555})) << ::testing::PrintToString(lines(damaged.findings));
  for (unsigned t : {2u, 5u}) expectSameAsOneThread(t, damaged);
}

}  // namespace
