// The document archive: one flat file on the SD card holding the index of
// document descriptors, the document data appended behind it, the live
// counters and the images of the registration.
//
// Used on the core thread only; no lock. All offsets are 64-bit: the data
// area starts beyond 16 MiB and grows without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/transaction.h"
#include "platform/platform.h"
#include "storage/counters.h"
#include "storage/store_journal.h"

class BaseDocument;
class BaseWorkDocument;
class DocDescriptor;
class ModelData;
class RegData;

class DocumentArchive {
 public:
  static constexpr const char* kPath = "/mnt/sd/S0XU58GK";

  // File layout (absolute offsets).
  static constexpr uint32_t kMagic = 0xF4238903;
  static constexpr uint64_t kIdOffset = 4;
  static constexpr uint64_t kIndexOffset = 8;
  static constexpr size_t kSlotSize = 64;
  static constexpr uint32_t kMaxDocuments = 250000;
  static constexpr uint64_t kLastOpenSlot = 16000008;
  static constexpr uint64_t kLastCloseSlot = 16000072;
  static constexpr uint64_t kLastFiscSlot = 16000136;
  static constexpr uint64_t kLastDocSlot = 16000200;
  static constexpr uint64_t kModelImage = 16000264;
  static constexpr size_t kModelSize = 48;
  static constexpr uint64_t kRegImage = 16000312;
  static constexpr size_t kRegSize = 968;
  static constexpr uint64_t kShiftCounters = 16001280;
  static constexpr uint64_t kRegCounters = 16001686;
  static constexpr size_t kCountersSize = 406;
  static constexpr uint64_t kGrossTotals = 16002092;
  static constexpr size_t kGrossSize = 238;
  static constexpr uint64_t kFiscCount = 16002330;
  static constexpr uint64_t kFiscTable = 16002331;
  static constexpr unsigned kFiscTableEntries = 50;
  static constexpr uint64_t kSectionTotals = 16002531;
  static constexpr size_t kSectionSize = 160;
  static constexpr uint64_t kBaseNumberOffset = 16777212;
  static constexpr uint64_t kMagic2Offset = 16777216;
  static constexpr uint64_t kDataStart = 16777220;
  static constexpr uint64_t kNewFileSize = kDataStart;
  // Largest stored data of one document: receipts / everything else.
  static constexpr size_t kMaxReceiptData = 32768;
  static constexpr size_t kMaxOtherData = 4096;
  // Behind each document's data (outside the length its descriptor gives,
  // where readers of older builds do not look): the marker, then the
  // document's authentication code over its 64-byte descriptor and its
  // data. The next document's data follows the code. Documents of older
  // builds have none: the next data, or the end of the file, follows.
  static constexpr uint32_t kCodeMarker = 0x31444F43;  // "COD1"
  static constexpr size_t kCodeTrailerSize = 4 + 16;

  static_assert(kIndexOffset + uint64_t{kMaxDocuments} * kSlotSize == kLastOpenSlot,
                "special slots follow the index");
  static_assert(kLastDocSlot + kSlotSize == kModelImage, "model image after the slots");
  static_assert(kModelImage + kModelSize == kRegImage, "registration image after model");
  static_assert(kRegImage + kRegSize == kShiftCounters, "counters after the images");
  static_assert(kShiftCounters + kCountersSize == kRegCounters, "two counter records");
  static_assert(kRegCounters + kCountersSize == kGrossTotals, "gross totals follow");
  static_assert(kGrossTotals + kGrossSize == kFiscCount, "fiscalization count follows");
  static_assert(kFiscCount + 1 + 4 * kFiscTableEntries == kSectionTotals, "section totals");
  static_assert(kSectionTotals + 4 * kSectionSize <= kBaseNumberOffset, "reserved area");
  // The store journal lives in the reserved area, which is zero whenever no
  // store is under way.
  static constexpr uint64_t kJournalOffset = 16004096;
  static constexpr size_t kJournalMaxSize = 65536;
  static_assert(kSectionTotals + 4 * kSectionSize <= kJournalOffset &&
                    kJournalOffset + kJournalMaxSize <= kBaseNumberOffset,
                "journal inside the reserved area");
  static_assert(kBaseNumberOffset + 4 == kMagic2Offset && kMagic2Offset + 4 == kDataStart,
                "tail of the fixed area");

  // Which counter record: the current shift or since the registration.
  static constexpr int kSinceRegistration = 0;
  static constexpr int kCurrentShift = 1;

  explicit DocumentArchive(std::string path = kPath);
  ~DocumentArchive();
  DocumentArchive(const DocumentArchive&) = delete;
  DocumentArchive& operator=(const DocumentArchive&) = delete;

  const std::string& path() const { return path_; }

  // Opens the existing file for reading and writing; true when already open.
  bool open();
  // Opens it for reading only (a verifier's view of a card); the archive
  // then writes nothing. True when already open.
  bool openForReading();
  bool isOpen() const { return file_ != nullptr; }

  // B, the number before the first document of this archive (cached).
  uint32_t baseNumber();
  // Slot offset of document number n; valid for B + 1 .. B + 250,000.
  bool slotOffset(uint32_t n, uint64_t* offset);

  bool readSlot(uint64_t offset, std::string* slot);
  bool writeSlot(uint64_t offset, const std::string& slot);
  bool readDescriptor(uint32_t n, std::string* slot);
  // count consecutive index slots from document first in one read, back to
  // back; false when any of them lies outside the index.
  bool readDescriptors(uint32_t first, uint32_t count, std::string* slots);
  bool lastDocument(std::string* slot);
  bool lastFiscalization(std::string* slot);
  // The same as descriptors.
  bool readSlot(uint64_t offset, DocDescriptor* d);
  bool readDescriptor(uint32_t n, DocDescriptor* d);
  bool lastDocument(DocDescriptor* d);
  bool lastFiscalization(DocDescriptor* d);
  // Number and date of the newest document; both 0 when unreadable.
  void lastDocumentInfo(uint32_t* number, uint32_t* date);

  uint32_t archiveId();
  uint8_t fiscalizationCount();

  // Counter records; the block index bytes are set after a read and
  // before a write. A failed read leaves the record as it was.
  bool readCounters(int which, CycleCounters* rec);
  bool writeCounters(int which, CycleCounters rec);
  // Clears the record but for the cash in the drawer; shift number into it.
  bool resetCounters(int which, uint16_t shift);
  bool readGrossTotals(GrossTotals* rec);
  bool writeGrossTotals(GrossTotals rec);
  // count (1..4) consecutive section records from operation type 0, as
  // the raw 160-byte records back to back.
  bool readSectionTotals(std::string* recs, int count);
  bool readSectionTotals(int type, SectionTotals* rec);
  bool writeSectionTotals(int type, const SectionTotals& rec);
  bool readModelImage(std::string* rec);
  bool readRegImage(std::string* rec);

  // Numbers, seals and stores a finished document, then moves the counters
  // and special slots. RES_OK, RES_NOT_STORED (none or not storable),
  // RES_FINALIZE_FAILED, RES_NO_STORAGE, RES_DATA_TOO_LONG. stored tells
  // whether the document is now in the index: true also for RES_NO_STORAGE
  // from a failed write after its data and slot were written, so that it is
  // never stored twice. request is the host request that closes the
  // document: its record (request records) is stored with the document,
  // all or nothing; without one the record names request id 0.
  ResultCode storeDocument(const std::shared_ptr<BaseDocument>& doc, bool* stored = nullptr,
                           const CoreTransaction* request = nullptr);
  // Rebuilds document n with the registration it was made under.
  // RES_OK, RES_NO_STORAGE, RES_NOT_FOUND (beyond the last document),
  // RES_NOT_AUTHENTIC (its authentication code, or that of the
  // fiscalization whose registration it takes, fails, or it has none
  // though it was stored after the register began to write them).
  ResultCode loadDocument(uint32_t n, std::shared_ptr<BaseWorkDocument>* out);
  // The same with the model and registration data given instead of the
  // published ones, for a reader that takes them once for many documents.
  ResultCode loadDocument(uint32_t n, const std::shared_ptr<const ModelData>& model,
                          const std::shared_ptr<const RegData>& reg,
                          std::shared_ptr<BaseWorkDocument>* out);

  // The authentication code of a stored document, and what its trailer says.
  enum class CodeState { kNone, kHolds, kFails };
  static std::string documentCode(const DocDescriptor& d, const std::string& data,
                                  const std::string& key);
  // The code behind data read at d's offset (data holds d's length and,
  // when there is one, the trailer); kNone when no trailer follows.
  static CodeState codeState(const DocDescriptor& d, const std::string& data,
                             const std::string& key);
  // The register's rule for a stored document's code (what loading
  // applies): RES_OK, RES_NOT_AUTHENTIC, RES_NO_STORAGE when unreadable.
  ResultCode checkDocumentCode(const DocDescriptor& d);
  // Where the next document's data starts: after the data and its trailer.
  uint64_t dataEnd(const DocDescriptor& d);
  // Loading checks the codes (the default); a verifier that checks and
  // reports them itself turns this off.
  void setCodeChecks(bool on) { codeChecks_ = on; }
  // The counter record a fiscalization, shift closing or archive closing
  // carries; none for other documents or when it carries none.
  static const CycleCounters* carriedCounters(const BaseWorkDocument& doc);

  // Whose a store journal left on the card is.
  enum class JournalOwner {
    kNone,      // no journal, or its store was finished already
    kThis,      // this archive and this register wrote it, its code holds
    kUnproven,  // an older build wrote it (no code), naming this register or
                // none: its writes to the card are carried out, nothing of
                // the register (device memory, internal storage)
    kOther,     // another register or another archive wrote it, or its code
                // fails: never carried out
  };
  struct PendingStore {
    bool present = false;  // a whole journal is on the card
    JournalOwner owner = JournalOwner::kNone;
    StoreJournal journal;
    std::string writer;  // factory number of the register that wrote it, when known
    // A journal whose code holds but whose registration for the device
    // memory is not the one its fiscalization stores (owner kOther).
    bool registrationDiffers = false;
  };
  // Reads the store journal and tells whose it is, without writing. A
  // pending store of this register is held from then on: reads see it as
  // done until it is carried out. False when the card cannot be read.
  bool loadPendingStore(PendingStore* pending);

  // Who carries a pending store out: the store itself or the next store,
  // or the start-up, which rebuilds the internal storage from the archive
  // afterwards when it is missing.
  enum class Completion { kByStore, kAtStartUp };
  // Completes a store that a power cut or a failed write interrupted after
  // its journal was written. True when no store is left unfinished. False
  // when a write failed (the store stays pending and is tried again first
  // by every later store) or when the journal is another register's (then
  // nothing is written).
  bool finishPendingStore(Completion by = Completion::kByStore);
  // A journal may be on the card that is not carried out yet (also right
  // after opening, until the journal has been read).
  bool storePending() const { return journalPending_; }

  // Closes the file and forgets what was read of it.
  void close();
  // Forgets what it keeps of the file's fixed area and newest document, as
  // after another writer changed the file under it; the file stays open.
  void forgetReads();

  // Documents that still fit: by the card's free room and the free slots.
  uint32_t remainingCapacity();

  // Raw access at an absolute offset, for the records above and the data.
  bool readAt(uint64_t offset, size_t n, std::string* out);
  bool writeAt(uint64_t offset, const std::string& bytes);

  // For a reader that walks the whole file (the offline verifier): reads
  // are served from up to `blocks` aligned blocks of `blockSize` bytes kept
  // in memory, the least recently used one read anew. 0 turns it off. Any
  // write, and close, forget the blocks.
  void setReadBlocks(size_t blockSize, size_t blocks);

 private:
  using PendingWrite = JournalWrite;
  using Plan = JournalWrites;

  ResultCode writeData(BaseWorkDocument& doc, const std::string& image, uint64_t offset,
                       DocDescriptor& desc);
  static void addWrite(Plan* plan, uint64_t offset, std::string bytes);
  bool planAfterStore(BaseWorkDocument& doc, const DocDescriptor& desc, Plan* plan);
  bool planShiftOpening(uint16_t shift, Plan* plan);
  bool planReceiptCounters(BaseWorkDocument& doc, Plan* plan);
  bool planCashCounters(BaseWorkDocument& doc, Plan* plan);
  bool planRequestRecord(const BaseWorkDocument& doc, const CoreTransaction* request, Plan* plan);
  bool writeJournal(StoreJournal* journal);
  // 1: a whole journal read, 0: none (zero, torn, malformed), -1: unreadable.
  int readJournal(StoreJournal* journal);
  bool clearJournal();
  bool applyPlan(const StoreJournal& journal, Completion by, JournalOwner owner);
  // The registration a journal writes to the device memory, if any, is
  // that of the fiscalization document it stores.
  bool registrationOfStore(const StoreJournal& j);
  ResultCode fillDocument(BaseWorkDocument& doc, const DocDescriptor& d);
  bool codeAccepted(const DocDescriptor& d, const std::string& data);

  bool validSlot(uint64_t offset) const;
  uint64_t countersOffset(int which) const;

  struct ReadBlock {
    uint64_t offset = 0;
    std::string bytes;  // shorter than the block size at the file's end
    uint64_t used = 0;
  };
  const ReadBlock* readBlock(uint64_t offset);
  bool readFromBlocks(uint64_t offset, size_t n, std::string* out);

  // The fixed records (special slots, images, counters) and the head of
  // the journal are read by every store: kept in memory from the first
  // read, every write of this archive carried into them. Nothing else
  // writes the file while it is open.
  static constexpr uint64_t kCachedFrom = kLastOpenSlot / 4096 * 4096;
  static constexpr uint64_t kCachedTo = kJournalOffset + 4096;
  bool readCached(uint64_t offset, size_t n, std::string* out);
  void writeCached(uint64_t offset, const std::string& bytes);

  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::string cached_;  // kCachedFrom .. kCachedTo; empty until read
  uint32_t id_ = 0;     // the archive id once read
  // Where the data of the newest document stored by this object ends, and
  // where the next begins (after its code trailer).
  struct DataEnd {
    bool valid = false;
    uint64_t dataEnd = 0;
    uint64_t next = 0;
  };
  DataEnd lastEnd_;
  size_t blockSize_ = 0;
  size_t blockCount_ = 0;
  uint64_t blockClock_ = 0;
  std::vector<ReadBlock> blocks_;
  uint32_t base_ = 0;
  bool baseRead_ = false;
  size_t journalSize_ = 0;        // bytes of the journal last written
  bool journalPending_ = false;   // see storePending()
  // The writes of a pending store of this register: reads see its archive
  // writes, so that the status, counters and reports agree with the stored
  // document until it is done.
  Plan unapplied_;
  bool codeChecks_ = true;
};
