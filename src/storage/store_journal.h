// The store journal: the writes of one document store that follow its data
// and index slot (counters, special slots, registration images, the EEPROM,
// the internal-storage record, the request record), written in one piece to the archive's
// reserved area before any of them and cleared when all are done.
//
// A journal names the archive and the register that wrote it (archive id
// and factory number) and ends in a keyed code made with the device key,
// so that it is carried out there only, and only as that register wrote
// it. Journals of older builds carry no code (and the oldest name no
// register); they are still read, but only their writes to the card are
// carried out.
//
// Layout at the journal offset, little-endian:
//   header  magic u32, body length u32, CRC-32 of the body u32
//   body    archive id u32, factory number 10 bytes (zero-padded),   [bound only]
//           document number u32, write count u16,
//           per write: kind u8, offset u64, length u32, bytes,
//           code 16 bytes: HMAC-SHA-256 (journal key) of magic, length  [keyed only]
//           and the body before the code, truncated
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One planned write of a store.
struct JournalWrite {
  enum Kind : uint8_t { kArchive = 1, kRegData = 2, kStorage = 3, kRequest = 4 };
  uint8_t kind = kArchive;
  uint64_t offset = 0;  // in the archive for kArchive, in the request records for kRequest
  std::string bytes;    // kRegData: the 968-byte record; kStorage: descriptor + counters;
                        // kRequest: one request record slot
};

using JournalWrites = std::vector<JournalWrite>;

// Puts the archive writes over n bytes that were read at offset.
void overlayWrites(const JournalWrites& writes, uint64_t offset, std::string* bytes);

struct StoreJournal {
  static constexpr uint32_t kMagic = 0x334E524A;         // "JRN3": bound and keyed
  static constexpr uint32_t kBoundMagic = 0x324E524A;    // "JRN2": older builds, bound
  static constexpr uint32_t kUnboundMagic = 0x4C4E524A;  // "JRNL": older builds
  static constexpr size_t kHeaderSize = 12;
  static constexpr size_t kFactorySize = 10;
  static constexpr size_t kCodeSize = 16;

  // What the keyed code of a decoded journal says.
  enum class Code {
    kNone,       // an older build's journal: it has none
    kHolds,      // made with the key given
    kFails,      // not made with that key: forged, or another register's
    kUnchecked,  // no key to check it with
  };

  bool bound = true;          // false: written by an older build, names no owner
  Code code = Code::kNone;    // set by decode
  uint32_t archiveId = 0;     // bound only
  std::string factoryNumber;  // bound only
  uint32_t number = 0;        // the document whose store this is
  JournalWrites writes;

  // Header and body, always in the bound and keyed form; key is the
  // device key.
  std::string encode(const std::string& key) const;
  // The body length a journal header announces; false when the bytes are
  // no journal header (zero, torn, another magic).
  static bool bodyLength(const std::string& header, uint32_t* length);
  // Decodes a header and its body and checks its code with the device key
  // (none: unchecked); false when the CRC or the body's structure does not
  // hold (a journal torn before it was whole).
  static bool decode(const std::string& header, const std::string& body, const std::string& key,
                     StoreJournal* out);
};
