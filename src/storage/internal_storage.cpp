#include "storage/internal_storage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/coding.h"
#include "core/crc.h"
#include "core/status.h"
#include "core/system.h"
#include "storage/doc_descriptor.h"
#include "platform/platform.h"
#include "storage/document_archive.h"
#include "storage/device_memory.h"
#include "storage/model_data.h"
#include "storage/request_records.h"

namespace {

constexpr const char* kRemoveStorageLine = "rm -rf /nv/STORAGE.INT && sync";
constexpr const char* kTouchLockLine = "touch /nv/STORAGE.INT.LOCK && sync";
constexpr const char* kRemoveLockLine = "rm -rf /nv/STORAGE.INT.LOCK && sync";

constexpr uint8_t kTypeFiscalization = 1;
constexpr uint8_t kTypeCloseCycle = 2;
constexpr uint8_t kTypeArchiveClose = 4;

// The rebuild reads this many index slots at once (1 MiB) and writes the
// journal once this many bytes of records have gathered.
constexpr uint32_t kIndexBlockSlots = 16384;
constexpr size_t kWriteBlockBytes = 1 << 20;

using FilePtr = std::unique_ptr<platform::File>;

FilePtr openForReading() {
  if (!platform::exists(InternalStorage::kPath)) return nullptr;
  return platform::File::open(InternalStorage::kPath, "r");
}

uint64_t completeRecords(platform::File& f) { return f.size() / InternalStorage::kRecordSize; }

// Reads record i (0 = oldest): the descriptor, and the counters when asked.
bool readRecord(platform::File& f, uint64_t i, std::string* desc, std::string* counters) {
  const uint64_t off = i * InternalStorage::kRecordSize;
  std::string d;
  if (!f.readAt(off, InternalStorage::kDescriptorSize, &d)) return false;
  if (counters != nullptr) {
    std::string c;
    const uint64_t at = off + InternalStorage::kDescriptorSize;
    if (!f.readAt(at, InternalStorage::kCountersSize, &c)) return false;
    *counters = std::move(c);
  }
  if (desc != nullptr) *desc = std::move(d);
  return true;
}

uint8_t typeOf(const std::string& desc) { return coding::loadU8(desc, 0); }

// The documents the internal storage keeps a record of.
bool keptType(uint8_t t) {
  return t == kTypeFiscalization || t == kTypeCloseCycle || t == kTypeArchiveClose;
}

// Opens the journal, made when missing, and finds the end of its last whole
// record: a record torn by a power cut is overwritten rather than kept in
// front of every later one.
FilePtr openForAppend(uint64_t* end) {
  const char* path = InternalStorage::kPath;
  FilePtr f = platform::File::open(path, platform::exists(path) ? "r+" : "w+");
  if (f) *end = completeRecords(*f) * InternalStorage::kRecordSize;
  return f;
}

// Whole records back to back, appended with one write.
bool appendRecords(const std::string& records) {
  uint64_t off = 0;
  FilePtr f = openForAppend(&off);
  return f && f->writeAt(off, records);
}

}  // namespace

bool InternalStorage::storageExists() { return platform::exists(kPath); }

bool InternalStorage::removeStorage() {
  platform::runShell(kRemoveStorageLine);
  return !platform::exists(kPath);
}

bool InternalStorage::lockExists() { return platform::exists(kLockPath); }

bool InternalStorage::createLock() {
  platform::runShell(kTouchLockLine);
  return platform::exists(kLockPath);
}

bool InternalStorage::removeLock() {
  platform::runShell(kRemoveLockLine);
  return !platform::exists(kLockPath);
}

bool InternalStorage::appendRecord(const std::string* descriptor, const std::string* counters) {
  if (descriptor == nullptr || descriptor->size() != kDescriptorSize) return false;
  if (counters == nullptr && typeOf(*descriptor) != kTypeFiscalization) return false;
  if (counters != nullptr && counters->size() != kCountersSize) return false;
  uint64_t off = 0;
  FilePtr f = openForAppend(&off);
  if (!f) return false;
  const std::string zeros(kCountersSize, '\0');
  return f->writeAt(off, *descriptor) &&
         f->writeAt(off + kDescriptorSize, counters ? *counters : zeros) && f->sync();
}

uint64_t InternalStorage::recordCount() {
  FilePtr f = openForReading();
  return f ? completeRecords(*f) : 0;
}

uint32_t InternalStorage::lastStoredNumber() {
  FilePtr f = openForReading();
  if (!f) return 0;
  const uint64_t n = completeRecords(*f);
  std::string d;
  if (n == 0 || !readRecord(*f, n - 1, &d, nullptr)) return 0;
  return coding::loadU32(d, 1);
}

bool InternalStorage::lastShiftClosing(std::string* descriptor) {
  if (descriptor == nullptr) return false;
  descriptor->assign(kDescriptorSize, '\0');
  FilePtr f = openForReading();
  if (!f) return false;
  for (uint64_t i = completeRecords(*f); i > 0; --i) {
    std::string d;
    if (!readRecord(*f, i - 1, &d, nullptr)) return false;
    if (typeOf(d) == kTypeCloseCycle) {
      *descriptor = d;
      break;
    }
  }
  return true;
}

bool InternalStorage::sumSinceRegistration(CycleCounters* out) {
  if (out == nullptr) return false;
  *out = CycleCounters();
  out->clear();
  FilePtr f = openForReading();
  if (!f) return false;
  const uint64_t n = completeRecords(*f);
  for (uint64_t i = n; i > 0; --i) {
    std::string d, c;
    if (!readRecord(*f, i - 1, &d, &c)) return false;
    CycleCounters rec;
    rec.setBytes(c);
    if (i == n) out->setCashInDrawer(rec.cashInDrawer());
    if (typeOf(d) != kTypeCloseCycle) break;
    addInto(*out, rec);
  }
  return true;
}

bool InternalStorage::sumGross(GrossTotals* out) {
  if (out == nullptr) return false;
  out->clear();
  FilePtr f = openForReading();
  if (!f) return false;
  for (uint64_t i = completeRecords(*f); i > 0; --i) {
    std::string d, c;
    if (!readRecord(*f, i - 1, &d, &c)) return false;
    const uint8_t t = typeOf(d);
    if (t == kTypeFiscalization) continue;
    if (t != kTypeCloseCycle) break;
    CycleCounters rec;
    rec.setBytes(c);
    addInto(*out, rec);
  }
  return true;
}

namespace {

// Walks the shift closings oldest first and adds those whose key (taken by
// keyOf from the descriptor) lies in first..last.
template <typename KeyOf>
bool sumRange(uint32_t first, uint32_t last, std::string* firstDesc, std::string* lastDesc,
              GrossTotals* gross, KeyOf keyOf) {
  if (firstDesc == nullptr || lastDesc == nullptr || gross == nullptr) return false;
  gross->clear();
  firstDesc->assign(InternalStorage::kDescriptorSize, '\0');
  lastDesc->assign(InternalStorage::kDescriptorSize, '\0');
  FilePtr f = openForReading();
  if (!f) return false;
  bool found = false;
  const uint64_t n = completeRecords(*f);
  for (uint64_t i = 0; i < n; ++i) {
    std::string d, c;
    if (!readRecord(*f, i, &d, nullptr)) return false;
    if (typeOf(d) != kTypeCloseCycle) continue;
    const uint32_t key = keyOf(d);
    if (key < first) continue;
    if (key > last) break;
    if (!readRecord(*f, i, nullptr, &c)) return false;
    if (!found) *firstDesc = d;
    *lastDesc = d;
    CycleCounters rec;
    rec.setBytes(c);
    addInto(*gross, rec);
    found = true;
  }
  return found;
}

}  // namespace

bool InternalStorage::sumShiftRange(uint16_t first, uint16_t last, std::string* firstDesc,
                                    std::string* lastDesc, GrossTotals* gross) {
  return sumRange(first, last, firstDesc, lastDesc, gross,
                  [](const std::string& d) { return uint32_t{coding::loadU16(d, 9)}; });
}

bool InternalStorage::sumPeriod(uint32_t first, uint32_t last, std::string* firstDesc,
                                std::string* lastDesc, GrossTotals* gross) {
  return sumRange(first, last, firstDesc, lastDesc, gross,
                  [](const std::string& d) { return coding::loadU32(d, 5); });
}

uint32_t InternalStorage::makeArchiveId(int64_t now, const std::string& key) {
  const uint32_t secs = static_cast<uint32_t>(now);
  std::srand(secs);
  const uint32_t random = static_cast<uint32_t>(std::rand());
  std::string data;
  coding::putU32(data, secs);
  coding::putU32(data, random);
  std::string k = key.substr(0, DeviceKey::kSize);
  k.resize(DeviceKey::kSize, '\0');
  data += k;
  // The local date (the fields of a zero tm when the time cannot be formatted).
  int y = 1900, m = 1, d = 0;
  std::sscanf(formatTime(now, "%Y %m %d").c_str(), "%d %d %d", &y, &m, &d);
  const uint32_t year = static_cast<uint32_t>(y - 2000) & 0x7F;
  const uint32_t month = static_cast<uint32_t>(m) & 0x0F;
  const uint32_t day = static_cast<uint32_t>(d) & 0x1F;
  return (year << 25) | (month << 21) | (day << 16) | crc::crc16(data);
}

namespace {

// The shift named (in decimal) by the technician's file is declared lost.
bool shiftDeclaredLost(uint16_t shift) {
  FilePtr f = platform::exists(InternalStorage::kLostShiftPath)
                  ? platform::File::open(InternalStorage::kLostShiftPath, "r")
                  : nullptr;
  std::string text;
  if (!f || f->size() > 16 || !f->readAt(0, static_cast<size_t>(f->size()), &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return std::stoul(text) == shift;
}

// Whether the index part of an archive file shorter than its fixed area
// (document slots and the four special slots) is all zero: no document was
// ever stored in it. False also when it cannot be read.
bool indexHoldsNoDocument(const std::string& path) {
  FilePtr f = platform::File::open(path, "r");
  if (!f) return false;
  const uint64_t end = std::min<uint64_t>(f->size(), DocumentArchive::kModelImage);
  constexpr size_t kBlock = 1 << 20;
  std::string block;
  for (uint64_t off = DocumentArchive::kIndexOffset; off < end; off += kBlock) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, end - off));
    if (!f->readAt(off, n, &block)) return false;
    if (block.find_first_not_of('\0') != std::string::npos) return false;
  }
  return true;
}

}  // namespace

bool InternalStorage::createArchive(DocumentArchive& archive) {
  const int64_t size = platform::fileSize(archive.path());
  if (size >= static_cast<int64_t>(DocumentArchive::kNewFileSize)) return checkArchive(archive);
  // A file shorter than a new archive is one whose creation was cut short
  // (the last write of the creation brings it to full size) and is made
  // again, but only while its index holds no document: a stored archive
  // cut short is a damaged card, left as it is for the verifier to read.
  if (platform::exists(archive.path()) && !indexHoldsNoDocument(archive.path())) {
    logLine("SD card: the archive is shorter than its fixed area and holds documents; "
            "not re-created");
    return false;
  }

  // A replacement card continues from the journal.
  uint32_t base = 0;
  CycleCounters reg;
  GrossTotals gross;
  if (storageExists()) {
    base = lastStoredNumber();
    sumSinceRegistration(&reg);
    sumGross(&gross);
  }
  // and from the last document given out on any card, which the request
  // records keep with every store: no number is given twice. Documents after
  // the journal's last record in a shift still open hold sales that only the
  // old card has: that card must close the shift first, unless a technician
  // has declared that shift lost.
  RequestRecord newest;
  if (RequestRecords::newest(&newest) && newest.documentNumber > base) {
    if (newest.shiftOpen && !shiftDeclaredLost(newest.shiftNumber)) {
      logLine("SD card: a new card while shift " + std::to_string(newest.shiftNumber) +
              " (to document " + std::to_string(newest.documentNumber) +
              ") is open on the card before; close it there, or declare it lost in " +
              kLostShiftPath);
      FrStatus::setShiftNumber(newest.shiftNumber);
      FrStatus::setFlags(FrStatus::kFlagShiftOpen, true);
      FrStatus::setLastDocNumber(newest.documentNumber);
      return false;
    }
    if (newest.shiftOpen)
      logLine("SD card: shift " + std::to_string(newest.shiftNumber) +
              " declared lost with its card; numbering goes on after document " +
              std::to_string(newest.documentNumber));
    base = newest.documentNumber;
  }
  reg.setBlockIndexes();
  gross.setBlockIndexes();
  // The carried cash is in the drawer of the current shift too.
  CycleCounters shift;
  shift.setCashInDrawer(reg.cashInDrawer());

  bool ok = false;
  {
    FilePtr f = platform::File::open(archive.path(), "w+");
    if (!f) return false;
    std::string magic, id, b;
    coding::putU32(magic, DocumentArchive::kMagic);
    coding::putU32(id, makeArchiveId(platform::now(), deviceKey()));
    coding::putU32(b, base);
    auto put = [&f](uint64_t off, const std::string& bytes) { return f->writeAt(off, bytes); };
    ok = put(0, magic) && put(DocumentArchive::kIdOffset, id) &&
         put(DocumentArchive::kShiftCounters, shift.bytes()) &&
         put(DocumentArchive::kRegCounters, reg.bytes()) &&
         put(DocumentArchive::kGrossTotals, gross.bytes()) &&
         put(DocumentArchive::kBaseNumberOffset, b) && put(DocumentArchive::kMagic2Offset, magic);
    // On the medium, with its directory entry, before anything is stored in it.
    if (!f->sync()) ok = false;
  }
  return ok && platform::fileSize(archive.path()) ==
                   static_cast<int64_t>(DocumentArchive::kNewFileSize);
}

bool InternalStorage::checkArchive(DocumentArchive& archive) {
  // Nothing is written here: a store journal left on the card is carried
  // out only after the card has passed this check (prepareArchive). The
  // check reads through the archive, which sees a pending store of this
  // register as done, and compares with the registration that store writes
  // to the device memory: a fiscalization cut short after its image was
  // written still matches.
  auto refuse = [&archive] {
    archive.close();
    return false;
  };
  if (!archive.open()) return false;
  std::string head, tail;
  if (!archive.readAt(0, 8, &head) || !archive.readAt(DocumentArchive::kMagic2Offset, 4, &tail))
    return refuse();
  if (coding::loadU32(head, 0) != DocumentArchive::kMagic ||
      coding::loadU32(tail, 0) != DocumentArchive::kMagic || coding::loadU32(head, 4) == 0)
    return refuse();

  DocumentArchive::PendingStore pending;
  if (!archive.loadPendingStore(&pending)) return refuse();
  const std::shared_ptr<const ModelData> ours = currentModelData();
  if (pending.owner == DocumentArchive::JournalOwner::kOther) {
    // A store of another register, or of another archive, is pending on
    // this card: it is that register's card.
    if (pending.writer != ours->factoryNumber()) {
      FrStatus::setFlags(FrStatus::kFlagModelMismatch, true);
    } else {
      FrStatus::setFlags(FrStatus::kFlagArchiveReady, false);
    }
    return refuse();
  }
  RegData target = *currentRegData();
  if (pending.owner == DocumentArchive::JournalOwner::kThis) {
    for (const JournalWrite& w : pending.journal.writes)
      if (w.kind == JournalWrite::kRegData) target = RegData::fromBytes(w.bytes);
  }

  std::string mb, rb;
  if (!archive.readModelImage(&mb)) return refuse();
  const ModelData model = ModelData::fromBytes(mb);
  if (!model.matches(*ours) && model.isValid()) {
    FrStatus::setFlags(FrStatus::kFlagModelMismatch, true);
    return refuse();
  }
  if (!archive.readRegImage(&rb)) return refuse();
  const RegData reg = RegData::fromBytes(rb);
  // An empty image equal to empty current data is no registration.
  if (reg.isValid() && reg.matches(target)) {
    FrStatus::setFlags(FrStatus::kFlagFiscalized, true);
    return true;
  }
  if (reg.isValid()) {
    FrStatus::setFlags(FrStatus::kFlagArchiveReady, false);
    return refuse();
  }
  FrStatus::setFlags(FrStatus::kFlagFiscalized, false);
  return true;
}

bool InternalStorage::rebuildStorage(DocumentArchive& archive) {
  if (lockExists()) removeStorage();  // an earlier rebuild was cut short
  if (storageExists()) return removeLock();
  createLock();
  if (!archive.open()) return false;
  uint32_t last = 0;
  archive.lastDocumentInfo(&last, nullptr);
  // The index is read in blocks of slots and the records are written in
  // blocks: one seek per descriptor and two writes per record made the
  // rebuild of a full archive many times slower than reading it.
  const uint32_t base = archive.baseNumber();
  const uint64_t lastSlot =
      std::min<uint64_t>(last, uint64_t{base} + DocumentArchive::kMaxDocuments);
  std::string records;
  bool ok = true;
  std::string block;
  for (uint64_t n = uint64_t{base} + 1; ok && n <= lastSlot;) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(kIndexBlockSlots, lastSlot - n + 1));
    if (!archive.readDescriptors(static_cast<uint32_t>(n), count, &block)) {
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < count; ++i, ++n) {
      const size_t at = size_t{i} * kDescriptorSize;
      if (!keptType(coding::loadU8(block, at))) continue;
      bool wanted = false;
      std::string rec;
      if (!recordOf(archive, static_cast<uint32_t>(n), block.substr(at, kDescriptorSize), &wanted,
                    &rec)) {
        ok = false;
        break;
      }
      if (!wanted) continue;
      records += rec;
      if (records.size() >= kWriteBlockBytes) {
        if (!appendRecords(records)) return false;
        records.clear();
      }
    }
  }
  // What was read before a failure is journalled as before; the lock stays.
  if (!records.empty() && !appendRecords(records)) return false;
  if (!ok || last > lastSlot) return false;
  return removeLock();
}

bool InternalStorage::rebuildRecord(DocumentArchive& archive, uint32_t n, bool* wanted,
                                    std::string* record) {
  *wanted = false;
  std::string d;
  return archive.readDescriptor(n, &d) && recordOf(archive, n, d, wanted, record);
}

bool InternalStorage::recordOf(DocumentArchive& archive, uint32_t n, const std::string& d,
                               bool* wanted, std::string* record) {
  *wanted = false;
  if (!keptType(typeOf(d))) return true;
  std::shared_ptr<BaseWorkDocument> doc;
  if (archive.loadDocument(n, &doc) != RES_OK || !doc) return false;
  // A closing stored without counters is journalled with zero counters,
  // and so is a fiscalization.
  const CycleCounters* c = DocumentArchive::carriedCounters(*doc);
  *record = d + (c != nullptr ? c->bytes() : std::string(kCountersSize, '\0'));
  *wanted = true;
  return true;
}

bool InternalStorage::prepareArchive(DocumentArchive& archive, const std::function<void()>& warn) {
  if (!createArchive(archive) || !archive.open()) {
    FrStatus::setFlags(FrStatus::kFlagArchiveReady, false);
    return false;
  }
  // The card is this register's: a store cut short is completed now. When
  // a write fails it stays pending, the status below follows the archive
  // as that store leaves it, and every later store tries it again first.
  archive.finishPendingStore(DocumentArchive::Completion::kAtStartUp);
  // From the next number on every document carries its code; the device
  // memory keeps where that began, so that a code taken off shows.
  if (device_memory::codesFrom() == 0 && currentModelData()->isValid()) {
    uint32_t last = 0;
    archive.lastDocumentInfo(&last, nullptr);
    device_memory::writeCodesFrom(std::max(last, archive.baseNumber()) + 1);
  }
  if (!storageExists() && warn) warn();
  rebuildStorage(archive);
  FrStatus::setFreeRecords(archive.remainingCapacity());
  FrStatus::setRegistrationCount(archive.fiscalizationCount());
  uint32_t number = 0, date = 0;
  archive.lastDocumentInfo(&number, &date);
  FrStatus::setLastDocNumber(number);
  FrStatus::setLastDocTime(date);
  restoreStatus(archive);
  return true;
}

void InternalStorage::restoreStatus(DocumentArchive& archive) {
  DocDescriptor open;
  if (archive.readSlot(DocumentArchive::kLastOpenSlot, &open)) {
    const uint16_t n = open.cycleNumber();
    if (n != 0) {
      FrStatus::setShiftNumber(n);
      FrStatus::setOpenDocNumber(open.docNumber());
      FrStatus::setOpenTime(open.dateTime());
      DocDescriptor close;
      if (archive.readSlot(DocumentArchive::kLastCloseSlot, &close))
        FrStatus::setFlags(FrStatus::kFlagShiftOpen, close.cycleNumber() < n);
      if (FrStatus::testFlags(FrStatus::kFlagShiftOpen)) {
        uint32_t last = 0;
        archive.lastDocumentInfo(&last, nullptr);
        FrStatus::setCloseTime(0);
        FrStatus::setLastShiftDocNumber(last);
      } else {
        FrStatus::setLastShiftDocNumber(close.docNumber());
        FrStatus::setCloseTime(close.dateTime());
      }
      CycleCounters c;
      if (archive.readCounters(DocumentArchive::kCurrentShift, &c)) {
        FrStatus::setShiftReceipts(static_cast<uint16_t>(c.receiptCount() & 0xFFFF));
        FrStatus::setCashInDrawer(c.cashInDrawer());
      }
    } else {
      // No shift in this archive: the journal knows the last one.
      std::string d;
      lastShiftClosing(&d);
      DocDescriptor close;
      close.fromBytes(d);
      // A shift given out after that closing (declared lost with its card)
      // keeps its number too: the next shift follows the newest one.
      RequestRecord newest;
      const uint16_t lost = RequestRecords::newest(&newest) && newest.shiftNumber > close.cycleNumber()
                                ? newest.shiftNumber
                                : 0;
      if (lost != 0) {
        FrStatus::setShiftNumber(lost);
        FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
      }
      if (close.cycleNumber() != 0) {
        FrStatus::setShiftNumber(std::max(close.cycleNumber(), lost));
        FrStatus::setOpenDocNumber(close.docNumber());
        FrStatus::setOpenTime(close.dateTime());
        FrStatus::setLastShiftDocNumber(close.docNumber());
        FrStatus::setCloseTime(close.dateTime());
        FrStatus::setFlags(FrStatus::kFlagShiftOpen, false);
        CycleCounters c;
        if (archive.readCounters(DocumentArchive::kSinceRegistration, &c)) {
          FrStatus::setShiftReceipts(0);
          FrStatus::setCashInDrawer(c.cashInDrawer());
        }
      }
    }
  }
  DocDescriptor last;
  if (archive.lastDocument(&last))
    FrStatus::setFlags(FrStatus::kFlagArchiveClosed, last.type() == DocumentType::ArchiveClose);
}
