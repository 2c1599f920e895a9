// The archive on the simulated card, in process: store and load as the
// archive fills up to 249,000 documents, the start-up's archive steps with
// and without the internal storage against one sequential read of the
// archive file, and the writes of one stored receipt.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/cp866.h"
#include "core/status.h"
#include "core/transaction.h"
#include "documents/create_document.h"
#include "documents/receipt_doc.h"
#include "figures.h"
#include "platform/platform.h"
#include "storage/device_memory.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "storage/request_records.h"
#include "support/check_process.h"
#include "support/host_data.h"
#include "support/temp_dir.h"
#include "support/test_device.h"
#include "tables/cashier.h"
#include "tables/discount.h"
#include "tables/section.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Bytes written by this process so far (/proc/self/io wchar).
uint64_t bytesWritten() {
  std::ifstream f("/proc/self/io");
  std::string key;
  uint64_t v = 0;
  while (f >> key >> v) {
    if (key == "wchar:") return v;
  }
  return 0;
}

// Sends the firmware's diagnostics on standard output to /dev/null while it
// lives (loading a receipt reports every tag it does not keep).
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// A fiscalized register on a simulated card whose archive grows by receipts,
// with a shift closed and opened every kShiftReceipts receipts.
class ArchiveWorld {
 public:
  static constexpr int kShiftReceipts = 1000;

  static ArchiveWorld& get() {
    static ArchiveWorld w;
    return w;
  }

  DocumentArchive& archive() { return *archive_; }
  uint32_t documents() {
    uint32_t n = 0;
    archive_->lastDocumentInfo(&n, nullptr);
    return n;
  }
  std::string archiveHostPath() const { return dir_.path() + "/dev/mmcblk0p1/S0XU58GK"; }
  std::string storageHostPath() const { return dir_.path() + "/nv/STORAGE.INT"; }
  std::string deviceDir() const { return dir_.path(); }
  platform::SimPlatform& sim() { return *sim_; }

  // Stores receipts (and shift changes) until the archive holds n documents.
  void growTo(uint32_t n) {
    while (documents() < n) nextDocument();
  }

  // The next document of the day, finished and ready to store.
  std::shared_ptr<BaseWorkDocument> nextDocument(bool storeIt = true) {
    std::shared_ptr<BaseWorkDocument> d;
    if (!FrStatus::testFlags(FrStatus::kFlagShiftOpen)) {
      d = finished(DocumentType::CycleOpen);
      inShift_ = 0;
    } else if (inShift_ >= kShiftReceipts) {
      d = finished(DocumentType::CloseCycle);
    } else {
      d = receipt();
      ++inShift_;
    }
    if (storeIt) store(d);
    return d;
  }

  // A paid sale of one item.
  std::shared_ptr<BaseWorkDocument> receipt() {
    auto d = createDocument(DocumentType::Receipt, currentModelData(), currentRegData(), cashier_);
    d->applyOpenData(std::string(1, '\0'));
    std::string answer;
    d->addTag(operationItem("BREAD", 4500, 3), answer);
    std::string pay;
    coding::putU64(pay, 5000);
    coding::putU64(pay, 0);
    uint16_t missing = 0;
    d->finish(now_, test_device::kKey, pay, missing);
    return d;
  }

  bool isReceipt(const BaseWorkDocument& d) const { return d.type() == DocumentType::Receipt; }

  // Keeps the order and size of every write and sync from now on (the
  // same device, a new simulated platform).
  void recordEvents() {
    platform::SimOptions o;
    o.recordFileEvents = true;
    sim_ = &test_device::installSim(dir_.path(), o);
    platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync");
  }

  // Stores and moves the status as the documents worker does, as far as
  // the documents read it; the closing request is recorded with it as the
  // host's would be, and its printout marked finished.
  ResultCode store(const std::shared_ptr<BaseWorkDocument>& d) {
    bool stored = false;
    std::string pay;
    coding::putU64(pay, 5000);
    coding::putU64(pay, 0);
    const CoreTransaction close(22, ++requestId_, pay);
    const ResultCode r = archive_->storeDocument(d, &stored, &close);
    RequestRecord rec;
    if (r == RES_OK && RequestRecords::newest(&rec)) RequestRecords::markPrinted(rec.sequence);
    if (stored) {
      FrStatus::setShiftNumber(d->cycleNumber());
      FrStatus::setLastDocNumber(d->docNumber());
      if (d->type() == DocumentType::CycleOpen) FrStatus::setFlags(FrStatus::kFlagShiftOpen, true);
      if (d->type() == DocumentType::CloseCycle) FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
    }
    now_ += 1;
    return r;
  }

 private:
  ArchiveWorld() {
    sim_ = &test_device::installSim(dir_.path());
    platform::runShell("mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync");
    FrStatus::reset();
    test_device::publishIdentity(test_device::kSerial);
    cashier_.number = 1;
    cashier_.rights = Cashier::kAdministratorRights;
    cashier_.password = 1;
    cashier_.name = cp866::fromUtf8("ИВАНОВА");
    SectionTable::load();
    DiscountTable::load();
    archive_ = std::make_unique<DocumentArchive>();
    InternalStorage::createArchive(*archive_);
    archive_->open();
    store(fiscalization());
  }

  std::shared_ptr<BaseWorkDocument> finished(DocumentType t, const std::string& data = "") {
    auto d = createDocument(t, currentModelData(), currentRegData(), cashier_);
    d->applyOpenData(std::string());
    uint16_t missing = 0;
    d->finish(now_, test_device::kKey, data, missing);
    return d;
  }

  std::shared_ptr<BaseWorkDocument> fiscalization() {
    auto d = createDocument(DocumentType::Fiscalization, currentModelData(), currentRegData(),
                            cashier_);
    d->applyOpenData(std::string());
    RegData& r = d->reg();
    r.setField(11048, "OOO ROMASHKA");
    r.setField(11187, "SHOP");
    r.setField(11009, "MAIN STREET 1");
    r.setTaxEntry(0, test_device::taxRecord(0x4000 | 2000, "VAT"));
    r.setFiscalStorageNumber(archive_->archiveId());
    uint16_t missing = 0;
    d->finish(now_, test_device::kKey, std::string("123456789012") + "1234567890123456", missing);
    return d;
  }

  TempDir dir_;
  platform::SimPlatform* sim_ = nullptr;
  std::unique_ptr<DocumentArchive> archive_;
  Cashier cashier_;
  uint32_t now_ = 1700000000;
  int inShift_ = 0;
  uint32_t requestId_ = 0x10000;
};

constexpr int kSamples = 200;
// The reference of the store figures: warmed up (the first stores into a
// new archive, at 0, are the slowest of all).
constexpr uint32_t kReferenceAt = 10000;
double storeReferenceUs = 0;

// Store and load with n documents in the archive: the median of kSamples
// receipts stored one after another from n on, and of loading documents
// spread over the archive.
void BM_StoreAndLoad(benchmark::State& state) {
  ArchiveWorld& w = ArchiveWorld::get();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  w.growTo(n);
  std::vector<double> store, load;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      auto d = w.nextDocument(false);
      const auto t = Clock::now();
      const ResultCode r = w.store(d);
      const double us = msSince(t) * 1000;
      if (r != RES_OK) state.SkipWithError("store refused");
      if (w.isReceipt(*d)) store.push_back(us);
    }
    const uint32_t docs = w.documents();
    QuietStdout quiet;
    for (int i = 0; i < kSamples; ++i) {
      const uint32_t k = 1 + static_cast<uint32_t>((uint64_t{docs - 1} * i) / kSamples);
      std::shared_ptr<BaseWorkDocument> doc;
      const auto t = Clock::now();
      if (w.archive().loadDocument(k, &doc) != RES_OK) state.SkipWithError("load failed");
      load.push_back(msSince(t) * 1000);
    }
  }
  const double s = bench::median(store), l = bench::median(load);
  state.counters["store_us"] = s;
  state.counters["load_us"] = l;
  const std::string at = " at " + std::to_string(n) + " documents";
  const std::string ref = std::to_string(kReferenceAt);
  if (n == 0) {
    bench::addInfo("store" + at, bench::fixed(s, 1) + " us", "the first stores, cold (information)");
  } else if (n == kReferenceAt) {
    storeReferenceUs = s;
    bench::addInfo("store" + at, bench::fixed(s, 1) + " us", "reference for the figures below (warmed up)");
  } else {
    const double ratio = storeReferenceUs > 0 ? s / storeReferenceUs : 0;
    const std::string value = bench::fixed(s, 1) + " us (" + bench::fixed(ratio, 2) + " x at " + ref + ")";
    if (n == 249000) {
      bench::addGoal("store" + at, value, "<= 1.10 x the figure at " + ref, storeReferenceUs > 0 && ratio <= 1.10);
    } else {
      bench::addInfo("store" + at, value, "flat (information)");
    }
  }
  bench::addInfo("load" + at, bench::fixed(l, 1) + " us", "flat (information)");
}
BENCHMARK(BM_StoreAndLoad)->Arg(0)->Arg(10000)->Arg(100000)->Arg(249000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One read of the whole archive file in large blocks, from the page cache.
double sequentialReadMs(const std::string& path) {
  std::vector<char> buf(1 << 20);
  const auto t = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
  return msSince(t);
}

// The archive steps of the start-up (create or check, open, rebuild the
// internal storage, status) on a new archive object, as after a restart.
double startUpMs() {
  FrStatus::reset();
  DocumentArchive a;
  const auto t = Clock::now();
  InternalStorage::prepareArchive(a, nullptr);
  return msSince(t);
}

void BM_StartUpAgainstOneRead(benchmark::State& state) {
  ArchiveWorld& w = ArchiveWorld::get();
  w.growTo(249000);
  const std::string archive = w.archiveHostPath();
  sequentialReadMs(archive);  // into the page cache
  std::vector<double> read, with, without;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      read.push_back(sequentialReadMs(archive));
      with.push_back(startUpMs());
      std::filesystem::remove(w.storageHostPath());
      without.push_back(startUpMs());
    }
  }
  const double r = bench::median(read), a = bench::median(with), b = bench::median(without);
  state.counters["read_ms"] = r;
  state.counters["with_storage_ms"] = a;
  state.counters["rebuild_ms"] = b;
  const uint64_t size = std::filesystem::file_size(archive);
  bench::addInfo("one read of the archive (" + std::to_string(w.documents()) + " documents, " +
                     bench::fixed(size / 1048576.0, 1) + " MiB)",
                 bench::fixed(r, 2) + " ms", "reference for the two figures below");
  bench::addInfo("start-up with the internal storage", bench::fixed(a, 2) + " ms (" +
                     bench::fixed(a / r, 2) + " x one read)", "information");
  bench::addGoal("start-up without it (rebuild)", bench::fixed(b, 2) + " ms (" +
                     bench::fixed(b / r, 2) + " x one read)", "<= 3 x one read", b <= 3 * r);
}
BENCHMARK(BM_StartUpAgainstOneRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// fiscal-check on the whole device at 249,000 documents (archive, internal
// storage and EEPROM: every fiscal sign and code verified), as a child
// process, beside one sequential read of the archive in the same run.
void BM_CheckAgainstOneRead(benchmark::State& state) {
  ArchiveWorld& w = ArchiveWorld::get();
  w.growTo(249000);
  const std::string archive = w.archiveHostPath();
  // The world keeps its identity in memory: the EEPROM fiscal-check reads
  // gets the archive's model and registration images and the device key.
  {
    std::string mem(device_memory::kSize, '\0');
    DocumentArchive& a = w.archive();
    std::string model, reg;
    a.readAt(DocumentArchive::kModelImage, DocumentArchive::kModelSize, &model);
    a.readAt(DocumentArchive::kRegImage, DocumentArchive::kRegSize, &reg);
    mem.replace(device_memory::kModelOffset, model.size(), model);
    mem.replace(device_memory::kRegOffset, reg.size(), reg);
    mem.replace(DeviceKey::kOffset, DeviceKey::kSize, test_device::kKey);
    std::filesystem::create_directories(w.deviceDir() + "/sys/bus/i2c/devices/0-0050");
    std::ofstream(w.deviceDir() + device_memory::kPath, std::ios::binary) << mem;
  }
  sequentialReadMs(archive);
  std::vector<double> read, check;
  std::string failure;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      read.push_back(sequentialReadMs(archive));
      const auto t = Clock::now();
      const CheckRun run = runCheck({"--json", w.deviceDir()});
      check.push_back(msSince(t));
      if (run.out.find("\"signs_checked\":true") == std::string::npos ||
          run.out.find("\"name\":\"document-code") != std::string::npos ||
          run.out.find("\"name\":\"fiscal-sign\"") != std::string::npos || run.status > 1)
        failure = "fiscal-check: exit " + std::to_string(run.status) + " " + run.out.substr(0, 400);
    }
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double r = bench::median(read), c = bench::median(check);
  state.counters["read_ms"] = r;
  state.counters["check_ms"] = c;
  bench::addGoal("fiscal-check at " + std::to_string(w.documents()) + " documents, signs and codes",
                 bench::fixed(c, 1) + " ms (" + bench::fixed(c / r, 1) + " x one read of " +
                     bench::fixed(r, 2) + " ms)",
                 "<= 10 x one read", c <= 10 * r);
}
BENCHMARK(BM_CheckAgainstOneRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes and bytes written per stored receipt (the card, the journal, the
// device memory and the request record: every file write of the platform),
// and the request record's share of them.
void BM_WritesPerReceipt(benchmark::State& state) {
  ArchiveWorld& w = ArchiveWorld::get();
  w.archive().open();
  w.recordEvents();
  int64_t writes = 0, recordWrites = 0;
  uint64_t bytes = 0, recordBytes = 0;
  int receipts = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto d = w.nextDocument(false);
      if (!w.isReceipt(*d)) {
        w.store(d);
        continue;
      }
      const size_t e0 = w.sim().fileEvents().size();
      const int64_t w0 = w.sim().writeCount();
      const uint64_t b0 = bytesWritten();
      w.store(d);
      writes += w.sim().writeCount() - w0;
      bytes += bytesWritten() - b0;
      const std::vector<platform::FileEvent> events = w.sim().fileEvents();
      for (size_t k = e0; k < events.size(); ++k) {
        if (events[k].kind != platform::FileEvent::kWrite || events[k].path != RequestRecords::kPath)
          continue;
        ++recordWrites;
        recordBytes += events[k].size;
      }
      ++receipts;
    }
  }
  if (receipts == 0) return;
  // The record also rides in the store journal as one write entry (kind,
  // offset, length, slot), written and later cleared with it.
  constexpr uint64_t kJournalEntry = 1 + 8 + 4 + RequestRecord::kSize;
  const double perRecordBytes = double(recordBytes) / receipts + 2 * kJournalEntry;
  state.counters["writes"] = static_cast<double>(writes) / receipts;
  state.counters["bytes"] = static_cast<double>(bytes) / receipts;
  state.counters["record_writes"] = static_cast<double>(recordWrites) / receipts;
  state.counters["record_bytes"] = perRecordBytes;
  bench::addInfo("writes per stored receipt", bench::fixed(double(writes) / receipts, 1),
                 "information");
  bench::addInfo("bytes written per stored receipt", bench::fixed(double(bytes) / receipts, 0),
                 "information");
  bench::addInfo("of them the request record: writes", bench::fixed(double(recordWrites) / receipts, 1),
                 "information (its slot and the printout-finished byte)");
  bench::addInfo("of them the request record: bytes", bench::fixed(perRecordBytes, 0),
                 "information (slot, finished byte, twice its journal entry)");
}
BENCHMARK(BM_WritesPerReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
