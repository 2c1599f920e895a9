// SHA-256 and HMAC-SHA-256: the keyed codes over stored documents and
// store journals (the fiscal sign stays the CRC-32 the tax office checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  static constexpr size_t kSize = 32;
  static constexpr size_t kBlockSize = 64;

  Sha256();
  void update(const void* data, size_t n);
  void update(const std::string& s) { update(s.data(), s.size()); }
  // The 32 raw bytes of the digest; the object starts over afterwards.
  std::string finish();

  static std::string of(const std::string& data);

 private:
  void reset();
  // Runs n whole blocks through the state.
  void compress(const uint8_t* blocks, size_t n);

  uint32_t h_[8];
  uint8_t buf_[kBlockSize];
  size_t bufLen_ = 0;
  uint64_t total_ = 0;
};

class HmacSha256 {
 public:
  explicit HmacSha256(const std::string& key);
  void update(const void* data, size_t n) { inner_.update(data, n); }
  void update(const std::string& s) { inner_.update(s); }
  // The 32 raw bytes of the code; the object starts over with the same key.
  std::string finish();

  static std::string of(const std::string& key, const std::string& data);

 private:
  // The states after the key's inner and outer pad: every code starts from
  // them instead of hashing the pads again.
  Sha256 innerStart_;
  Sha256 outerStart_;
  Sha256 inner_;
};

// Compares two byte strings in a time that does not depend on where they differ.
bool equalInConstantTime(const std::string& a, const std::string& b);
