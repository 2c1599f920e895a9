#include "verifier.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "check_platform.h"
#include "core/coding.h"
#include "core/crc.h"
#include "core/tlv.h"
#include "documents/create_document.h"
#include "platform/platform.h"
#include "storage/counters.h"
#include "storage/device_memory.h"
#include "storage/doc_descriptor.h"
#include "storage/document_archive.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "storage/store_journal.h"

namespace fcheck {
namespace {

using A = DocumentArchive;
constexpr size_t kRecord = InternalStorage::kRecordSize;
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kReadBlocks = 8;

// Indexed by the type byte that begins both a descriptor and its data, so the order has to follow
// the type codes; entry 0 only fills the unused place.
const char* const kTypeNames[] = {"",        "fiscalization", "shift closing", "receipt",
                                  "archive closing", "cash deposit", "cash payout",
                                  "shift opening"};

// The byte comes from the file and can have any value, so the range is tested before the table is
// indexed.
std::string typeName(uint8_t t) { return t >= 1 && t <= 7 ? kTypeNames[t] : "unknown"; }

// The digits are a minimum width filled with zeros: hex(0x1F, 4) gives "0x001F". Larger values are
// not cut, and 16 digits still fit the buffer.
std::string hex(uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// What a counter record's byte offset holds, in words.
std::string fieldAt(size_t off, size_t header, size_t block, bool drawer) {
  // In the order of operation types 0 to 3, which is also the order of the blocks in a record.
  static const char* const kTypes[] = {"sale", "purchase", "sale return", "purchase return"};
  if (off < header) {
    if (off < 2) return "first field (shift number)";
    if (off < 4) return "number of deposits";
    if (off < 6) return "number of payouts";
    if (off < 14) return "sum of deposits";
    if (off < 22) return "sum of payouts";
    if (off < 26) return "number of receipts";
    // Reached only for headers longer than 26 bytes: the 34-byte one keeps the drawer's cash in
    // bytes 26 to 33, the 26-byte one of the gross totals ends before it.
    return drawer ? "cash in the drawer" : "header";
  }
  // With header 34 and block 93, offset 180 lies 146 bytes behind the header: block 1, byte 53
  // within it, which reads "purchase block, tax sum 1".
  const size_t t = (off - header) / block;
  const size_t in = (off - header) % block;
  std::string what;
  if (in < 1) {
    what = "block index";
  } else if (in < 5) {
    what = "count";
  } else if (in < 13) {
    what = "total";
  } else if (in < 21) {
    what = "cash part";
  } else if (in < 29) {
    what = "electronic part";
  } else if (in < 53) {
    what = "reserved sums";
  } else {
    // Five sums of 8 bytes fill bytes 53 to 92 of a 93-byte block. The 53-byte blocks of the gross
    // totals end before them, so this branch is not reached for those.
    what = "tax sum " + std::to_string((in - 53) / 8 + 1);
  }
  return std::string(t < 4 ? kTypes[t] : "?") + " block, " + what;
}

// The first byte where two records differ, or npos.
size_t firstDifference(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return i;
  // When one record is a prefix of the other, the difference is where the shorter one ends: 3
  // equal bytes against 5 give 3. A failed read, which arrives as an empty string, therefore
  // differs at byte 0.
  return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// Whether the data after its type byte is a whole, non-empty sequence of
// TLV items (as TlvList::decode finds it), without copying them out.
bool wholeItems(const std::string& data) {
  size_t pos = 1, items = 0;
  while (pos < data.size()) {
    const size_t left = data.size() - pos;
    if (left < Tlv::kHeaderSize) return false;
    const size_t len = coding::loadU16(data, pos + 2);
    if (left < len + Tlv::kHeaderSize) return false;
    pos += len + Tlv::kHeaderSize;
    ++items;
  }
  return items > 0;
}

// Negative amounts count as 0; a plain cast would wrap them to huge unsigned numbers.
uint64_t unscaled(const Decimal& d) { return d.value() > 0 ? static_cast<uint64_t>(d.value()) : 0; }

// The internal storage's records by index, read in large blocks: records
// asked for in order cost one read of the file, whatever its size.
class StorageReader {
 public:
  static constexpr uint64_t kBlockRecords = 2048;  // about 1 MiB

  bool open(uint64_t size) {
    file_ = platform::File::open(InternalStorage::kPath, "r");
    records_ = size / kRecord;
    return file_ != nullptr;
  }
  uint64_t records() const { return records_; }
  // Record i; false when it cannot be read.
  bool record(uint64_t i, std::string* out) {
    if (!file_ || i >= records_) return false;
    if (i < first_ || i >= first_ + block_.size() / kRecord) {
      const uint64_t n = std::min(kBlockRecords, records_ - i);
      if (!file_->readAt(i * kRecord, static_cast<size_t>(n * kRecord), &block_)) {
        block_.clear();
        return false;
      }
      first_ = i;
    }
    *out = block_.substr(static_cast<size_t>((i - first_) * kRecord), kRecord);
    return true;
  }

 private:
  std::unique_ptr<platform::File> file_;
  uint64_t records_ = 0;
  uint64_t first_ = 0;
  std::string block_;
};

// What the checks of one document take from it alone: read, decoded and
// verified apart from the walk, which chains the documents.
struct Prepared {
  bool descriptorRead = false;
  DocDescriptor d;
  bool paddingZero = false;  // descriptor bytes 32..37 and 40..63
  // The internal storage record a rebuild writes for it, if any.
  bool storageKnown = false;
  bool storageWanted = false;
  std::string storageRecord;
  bool dataRead = false;
  uint8_t dataType = 0;  // the first data byte
  std::string data;      // its data bytes, without the code trailer
  A::CodeState code = A::CodeState::kNone;
  bool headerCrc = false;  // the header CRC holds for some first piece
  bool bothCrcs = false;   // and the data CRC for the same piece
  bool wholeItems = false;
  ResultCode load = RES_OK;
  std::shared_ptr<BaseWorkDocument> doc;  // null when it does not load
  std::string fieldsDiffer;               // the fields the items and descriptor differ in
  int sign = -1;                          // 1 holds, 0 does not, -1 not checked
  // A receipt's findings on its operations and sums, and what it counts.
  std::vector<Finding> receiptFindings;
  ReceiptAmounts amounts;
};

// The fields the stored items carry against the descriptor: those that differ.
std::string fieldsDiffer(const DocDescriptor& d, const BaseWorkDocument& doc) {
  std::string bad;
  if (doc.docNumber() != d.docNumber()) bad += " number";
  if (doc.registrationRef() != d.registrationRef()) bad += " registration";
  if (doc.dateTime() != d.dateTime()) bad += " date";
  if (doc.fiscalSign() != d.fiscalSign()) bad += " fiscal-sign";
  if (doc.cycleNumber() != d.cycleNumber()) bad += " shift";
  return bad;
}

// Each operation's stored amount and tax sum by the arithmetic that made
// them. The register's rounding setting is not on the card and may have
// changed since: either rule is taken (they differ only on an exact half).
void checkOperations(uint32_t n, const ReceiptDoc& r, std::vector<Finding>* out) {
  const uint8_t rules[] = {Decimal::kHalfEven, 0};
  size_t i = 0;
  for (const ReceiptOperation& op : r.operations()) {
    ++i;
    bool amount = false, tax = false;
    for (uint8_t rule : rules) {
      amount = amount || op.storedAmountHolds(rule);
      tax = tax || op.storedTaxHolds(rule);
    }
    if (amount && tax) continue;
    const std::string which = "operation " + std::to_string(i) + " (" + op.quantityText(false) +
                              " × " + op.price().toText() + ")";
    if (!amount)
      out->push_back({"operation-amount", n,
                      which + ": its amount " + op.amount().toText() +
                          " is not price × quantity less its discount " + op.discountSum().toText()});
    if (!tax)
      out->push_back({"operation-tax", n,
                      which + ": its tax sum " + op.taxSum().toText() + " is not tax " +
                          std::to_string(op.taxNumber()) + " of its amount " + op.amount().toText()});
  }
}

// A receipt keeps no section sums: they are its operations' amounts, which
// also add up to its total and its tax sums, by the rule the register added
// them with.
void checkReceipt(uint32_t n, const ReceiptDoc& r, Prepared* p) {
  ReceiptAmounts& a = p->amounts;
  a = r.countedAmounts();
  checkOperations(n, r, &p->receiptFindings);
  ReceiptAmounts ops = r.operationSums();
  a.sectionSums = std::move(ops.sectionSums);
  if (ops.total != a.total)
    p->receiptFindings.push_back({"receipt-sums", n,
                                  "the operations add up to " + std::to_string(ops.total) +
                                      ", the receipt's total is " + std::to_string(a.total)});
  for (int k = 1; k <= 5; ++k)
    if (ops.taxSums[k - 1] != a.taxSums[k - 1])
      p->receiptFindings.push_back({"receipt-sums", n,
                                    "the operations' tax " + std::to_string(k) + " adds up to " +
                                        std::to_string(ops.taxSums[k - 1]) +
                                        ", the receipt's tax sum is " +
                                        std::to_string(a.taxSums[k - 1])});
}

// Both CRCs with their coverage: the header CRC over bytes 0..37 with the
// registration reference as zeros and, for a receipt, the length of its
// first piece, which is also what the data CRC covers.
void checkCrcs(const DocDescriptor& d, const std::string& data, Prepared* p) {
  // The bytes before the length are the same for every cut: their CRC is
  // taken once and continued over the length and the bytes after it.
  DocDescriptor h = d;
  h.setRegistrationRef(0);
  const std::string& hb = h.bytes();
  constexpr size_t kLen = DocDescriptor::kLengthOffset;
  const uint16_t head = crc::crc16(hb.data(), kLen);
  auto headerCrc = [&hb, head](uint16_t length) {
    const uint8_t l[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    const uint16_t c = crc::crc16Update(head, l, 2);
    return crc::crc16Update(c, hb.data() + kLen + 2, DocDescriptor::kHeaderCrcOffset - kLen - 2);
  };
  // One cut: the header CRC with that length, and the data CRC up to it.
  auto tryCut = [&](size_t cut) {
    if (headerCrc(static_cast<uint16_t>(cut)) != d.headerCrc()) return;
    p->headerCrc = true;
    p->bothCrcs = crc::crc16(data.data(), cut) == d.dataCrc();
  };
  // Mostly the whole data is the first piece; when it is not, a receipt's
  // item boundaries are tried in turn. The first cut that both CRCs hold
  // for ends the search.
  const bool receipt = d.type() == DocumentType::Receipt;
  if (p->wholeItems || !receipt) tryCut(data.size());
  if (!receipt || p->bothCrcs) return;
  // Any item boundary may end the first piece.
  size_t at = 1;
  while (!p->bothCrcs && at + Tlv::kHeaderSize <= data.size()) {
    at += Tlv::kHeaderSize + coding::loadU16(data, at + 2);
    if (at > data.size()) break;
    tryCut(at);
  }
}

// What every document is read with: the register's identity as published
// before the walk (taken once: the published records are behind a lock),
// the file's size and the device key, empty without the EEPROM.
struct Reading {
  std::shared_ptr<const ModelData> model;
  std::shared_ptr<const RegData> reg;
  uint64_t fileSize = 0;
  std::string key;
  bool storage = false;  // the internal storage is compared
};

// Reads and verifies document n as far as it stands on its own.
void prepare(DocumentArchive& archive, uint32_t n, const Reading& r, Prepared* p) {
  const uint64_t fileSize = r.fileSize;
  const std::string& key = r.key;
  p->descriptorRead = archive.readDescriptor(n, &p->d);
  const DocDescriptor& d = p->d;
  if (!p->descriptorRead) return;
  const std::string& raw = d.bytes();
  auto zero = [&raw](size_t from, size_t to) {
    return std::all_of(raw.begin() + from, raw.begin() + to, [](char c) { return c == '\0'; });
  };
  p->paddingZero = zero(32, 38) && zero(40, raw.size());
  if (r.storage)
    p->storageKnown = InternalStorage::recordOf(archive, n, raw, &p->storageWanted, &p->storageRecord);
  if (!isDocumentType(d.typeCode())) return;
  std::string& data = p->data;
  p->dataRead = d.dataLength() != 0 && d.dataOffset() <= fileSize &&
                d.dataLength() <= fileSize - d.dataOffset() &&
                archive.readAt(d.dataOffset(),
                               std::min<uint64_t>(d.dataLength() + A::kCodeTrailerSize,
                                                  fileSize - d.dataOffset()),
                               &data);
  if (!p->dataRead) return;
  p->dataType = static_cast<uint8_t>(data[0]);
  p->code = A::codeState(d, data, key);
  data.resize(d.dataLength());
  p->wholeItems = wholeItems(data);
  checkCrcs(d, data, p);
  p->load = archive.loadDocument(n, r.model, r.reg, &p->doc);
  if (p->load != RES_OK || !p->doc) {
    p->doc.reset();
    return;
  }
  p->fieldsDiffer = fieldsDiffer(d, *p->doc);
  if (!key.empty()) p->sign = p->doc->verifyFiscalSign(key, p->doc->model().factoryNumber()) ? 1 : 0;
  if (p->doc->type() == DocumentType::Receipt)
    checkReceipt(n, static_cast<const ReceiptDoc&>(*p->doc), p);
}

// Hands out the prepared documents first, first + 1, ... in order. With
// workers, they prepare batches ahead on their own threads, each reading
// the archive through a DocumentArchive of its own; without, each document
// is prepared when asked for, through the walk's archive.
class Preparer {
 public:
  Preparer(DocumentArchive& own, const Reading& reading, uint32_t first, uint64_t count,
           unsigned workers)
      : own_(own), reading_(reading), first_(first), count_(count) {
    if (workers == 0) return;
    // Batches of up to 128 documents, smaller when there are few, so that
    // every worker gets several.
    batch_ = std::max<uint64_t>(16, std::min<uint64_t>(128, count / (8 * workers)));
    batches_ = (count + batch_ - 1) / batch_;
    ring_.resize(std::max<size_t>(2 * workers + 2, 2 * kWakeEvery));
    returned_.resize(workers);
    for (unsigned i = 0; i < workers; ++i) {
      // A thread the system will not give leaves the work to those that
      // started, or to the walk's own thread when none did.
      try {
        threads_.emplace_back([this, i] { work(i); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Preparer() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The next document's preparation; valid until the next call.
  Prepared& next() {
    if (threads_.empty()) {
      single_ = Prepared();
      prepare(own_, first_ + static_cast<uint32_t>(done_++), reading_, &single_);
      return single_;
    }
    if (done_ % batch_ == 0) take(done_ / batch_);
    const size_t i = done_++ % batch_;
    if (i + kAhead < current_.size()) fetchAhead(current_[i + kAhead]);
    return current_[i];
  }

 private:
  using Batch = std::vector<Prepared>;
  struct Slot {
    uint64_t batch = UINT64_MAX;  // the batch it holds, if any
    unsigned worker = 0;          // which made it
    Batch docs;
  };

  // The walk reads what other threads wrote: the heap parts of a document
  // some places ahead are asked into the cache before it gets there.
  static void fetchAhead(const Prepared& p) {
#if defined(__GNUC__)
    __builtin_prefetch(p.d.bytes().data());
    __builtin_prefetch(p.doc.get());
    __builtin_prefetch(p.amounts.sectionSums.data());
#else
    (void)p;
#endif
  }

  size_t batchSize(uint64_t k) const {
    return static_cast<size_t>(std::min<uint64_t>(batch_, count_ - k * batch_));
  }

  // Waits for batch k and takes it out of the ring, which frees its slot.
  // The batch done with goes back to the worker that made it, which frees
  // it: off the walk's thread, and into the memory it came from.
  void take(uint64_t k) {
    std::unique_lock<std::mutex> l(mu_);
    Slot& s = ring_[k % ring_.size()];
    ready_.wait(l, [&] { return s.batch == k || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    if (k > 0) returned_[currentWorker_].push_back(std::move(current_));
    current_ = std::move(s.docs);
    currentWorker_ = s.worker;
    s.batch = UINT64_MAX;
    consumed_ = k + 1;
    l.unlock();
    // Workers ahead of the walk wait for room: they are woken a few slots
    // at a time, which keeps the walk's thread out of the wake-up calls.
    if (consumed_ % kWakeEvery == 0) room_.notify_all();
  }

  void work(unsigned me) {
    try {
      // A worker that cannot open the archive finds every index slot unreadable.
      DocumentArchive archive;
      const bool open = archive.openForReading();
      archive.setReadBlocks(kWorkerReadBlock, kWorkerReadBlocks);
      archive.setCodeChecks(false);
      // Copies of the identity records of its own: the documents of one
      // worker share them, not a reference count with every other worker.
      Reading mine = reading_;
      if (mine.model) mine.model = std::make_shared<const ModelData>(*mine.model);
      if (mine.reg) mine.reg = std::make_shared<const RegData>(*mine.reg);
      for (;;) {
        uint64_t k = 0;
        std::vector<Batch> done;
        {
          std::unique_lock<std::mutex> l(mu_);
          room_.wait(l, [&] { return stop_ || taken_ >= batches_ || taken_ < consumed_ + ring_.size(); });
          if (stop_ || taken_ >= batches_) return;
          k = taken_++;
          done.swap(returned_[me]);
        }
        done.clear();
        Batch docs(batchSize(k));
        for (size_t i = 0; open && i < docs.size(); ++i)
          prepare(archive, first_ + static_cast<uint32_t>(k * batch_ + i), mine, &docs[i]);
        {
          std::lock_guard<std::mutex> l(mu_);
          Slot& s = ring_[k % ring_.size()];
          s.docs = std::move(docs);
          s.worker = me;
          s.batch = k;
        }
        ready_.notify_one();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (!failure_) failure_ = std::current_exception();
      }
      ready_.notify_one();
    }
  }

  static constexpr uint64_t kWakeEvery = 4;
  static constexpr size_t kAhead = 8;
  static constexpr size_t kWorkerReadBlock = 64 << 10;
  static constexpr size_t kWorkerReadBlocks = 8;

  DocumentArchive& own_;
  const Reading& reading_;
  const uint32_t first_;
  const uint64_t count_;
  uint64_t batch_ = 1;    // documents in a batch
  uint64_t batches_ = 0;
  uint64_t done_ = 0;  // documents handed out
  Prepared single_;
  Batch current_;
  unsigned currentWorker_ = 0;

  std::mutex mu_;
  std::condition_variable ready_;  // a batch is in the ring: the walk waits
  std::condition_variable room_;   // a slot is free: the workers wait
  std::vector<Slot> ring_;
  std::vector<std::vector<Batch>> returned_;  // by worker
  uint64_t taken_ = 0;     // batches given to workers
  uint64_t consumed_ = 0;  // batches taken out of the ring
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// Workers for an archive of this many documents: none for a small one.
unsigned workersFor(uint64_t documents, unsigned asked) {
  constexpr uint64_t kParallelFrom = 2048;
  constexpr unsigned kMaxWorkers = 12;
  if (asked != 0) return asked == 1 ? 0 : asked;
  const unsigned cores = std::thread::hardware_concurrency();
  if (documents < kParallelFrom || cores < 2) return 0;
  return std::min(cores, kMaxWorkers);
}

// The live counter records as the stored documents make them.
struct Counters {
  // Restarted by each shift opening, not by the closing, so a closed shift's sums stay until the
  // next one opens.
  CycleCounters shift;
  // Restarted by each fiscalization, after the counters that document carries have been compared.
  CycleCounters reg;
  // The walk does not restart these; a shift opening just sets their shift number.
  GrossTotals gross;
  // Indexed by the receipt's operation type, 0 to 3, and cleared at each shift opening.
  std::array<SectionTotals, 4> sections;
};

class Run {
 public:
  Run(CheckPlatform& p, const Options& o) : platform_(p), opts_(o) {}

  Report go() {
    readEeprom();
    if (!archive_.openForReading()) {
      find("archive-unreadable", 0, "the archive file cannot be opened");
      return report_;
    }
    // One pass in large blocks: the index and the data are each read in
    // order, a few blocks kept for the fixed records.
    archive_.setReadBlocks(kReadBlock, kReadBlocks);
    if (!opts_.haveEeprom) {
      // Without the EEPROM the archive's own images of the newest
      // registration stand for the register's identity.
      publishModelData(ModelData::fromBytes(at(A::kModelImage, A::kModelSize)));
      publishRegData(RegData::fromBytes(at(A::kRegImage, A::kRegSize)));
    }
    fileSize_ = platform::fileSize(A::kPath);
    if (fileSize_ < static_cast<int64_t>(A::kNewFileSize)) {
      find("archive-size", 0,
           "the archive is " + std::to_string(fileSize_) + " bytes long, shorter than its " +
               std::to_string(A::kNewFileSize) + "-byte fixed area");
      return report_;
    }
    // The codes are checked here, with findings by name.
    archive_.setCodeChecks(false);
    checkIdentity();
    readStorage();
    if (!walkDocuments()) return report_;
    checkSpecialSlots();
    checkRegistrationArea();
    checkCounters();
    checkStorage();
    checkJournal();
    checkTail();
    return report_;
  }

 private:
  // Document 0 marks a finding about the archive or a file as a whole.
  void find(const std::string& name, uint32_t doc, const std::string& text) {
    report_.findings.push_back({name, doc, text});
  }
  void note(const std::string& name, uint32_t doc, const std::string& text) {
    report_.notes.push_back({name, doc, text});
  }
  // A failed read gives an empty string, so callers have to test the length before they load a
  // number from the result.
  std::string at(uint64_t off, size_t n) {
    std::string b;
    if (!archive_.readAt(off, n, &b)) b.clear();
    return b;
  }

  void readEeprom() {
    if (!opts_.haveEeprom) return;
    auto f = platform::File::open(device_memory::kPath, "r");
    std::string mem;
    if (!f || !f->readAt(0, device_memory::kSize, &mem)) {
      find("eeprom-unreadable", 0, "the EEPROM file cannot be read in full (4096 bytes)");
      return;
    }
    ModelData m = ModelData::fromBytes(mem.substr(device_memory::kModelOffset, ModelData::kSize));
    m.clearErasedName();
    eepromModel_ = m;
    eepromReg_ = RegData::fromBytes(mem.substr(device_memory::kRegOffset, RegData::kSize));
    uint32_t from = 0;
    if (device_memory::decodeCodesFrom(
            mem.substr(device_memory::kCodesFromOffset, device_memory::kCodesFromSize), &from))
      codesFrom_ = from;
    const std::string key = mem.substr(DeviceKey::kOffset, DeviceKey::kSize);
    publishModelData(m);
    publishRegData(eepromReg_);
    if (DeviceKey::isErased(key)) {
      find("device-key", 0, "the EEPROM holds no device key (erased): fiscal signs cannot be checked");
      return;
    }
    publishDeviceKey(key);
    key_ = key;
    haveEeprom_ = true;
    report_.signsChecked = true;
  }

  void checkIdentity() {
    const std::string head = at(0, 8);
    const std::string tail = at(A::kMagic2Offset, 4);
    // The length test comes first so that a short read does not reach loadU32.
    if (head.size() != 8 || coding::loadU32(head, 0) != A::kMagic)
      find("magic", 0, "the file magic at offset 0 is not " + hex(A::kMagic, 8));
    if (tail.size() != 4 || coding::loadU32(tail, 0) != A::kMagic)
      find("magic", 0, "the file magic at offset 16,777,216 is not " + hex(A::kMagic, 8));
    if (head.size() == 8) {
      const uint32_t id = coding::loadU32(head, 4);
      // The month sits in bits 21 to 24 and the day in bits 16 to 20: id 0x00CF0000 gives month 6,
      // day 15. The mask already limits the day to 31, so just 0 is left to exclude.
      const uint32_t month = (id >> 21) & 0x0F, day = (id >> 16) & 0x1F;
      if (id == 0) {
        find("archive-id", 0, "the archive id is 0");
      } else if (month < 1 || month > 12 || day < 1) {
        find("archive-id", 0, "the archive id " + hex(id, 8) + " holds no valid date");
      }
    }
    // The number just before this archive's first document; the storage prefix, the walk and the
    // later comparisons all count from it.
    report_.base = archive_.baseNumber();
  }

  // The internal storage: its whole records, and the start-of-archive sums
  // over the records of earlier archives.
  void readStorage() {
    initialKnown_ = report_.base == 0;
    initial_.shift.clear();
    initial_.reg.clear();
    initial_.gross.clear();
    if (!opts_.haveStorage) {
      if (!initialKnown_)
        note("counters-unchecked", 0,
             "without the internal storage the counters this archive started from are unknown");
      initial_.reg = CycleCounters();
      initial_.gross = GrossTotals();
      initial_.shift = CycleCounters();
      return;
    }
    if (!platform::exists(InternalStorage::kPath)) {
      storageMissing_ = true;
    } else {
      const int64_t size = platform::fileSize(InternalStorage::kPath);
      if (size < 0 || !storage_.open(static_cast<uint64_t>(size))) {
        storageUnreadableFinding();
      } else if (size % kRecord != 0) {
        find("storage-partial-record", 0,
             "the internal storage ends in a partial record of " +
                 std::to_string(size % kRecord) + " bytes");
      }
    }
    if (platform::exists(InternalStorage::kLockPath))
      find("storage-lock", 0,
           "the rebuild lock file is there: a rebuild of the internal storage was cut short");

    // Records of earlier archives come first; they are copied aside as
    // they are read, for the sums a new archive starts from.
    char name[] = "/tmp/fiscal-check-XXXXXX";
    int fd = -1;
    bool copied = true;
    std::string chunk, rec;
    uint32_t before = 0;
    while (report_.base > 0 && !storageUnreadable_ && prefix_ < storage_.records()) {
      if (!storage_.record(prefix_, &rec)) {
        storageUnreadableFinding();
        break;
      }
      if (coding::loadU32(rec, 1) > report_.base) break;
      before = coding::loadU32(rec, 1);
      ++prefix_;
      if (fd < 0 && copied && (fd = mkstemp(name)) < 0) copied = false;
      chunk += rec;
      if (fd >= 0 && chunk.size() >= kReadBlock) {
        copied = copied && ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        chunk.clear();
      }
    }
    if (fd >= 0 && !chunk.empty())
      copied = copied && ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    if (fd >= 0) ::close(fd);
    cursor_ = prefix_;
    if (report_.base > 0 && prefix_ > 0 && before != report_.base) {
      // A card lost with a shift open on it: the register went on after
      // the last document given out there, once a technician declared it.
      if (before < report_.base && platform::exists(InternalStorage::kLostShiftPath))
        note("lost-documents", 0,
             "documents " + std::to_string(before + 1) + " to " + std::to_string(report_.base) +
                 " were given out on a card declared lost (" + InternalStorage::kLostShiftPath +
                 "); their sales are in no counter");
      else
        find("storage-prefix", 0,
             "the internal storage's last record before this archive is document " +
                 std::to_string(before) + ", not the archive's base number " +
                 std::to_string(report_.base));
    }
    if (report_.base > 0 && prefix_ == 0) {
      note("counters-unchecked", 0,
           "the internal storage holds nothing before this archive: the counters it started "
           "from are unknown");
    } else if (report_.base > 0) {
      initialKnown_ = true;
    }

    // The sums a new archive starts from, by the storage's own readers over
    // those records alone.
    CycleCounters reg;
    GrossTotals gross;
    if (prefix_ > 0 && copied && fd >= 0) {
      platform_.setOverride(InternalStorage::kPath, name);
      if (!InternalStorage::sumSinceRegistration(&reg) || !InternalStorage::sumGross(&gross))
        initialKnown_ = false;
      platform_.setOverride(InternalStorage::kPath, "");
    } else if (prefix_ > 0) {
      initialKnown_ = false;
    }
    if (fd >= 0) ::unlink(name);
    reg.setBlockIndexes();
    gross.setBlockIndexes();
    initial_.reg = reg;
    initial_.gross = gross;
    initial_.shift = CycleCounters();
    initial_.shift.setCashInDrawer(reg.cashInDrawer());
  }

  // Descriptor and data of every document from B + 1 to the newest.
  bool walkDocuments() {
    DocDescriptor last;
    if (!archive_.lastDocument(&last)) {
      find("last-document", 0, "the last-document slot cannot be read");
      return false;
    }
    const uint32_t b = report_.base;
    report_.last = last.isBlank() ? b : last.docNumber();
    if (report_.last < b || uint64_t{report_.last} - b > A::kMaxDocuments) {
      find("last-document", 0,
           "the last-document slot names document " + std::to_string(last.docNumber()) +
               ", outside this archive's numbers " + std::to_string(b + 1) + " to " +
               std::to_string(uint64_t{b} + A::kMaxDocuments));
      return false;
    }
    if (!last.isBlank() && !isDocumentType(last.typeCode()))
      find("special-slot", 0, "the last-document slot holds no document type");

    counters_ = initial_;
    countersKnown_ = initialKnown_;
    uint64_t expectOffset = A::kDataStart;
    const uint64_t total = report_.last - b;
    const Reading reading{currentModelData(), currentRegData(), static_cast<uint64_t>(fileSize_),
                          haveEeprom_ ? key_ : std::string(), opts_.haveStorage};
    const unsigned workers = workersFor(total, opts_.threads);
    Preparer documents(archive_, reading, b + 1, total, workers);
    for (uint32_t n = b + 1; n != 0 && n <= report_.last; ++n) {
      Prepared& p = documents.next();
      if (!p.descriptorRead) {
        find("descriptor-unreadable", n, "the index slot cannot be read");
        return false;
      }
      ++report_.documents;
      checkDocument(n, p, &expectOffset);
      compareStorage(n, p);
      if (opts_.progress && (report_.documents % 1000 == 0 || n == report_.last))
        opts_.progress(report_.documents, total);
    }
    dataEnd_ = expectOffset;
    if (unauthenticated_ > 0)
      note("documents-unauthenticated", 0,
           std::to_string(unauthenticated_) + " documents (" + std::to_string(firstUnauthenticated_) +
               " to " + std::to_string(lastUnauthenticated_) +
               ") were stored by an older build and carry no authentication code: only their "
               "fiscal signs and CRCs vouch for them");
    if (report_.documents > unauthenticated_ && !haveEeprom_)
      note("codes-unchecked", 0,
           "without the EEPROM the documents' authentication codes are not checked");
    return true;
  }

  // The authentication code behind a document's data. Returns the trailer's
  // size, so that the next document is looked for behind it.
  size_t checkCode(uint32_t n, const DocDescriptor& d, A::CodeState state) {
    if (state == A::CodeState::kNone) {
      if ((codesFrom_ != 0 && n >= codesFrom_) || coded_) {
        find("document-code-missing", n,
             "the " + typeName(d.typeCode()) + " carries no authentication code, though " +
                 (coded_ ? std::string("an earlier document carries one")
                         : "the EEPROM says codes begin at document " + std::to_string(codesFrom_)) +
                 ": the register refuses it");
      } else {
        if (unauthenticated_++ == 0) firstUnauthenticated_ = n;
        lastUnauthenticated_ = n;
      }
      return 0;
    }
    coded_ = true;
    if (haveEeprom_ && state == A::CodeState::kFails)
      find("document-code", n,
           "the " + typeName(d.typeCode()) +
               "'s authentication code does not verify with the device key: its data or descriptor "
               "was changed, and the register refuses it");
    return A::kCodeTrailerSize;
  }

  void checkDocument(uint32_t n, Prepared& p, uint64_t* expectOffset) {
    const DocDescriptor& d = p.d;
    const uint8_t t = d.typeCode();
    if (t == 0) {
      find("descriptor-missing", n, "the index slot is empty");
      countersKnown_ = false;
      return;
    }
    if (!isDocumentType(t)) {
      find("descriptor-type", n, "the index slot holds type " + std::to_string(t));
      countersKnown_ = false;
      return;
    }
    if (d.docNumber() != n)
      find("descriptor-number", n,
           "the " + typeName(t) + "'s descriptor says number " + std::to_string(d.docNumber()));
    if (!p.paddingZero)
      find("descriptor-padding", n, "descriptor bytes 32 to 37 or 40 to 63 are not zero");
    checkTime(n, d);
    if (d.dataOffset() != *expectOffset)
      find("data-offset", n,
           "the data starts at " + std::to_string(d.dataOffset()) + ", not at " +
               std::to_string(*expectOffset) + " where the previous document's data ends");
    *expectOffset = d.dataOffset() + d.dataLength();

    if (!p.dataRead) {
      find("data-beyond-file", n,
           "the " + std::to_string(d.dataLength()) + " data bytes at " +
               std::to_string(d.dataOffset()) + " are not in the file");
      countersKnown_ = false;
      return;
    }
    const std::string& data = p.data;
    if (p.dataType != t)
      find("data-type", n,
           "the data begins with type " + std::to_string(p.dataType) +
               ", the descriptor says " + std::to_string(t));
    *expectOffset += checkCode(n, d, p.code);
    if (!p.headerCrc) {
      find("descriptor-crc", n, "the descriptor's header CRC " + hex(d.headerCrc(), 4) +
                                    " does not match its bytes");
    } else if (!p.bothCrcs) {
      find("data-crc", n, "the data CRC " + hex(d.dataCrc(), 4) + " does not match the data");
    }
    if (!p.wholeItems) find("document-decode", n, "the data is not a whole sequence of TLV items");

    if (!p.doc) {
      find("document-load", n, "the " + typeName(t) + " does not load (result " +
                                   std::to_string(static_cast<int>(p.load)) + ")");
      countersKnown_ = false;
      if (opts_.document) opts_.document(DocumentView{d, data, nullptr, -1});
      return;
    }
    BaseWorkDocument& doc = *p.doc;
    if (!p.fieldsDiffer.empty())
      find("document-fields", n, "the stored items differ from the descriptor in:" + p.fieldsDiffer);
    if (t == static_cast<uint8_t>(DocumentType::Fiscalization)) {
      if (d.registrationRef() != n)
        find("registration-ref", n, "the fiscalization refers to document " +
                                        std::to_string(d.registrationRef()) + ", not to itself");
    } else if (d.registrationRef() != lastFisc_) {
      find("registration-ref", n,
           "the " + typeName(t) + " refers to registration " + std::to_string(d.registrationRef()) +
               ", the newest fiscalization before it is " + std::to_string(lastFisc_));
    }

    if (haveEeprom_ && p.sign == 0)
      find("fiscal-sign", n, "the fiscal sign " + std::to_string(d.fiscalSign()) + " of the " +
                                 typeName(t) + " does not verify with the device key");
    applyDocument(n, p);
    if (opts_.document) opts_.document(DocumentView{d, data, &doc, p.sign});
  }

  // The counter rules, document by document; the counters a document
  // carries must be the ones before it.
  void applyDocument(uint32_t n, const Prepared& p) {
    const DocDescriptor& d = p.d;
    BaseWorkDocument& doc = *p.doc;
    Counters& c = counters_;
    switch (doc.type()) {
      case DocumentType::Fiscalization: {
        const auto* carried = static_cast<FiscalizationDocument&>(doc).counters();
        if (n >= 2) compareCarried(n, carried, c.reg, "since-registration counters");
        if (n < 2 && carried != nullptr)
          find("carried-counters", n, "the first document of the register carries counters");
        ::resetCounters(c.reg, 0);
        lastFisc_ = n;
        fiscalizations_.push_back(n);
        lastFiscDesc_ = d.bytes();
        lastFiscDoc_ = doc.cloneWork();
        break;
      }
      case DocumentType::CycleOpen:
        if (shiftOpened_ && d.cycleNumber() <= shift_)
          find("shift-number", n, "shift " + std::to_string(d.cycleNumber()) +
                                      " opens after shift " + std::to_string(shift_));
        shift_ = d.cycleNumber();
        shiftOpened_ = true;
        ::resetCounters(c.shift, shift_);
        countShiftOpened(c.reg);
        c.gross.setShiftNumber(shift_);
        for (SectionTotals& s : c.sections) s.clear();
        lastOpen_ = d.bytes();
        break;
      case DocumentType::CloseCycle:
        checkShift(n, d);
        compareCarried(n, static_cast<CloseCycleDoc&>(doc).counters(), c.shift, "shift counters");
        lastClose_ = d.bytes();
        break;
      case DocumentType::ArchiveClose: {
        auto& ac = static_cast<ArchiveCloseDoc&>(doc);
        compareCarried(n, ac.counters(), c.reg, "since-registration counters");
        if (countersKnown_ && (!ac.grossTotals() || *ac.grossTotals() != c.gross))
          find("carried-counters", n,
               "the gross totals the archive closing carries are not those of the documents");
        break;
      }
      case DocumentType::Receipt: {
        checkShift(n, d);
        report_.findings.insert(report_.findings.end(), p.receiptFindings.begin(),
                                p.receiptFindings.end());
        const ReceiptAmounts& a = p.amounts;
        applyReceipt(c.shift, a);
        applyReceipt(c.reg, a);
        applyReceipt(c.gross, a);
        if (a.type >= 0 && a.type <= 3) applyReceipt(c.sections[a.type], a);
        break;
      }
      case DocumentType::CashIn:
      case DocumentType::CashOut: {
        checkShift(n, d);
        const auto& cd = static_cast<const CashCtrlDocument&>(doc);
        const uint64_t amount = applyCashOperation(c.shift, cd.isDeposit(), unscaled(cd.amount()));
        applyCashOperation(c.reg, cd.isDeposit(), amount);
        applyCashOperation(c.gross, cd.isDeposit(), amount);
        break;
      }
      default:
        break;
    }
  }

  // Document times never run backwards: the register refuses a clock
  // earlier than its last document.
  void checkTime(uint32_t n, const DocDescriptor& d) {
    if (n > report_.base + 1 && d.dateTime() < lastTime_)
      find("document-time", n,
           "the " + typeName(d.typeCode()) + " is dated " + std::to_string(d.dateTime()) +
               ", earlier than document " + std::to_string(n - 1) + " (" +
               std::to_string(lastTime_) + ")");
    lastTime_ = d.dateTime();
  }

  // Until the walk has met a shift opening there is no number to compare with, and nothing is
  // reported.
  void checkShift(uint32_t n, const DocDescriptor& d) {
    if (shiftOpened_ && d.cycleNumber() != shift_)
      find("shift-number", n,
           "the " + typeName(d.typeCode()) + " names shift " + std::to_string(d.cycleNumber()) +
               ", the open shift is " + std::to_string(shift_));
  }

  void compareCarried(uint32_t n, const CycleCounters* carried, const CycleCounters& want,
                      const std::string& what) {
    // With unknown starting sums a difference would say nothing about the document.
    if (!countersKnown_) return;
    if (carried == nullptr) {
      find("carried-counters", n, "the document carries no " + what);
      return;
    }
    const size_t i = firstDifference(carried->bytes(), want.bytes());
    // The 34 and 93 describe a CycleCounters record: a difference at byte 35 is reported as "sale
    // block, count".
    if (i != std::string::npos)
      find("carried-counters", n,
           "the " + what + " it carries differ from the documents before it at byte " +
               std::to_string(i) + " (" + fieldAt(i, 34, 93, true) + ")");
  }

  void checkSpecialSlots() {
    // The special slots are byte copies of descriptors. The expected ones are those the walk saw
    // last, and an event that did not occur in this archive expects a slot of zeros.
    const std::string blank(A::kSlotSize, '\0');
    struct Slot {
      uint64_t offset;
      const char* name;
      std::string want;
    };
    std::string lastDesc = blank;
    if (report_.last > report_.base) archive_.readDescriptor(report_.last, &lastDesc);
    const Slot slots[] = {
        {A::kLastOpenSlot, "last shift opening", lastOpen_.empty() ? blank : lastOpen_},
        {A::kLastCloseSlot, "last shift closing", lastClose_.empty() ? blank : lastClose_},
        {A::kLastFiscSlot, "last fiscalization", lastFiscDesc_.empty() ? blank : lastFiscDesc_},
        {A::kLastDocSlot, "last document", lastDesc},
    };
    for (const Slot& s : slots) {
      const std::string got = at(s.offset, A::kSlotSize);
      if (got == s.want) continue;
      // The number is taken from the expected descriptor. The last-document slot uses the walk's
      // own number instead, and a slot expected to be blank gets a wording without one.
      std::string of = "document " + std::to_string(coding::loadU32(s.want, 1));
      if (s.offset == A::kLastDocSlot) of = "document " + std::to_string(report_.last);
      if (s.want == blank && s.offset != A::kLastDocSlot) of = "no document (there is none)";
      find("special-slot", 0, std::string("the ") + s.name + " slot does not hold the descriptor of " + of);
    }
  }

  void checkRegistrationArea() {
    // The fiscalization count and table.
    const std::string count = at(A::kFiscCount, 1);
    const std::string table = at(A::kFiscTable, 4 * A::kFiscTableEntries);
    const size_t want = std::min<size_t>(fiscalizations_.size(), A::kFiscTableEntries);
    if (count.size() != 1 || static_cast<uint8_t>(count[0]) != want)
      find("fiscalization-table", 0,
           "the fiscalization count is " +
               std::to_string(count.empty() ? 0 : static_cast<uint8_t>(count[0])) + ", the archive holds " +
               std::to_string(fiscalizations_.size()) + " fiscalizations");
    for (unsigned i = 0; table.size() == 4 * A::kFiscTableEntries && i < A::kFiscTableEntries; ++i) {
      const uint32_t got = coding::loadU32(table, 4 * i);
      const uint32_t expect = i < want ? fiscalizations_[i] : 0;
      if (got != expect) {
        find("fiscalization-table", 0,
             "fiscalization table entry " + std::to_string(i + 1) + " is " + std::to_string(got) +
                 ", not " + std::to_string(expect));
        break;
      }
    }

    // The images of the newest registration.
    const ModelData model = ModelData::fromBytes(at(A::kModelImage, A::kModelSize));
    const RegData reg = RegData::fromBytes(at(A::kRegImage, A::kRegSize));
    if (!lastFiscDoc_) {
      if (at(A::kModelImage, A::kModelSize + A::kRegSize).find_first_not_of('\0') !=
          std::string::npos)
        find("registration-image", 0,
             "the archive holds no fiscalization but its model or registration image is not empty");
    } else {
      const RegData& r = lastFiscDoc_->reg();
      const bool same = reg.registrationNumber() == r.registrationNumber() && reg.inn() == r.inn() &&
                        reg.userName() == r.userName() && reg.place() == r.place() &&
                        reg.address() == r.address() &&
                        reg.registrationDate() == r.registrationDate() &&
                        reg.tagList() == r.tagList() &&
                        (!haveEeprom_ || reg.checkValue() == r.checkValue());
      if (!same)
        find("registration-image", lastFisc_,
             "the registration image is not the registration of the newest fiscalization");
      if (!model.matches(lastFiscDoc_->model()))
        find("model-image", lastFisc_,
             "the model image is not the model data of the newest fiscalization");
    }
    // The register takes its taxes from the EEPROM: they must be those of
    // the newest fiscalization.
    if (haveEeprom_ && lastFiscDoc_ && reg.matches(eepromReg_) &&
        !eepromReg_.sameRegistration(lastFiscDoc_->reg()))
      find("eeprom-registration", lastFisc_,
           "the EEPROM's registration data (its taxes included) is not that of the newest "
           "fiscalization " + std::to_string(lastFisc_));
    if (haveEeprom_ && reg.isValid() && !reg.matches(eepromReg_))
      find("eeprom-registration", 0,
           "the EEPROM's registration data is not the archive's registration: the register "
           "refuses the card");
    if (haveEeprom_ && model.isValid() && !model.matches(eepromModel_))
      find("eeprom-model", 0,
           "the EEPROM's model data is not the archive's model image: the register refuses the card");
  }

  void checkCounters() {
    if (!countersKnown_) return;
    struct Rec {
      const char* name;
      const char* what;
      uint64_t offset;
      std::string want;
      size_t header, block;
      bool drawer;
    };
    // The layout numbers only serve to put the differing byte into words. The gross totals have a
    // shorter header without drawer cash and blocks without tax sums: byte 79 is 53 behind their
    // header and reads "purchase block, block index".
    const Rec recs[] = {
        {"counters-shift", "current-shift counters", A::kShiftCounters, counters_.shift.bytes(), 34, 93, true},
        {"counters-registration", "since-registration counters", A::kRegCounters,
         counters_.reg.bytes(), 34, 93, true},
        {"gross-totals", "gross totals", A::kGrossTotals, counters_.gross.bytes(), 26, 53, false},
    };
    for (const Rec& r : recs) {
      const std::string got = at(r.offset, r.want.size());
      const size_t i = firstDifference(got, r.want);
      if (i != std::string::npos)
        find(r.name, 0,
             std::string("the ") + r.what + " differ from the sums of the documents at byte " +
                 std::to_string(i) + " (" + fieldAt(i, r.header, r.block, r.drawer) + ")");
    }
    for (int t = 0; t < 4; ++t) {
      const std::string got = at(A::kSectionTotals + A::kSectionSize * t, A::kSectionSize);
      // Each section takes 8 bytes, so a difference at byte 17 is in section 3.
      const size_t i = firstDifference(got, counters_.sections[t].bytes());
      if (i != std::string::npos)
        find("section-totals", 0,
             "the section totals of operation type " + std::to_string(t) + " differ at section " +
                 std::to_string(i / 8 + 1));
    }
  }

  void storageUnreadableFinding() {
    find("storage-unreadable", 0, "the internal storage cannot be read");
    storageUnreadable_ = true;
  }

  // The record a rebuild would write for document n, if any, against the
  // internal storage's records in order, during the walk of the archive.
  void compareStorage(uint32_t n, const Prepared& p) {
    if (!opts_.haveStorage || storageUnreadable_) return;
    if (!p.storageKnown || !p.storageWanted) return;
    const std::string& want = p.storageRecord;
    ++wanted_;
    if (storageMissing_) return;
    std::string rec;
    while (nextStored(&rec) && coding::loadU32(rec, 1) < n) {
      extraRecord(rec);
      ++cursor_;
    }
    if (storageUnreadable_) return;
    if (cursor_ >= storage_.records() || coding::loadU32(rec, 1) != n) {
      find("storage-missing-record", n,
           "the internal storage has no record of the " +
               typeName(static_cast<uint8_t>(want[0])) + " " + std::to_string(n));
      return;
    }
    ++cursor_;
    compareRecord(n, rec, want);
  }

  bool nextStored(std::string* rec) {
    if (cursor_ >= storage_.records()) return false;
    if (storage_.record(cursor_, rec)) return true;
    storageUnreadableFinding();
    return false;
  }

  void extraRecord(const std::string& rec) {
    find("storage-extra-record", coding::loadU32(rec, 1),
         "the internal storage holds a record of document " +
             std::to_string(coding::loadU32(rec, 1)) + " that the archive does not give");
  }

  // After the walk: what the storage holds beyond the archive's records.
  void checkStorage() {
    if (!opts_.haveStorage || storageUnreadable_) return;
    if (storageMissing_) {
      if (wanted_ > 0)
        find("storage-missing", 0,
             "there is no internal storage, and the archive holds " + std::to_string(wanted_) +
                 " documents that belong in it");
      return;
    }
    std::string rec;
    while (nextStored(&rec)) {
      extraRecord(rec);
      ++cursor_;
    }
  }

  void compareRecord(uint32_t got, const std::string& stored, const std::string& want) {
    const size_t k = firstDifference(stored, want);
    if (k != std::string::npos)
      find("storage-record", got,
           "the internal storage record differs from what a rebuild writes at byte " +
               std::to_string(k) +
               (k < InternalStorage::kDescriptorSize
                    ? std::string(" (descriptor)")
                    : " (counters: " + fieldAt(k - InternalStorage::kDescriptorSize, 34, 93, true) + ")"));
  }

  void checkJournal() {
    A::PendingStore p;
    if (!archive_.loadPendingStore(&p)) {
      find("journal-unreadable", 0, "the store journal cannot be read");
      return;
    }
    const StoreJournal& j = p.journal;
    if (p.present && (p.owner == A::JournalOwner::kThis || p.owner == A::JournalOwner::kUnproven)) {
      std::ostringstream s;
      size_t archiveWrites = 0;
      bool eeprom = false, storage = false, request = false;
      std::ostringstream ranges;
      for (const JournalWrite& w : j.writes) {
        if (w.kind == JournalWrite::kArchive) {
          ranges << (archiveWrites++ ? ", " : "") << w.bytes.size() << " bytes at " << w.offset;
        }
        if (w.kind == JournalWrite::kRegData) eeprom = true;
        if (w.kind == JournalWrite::kStorage) storage = true;
        if (w.kind == JournalWrite::kRequest) request = true;
      }
      s << "a store journal is pending: the next start completes the store of document " << j.number
        << " with " << archiveWrites << " archive writes (" << ranges.str() << ")";
      if (j.code == StoreJournal::Code::kUnchecked) {
        s << "; its keyed code is not checked without the EEPROM";
      } else if (p.owner == A::JournalOwner::kUnproven) {
        s << "; it carries no keyed code (an older build's), so only its writes to the card are "
             "carried out";
      } else {
        if (eeprom) s << ", the registration data into the EEPROM";
        if (storage) s << ", a record of the internal storage";
        if (request) s << ", the record of its request";
      }
      find("journal-pending", j.number, s.str());
    } else if (p.present && p.journal.code == StoreJournal::Code::kFails) {
      find("journal-code", j.number,
           "the store journal of document " + std::to_string(j.number) +
               " fails its keyed code: it was not written by this register as it stands, and "
               "the register never carries it out");
    } else if (p.present && p.registrationDiffers) {
      find("journal-registration", j.number,
           "the store journal of document " + std::to_string(j.number) +
               " would write registration data into the EEPROM that is not the one its "
               "fiscalization stores; the register never carries it out");
    } else if (p.present && p.owner == A::JournalOwner::kOther) {
      find("journal-foreign", j.number,
           "the card holds the pending store of document " + std::to_string(j.number) +
               " of another register or archive (factory number " +
               (p.writer.empty() ? std::string("unknown") : p.writer) +
               "), which this register never carries out and which blocks its stores");
    } else if (p.present) {
      note("journal-left", j.number,
           "the journal of document " + std::to_string(j.number) +
               " was carried out but not cleared; the next start clears it");
    } else if (at(A::kJournalOffset, A::kJournalMaxSize).find_first_not_of('\0') !=
               std::string::npos) {
      note("journal-torn", 0, "the journal area holds an incomplete journal, which is ignored");
    }
    // Everything else reserved stays zero.
    const uint64_t from = A::kSectionTotals + 4 * A::kSectionSize;
    const std::string before = at(from, A::kJournalOffset - from);
    const uint64_t after = A::kJournalOffset + A::kJournalMaxSize;
    const std::string rest = at(after, A::kBaseNumberOffset - after);
    size_t k = before.find_first_not_of('\0');
    if (k != std::string::npos) {
      find("reserved-area", 0, "the reserved area is not zero at offset " + std::to_string(from + k));
    } else if ((k = rest.find_first_not_of('\0')) != std::string::npos) {
      find("reserved-area", 0, "the reserved area is not zero at offset " + std::to_string(after + k));
    }
  }

  // What lies behind the newest document: traces of a store that was not
  // finished are no fault.
  void checkTail() {
    // With base 100 and last 250 this is document 251, the 151st slot. The limit below keeps a
    // full archive from being asked for a slot it does not have.
    const uint32_t next = report_.last + 1;
    std::string slot;
    if (next - report_.base <= A::kMaxDocuments && archive_.readDescriptor(next, &slot) &&
        slot[0] != '\0')
      note("unfinished-store", next,
           "the index slot after the newest document holds a descriptor of a store that did not "
           "finish; the next store overwrites it");
    // dataEnd_ comes from the descriptors, so this compares the file's real length with the end
    // that the documents account for.
    if (static_cast<uint64_t>(fileSize_) > dataEnd_)
      note("data-after-end", 0,
           std::to_string(static_cast<uint64_t>(fileSize_) - dataEnd_) +
               " bytes follow the newest document's data (an unfinished store)");
  }

  CheckPlatform& platform_;
  // A reference and not a copy: the caller's options, callbacks included, must outlive the Run.
  const Options& opts_;
  Report report_;
  DocumentArchive archive_;
  int64_t fileSize_ = 0;
  uint64_t dataEnd_ = A::kDataStart;

  bool haveEeprom_ = false;
  std::string key_;
  uint32_t codesFrom_ = 0;  // from the EEPROM's record; 0 when it has none
  bool coded_ = false;      // a document with a code was seen
  uint64_t unauthenticated_ = 0;
  uint32_t firstUnauthenticated_ = 0, lastUnauthenticated_ = 0;
  ModelData eepromModel_;
  RegData eepromReg_;

  StorageReader storage_;
  uint64_t prefix_ = 0;  // records of earlier archives
  uint64_t cursor_ = 0;  // the next record to compare
  uint64_t wanted_ = 0;  // records a rebuild would write
  // Kept apart from the unreadable case: a missing file may be in order, while an unreadable one
  // is already a finding and ends the storage comparison.
  bool storageMissing_ = false;
  bool storageUnreadable_ = false;

  Counters initial_;
  // Tells whether initial_ can be relied on; countersKnown_ starts from it and may be lost during
  // the walk.
  bool initialKnown_ = false;
  Counters counters_;
  bool countersKnown_ = false;

  uint32_t lastFisc_ = 0;
  std::vector<uint32_t> fiscalizations_;
  std::string lastOpen_, lastClose_, lastFiscDesc_;
  std::shared_ptr<BaseWorkDocument> lastFiscDoc_;
  uint16_t shift_ = 0;
  bool shiftOpened_ = false;
  uint32_t lastTime_ = 0;
};

}  // namespace

Report verify(CheckPlatform& platform, const Options& options) {
  // The temporary Run lives until the end of this statement, so the references it holds to both
  // arguments stay valid while it works.
  Report r = Run(platform, options).go();
  // A badly broken archive repeats the same finding for every document:
  // the first ones of each name are kept, and their count.
  constexpr size_t kKeep = 20;
  std::map<std::string, size_t> seen;
  std::vector<Finding> kept;
  for (const Finding& f : r.findings)
    if (++seen[f.name] <= kKeep) kept.push_back(f);
  // The map is sorted, so the closing lines follow in alphabetical order of their names, after all
  // kept findings. Notes are not shortened.
  for (const auto& s : seen)
    if (s.second > kKeep)
      kept.push_back({s.first, 0, std::to_string(s.second - kKeep) + " more findings of this kind"});
  r.findings = std::move(kept);
  return r;
}

}  // namespace fcheck
