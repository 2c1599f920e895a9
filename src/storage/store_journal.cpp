#include "storage/store_journal.h"

#include <algorithm>

#include "core/coding.h"
#include "core/crc.h"
#include "core/sha256.h"
#include "storage/auth_code.h"

void overlayWrites(const JournalWrites& writes, uint64_t offset, std::string* bytes) {
  const uint64_t end = offset + bytes->size();
  for (const JournalWrite& w : writes) {
    if (w.kind != JournalWrite::kArchive) continue;
    const uint64_t from = std::max(offset, w.offset);
    const uint64_t to = std::min(end, w.offset + w.bytes.size());
    // Both ranges have the same length, so the buffer keeps its size. For 10 bytes read at 100 and
    // 8 bytes written at 105, from is 105 and to is 110: the first 5 written bytes replace
    // positions 5 to 9. Where writes overlap, the later one wins.
    if (from < to) bytes->replace(from - offset, to - from, w.bytes, from - w.offset, to - from);
  }
}

std::string StoreJournal::encode(const std::string& key) const {
  std::string body;
  coding::putU32(body, archiveId);
  std::string fn = factoryNumber.substr(0, kFactorySize);
  fn.resize(kFactorySize, '\0');
  body += fn;
  coding::putU32(body, number);
  coding::putU16(body, static_cast<uint16_t>(writes.size()));
  for (const JournalWrite& w : writes) {
    coding::putU8(body, w.kind);
    coding::putU64(body, w.offset);
    coding::putU32(body, static_cast<uint32_t>(w.bytes.size()));
    body += w.bytes;
  }
  std::string lead;
  coding::putU32(lead, kMagic);
  coding::putU32(lead, static_cast<uint32_t>(body.size() + kCodeSize));
  body += auth_code::journalCode(key, lead + body);
  std::string j = lead;
  coding::putU32(j, crc::crc32(body));
  return j + body;
}

bool StoreJournal::bodyLength(const std::string& header, uint32_t* length) {
  if (header.size() < kHeaderSize) return false;
  const uint32_t magic = coding::loadU32(header, 0);
  if (magic != kMagic && magic != kBoundMagic && magic != kUnboundMagic) return false;
  *length = coding::loadU32(header, 4);
  return true;
}

bool StoreJournal::decode(const std::string& header, const std::string& body,
                          const std::string& key, StoreJournal* out) {
  uint32_t length = 0;
  if (!bodyLength(header, &length) || body.size() != length) return false;
  if (crc::crc32(body) != coding::loadU32(header, 8)) return false;
  StoreJournal j;
  const uint32_t magic = coding::loadU32(header, 0);
  j.bound = magic != kUnboundMagic;
  std::string fields = body;
  if (magic == kMagic) {
    if (body.size() < kCodeSize) return false;
    fields = body.substr(0, body.size() - kCodeSize);
    if (key.empty()) {
      j.code = Code::kUnchecked;
    } else {
      const std::string want = auth_code::journalCode(key, header.substr(0, 8) + fields);
      j.code = equalInConstantTime(want, body.substr(fields.size())) ? Code::kHolds : Code::kFails;
    }
  }
  coding::Reader r(fields);
  if (j.bound) {
    std::string fn;
    if (!r.getU32(&j.archiveId) || !r.getBytes(kFactorySize, &fn)) return false;
    j.factoryNumber = fn.substr(0, fn.find('\0'));
  }
  uint16_t count = 0;
  if (!r.getU32(&j.number) || !r.getU16(&count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    JournalWrite w;
    uint32_t len = 0;
    if (!r.getU8(&w.kind) || !r.getU64(&w.offset) || !r.getU32(&len) || !r.getBytes(len, &w.bytes))
      return false;
    j.writes.push_back(std::move(w));
  }
  if (r.remaining() != 0 || j.writes.empty()) return false;
  *out = std::move(j);
  return true;
}
