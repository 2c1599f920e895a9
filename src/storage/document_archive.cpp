#include "storage/document_archive.h"

#include <algorithm>

#include "core/coding.h"
#include "documents/doc_descriptor.h"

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
  return file_ != nullptr;
}

bool DocumentArchive::readAt(uint64_t offset, size_t n, std::string* out) {
  if (!file_ || out == nullptr) return false;
  if (!file_->seek(offset)) return false;
  std::string buf(n, '\0');
  if (n > 0 && file_->read(&buf[0], n) != n) return false;
  *out = std::move(buf);
  return true;
}

bool DocumentArchive::writeAt(uint64_t offset, const std::string& bytes) {
  if (!file_) return false;
  if (!file_->seek(offset)) return false;
  if (!bytes.empty() && file_->write(bytes) != bytes.size()) {
    file_->flush();
    return false;
  }
  return file_->flush();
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
  std::string b;
  return readAt(kIdOffset, 4, &b) ? coding::loadU32(b, 0) : 0;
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

