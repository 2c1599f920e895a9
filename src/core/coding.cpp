/*
 * Bounds-checked reads that move one cursor through a borrowed byte string, which must outlive the
 * Reader; a failed get leaves its output untouched too.
 */
#include "core/coding.h"

namespace coding {

bool Reader::getU8(uint8_t* v) {
  if (remaining() < 1) return false;
  *v = loadU8(data_, pos_);
  pos_ += 1;
  return true;
}

bool Reader::getU16(uint16_t* v) {
  if (remaining() < 2) return false;
  *v = loadU16(data_, pos_);
  pos_ += 2;
  return true;
}

bool Reader::getU32(uint32_t* v) {
  if (remaining() < 4) return false;
  *v = loadU32(data_, pos_);
  pos_ += 4;
  return true;
}

bool Reader::getU64(uint64_t* v) {
  if (remaining() < 8) return false;
  *v = loadU64(data_, pos_);
  pos_ += 8;
  return true;
}

bool Reader::getBytes(size_t n, Bytes* out) {
  // Compared with what remains rather than as pos_ + n, so a huge n cannot wrap around.
  if (remaining() < n) return false;
  out->assign(data_, pos_, n);
  pos_ += n;
  return true;
}

Bytes Reader::rest() {
  Bytes r = data_.substr(pos_);
  pos_ = data_.size();
  return r;
}

}  // namespace coding
