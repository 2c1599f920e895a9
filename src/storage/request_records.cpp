#include "storage/request_records.h"

#include <array>
#include <memory>
#include <mutex>

#include "core/coding.h"
#include "core/crc.h"
#include "core/sha256.h"
#include "core/system.h"
#include "platform/platform.h"

namespace {

struct Held {
  bool valid = false;
  bool spent = false;  // its id came with another request since the start
  RequestRecord record;
};

std::mutex recordsMutex;
std::array<Held, RequestRecords::kSlots> gHeld;  // guarded by recordsMutex

size_t slotOf(uint32_t sequence) { return (sequence - 1) % RequestRecords::kSlots; }

// The newest valid record matching pred; nullptr when none. Mutex held.
template <typename Pred>
Held* newestLocked(Pred pred) {
  Held* best = nullptr;
  for (Held& h : gHeld) {
    if (!h.valid || !pred(h)) continue;
    if (best == nullptr || h.record.sequence > best->record.sequence) best = &h;
  }
  return best;
}

bool makeEmptyFile() {
  auto f = platform::File::open(RequestRecords::kPath, "w+");
  return f != nullptr && f->writeAt(0, std::string(RequestRecords::kFileSize, '\0')) && f->sync();
}

// The file stays open between writes (core thread only): a store writes it
// twice. It is opened again when the path leads elsewhere (another device
// directory) and after a failed write.
struct OpenFile {
  std::string realPath;
  std::unique_ptr<platform::File> file;
};
OpenFile gFile;

platform::File* recordsFile() {
  const std::string real = platform::realPath(RequestRecords::kPath);
  if (gFile.file && gFile.realPath == real) return gFile.file.get();
  gFile.file.reset();
  if (platform::fileSize(RequestRecords::kPath) != static_cast<int64_t>(RequestRecords::kFileSize) &&
      !makeEmptyFile())
    return nullptr;
  gFile.file = platform::File::open(RequestRecords::kPath, "r+");
  gFile.realPath = real;
  return gFile.file.get();
}

// One write at offset, synced.
bool writeRecords(uint64_t offset, const std::string& bytes) {
  platform::File* f = recordsFile();
  if (f != nullptr && f->writeAt(offset, bytes) && f->sync()) return true;
  gFile.file.reset();
  return false;
}

}  // namespace

bool RequestRecord::encode(std::string* slot) const {
  if (digest.size() != kDigestSize || answerData.size() > kMaxAnswerData || sequence == 0)
    return false;
  std::string b;
  coding::putU8(b, kFormat);
  coding::putU32(b, sequence);
  coding::putU32(b, requestId);
  coding::putU8(b, command);
  b += digest;
  coding::putU32(b, documentNumber);
  coding::putU8(b, documentType);
  coding::putU16(b, shiftNumber);
  coding::putU8(b, shiftOpen ? 1 : 0);
  coding::putU8(b, result);
  coding::putU32(b, answerId);
  coding::putU16(b, static_cast<uint16_t>(answerData.size()));
  b += answerData;
  b.resize(kCrcOffset, '\0');
  coding::putU32(b, crc::crc32(b));
  coding::putU8(b, printed ? 1 : 0);
  b.resize(kSize, '\0');
  *slot = std::move(b);
  return true;
}

bool RequestRecord::decode(const std::string& slot, RequestRecord* out) {
  if (slot.size() != kSize) return false;
  if (crc::crc32(slot.data(), kCrcOffset) != coding::loadU32(slot, kCrcOffset)) return false;
  coding::Reader r(slot);
  RequestRecord rec;
  uint8_t format = 0, open = 0;
  uint16_t length = 0;
  if (!r.getU8(&format) || format != kFormat) return false;
  if (!r.getU32(&rec.sequence) || !r.getU32(&rec.requestId) || !r.getU8(&rec.command) ||
      !r.getBytes(kDigestSize, &rec.digest) || !r.getU32(&rec.documentNumber) ||
      !r.getU8(&rec.documentType) || !r.getU16(&rec.shiftNumber) || !r.getU8(&open) ||
      !r.getU8(&rec.result) || !r.getU32(&rec.answerId) || !r.getU16(&length))
    return false;
  if (length > kMaxAnswerData || rec.sequence == 0 || open > 1) return false;
  if (!r.getBytes(length, &rec.answerData)) return false;
  rec.shiftOpen = open == 1;
  rec.printed = coding::loadU8(slot, kPrintedOffset) == 1;
  *out = std::move(rec);
  return true;
}

CoreApiResult RequestRecord::answer() const {
  CoreApiResult a(result, answerData);
  a.setId(answerId);
  return a;
}

std::string RequestRecord::digestOf(const std::string& data) {
  return Sha256::of(data).substr(0, kDigestSize);
}

void RequestRecords::load() {
  std::array<Held, kSlots> held{};
  std::string image;
  bool whole = false;
  if (platform::fileSize(kPath) == static_cast<int64_t>(kFileSize)) {
    auto f = platform::File::open(kPath, "r");
    whole = f != nullptr && f->readAt(0, kFileSize, &image);
  }
  if (whole) {
    for (size_t i = 0; i < kSlots; ++i) {
      RequestRecord rec;
      // A record in the wrong slot is no record of this file.
      if (RequestRecord::decode(image.substr(i * RequestRecord::kSize, RequestRecord::kSize),
                                &rec) &&
          slotOf(rec.sequence) == i) {
        held[i].valid = true;
        held[i].record = std::move(rec);
      }
    }
  } else if (!makeEmptyFile()) {
    logLine("REQUEST RECORDS: cannot make " + std::string(kPath));
  }
  gFile.file.reset();
  std::lock_guard<std::mutex> lock(recordsMutex);
  gHeld = std::move(held);
}

void RequestRecords::reset() {
  gFile.file.reset();
  std::lock_guard<std::mutex> lock(recordsMutex);
  gHeld = std::array<Held, kSlots>{};
}

uint32_t RequestRecords::nextSequence() {
  std::lock_guard<std::mutex> lock(recordsMutex);
  const Held* n = newestLocked([](const Held&) { return true; });
  return n == nullptr ? 1 : n->record.sequence + 1;
}

uint64_t RequestRecords::slotOffset(uint32_t sequence) {
  return uint64_t{slotOf(sequence)} * RequestRecord::kSize;
}

bool RequestRecords::writeSlot(uint64_t offset, const std::string& slot) {
  RequestRecord rec;
  if (offset % RequestRecord::kSize != 0 || offset >= kFileSize ||
      !RequestRecord::decode(slot, &rec) || slotOffset(rec.sequence) != offset)
    return false;
  {
    // Held from the journal on: the record is as durable as its journal.
    std::lock_guard<std::mutex> lock(recordsMutex);
    Held& h = gHeld[slotOf(rec.sequence)];
    h.valid = true;
    h.spent = false;
    h.record = rec;
  }
  return writeRecords(offset, slot);
}

bool RequestRecords::markPrinted(uint32_t sequence) {
  {
    std::lock_guard<std::mutex> lock(recordsMutex);
    Held& h = gHeld[slotOf(sequence)];
    if (!h.valid || h.record.sequence != sequence) return false;
    h.record.printed = true;
  }
  return writeRecords(slotOffset(sequence) + RequestRecord::kPrintedOffset, std::string(1, '\1'));
}

bool RequestRecords::newest(RequestRecord* out) {
  std::lock_guard<std::mutex> lock(recordsMutex);
  const Held* n = newestLocked([](const Held&) { return true; });
  if (n == nullptr) return false;
  if (out) *out = n->record;
  return true;
}

bool RequestRecords::find(uint32_t id, RequestRecord* out) {
  std::lock_guard<std::mutex> lock(recordsMutex);
  const Held* n = newestLocked([id](const Held& h) { return h.record.requestId == id; });
  if (n == nullptr) return false;
  if (out) *out = n->record;
  return true;
}

size_t RequestRecords::count() {
  std::lock_guard<std::mutex> lock(recordsMutex);
  size_t n = 0;
  for (const Held& h : gHeld) n += h.valid ? 1 : 0;
  return n;
}

void RequestRecords::noteRequest(uint32_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(recordsMutex);
  for (Held& h : gHeld)
    if (h.valid && h.record.requestId == id) h.spent = true;
}

void RequestRecords::noteOpening() {
  std::lock_guard<std::mutex> lock(recordsMutex);
  for (Held& h : gHeld) h.spent = true;
}

bool RequestRecords::retry(const CoreTransaction& t, CoreApiResult* answer) {
  if (t.id() == 0) return false;
  const std::string digest = RequestRecord::digestOf(t.data());
  {
    std::lock_guard<std::mutex> lock(recordsMutex);
    const Held* n = newestLocked([&](const Held& h) {
      return !h.spent && h.record.requestId == t.id() && h.record.command == t.code() &&
             h.record.digest == digest;
    });
    if (n != nullptr) {
      if (answer) *answer = n->record.answer();
      return true;
    }
  }
  noteRequest(t.id());
  return false;
}

bool RequestRecords::isClosing(uint8_t code) {
  switch (code) {
    case 9:
    case 18:
    case 20:
    case 22:
    case 25:
    case 163:
    case 165:
      return true;
    default:
      return false;
  }
}
