// Keyed authentication codes: HMAC-SHA-256 with a key derived from the
// device key for each purpose, truncated. They stand beside the fiscal
// sign (a CRC, which anyone can recompute after an edit) and beside the
// CRCs of the store journal.
#pragma once

#include <cstddef>
#include <string>

namespace auth_code {

constexpr size_t kSize = 16;

// The code of a store journal's bytes.
std::string journalCode(const std::string& deviceKey, const std::string& bytes);

// The code of a stored document: its 64-byte descriptor as the index
// holds it, then its whole stored data.
std::string documentCode(const std::string& deviceKey, const std::string& descriptor,
                         const std::string& data);

}  // namespace auth_code
