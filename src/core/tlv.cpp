#include "core/tlv.h"

#include "core/coding.h"

namespace {

// The 8 little-endian bytes of v without their high zero bytes (one kept).
std::string vlnBytes(uint64_t v) {
  std::string b;
  // 300 is 0x012C and becomes the two bytes 2C 01; 0 becomes a single zero byte.
  coding::putU64(b, v);
  while (b.size() > 1 && b.back() == '\0') b.pop_back();
  return b;
}

// Reads up to 8 bytes from offset, missing bytes counting as 0.
uint64_t loadPadded(const std::string& b, size_t offset) {
  // The offset is tested first because substr throws when it lies past the end.
  std::string bytes = offset < b.size() ? b.substr(offset, 8) : std::string();
  bytes.resize(8, '\0');
  return coding::loadU64(bytes, 0);
}

}  // namespace

std::string Tlv::encode() const {
  if (!isValid()) return std::string();
  std::string out;
  out.reserve(encodedLength());
  coding::putU16(out, tag_);
  // The cast loses nothing, as isValid has limited the size to 65534.
  coding::putU16(out, static_cast<uint16_t>(value_.size()));
  out += value_;
  return out;
}

bool Tlv::decodeFront(std::string& buffer) {
  tag_ = 0;
  value_.clear();
  if (buffer.size() < kHeaderSize) return false;
  const size_t len = coding::loadU16(buffer, 2);
  // A length field of 3 needs 7 bytes in the buffer; bytes beyond the item stay for the next call.
  if (buffer.size() < len + kHeaderSize) return false;
  tag_ = coding::loadU16(buffer, 0);
  value_.assign(buffer, kHeaderSize, len);
  buffer.erase(0, len + kHeaderSize);
  return true;
}

bool Tlv::decodeWhole(const std::string& bytes) {
  tag_ = 0;
  value_.clear();
  if (bytes.size() < kHeaderSize) return false;
  tag_ = coding::loadU16(bytes, 0);
  const size_t len = coding::loadU16(bytes, 2);
  if (len + kHeaderSize != bytes.size()) return false;
  value_.assign(bytes, kHeaderSize, len);
  return true;
}

TlvList Tlv::toList(bool* ok) const {
  // Cleared first because an invalid item returns before decode can set it.
  if (ok != nullptr) *ok = false;
  if (!isValid()) return TlvList();
  return TlvList::decode(value_, ok);
}

void Tlv::setList(const TlvList& list) { value_ = list.encode(); }

void Tlv::setList(uint16_t t, const TlvList& list) {
  tag_ = t;
  setList(list);
}

uint8_t Tlv::toU8(bool* ok) const {
  const bool fits = value_.size() == 1;
  if (ok != nullptr) *ok = fits;
  return fits ? coding::loadU8(value_, 0) : 0;
}

uint16_t Tlv::toU16(bool* ok) const {
  const bool fits = value_.size() == 2;
  if (ok != nullptr) *ok = fits;
  return fits ? coding::loadU16(value_, 0) : 0;
}

uint32_t Tlv::toU32(bool* ok) const {
  const bool fits = value_.size() == 4;
  if (ok != nullptr) *ok = fits;
  return fits ? coding::loadU32(value_, 0) : 0;
}

uint32_t Tlv::toTime(bool* ok) const {
  const bool fits = value_.size() == 4 || value_.size() == 8;
  if (ok != nullptr) *ok = fits;
  // The order is little-endian, so reading at offset 0 gives the low half of an 8-byte value.
  return fits ? coding::loadU32(value_, 0) : 0;
}

uint64_t Tlv::toVln() const { return loadPadded(value_, 0); }

Decimal Tlv::toFvln() const {
  if (value_.empty()) return Decimal(1, 0);
  const uint8_t d = coding::loadU8(value_, 0);
  const auto v = static_cast<int64_t>(loadPadded(value_, 1));
  if (d > 9) return Decimal(0u, v);  // no 32-bit scale: empty
  // The bytes 03 DC 05 give v = 1500 with 3 digits, which is 1.500.
  Decimal out(1, v);
  out.setDigits(d);
  return out;
}

void Tlv::setU8(uint8_t v) { value_.assign(1, static_cast<char>(v)); }

void Tlv::setU16(uint16_t v) {
  value_.clear();
  coding::putU16(value_, v);
}

void Tlv::setU32(uint32_t v) {
  value_.clear();
  coding::putU32(value_, v);
}

void Tlv::setVln(uint64_t v) { value_ = vlnBytes(v); }

void Tlv::setFvln(const Decimal& d) {
  value_.assign(1, static_cast<char>(d.digits()));
  value_ += vlnBytes(static_cast<uint64_t>(d.value()));
}

TlvList TlvList::decode(const std::string& bytes, bool* ok) {
  // Same steps as decodeFront over a copy, walking an offset instead of
  // erasing the front each time.
  TlvList list;
  // The items are counted first, so that the list is allocated once.
  size_t count = 0;
  for (size_t at = 0; at < bytes.size() && bytes.size() - at >= Tlv::kHeaderSize; ++count) {
    const size_t len = coding::loadU16(bytes, at + 2);
    if (bytes.size() - at - Tlv::kHeaderSize < len) break;
    at += len + Tlv::kHeaderSize;
  }
  list.items_.reserve(count);
  size_t pos = 0;
  bool whole = true;
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    if (left < Tlv::kHeaderSize) {
      whole = false;
      break;
    }
    const size_t len = coding::loadU16(bytes, pos + 2);
    if (left < len + Tlv::kHeaderSize) {
      whole = false;  // bytes remain that do not form an item
      break;
    }
    list.add(Tlv(coding::loadU16(bytes, pos), bytes.substr(pos + Tlv::kHeaderSize, len)));
    pos += len + Tlv::kHeaderSize;
  }
  if (ok != nullptr) *ok = whole && !list.empty();
  return list;
}

std::string TlvList::encode() const {
  std::string out;
  for (const Tlv& t : items_) out += t.encode();
  return out;
}

void TlvList::add(const Tlv& t) {
  if (t.isValid()) items_.push_back(t);
}

void TlvList::add(Tlv&& t) {
  // Validity is tested before the move, so a refused item keeps its value.
  if (t.isValid()) items_.push_back(std::move(t));
}

const Tlv* TlvList::find(uint16_t t) const {
  for (const Tlv& item : items_) {
    // The pointer leads into the vector, so adding to or clearing the list can invalidate it.
    if (item.tag() == t) return &item;
  }
  return nullptr;
}
