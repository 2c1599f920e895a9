/*
 * Moves fixed records between the EEPROM file and the published copies that the running program
 * reads. Start-up opens the memory once and publishes the key, both data records and the first
 * coded document number. Later writes of model or registration data reach the EEPROM only, so
 * their caller publishes the new value itself, while writeCodesFrom does both. The dump and erase
 * options work on the raw bytes and leave the published copies as they were.
 */
#include "storage/device_memory.h"

#include <atomic>
#include <memory>

#include "core/coding.h"
#include "core/crc.h"
#include "core/status.h"
#include "core/system.h"
#include "platform/platform.h"

namespace device_memory {
namespace {

constexpr size_t kEraseBlock = 512;
constexpr size_t kDumpRow = 64;

void markFailed() { FrStatus::setFlags(kFailedFlag, true); }

std::atomic<uint32_t> gCodesFrom{0};

// Reads the key; an erased area gets a new random key. The key is written
// back and read again before it is published.
bool loadKey(platform::File& f) {
  std::string key;
  if (!f.readAt(DeviceKey::kOffset, DeviceKey::kSize, &key)) return false;
  if (DeviceKey::isErased(key)) {
    if (!platform::current().randomBytes(&key[0], key.size())) return false;
  }
  // An existing key is rewritten too, so a memory that reads but refuses writes already fails at
  // start-up.
  if (!f.writeAt(DeviceKey::kOffset, key) || !f.sync()) return false;
  std::string back;
  if (!f.readAt(DeviceKey::kOffset, DeviceKey::kSize, &back)) return false;
  publishDeviceKey(back);
  return true;
}

bool writeRecord(uint64_t off, const std::string& b) {
  auto f = platform::File::open(kPath, "r+");
  bool ok = f != nullptr && f->writeAt(off, b) && f->sync();
  if (!ok) markFailed();
  return ok;
}

std::string hexRow(const std::string& row, uint64_t rowOffset) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0 && i % 8 == 0) s += "  ";
    // The position in the whole memory decides the masking: the last row starts at 4032, so its
    // bytes 48 to 63 are the key at 4080 to 4095.
    const uint64_t at = rowOffset + i;
    if (at >= DeviceKey::kOffset && at < DeviceKey::kOffset + DeviceKey::kSize) {
      s += "**";  // the key never leaves the register this way
      continue;
    }
    s += hexText(row.substr(i, 1));
  }
  return s;
}

}  // namespace

std::string encodeCodesFrom(uint32_t first) {
  std::string b;
  coding::putU32(b, kCodesFromMagic);
  coding::putU32(b, first);
  // The CRC is computed before it is appended, so it covers the first eight bytes only, as
  // decodeCodesFrom expects.
  coding::putU32(b, crc::crc32(b));
  return b;
}

bool decodeCodesFrom(const std::string& rec, uint32_t* first) {
  // The size is tested first, which keeps the loads at 0, 4 and 8 inside the record.
  if (rec.size() != kCodesFromSize || coding::loadU32(rec, 0) != kCodesFromMagic ||
      coding::loadU32(rec, 8) != crc::crc32(rec.substr(0, 8)))
    return false;
  *first = coding::loadU32(rec, 4);
  // Zero is refused because codesFrom uses it for "no record".
  return *first != 0;
}

uint32_t codesFrom() { return gCodesFrom.load(); }

void publishCodesFrom(uint32_t first) { gCodesFrom.store(first); }

bool writeCodesFrom(uint32_t first) {
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr || first == 0 || !f->writeAt(kCodesFromOffset, encodeCodesFrom(first)) || !f->sync())
    return false;
  // Reached only after the sync, so a failed write leaves the earlier published number in force.
  publishCodesFrom(first);
  return true;
}

bool readAtStartUp() {
  auto f = platform::File::open(kPath, "r+");
  if (f == nullptr) {
    markFailed();
    return false;
  }
  // A key failure is only remembered here, so both data records are still read and published.
  const bool keyOk = loadKey(*f);

  std::string b;
  const bool modelOk = f->readAt(kModelOffset, ModelData::kSize, &b);
  if (modelOk) {
    ModelData m = ModelData::fromBytes(b);
    m.clearErasedName();
    publishModelData(m);
  }
  const bool regOk = f->readAt(kRegOffset, RegData::kSize, &b);
  if (regOk) publishRegData(RegData::fromBytes(b));
  uint32_t first = 0;
  // A bad record publishes 0 and has no part in the result below.
  publishCodesFrom(f->readAt(kCodesFromOffset, kCodesFromSize, &b) && decodeCodesFrom(b, &first) ? first : 0);

  const bool ok = keyOk && modelOk && regOk;
  if (!ok) markFailed();
  return ok;
}

bool writeModelData(const ModelData& m) { return writeRecord(kModelOffset, m.bytes()); }

bool writeRegData(const RegData& r) { return writeRecord(kRegOffset, r.bytes()); }

std::vector<std::string> dumpRows() {
  std::vector<std::string> rows;
  auto f = platform::File::open(kPath, "r");
  if (f == nullptr) return rows;
  for (uint64_t off = 0; off < kSize; off += kDumpRow) {
    std::string row;
    f->readAt(off, kDumpRow, &row);
    // A memory shorter than its size is a fault, not something to show.
    if (row.size() < kDumpRow) return {};
    rows.push_back(hexRow(row, off));
  }
  return rows;
}

int dumpAction(std::ostream& out) {
  const std::vector<std::string> rows = dumpRows();
  if (rows.empty()) {
    out << "EEPROM READ ERROR\n";
    return 1;
  }
  for (const std::string& r : rows) out << r << '\n';
  out.flush();
  return 0;
}

int eraseAction(std::ostream& out) {
  // The inner scope releases the file before the dump opens it again.
  bool ok = false;
  {
    auto f = platform::File::open(kPath, "r+");
    if (f != nullptr && f->seek(0)) {
      ok = true;
      const std::string block(kEraseBlock, '\xFF');
      // 4096 / 512 gives eight blocks, the key area included, so the next start makes a new key.
      for (uint64_t n = 0; n < kSize / kEraseBlock; ++n) {
        if (f->write(block) != block.size()) {
          ok = false;
          break;
        }
      }
      if (ok && !f->sync()) ok = false;
    }
  }
  if (!ok) out << "EEPROM ERASE ERROR\n";
  // The dump runs even after a failed erase, but the status is then 1 whatever it returns.
  const int dumped = dumpAction(out);
  return ok ? dumped : 1;
}

}  // namespace device_memory
