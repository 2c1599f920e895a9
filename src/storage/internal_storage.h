// The internal storage: a journal in the non-volatile directory with one
// 470-byte record (descriptor + counters) per fiscalization, shift closing
// and archive closing. It outlives the SD card: a replacement archive
// continues numbering and totals from it. Also the start-up steps that
// create, check and rebuild the archive and the journal.
//
// Core thread only. Every reader and the writer open and close the file
// within one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "storage/counters.h"

class DocumentArchive;

class InternalStorage {
 public:
  static constexpr const char* kPath = "/nv/STORAGE.INT";
  static constexpr const char* kLockPath = "/nv/STORAGE.INT.LOCK";
  // Written by a technician when a card is lost with a shift open on it:
  // the number of that shift in decimal. A new card is then taken, its
  // numbering going on after the last document given out.
  static constexpr const char* kLostShiftPath = "/nv/LOST.SHIFT";
  static constexpr size_t kDescriptorSize = 64;
  static constexpr size_t kCountersSize = 406;
  static constexpr size_t kRecordSize = kDescriptorSize + kCountersSize;
  static_assert(kRecordSize == 470, "descriptor and counters");

  static bool storageExists();
  static bool removeStorage();
  static bool lockExists();
  static bool createLock();
  static bool removeLock();

  // Appends descriptor and counters (406 zero bytes when counters is null,
  // allowed only for a fiscalization) at the last whole-record boundary.
  static bool appendRecord(const std::string* descriptor, const std::string* counters);
  // Number of complete records.
  static uint64_t recordCount();
  static uint32_t lastStoredNumber();
  static bool lastShiftClosing(std::string* descriptor);
  // Shift closings since the newest fiscalization or archive closing, with
  // the cash in the drawer of the newest record.
  static bool sumSinceRegistration(CycleCounters* counters);
  // Shift closings since the newest archive closing.
  static bool sumGross(GrossTotals* gross);
  // Shift closings whose shift number (date) lies in first..last; the
  // descriptors of the first and last of them. False when none is found.
  static bool sumShiftRange(uint16_t first, uint16_t last, std::string* firstDesc,
                            std::string* lastDesc, GrossTotals* gross);
  static bool sumPeriod(uint32_t first, uint32_t last, std::string* firstDesc,
                        std::string* lastDesc, GrossTotals* gross);

  // Creates the archive file when missing, else checks it.
  static bool createArchive(DocumentArchive& archive);
  // Whether the card is this register's; writes nothing. Reads through the
  // archive, which it leaves open when the card passes and closed when not;
  // a pending store of another register or archive fails it.
  static bool checkArchive(DocumentArchive& archive);
  static bool rebuildStorage(DocumentArchive& archive);
  // The record a rebuild writes for document n: its descriptor and the
  // counters it carries (406 zero bytes when it carries none). *wanted is
  // false for the types that get no record. False when n cannot be read or
  // loaded.
  static bool rebuildRecord(DocumentArchive& archive, uint32_t n, bool* wanted,
                            std::string* record);
  // The same for document n whose descriptor d was read already.
  static bool recordOf(DocumentArchive& archive, uint32_t n, const std::string& d, bool* wanted,
                       std::string* record);
  static void restoreStatus(DocumentArchive& archive);
  // The start-up steps on a mounted card: create or check the archive and
  // open it (false, archive-ready flag cleared, when that fails); carry out
  // a store left pending (it stays pending when a write fails); warn()
  // when the journal is missing; rebuild the journal; the status fields
  // from the archive and the shift state.
  static bool prepareArchive(DocumentArchive& archive, const std::function<void()>& warn);

  // The identity of a new archive made at time now with the device key.
  static uint32_t makeArchiveId(int64_t now, const std::string& key);
};
