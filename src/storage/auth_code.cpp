#include "storage/auth_code.h"

#include "core/sha256.h"

namespace auth_code {
namespace {

// One key per purpose, so that no code made for one kind of record is
// taken for another.
std::string purposeKey(const std::string& deviceKey, const char* purpose) {
  return HmacSha256::of(deviceKey, purpose);
}

}  // namespace

std::string journalCode(const std::string& deviceKey, const std::string& bytes) {
  return HmacSha256::of(purposeKey(deviceKey, "store journal"), bytes).substr(0, kSize);
}

std::string documentCode(const std::string& deviceKey, const std::string& descriptor,
                         const std::string& data) {
  HmacSha256 h(purposeKey(deviceKey, "stored document"));
  h.update(descriptor);
  h.update(data);
  return h.finish().substr(0, kSize);
}

}  // namespace auth_code
