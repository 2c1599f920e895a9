#include "storage/document_archive.h"

#include <algorithm>

#include "core/coding.h"

namespace {
// Block positions inside the counter records (index byte first).
constexpr size_t kCounterBlocks[4] = {34, 127, 220, 313};
constexpr size_t kGrossBlocks[4] = {26, 79, 132, 185};
constexpr size_t kCashOffset = 26;  // cash in the drawer, 8 bytes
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

void DocumentArchive::setCounterIndexes(std::string* rec) {
  if (rec == nullptr || rec->size() < kCountersSize) return;
  for (int i = 0; i < 4; ++i) (*rec)[kCounterBlocks[i]] = static_cast<char>(i);
}

void DocumentArchive::setGrossIndexes(std::string* rec) {
  if (rec == nullptr || rec->size() < kGrossSize) return;
  for (int i = 0; i < 4; ++i) (*rec)[kGrossBlocks[i]] = static_cast<char>(i);
}

uint64_t DocumentArchive::countersOffset(int which) const {
  return which == kCurrentShift ? kShiftCounters : kRegCounters;
}

bool DocumentArchive::readCounters(int which, std::string* rec) {
  if (!readAt(countersOffset(which), kCountersSize, rec)) return false;
  setCounterIndexes(rec);
  return true;
}

bool DocumentArchive::writeCounters(int which, std::string rec) {
  if (rec.size() != kCountersSize) return false;
  setCounterIndexes(&rec);
  return writeAt(countersOffset(which), rec);
}

bool DocumentArchive::resetCounters(int which, uint16_t shift) {
  std::string rec;
  if (!readCounters(which, &rec)) return false;
  const uint64_t cash = coding::loadU64(rec, kCashOffset);
  std::string fresh(kCountersSize, '\0');
  setCounterIndexes(&fresh);
  coding::storeU16(fresh, 0, shift);
  coding::storeU64(fresh, kCashOffset, cash);
  return writeCounters(which, fresh);
}

bool DocumentArchive::readGrossTotals(std::string* rec) {
  if (!readAt(kGrossTotals, kGrossSize, rec)) return false;
  setGrossIndexes(rec);
  return true;
}

bool DocumentArchive::writeGrossTotals(std::string rec) {
  if (rec.size() != kGrossSize) return false;
  setGrossIndexes(&rec);
  return writeAt(kGrossTotals, rec);
}

bool DocumentArchive::readSectionTotals(std::string* recs, int count) {
  if (recs == nullptr || count < 1 || count > 4) return false;
  return readAt(kSectionTotals, kSectionSize * static_cast<size_t>(count), recs);
}

bool DocumentArchive::writeSectionTotals(int type, const std::string& rec) {
  if (type < 0 || type > 3 || rec.size() != kSectionSize) return false;
  return writeAt(kSectionTotals + kSectionSize * static_cast<uint64_t>(type), rec);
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
