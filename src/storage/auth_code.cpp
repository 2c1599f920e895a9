#include "storage/auth_code.h"

#include <optional>

#include "core/sha256.h"

namespace auth_code {
namespace {

// One key per purpose, so that no code made for one kind of record is
// taken for another. The keyed state is kept per thread for the last
// device key: a verifier codes every document of an archive with it.
class Keyed {
 public:
  explicit Keyed(const char* purpose) : purpose_(purpose) {}
  HmacSha256 start(const std::string& deviceKey) {
    if (!hmac_ || deviceKey != deviceKey_) {
      hmac_.emplace(HmacSha256::of(deviceKey, purpose_));
      deviceKey_ = deviceKey;
    }
    return *hmac_;
  }

 private:
  const char* purpose_;
  std::string deviceKey_;
  std::optional<HmacSha256> hmac_;
};

}  // namespace

std::string journalCode(const std::string& deviceKey, const std::string& bytes) {
  thread_local Keyed keyed("store journal");
  HmacSha256 h = keyed.start(deviceKey);
  h.update(bytes);
  return h.finish().substr(0, kSize);
}

std::string documentCode(const std::string& deviceKey, const std::string& descriptor,
                         const std::string& data) {
  thread_local Keyed keyed("stored document");
  HmacSha256 h = keyed.start(deviceKey);
  h.update(descriptor);
  h.update(data);
  return h.finish().substr(0, kSize);
}

}  // namespace auth_code
