// Little-endian encoding helpers shared by every record, frame and file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace coding {

// Byte strings are std::string throughout: frames, records and TLV values.
using Bytes = std::string;

inline void putU8(Bytes& out, uint8_t v) { out.push_back(static_cast<char>(v)); }

inline void putU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void putU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes into an existing buffer at a fixed offset (the caller sizes it).
inline void storeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void storeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t loadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t loadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// In one expression of shifted bytes, which compilers read as one load.
inline uint64_t loadU64(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 8) |
         (static_cast<uint64_t>(p[2]) << 16) | (static_cast<uint64_t>(p[3]) << 24) |
         (static_cast<uint64_t>(p[4]) << 32) | (static_cast<uint64_t>(p[5]) << 40) |
         (static_cast<uint64_t>(p[6]) << 48) | (static_cast<uint64_t>(p[7]) << 56);
}

// Same, on a byte string at an offset; the caller guarantees the size.
inline void storeU16(Bytes& b, size_t off, uint16_t v) {
  storeU16(reinterpret_cast<uint8_t*>(&b[off]), v);
}
inline void storeU32(Bytes& b, size_t off, uint32_t v) {
  storeU32(reinterpret_cast<uint8_t*>(&b[off]), v);
}
inline void storeU64(Bytes& b, size_t off, uint64_t v) {
  storeU64(reinterpret_cast<uint8_t*>(&b[off]), v);
}
inline uint8_t loadU8(const Bytes& b, size_t off) { return static_cast<uint8_t>(b[off]); }
inline uint16_t loadU16(const Bytes& b, size_t off) {
  return loadU16(reinterpret_cast<const uint8_t*>(b.data() + off));
}
inline uint32_t loadU32(const Bytes& b, size_t off) {
  return loadU32(reinterpret_cast<const uint8_t*>(b.data() + off));
}
inline uint64_t loadU64(const Bytes& b, size_t off) {
  return loadU64(reinterpret_cast<const uint8_t*>(b.data() + off));
}

// A read cursor over a byte string: each get advances and returns false
// (leaving the cursor where it was) when too few bytes remain.
class Reader {
 public:
  explicit Reader(const Bytes& b) : data_(b), pos_(0) {}
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  bool getU8(uint8_t* v);
  bool getU16(uint16_t* v);
  bool getU32(uint32_t* v);
  bool getU64(uint64_t* v);
  bool getBytes(size_t n, Bytes* out);
  Bytes rest();

 private:
  const Bytes& data_;
  size_t pos_;
};

}  // namespace coding
