// The request records: for each of the last 64 stored documents, the host
// request that stored it (id, command, digest of its data) and the whole
// answer it got, so that a retry after a lost answer or a power cut is
// answered from the record instead of making the document again.
//
// "/nv/REQUESTS" holds 64 fixed slots of 128 bytes; the record with
// sequence s lives in slot (s - 1) % 64. A record is written by the store
// journal of its document (all or nothing with the document); only the
// printout-finished byte is written alone, after the printer confirmed the
// printout. Slot layout, little-endian:
//
//   0   u8   format (1)
//   1   u32  sequence (1, 2, ...; the newest record has the largest)
//   5   u32  request id
//   9   u8   command
//   10  16   digest: the first 16 bytes of SHA-256 over the request data
//   26  u32  document number
//   30  u8   document type
//   31  u16  shift number after the store
//   33  u8   1 when a shift is open after the store
//   34  u8   answer result
//   35  u32  answer id
//   39  u16  answer data length (0..80)
//   41  80   answer data, zero-padded
//   121 u32  CRC-32 of bytes 0..120
//   125 u8   1 when the printout finished (not under the CRC)
//   126 2    zero
//
// A slot that is zero or fails its CRC holds no record. The records are
// kept in memory under their own mutex: the link thread answers queries
// from them, the core thread writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/transaction.h"

struct RequestRecord {
  static constexpr uint8_t kFormat = 1;
  static constexpr size_t kSize = 128;
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kMaxAnswerData = 80;
  static constexpr size_t kCrcOffset = 121;
  static constexpr size_t kPrintedOffset = 125;

  uint32_t sequence = 0;
  uint32_t requestId = 0;
  uint8_t command = 0;
  std::string digest;  // kDigestSize bytes
  uint32_t documentNumber = 0;
  uint8_t documentType = 0;
  uint16_t shiftNumber = 0;
  bool shiftOpen = false;
  uint8_t result = 0;
  uint32_t answerId = 0;
  std::string answerData;  // at most kMaxAnswerData bytes
  bool printed = false;

  // The 128-byte slot; false when a field does not fit.
  bool encode(std::string* slot) const;
  // False for a zero slot, a failed CRC, another format or a bad length.
  static bool decode(const std::string& slot, RequestRecord* out);

  CoreApiResult answer() const;
  // The digest of request data as the guide documents it.
  static std::string digestOf(const std::string& data);
};

class RequestRecords {
 public:
  static constexpr const char* kPath = "/nv/REQUESTS";
  static constexpr size_t kSlots = 64;
  static constexpr size_t kFileSize = kSlots * RequestRecord::kSize;

  // At start-up: reads the file into memory; a missing file, or one of
  // another size or unreadable, is made anew with empty slots. Forgets
  // which ids came since the last start.
  static void load();
  // Drops the memory copy (tests: as before a start).
  static void reset();

  // Sequence and file offset of the next record.
  static uint32_t nextSequence();
  static uint64_t slotOffset(uint32_t sequence);
  // Writes one whole slot (the store journal's request write) and syncs it;
  // the memory copy follows. False when the slot is not whole or the write
  // failed.
  static bool writeSlot(uint64_t offset, const std::string& slot);
  // Marks the printout of the record with this sequence finished (one byte,
  // synced). False when it is not held or the write failed.
  static bool markPrinted(uint32_t sequence);

  // The newest record; false when none is held.
  static bool newest(RequestRecord* out);
  // The newest record with this request id; false when none.
  static bool find(uint32_t id, RequestRecord* out);
  // Records held (0..64).
  static size_t count();

  // A request with this id reached the register: records of earlier
  // requests with the id no longer answer retries (ids of 0 are ignored).
  static void noteRequest(uint32_t id);
  // A closing with no document open: when its id, command and data are
  // those of a recorded closing and the id came with no other request
  // since, *answer := the recorded answer and true. Otherwise the request
  // counts as another request with its id (noteRequest) and false.
  static bool retry(const CoreTransaction& t, CoreApiResult* answer);
  // A document was opened: no closing recorded before it answers a retry
  // (a closing sent now with an earlier closing's id and bytes belongs to a
  // new document).
  static void noteOpening();

  // Whether the command code closes a document.
  static bool isClosing(uint8_t code);
};
