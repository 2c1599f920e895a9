#include "storage/document_archive.h"

#include <algorithm>

#include "core/coding.h"
#include "core/crc.h"
#include "core/sha256.h"
#include "storage/auth_code.h"
// The one upward edge: loading a stored image makes the document object of
// its type, which only the documents layer knows how to build.
#include "documents/create_document.h"
#include "storage/doc_descriptor.h"
#include "storage/device_memory.h"
#include "storage/internal_storage.h"
#include "storage/model_data.h"
#include "storage/request_records.h"
#include "core/status.h"
#include "tables/cashier.h"

namespace {
// Bytes of card room counted for one document.
constexpr uint64_t kRoomPerDocument = 32768;
}  // namespace

DocumentArchive::DocumentArchive(std::string path) : path_(std::move(path)) {}

DocumentArchive::~DocumentArchive() = default;

bool DocumentArchive::open() {
  if (file_) return true;
  if (!platform::exists(path_)) return false;
  file_ = platform::File::open(path_, "r+");
  // Whatever journal the card holds is read before the first store.
  journalPending_ = file_ != nullptr;
  return file_ != nullptr;
}

bool DocumentArchive::openForReading() {
  if (file_) return true;
  if (!platform::exists(path_)) return false;
  file_ = platform::File::open(path_, "r");
  journalPending_ = file_ != nullptr;
  return file_ != nullptr;
}

void DocumentArchive::close() {
  file_.reset();
  cached_.clear();
  id_ = 0;
  lastEnd_ = DataEnd();
  blocks_.clear();
  baseRead_ = false;
  base_ = 0;
  journalSize_ = 0;
  journalPending_ = false;
  unapplied_.clear();
}

void DocumentArchive::forgetReads() {
  cached_.clear();
  id_ = 0;
  lastEnd_ = DataEnd();
  blocks_.clear();
}

void DocumentArchive::setReadBlocks(size_t blockSize, size_t blocks) {
  blockSize_ = blocks == 0 ? 0 : blockSize;
  blockCount_ = blockSize == 0 ? 0 : blocks;
  blocks_.clear();
}

const DocumentArchive::ReadBlock* DocumentArchive::readBlock(uint64_t offset) {
  ReadBlock* victim = nullptr;
  for (ReadBlock& b : blocks_) {
    if (b.offset == offset) {
      b.used = ++blockClock_;
      return &b;
    }
    if (victim == nullptr || b.used < victim->used) victim = &b;
  }
  if (blocks_.size() < blockCount_) {
    blocks_.emplace_back();
    victim = &blocks_.back();
  }
  victim->bytes.assign(blockSize_, '\0');
  if (!file_->seek(offset)) {
    victim->bytes.clear();
  } else {
    victim->bytes.resize(file_->read(&victim->bytes[0], blockSize_));
  }
  victim->offset = offset;
  victim->used = ++blockClock_;
  return victim;
}

bool DocumentArchive::readFromBlocks(uint64_t offset, size_t n, std::string* buf) {
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const uint64_t start = at - at % blockSize_;
    const ReadBlock* b = readBlock(start);
    const size_t in = static_cast<size_t>(at - start);
    if (b->bytes.size() <= in) return false;  // beyond the file's end
    const size_t take = std::min(n - done, b->bytes.size() - in);
    buf->replace(done, take, b->bytes, in, take);
    done += take;
  }
  return true;
}

bool DocumentArchive::readCached(uint64_t offset, size_t n, std::string* out) {
  if (offset < kCachedFrom || offset + n > kCachedTo) return false;
  if (cached_.empty()) {
    // A file shorter than its fixed area is not kept.
    std::string area;
    if (!file_->readAt(kCachedFrom, kCachedTo - kCachedFrom, &area)) return false;
    cached_ = std::move(area);
  }
  out->replace(0, n, cached_, static_cast<size_t>(offset - kCachedFrom), n);
  return true;
}

void DocumentArchive::writeCached(uint64_t offset, const std::string& bytes) {
  if (cached_.empty()) return;
  const uint64_t from = std::max(offset, kCachedFrom);
  const uint64_t to = std::min(offset + bytes.size(), kCachedTo);
  if (from < to)
    cached_.replace(from - kCachedFrom, to - from, bytes, from - offset, to - from);
}

bool DocumentArchive::readAt(uint64_t offset, size_t n, std::string* out) {
  if (!file_ || out == nullptr) return false;
  std::string buf(n, '\0');
  if (!readCached(offset, n, &buf)) {
    if (blockSize_ > 0) {
      if (!readFromBlocks(offset, n, &buf)) return false;
    } else {
      if (!file_->seek(offset)) return false;
      if (n > 0 && file_->read(&buf[0], n) != n) return false;
    }
  }
  overlayWrites(unapplied_, offset, &buf);
  *out = std::move(buf);
  return true;
}

bool DocumentArchive::writeAt(uint64_t offset, const std::string& bytes) {
  blocks_.clear();
  if (!file_) return false;
  if (bytes.empty()) return true;
  // A write over the id or over the marker behind the newest data.
  if (offset < kIdOffset + 4 && offset + bytes.size() > kIdOffset) id_ = 0;
  if (offset < lastEnd_.dataEnd + 4 && offset + bytes.size() > lastEnd_.dataEnd) lastEnd_.valid = false;
  if (!file_->writeAt(offset, bytes)) {
    // What reached the file is not known: read it anew.
    cached_.clear();
    lastEnd_.valid = false;
    return false;
  }
  writeCached(offset, bytes);
  return true;
}

uint32_t DocumentArchive::baseNumber() {
  if (baseRead_) return base_;
  std::string b;
  if (!readAt(kBaseNumberOffset, 4, &b)) return 0;
  base_ = coding::loadU32(b, 0);
  baseRead_ = true;
  return base_;
}

bool DocumentArchive::slotOffset(uint32_t n, uint64_t* offset) {
  const uint32_t b = baseNumber();
  if (n <= b || n - b > kMaxDocuments) {
    if (offset) *offset = 0;
    return false;
  }
  if (offset) *offset = uint64_t{n - b} * kSlotSize - 56;
  return true;
}

bool DocumentArchive::validSlot(uint64_t offset) const {
  return offset >= kIndexOffset && offset <= kModelImage - 1 &&
         (offset - kIndexOffset) % kSlotSize == 0;
}

bool DocumentArchive::readSlot(uint64_t offset, std::string* slot) {
  if (!validSlot(offset)) return false;
  return readAt(offset, kSlotSize, slot);
}

bool DocumentArchive::writeSlot(uint64_t offset, const std::string& slot) {
  if (!validSlot(offset) || slot.size() != kSlotSize) return false;
  return writeAt(offset, slot);
}

bool DocumentArchive::readDescriptor(uint32_t n, std::string* slot) {
  uint64_t off = 0;
  if (!open() || !slotOffset(n, &off)) return false;
  return readSlot(off, slot);
}

bool DocumentArchive::readDescriptors(uint32_t first, uint32_t count, std::string* slots) {
  uint64_t off = 0;
  if (count == 0 || !open() || !slotOffset(first, &off)) return false;
  if (uint64_t{first - baseNumber()} + count - 1 > kMaxDocuments) return false;
  return readAt(off, size_t{count} * kSlotSize, slots);
}

bool DocumentArchive::readSlot(uint64_t offset, DocDescriptor* d) {
  std::string b;
  return d != nullptr && readSlot(offset, &b) && d->fromBytes(b);
}

bool DocumentArchive::readDescriptor(uint32_t n, DocDescriptor* d) {
  std::string b;
  return d != nullptr && readDescriptor(n, &b) && d->fromBytes(b);
}

bool DocumentArchive::lastDocument(DocDescriptor* d) { return readSlot(kLastDocSlot, d); }

bool DocumentArchive::lastFiscalization(DocDescriptor* d) { return readSlot(kLastFiscSlot, d); }

bool DocumentArchive::lastDocument(std::string* slot) { return readSlot(kLastDocSlot, slot); }

bool DocumentArchive::lastFiscalization(std::string* slot) {
  return readSlot(kLastFiscSlot, slot);
}

void DocumentArchive::lastDocumentInfo(uint32_t* number, uint32_t* date) {
  std::string d;
  const bool ok = lastDocument(&d);
  if (number) *number = ok ? coding::loadU32(d, 1) : 0;
  if (date) *date = ok ? coding::loadU32(d, 5) : 0;
}

uint32_t DocumentArchive::archiveId() {
  if (id_ != 0) return id_;
  std::string b;
  id_ = readAt(kIdOffset, 4, &b) ? coding::loadU32(b, 0) : 0;
  return id_;
}

uint8_t DocumentArchive::fiscalizationCount() {
  std::string b;
  return readAt(kFiscCount, 1, &b) ? coding::loadU8(b, 0) : 0;
}

uint64_t DocumentArchive::countersOffset(int which) const {
  return which == kCurrentShift ? kShiftCounters : kRegCounters;
}

bool DocumentArchive::readCounters(int which, CycleCounters* rec) {
  std::string b;
  if (rec == nullptr || !readAt(countersOffset(which), kCountersSize, &b)) return false;
  rec->setBytes(b);
  rec->setBlockIndexes();
  return true;
}

bool DocumentArchive::writeCounters(int which, CycleCounters rec) {
  rec.setBlockIndexes();
  return writeAt(countersOffset(which), rec.bytes());
}

bool DocumentArchive::resetCounters(int which, uint16_t shift) {
  CycleCounters rec;
  if (!readCounters(which, &rec)) return false;
  ::resetCounters(rec, shift);
  return writeCounters(which, rec);
}

bool DocumentArchive::readGrossTotals(GrossTotals* rec) {
  std::string b;
  if (rec == nullptr || !readAt(kGrossTotals, kGrossSize, &b)) return false;
  rec->setBytes(b);
  rec->setBlockIndexes();
  return true;
}

bool DocumentArchive::writeGrossTotals(GrossTotals rec) {
  rec.setBlockIndexes();
  return writeAt(kGrossTotals, rec.bytes());
}

bool DocumentArchive::readSectionTotals(std::string* recs, int count) {
  if (recs == nullptr || count < 1 || count > 4) return false;
  return readAt(kSectionTotals, kSectionSize * static_cast<size_t>(count), recs);
}

bool DocumentArchive::readSectionTotals(int type, SectionTotals* rec) {
  std::string b;
  if (rec == nullptr || type < 0 || type > 3) return false;
  if (!readAt(kSectionTotals + kSectionSize * static_cast<uint64_t>(type), kSectionSize, &b))
    return false;
  return rec->setBytes(b);
}

bool DocumentArchive::writeSectionTotals(int type, const SectionTotals& rec) {
  if (type < 0 || type > 3) return false;
  return writeAt(kSectionTotals + kSectionSize * static_cast<uint64_t>(type), rec.bytes());
}

bool DocumentArchive::readModelImage(std::string* rec) {
  return readAt(kModelImage, kModelSize, rec);
}

bool DocumentArchive::readRegImage(std::string* rec) { return readAt(kRegImage, kRegSize, rec); }

uint32_t DocumentArchive::remainingCapacity() {
  platform::Platform& p = platform::current();
  if (!p.sdCardMounted()) return 0;
  const uint64_t room = p.sdAvailableBytes() / 10 * 8 / kRoomPerDocument;
  uint64_t cap = std::min<uint64_t>(room, kMaxDocuments);
  uint32_t last = 0;
  lastDocumentInfo(&last, nullptr);
  const uint32_t b = baseNumber();
  const uint64_t used = last > b ? uint64_t{last - b} : 0;
  const uint64_t freeSlots = used >= kMaxDocuments ? 0 : kMaxDocuments - used;
  return static_cast<uint32_t>(std::min(cap, freeSlots));
}


namespace {

uint64_t unscaled(const Decimal& d) { return d.value() > 0 ? static_cast<uint64_t>(d.value()) : 0; }

Cashier cashierNumbered(uint8_t number) {
  Cashier c;
  c.number = number;
  return c;
}

}  // namespace

ResultCode DocumentArchive::storeDocument(const std::shared_ptr<BaseDocument>& base,
                                          bool* stored, const CoreTransaction* request) {
  if (stored) *stored = false;
  auto doc = std::dynamic_pointer_cast<BaseWorkDocument>(base);
  if (!doc || !doc->isStorable()) return RES_NOT_STORED;

  // A store left unfinished by a failed write or a power cut is completed
  // first, so that its number is never given out again; while it cannot
  // be, nothing else is written.
  if (!open() || (journalPending_ && !finishPendingStore(Completion::kByStore)))
    return RES_NO_STORAGE;
  // Number and data offset follow the newest document.
  DocDescriptor last;
  if (!lastDocument(&last)) return RES_NO_STORAGE;
  uint32_t number = 0;
  uint64_t offset = kDataStart;
  if (last.isBlank()) {
    number = baseNumber() + 1;
  } else {
    number = last.docNumber() + 1;
    offset = dataEnd(last);
  }
  // Beyond the last index slot nothing is written at all.
  uint64_t slot = 0;
  if (number == 0 || !slotOffset(number, &slot)) return RES_NO_STORAGE;
  // A register given its identity after the start: codes begin here.
  if (device_memory::codesFrom() == 0) device_memory::writeCodesFrom(number);

  const DocumentType type = doc->type();
  uint32_t ref = number;
  if (type != DocumentType::Fiscalization) {
    DocDescriptor fisc;
    if (!lastFiscalization(&fisc)) return RES_NO_STORAGE;
    ref = fisc.docNumber();
  }

  // Counters travel inside the closing and registration documents.
  CycleCounters counters;
  GrossTotals gross;
  switch (type) {
    case DocumentType::CloseCycle: {
      auto* d = static_cast<CloseCycleDoc*>(doc.get());
      if (readCounters(kCurrentShift, &counters)) {
        d->attachCounters(counters);
      } else {
        d->dropCounters();
      }
      break;
    }
    case DocumentType::ArchiveClose: {
      auto* d = static_cast<ArchiveCloseDoc*>(doc.get());
      if (readGrossTotals(&gross)) d->attachGrossTotals(gross);
      if (readCounters(kSinceRegistration, &counters)) d->attachCounters(counters);
      break;
    }
    case DocumentType::Fiscalization:
      if (number >= 2 && readCounters(kSinceRegistration, &counters))
        static_cast<FiscalizationDocument*>(doc.get())->attachCounters(counters);
      break;
    default:
      break;
  }

  std::shared_ptr<DocDescriptor> desc;
  std::string image;
  if (!doc->finalize(desc, image, number, ref, deviceKey(), offset) || !desc) {
    // An image over the class limit is "too long", anything else a failure
    // to finalize.
    if (doc->isComplete() && doc->serialize().size() > doc->maxSize()) return RES_DATA_TOO_LONG;
    return RES_FINALIZE_FAILED;
  }

  // Data and index slot: a failure here leaves the number and the offset
  // free for the next attempt.
  const ResultCode w = writeData(*doc, image, offset, *desc);
  if (w != RES_OK) return w;
  if (!writeSlot(slot, desc->bytes())) return RES_NO_STORAGE;
  // Both on the medium before a journal can say that they are stored.
  if (!file_->sync()) return RES_NO_STORAGE;

  // Everything else the store changes is written to the journal first, in
  // one write: a power cut before it leaves the document unstored, after it
  // the next start carries the journal out. A failed journal write is a
  // failure before the store, like a failed slot write.
  StoreJournal journal;
  journal.number = number;
  bool ok = planAfterStore(*doc, *desc, &journal.writes);
  // A record that cannot be made (an answer too long for its slot) leaves
  // the document stored without one.
  planRequestRecord(*doc, request, &journal.writes);
  addWrite(&journal.writes, kLastDocSlot, desc->bytes());
  if (!writeJournal(&journal)) return RES_NO_STORAGE;
  if (stored) *stored = true;

  // From here the document is stored; a failed write makes the answer 5
  // and leaves the store pending.
  if (!applyPlan(journal, Completion::kByStore, JournalOwner::kThis)) ok = false;
  return ok ? RES_OK : RES_NO_STORAGE;
}

bool DocumentArchive::applyPlan(const StoreJournal& journal, Completion by,
                                JournalOwner owner) {
  // A journal that names no register changes the card only.
  const bool cardOnly = owner != JournalOwner::kThis;
  bool ok = true;
  const Plan& writes = journal.writes;
  for (size_t i = 0; i < writes.size(); ++i) {
    const PendingWrite& w = writes[i];
    switch (w.kind) {
      case PendingWrite::kArchive: {
        // Records that follow one another on the card (the counters) go
        // in one write.
        std::string run = w.bytes;
        while (i + 1 < writes.size() && writes[i + 1].kind == PendingWrite::kArchive &&
               writes[i + 1].offset == w.offset + run.size())
          run += writes[++i].bytes;
        if (!writeAt(w.offset, run)) ok = false;
        break;
      }
      case PendingWrite::kRegData: {
        if (cardOnly) break;
        const RegData reg = RegData::fromBytes(w.bytes);
        if (!device_memory::writeRegData(reg)) ok = false;
        publishRegData(reg);
        break;
      }
      case PendingWrite::kStorage: {
        if (cardOnly) break;
        // At start-up a missing or half-rebuilt internal storage is rebuilt
        // from the archive right after; a record already there (a journal
        // carried out before) is not written twice.
        if (by == Completion::kAtStartUp &&
            (!InternalStorage::storageExists() || InternalStorage::lockExists()))
          break;
        if (InternalStorage::lastStoredNumber() >= journal.number) break;
        const std::string desc = w.bytes.substr(0, kSlotSize);
        const std::string counters = w.bytes.substr(kSlotSize);
        if (!InternalStorage::appendRecord(&desc, counters.empty() ? nullptr : &counters))
          ok = false;
        break;
      }
      case PendingWrite::kRequest:
        // The register's own record: a card of another register's journal
        // changes nothing under /nv.
        if (cardOnly) break;
        if (!RequestRecords::writeSlot(w.offset, w.bytes)) ok = false;
        break;
      default:
        ok = false;
    }
  }
  // Every write of the journal on the medium before it is cleared (the
  // device memory and the internal storage sync their own).
  if (!file_->sync()) ok = false;
  // A journal that cannot be cleared is carried out again, which changes
  // nothing.
  if (ok) clearJournal();
  journalPending_ = !ok;
  unapplied_.clear();
  if (!ok) unapplied_ = journal.writes;
  return ok;
}

bool DocumentArchive::writeJournal(StoreJournal* journal) {
  // Bound to this archive and this register.
  journal->archiveId = archiveId();
  journal->factoryNumber = currentModelData()->factoryNumber();
  const std::string j = journal->encode(deviceKey());
  if (j.size() > kJournalMaxSize) return false;
  // Zero over what is left of a longer earlier journal is not needed: the
  // length and CRC say where this one ends. On the medium before any of
  // its writes is carried out.
  if (!writeAt(kJournalOffset, j) || !file_->sync()) return false;
  journalSize_ = std::max(journalSize_, j.size());
  journalPending_ = true;
  return true;
}

int DocumentArchive::readJournal(StoreJournal* journal) {
  std::string head;
  if (!readAt(kJournalOffset, StoreJournal::kHeaderSize, &head)) return -1;
  uint32_t size = 0;
  if (!StoreJournal::bodyLength(head, &size) ||
      size > kJournalMaxSize - StoreJournal::kHeaderSize)
    return 0;
  std::string body;
  if (!readAt(kJournalOffset + StoreJournal::kHeaderSize, size, &body)) return -1;
  if (!StoreJournal::decode(head, body, deviceKey(), journal)) return 0;
  for (const PendingWrite& w : journal->writes) {
    // Archive writes stay inside the fixed area; storage records are whole.
    if (w.kind == PendingWrite::kArchive &&
        (w.offset < kIndexOffset || w.offset + w.bytes.size() > kJournalOffset))
      return 0;
    if (w.kind == PendingWrite::kStorage && w.bytes.size() != kSlotSize &&
        w.bytes.size() != kSlotSize + kCountersSize)
      return 0;
    if (w.kind == PendingWrite::kRegData && w.bytes.size() != kRegSize) return 0;
    if (w.kind == PendingWrite::kRequest &&
        (w.bytes.size() != RequestRecord::kSize ||
         w.offset + w.bytes.size() > RequestRecords::kFileSize))
      return 0;
    if (w.kind < PendingWrite::kArchive || w.kind > PendingWrite::kRequest) return 0;
  }
  return 1;
}

bool DocumentArchive::clearJournal() {
  std::string head;
  if (!readAt(kJournalOffset, StoreJournal::kHeaderSize, &head)) return false;
  uint32_t size = 0;
  size_t n = std::max(journalSize_, StoreJournal::kHeaderSize);
  if (StoreJournal::bodyLength(head, &size) && size <= kJournalMaxSize - StoreJournal::kHeaderSize)
    n = std::max(n, StoreJournal::kHeaderSize + size);
  if (head == std::string(StoreJournal::kHeaderSize, '\0') && n == StoreJournal::kHeaderSize)
    return true;
  if (!writeAt(kJournalOffset, std::string(n, '\0')) || !file_->sync()) return false;
  journalSize_ = 0;
  return true;
}

bool DocumentArchive::loadPendingStore(PendingStore* pending) {
  *pending = PendingStore();
  if (!open()) return false;
  const int read = readJournal(&pending->journal);
  if (read < 0) return false;
  if (read == 0) {
    pending->journal = StoreJournal();
    return true;  // none, or torn before it was whole: nothing was stored
  }
  pending->present = true;
  const StoreJournal& j = pending->journal;
  // The journal ends with the last-document slot it stores; it is pending
  // when that document is the newest or the one after it.
  const PendingWrite& lastWrite = j.writes.back();
  DocDescriptor last;
  if (!lastDocument(&last)) return false;
  const bool mine = lastWrite.kind == PendingWrite::kArchive && lastWrite.offset == kLastDocSlot &&
                    lastWrite.bytes.size() == kSlotSize &&
                    coding::loadU32(lastWrite.bytes, 1) == j.number;
  std::string slot;
  const bool indexed = readDescriptor(j.number, &slot) && slot == lastWrite.bytes;
  const bool next = last.isBlank() ? j.number == baseNumber() + 1 : j.number == last.docNumber() + 1;
  if (!mine || !indexed || (!next && last.bytes() != lastWrite.bytes)) return true;

  // Whose it is. A journal of an older build names no register: its
  // registration image (a fiscalization) or else the card's tells.
  const std::string ours = currentModelData()->factoryNumber();
  bool sameArchive = true;
  if (j.bound) {
    pending->writer = j.factoryNumber;
    sameArchive = j.archiveId == archiveId();
  } else {
    std::string model;
    for (const PendingWrite& w : j.writes)
      if (w.kind == PendingWrite::kArchive && w.offset == kModelImage && w.bytes.size() == kModelSize)
        model = w.bytes;
    if (model.empty() && !readModelImage(&model)) return false;
    pending->writer = ModelData::fromBytes(model).factoryNumber();
  }
  const bool named = sameArchive && !ours.empty() && pending->writer == ours;
  if (j.code == StoreJournal::Code::kFails) {
    // Not made with this register's key: forged, or another register's.
    pending->owner = JournalOwner::kOther;
  } else if (!j.bound && pending->writer.empty()) {
    pending->owner = JournalOwner::kUnproven;
  } else if (!named) {
    pending->owner = JournalOwner::kOther;
  } else if (j.code == StoreJournal::Code::kHolds) {
    pending->owner = JournalOwner::kThis;
  } else {
    // An older build's journal (no code) proves nothing of the register:
    // only its writes to the card are carried out.
    pending->owner = JournalOwner::kUnproven;
  }
  journalPending_ = true;
  unapplied_.clear();
  if (pending->owner != JournalOwner::kOther) unapplied_ = j.writes;
  // The registration it writes to the device memory is the one of the
  // fiscalization it stores, as that document's own stored items give it.
  if (pending->owner == JournalOwner::kThis && !registrationOfStore(j)) {
    pending->owner = JournalOwner::kOther;
    pending->registrationDiffers = true;
    unapplied_.clear();
  }
  return true;
}

bool DocumentArchive::registrationOfStore(const StoreJournal& j) {
  bool written = false;
  RegData reg;
  for (const PendingWrite& w : j.writes) {
    if (w.kind != PendingWrite::kRegData) continue;
    reg = RegData::fromBytes(w.bytes);
    written = true;
  }
  if (!written) return true;
  std::shared_ptr<BaseWorkDocument> doc;
  if (loadDocument(j.number, &doc) != RES_OK || !doc || doc->type() != DocumentType::Fiscalization)
    return false;
  return doc->reg().sameRegistration(reg);
}

bool DocumentArchive::finishPendingStore(Completion by) {
  PendingStore pending;
  if (!loadPendingStore(&pending)) return false;
  switch (pending.owner) {
    case JournalOwner::kNone: {
      // No journal, one torn before it was whole (what it left is cleared,
      // so that the area reads zero again), or an old one that was carried
      // out already.
      const bool cleared = clearJournal();
      journalPending_ = !cleared;
      unapplied_.clear();
      return cleared;
    }
    case JournalOwner::kOther:
      return false;
    default:
      return applyPlan(pending.journal, by, pending.owner);
  }
}

ResultCode DocumentArchive::writeData(BaseWorkDocument& doc, const std::string& image,
                                      uint64_t offset, DocDescriptor& desc) {
  std::string data = image;
  if (doc.type() == DocumentType::Receipt) {
    auto& r = static_cast<ReceiptDoc&>(doc);
    std::string piece = r.taxItems();
    auto add = [&data](const std::string& p) {
      if (data.size() + p.size() > kMaxReceiptData) return false;
      data += p;
      return true;
    };
    if (!add(piece) || !add(r.sectionItems())) return RES_DATA_TOO_LONG;
    for (piece = r.firstOperationItem(); !piece.empty(); piece = r.nextOperationItem()) {
      if (!add(piece)) return RES_DATA_TOO_LONG;
    }
    if (data.size() > kMaxReceiptData) return RES_DATA_TOO_LONG;
    desc.setDataLength(static_cast<uint16_t>(data.size()));
  } else if (data.size() > kMaxOtherData) {
    return RES_DATA_TOO_LONG;
  }
  // The code goes with the data in the same write, over the descriptor as
  // the index will hold it.
  std::string trailer;
  coding::putU32(trailer, kCodeMarker);
  trailer += documentCode(desc, data, deviceKey());
  if (!writeAt(offset, data + trailer)) return RES_NO_STORAGE;
  lastEnd_.valid = true;
  lastEnd_.dataEnd = offset + data.size();
  lastEnd_.next = lastEnd_.dataEnd + trailer.size();
  return RES_OK;
}

std::string DocumentArchive::documentCode(const DocDescriptor& d, const std::string& data,
                                          const std::string& key) {
  return auth_code::documentCode(key, d.bytes(), data.substr(0, d.dataLength()));
}

DocumentArchive::CodeState DocumentArchive::codeState(const DocDescriptor& d,
                                                      const std::string& data,
                                                      const std::string& key) {
  const size_t length = d.dataLength();
  if (data.size() < length + kCodeTrailerSize || coding::loadU32(data, length) != kCodeMarker)
    return CodeState::kNone;
  const std::string code = data.substr(length + 4, kCodeTrailerSize - 4);
  return equalInConstantTime(code, documentCode(d, data, key)) ? CodeState::kHolds
                                                                : CodeState::kFails;
}

bool DocumentArchive::codeAccepted(const DocDescriptor& d, const std::string& data) {
  // A document whose code fails is not printed or counted as sound; one
  // without a code numbered after the register began to write them had its
  // code taken off.
  const CodeState code = codeState(d, data, deviceKey());
  const uint32_t from = device_memory::codesFrom();
  return code == CodeState::kHolds ||
         (code == CodeState::kNone && (from == 0 || d.docNumber() < from));
}

ResultCode DocumentArchive::checkDocumentCode(const DocDescriptor& d) {
  std::string data;
  if (!readAt(d.dataOffset(), d.dataLength() + kCodeTrailerSize, &data) &&
      !readAt(d.dataOffset(), d.dataLength(), &data))
    return RES_NO_STORAGE;
  return !codeChecks_ || codeAccepted(d, data) ? RES_OK : RES_NOT_AUTHENTIC;
}

uint64_t DocumentArchive::dataEnd(const DocDescriptor& d) {
  const uint64_t end = d.dataOffset() + d.dataLength();
  if (lastEnd_.valid && lastEnd_.dataEnd == end) return lastEnd_.next;
  std::string marker;
  if (readAt(end, 4, &marker) && coding::loadU32(marker, 0) == kCodeMarker)
    return end + kCodeTrailerSize;
  return end;
}

void DocumentArchive::addWrite(Plan* plan, uint64_t offset, std::string bytes) {
  PendingWrite w;
  w.offset = offset;
  w.bytes = std::move(bytes);
  plan->push_back(std::move(w));
}

bool DocumentArchive::planAfterStore(BaseWorkDocument& doc, const DocDescriptor& desc,
                                     Plan* plan) {
  auto at = [plan](uint64_t off, std::string bytes) { addWrite(plan, off, std::move(bytes)); };
  auto journalled = [plan, &desc](const std::string* counters) {
    PendingWrite w;
    w.kind = PendingWrite::kStorage;
    w.bytes = desc.bytes() + (counters ? *counters : std::string());
    plan->push_back(std::move(w));
  };
  bool ok = true;
  const std::string& d = desc.bytes();
  switch (doc.type()) {
    case DocumentType::Fiscalization: {
      auto& f = static_cast<FiscalizationDocument&>(doc);
      at(kLastFiscSlot, d);
      at(kModelImage, f.model().bytes());
      at(kRegImage, f.reg().bytes());
      std::string nb;
      if (!readAt(kFiscCount, 1, &nb)) {
        ok = false;
      } else {
        const uint8_t n = coding::loadU8(nb, 0);
        if (n >= kFiscTableEntries) {
          ok = false;  // the table is full; never write past it
        } else {
          at(kFiscCount, std::string(1, static_cast<char>(n + 1)));
          std::string num;
          coding::putU32(num, desc.docNumber());
          at(kFiscTable + 4 * uint64_t{n}, num);
        }
      }
      CycleCounters reg;
      if (readCounters(kSinceRegistration, &reg)) {
        ::resetCounters(reg, 0);
        reg.setBlockIndexes();
        at(countersOffset(kSinceRegistration), reg.bytes());
      } else {
        ok = false;
      }
      PendingWrite eeprom;
      eeprom.kind = PendingWrite::kRegData;
      eeprom.bytes = f.reg().bytes();
      plan->push_back(std::move(eeprom));
      if (f.counters()) {
        const std::string c = f.counters()->bytes();
        journalled(&c);
      } else {
        journalled(nullptr);
      }
      break;
    }
    case DocumentType::CycleOpen:
      at(kLastOpenSlot, d);
      if (!planShiftOpening(doc.cycleNumber(), plan)) ok = false;
      break;
    case DocumentType::CloseCycle:
    case DocumentType::ArchiveClose: {
      if (doc.type() == DocumentType::CloseCycle) at(kLastCloseSlot, d);
      // A closing stored without counters (they could not be read) is
      // journalled with zero counters, as the rebuild does.
      const CycleCounters* c = carriedCounters(doc);
      const std::string cb = c ? c->bytes() : std::string(kCountersSize, '\0');
      journalled(&cb);
      break;
    }
    case DocumentType::Receipt:
      ok = planReceiptCounters(doc, plan);
      break;
    case DocumentType::CashIn:
    case DocumentType::CashOut:
      ok = planCashCounters(doc, plan);
      break;
    default:
      break;
  }
  return ok;
}

bool DocumentArchive::planRequestRecord(const BaseWorkDocument& doc,
                                        const CoreTransaction* request, Plan* plan) {
  RequestRecord rec;
  rec.sequence = RequestRecords::nextSequence();
  if (request != nullptr) {
    rec.requestId = request->id();
    rec.command = request->code();
  }
  rec.digest = RequestRecord::digestOf(request != nullptr ? request->data() : std::string());
  rec.documentNumber = doc.docNumber();
  rec.documentType = doc.typeCode();
  rec.shiftNumber = doc.cycleNumber();
  switch (doc.type()) {
    case DocumentType::CycleOpen:
      rec.shiftOpen = true;
      break;
    case DocumentType::CloseCycle:
      rec.shiftOpen = false;
      break;
    default:
      rec.shiftOpen = FrStatus::testFlags(FrStatus::kFlagShiftOpen);
      break;
  }
  rec.result = RES_OK;
  rec.answerId = rec.requestId;
  rec.answerData = doc.closeAnswer();
  PendingWrite w;
  w.kind = PendingWrite::kRequest;
  w.offset = RequestRecords::slotOffset(rec.sequence);
  if (!rec.encode(&w.bytes)) return false;
  plan->push_back(std::move(w));
  return true;
}

bool DocumentArchive::planShiftOpening(uint16_t shift, Plan* plan) {
  auto at = [plan](uint64_t off, std::string bytes) { addWrite(plan, off, std::move(bytes)); };
  bool ok = true;
  CycleCounters cur;
  if (readCounters(kCurrentShift, &cur)) {
    ::resetCounters(cur, shift);
    cur.setBlockIndexes();
    at(countersOffset(kCurrentShift), cur.bytes());
  } else {
    ok = false;
  }
  CycleCounters reg;
  if (readCounters(kSinceRegistration, &reg)) {
    countShiftOpened(reg);
    reg.setBlockIndexes();
    at(countersOffset(kSinceRegistration), reg.bytes());
  } else {
    ok = false;
  }
  GrossTotals gross;
  if (readGrossTotals(&gross)) {
    gross.setShiftNumber(shift);
    gross.setBlockIndexes();
    at(kGrossTotals, gross.bytes());
  } else {
    ok = false;
  }
  at(kSectionTotals, std::string(4 * kSectionSize, '\0'));
  return ok;
}

bool DocumentArchive::planReceiptCounters(BaseWorkDocument& doc, Plan* plan) {
  auto at = [plan](uint64_t off, std::string bytes) { addWrite(plan, off, std::move(bytes)); };
  const ReceiptAmounts a = static_cast<const ReceiptDoc&>(doc).countedAmounts();

  for (int which : {kCurrentShift, kSinceRegistration}) {
    CycleCounters c;
    if (!readCounters(which, &c)) return false;
    applyReceipt(c, a);
    c.setBlockIndexes();
    at(countersOffset(which), c.bytes());
  }
  GrossTotals g;
  if (!readGrossTotals(&g)) return false;
  applyReceipt(g, a);
  g.setBlockIndexes();
  at(kGrossTotals, g.bytes());
  if (a.type >= 0 && a.type <= 3) {
    SectionTotals s;
    // An unreadable section record is left as it is.
    if (readSectionTotals(a.type, &s)) {
      applyReceipt(s, a);
      at(kSectionTotals + kSectionSize * static_cast<uint64_t>(a.type), s.bytes());
    }
  }
  return true;
}

bool DocumentArchive::planCashCounters(BaseWorkDocument& doc, Plan* plan) {
  auto at = [plan](uint64_t off, std::string bytes) { addWrite(plan, off, std::move(bytes)); };
  const auto& cd = static_cast<const CashCtrlDocument&>(doc);
  const bool deposit = cd.isDeposit();
  uint64_t amount = unscaled(cd.amount());
  // The payout is cut to the drawer of the current shift; that amount is
  // booked everywhere.
  CycleCounters c;
  if (!readCounters(kCurrentShift, &c)) return false;
  amount = applyCashOperation(c, deposit, amount);
  c.setBlockIndexes();
  at(countersOffset(kCurrentShift), c.bytes());
  if (!readCounters(kSinceRegistration, &c)) return false;
  applyCashOperation(c, deposit, amount);
  c.setBlockIndexes();
  at(countersOffset(kSinceRegistration), c.bytes());
  GrossTotals g;
  if (!readGrossTotals(&g)) return false;
  applyCashOperation(g, deposit, amount);
  g.setBlockIndexes();
  at(kGrossTotals, g.bytes());
  return true;
}

ResultCode DocumentArchive::loadDocument(uint32_t n, std::shared_ptr<BaseWorkDocument>* out) {
  return loadDocument(n, currentModelData(), currentRegData(), out);
}

ResultCode DocumentArchive::loadDocument(uint32_t n, const std::shared_ptr<const ModelData>& model,
                                         const std::shared_ptr<const RegData>& published,
                                         std::shared_ptr<BaseWorkDocument>* out) {
  if (out == nullptr) return RES_NO_STORAGE;
  out->reset();
  DocDescriptor last;
  if (!open() || !lastDocument(&last)) return RES_NO_STORAGE;
  if (n > last.docNumber()) return RES_NOT_FOUND;
  DocDescriptor fisc;
  if (!lastFiscalization(&fisc)) return RES_NO_STORAGE;
  uint64_t slot = 0;
  if (!slotOffset(n, &slot)) return RES_NO_STORAGE;
  DocDescriptor d;
  if (n == last.docNumber()) {
    d = last;
  } else if (!readSlot(slot, &d)) {
    return RES_NO_STORAGE;
  }
  if (!isDocumentType(d.typeCode())) return RES_NO_STORAGE;

  std::shared_ptr<const RegData> earlier;
  if (d.registrationRef() != fisc.docNumber()) {
    // Made under an earlier registration: take it from that fiscalization.
    const uint32_t f = d.registrationRef();
    DocDescriptor fd;
    uint64_t fslot = 0;
    if (f == 0 || !slotOffset(f, &fslot) || f > last.docNumber()) return RES_NO_STORAGE;
    if (f == last.docNumber()) {
      fd = last;
    } else if (!readSlot(fslot, &fd)) {
      return RES_NO_STORAGE;
    }
    if (fd.type() != DocumentType::Fiscalization) return RES_NO_STORAGE;
    auto fdoc = createDocument(DocumentType::Fiscalization, model, nullptr,
                               cashierNumbered(fd.cashierNumber()));
    if (!fdoc) return RES_NO_STORAGE;
    const ResultCode r = fillDocument(*fdoc, fd);
    if (r != RES_OK) return r;
    // The stored items carry no check value: seal them as the copy does.
    fdoc->reg().seal(fdoc->model().factoryNumber(), deviceKey());
    if (n == f && d.type() == DocumentType::Fiscalization) {
      *out = fdoc;
      return RES_OK;
    }
    earlier = std::make_shared<const RegData>(fdoc->reg());
  }

  auto doc = createDocument(d.typeCode(), model, earlier ? earlier : published,
                            cashierNumbered(d.cashierNumber()));
  if (!doc) return RES_NO_STORAGE;
  const ResultCode r = fillDocument(*doc, d);
  if (r != RES_OK) return r;
  // A fiscalization rebuilds its own registration data from its items.
  if (doc->type() == DocumentType::Fiscalization)
    doc->reg().seal(doc->model().factoryNumber(), deviceKey());
  *out = doc;
  return RES_OK;
}

ResultCode DocumentArchive::fillDocument(BaseWorkDocument& doc, const DocDescriptor& d) {
  doc.setDocNumber(d.docNumber());
  doc.setCycleNumber(d.cycleNumber());
  doc.setRegistrationRef(d.registrationRef());
  doc.setDateTime(d.dateTime());
  doc.setFiscalSign(d.fiscalSign());
  const size_t length = d.dataLength();
  std::string data;
  // The data and its trailer in one read; the last document of an older
  // build may end the file.
  if (!readAt(d.dataOffset(), length + kCodeTrailerSize, &data) &&
      !readAt(d.dataOffset(), length, &data))
    return RES_NO_STORAGE;
  if (codeChecks_ && !codeAccepted(d, data)) return RES_NOT_AUTHENTIC;
  size_t p = 1;  // after the type byte
  while (p < length) {
    if (length - p < Tlv::kHeaderSize) return RES_NO_STORAGE;
    const uint16_t tag = coding::loadU16(data, p);
    const size_t len = coding::loadU16(data, p + 2);
    if (len > length - p - Tlv::kHeaderSize) return RES_NO_STORAGE;
    doc.setStoredTag(Tlv(tag, data.substr(p + Tlv::kHeaderSize, len)));
    p += len + Tlv::kHeaderSize;
  }
  return RES_OK;
}

const CycleCounters* DocumentArchive::carriedCounters(const BaseWorkDocument& doc) {
  switch (doc.type()) {
    case DocumentType::Fiscalization:
      return static_cast<const FiscalizationDocument&>(doc).counters();
    case DocumentType::CloseCycle:
      return static_cast<const CloseCycleDoc&>(doc).counters();
    case DocumentType::ArchiveClose:
      return static_cast<const ArchiveCloseDoc&>(doc).counters();
    default:
      return nullptr;
  }
}
