/*
 * Splits a request into id and data, joins them again for a result, and makes an id for a command
 * that has none.
 */
#include "core/transaction.h"

#include <cstdlib>

#include "core/coding.h"
#include "core/crc.h"
#include "platform/platform.h"

void CoreTransaction::setPayload(const std::string& bytes) {
  if (bytes.size() < 4) return;
  id_ = coding::loadU32(bytes, 0);
  data_ = bytes.substr(4);
}

uint32_t CoreTransaction::ensureId() {
  // An id of 0 means "none", so a CRC that comes out 0 is drawn again.
  while (id_ == 0) {
    std::string s;
    coding::putU8(s, code_);
    // Without the time and the random bytes, equal commands would get equal ids, and a CRC of 0
    // would repeat.
    coding::putU32(s, static_cast<uint32_t>(platform::now()));
    s += data_;
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    coding::putU8(s, static_cast<uint8_t>(std::rand() & 0xFF));
    id_ = crc::crc32(s);
  }
  return id_;
}

std::string CoreApiResult::payload() const {
  std::string p;
  coding::putU32(p, id_);
  p += data_;
  return p;
}
