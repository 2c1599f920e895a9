// The register's live state: the status record (21 bytes) and the shift
// record (24 bytes), sent raw to the host, and the precondition checks that
// turn them into the result code refusing an operation.
//
// Both records are shared by all threads under one status mutex. Every
// getter and setter locks it for its own access only; the checks read all
// the fields they test under one lock. `modify` makes a multi-field update
// atomic when a caller needs that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

class FrStatus {
 public:
  // Flag word bits.
  static constexpr uint16_t kFlagMedium = 0x0001;         // SD card mounted
  static constexpr uint16_t kFlagFiscalized = 0x0002;     // registered
  static constexpr uint16_t kFlagModelMismatch = 0x0004;  // archive model data differs
  static constexpr uint16_t kFlagShiftOpen = 0x0008;
  static constexpr uint16_t kFlagArchiveReady = 0x0010;
  static constexpr uint16_t kFlagArchiveClosed = 0x0020;
  static constexpr uint16_t kFlagDeviceMemory = 0x0040;    // EEPROM failed
  static constexpr uint16_t kFlagPrinterNoAnswer = 0x1000;
  static constexpr uint16_t kFlagPaperLow = 0x2000;        // paper status bits 0 and 1
  static constexpr uint16_t kFlagPaperOut = 0x4000;        // paper status bits 2 and 3

  static constexpr uint8_t kStatusFormat = 0x32;

  // Status record, little-endian, no padding:
  //   0 flags(2) 2 registrationCount(1) 3 statusFormat(1) 4 shiftNumber(2)
  //   6 lastDocNumber(4) 10 lastDocTime(4) 14 shiftReceipts(2)
  //   16 openDocumentKind(1) 17 freeRecords(4)
  struct StatusStruct {
    static constexpr size_t kSize = 2 + 1 + 1 + 2 + 4 + 4 + 2 + 1 + 4;
    std::array<uint8_t, kSize> bytes{};

    uint16_t flags() const { return u16(0); }
    void setFlags(uint16_t v) { setU16(0, v); }
    uint8_t registrationCount() const { return bytes[2]; }
    void setRegistrationCount(uint8_t v) { bytes[2] = v; }
    uint8_t statusFormat() const { return bytes[3]; }
    void setStatusFormat(uint8_t v) { bytes[3] = v; }
    uint16_t shiftNumber() const { return u16(4); }
    void setShiftNumber(uint16_t v) { setU16(4, v); }
    uint32_t lastDocNumber() const { return u32(6); }
    void setLastDocNumber(uint32_t v) { setU32(6, v); }
    uint32_t lastDocTime() const { return u32(10); }
    void setLastDocTime(uint32_t v) { setU32(10, v); }
    uint16_t shiftReceipts() const { return u16(14); }
    void setShiftReceipts(uint16_t v) { setU16(14, v); }
    uint8_t openDocumentKind() const { return bytes[16]; }
    void setOpenDocumentKind(uint8_t v) { bytes[16] = v; }
    uint32_t freeRecords() const { return u32(17); }
    void setFreeRecords(uint32_t v) { setU32(17, v); }

    std::string toBytes() const { return std::string(bytes.begin(), bytes.end()); }

   private:
    uint16_t u16(size_t o) const;
    uint32_t u32(size_t o) const;
    void setU16(size_t o, uint16_t v);
    void setU32(size_t o, uint32_t v);
  };
  static_assert(StatusStruct::kSize == 21, "status record is 21 bytes on the link");

  // Shift record, little-endian, no padding:
  //   0 openDocNumber(4) 4 openTime(4) 8 lastShiftDocNumber(4)
  //   12 closeTime(4) 16 cashInDrawer(8)
  struct CycleStatus {
    static constexpr size_t kSize = 4 + 4 + 4 + 4 + 8;
    std::array<uint8_t, kSize> bytes{};

    uint32_t openDocNumber() const { return u32(0); }
    void setOpenDocNumber(uint32_t v) { setU32(0, v); }
    uint32_t openTime() const { return u32(4); }
    void setOpenTime(uint32_t v) { setU32(4, v); }
    uint32_t lastShiftDocNumber() const { return u32(8); }
    void setLastShiftDocNumber(uint32_t v) { setU32(8, v); }
    uint32_t closeTime() const { return u32(12); }
    void setCloseTime(uint32_t v) { setU32(12, v); }
    uint64_t cashInDrawer() const;
    void setCashInDrawer(uint64_t v);

    std::string toBytes() const { return std::string(bytes.begin(), bytes.end()); }

   private:
    uint32_t u32(size_t o) const;
    void setU32(size_t o, uint32_t v);
  };
  static_assert(CycleStatus::kSize == 24, "shift record is 24 bytes on the link");

  // Both records to zero, then statusFormat := 0x32.
  static void reset();

  // Flag word.
  static bool testFlags(uint16_t mask);
  static void setFlags(uint16_t mask, bool on);
  static uint16_t flagWord();
  static void setFlagWord(uint16_t v);

  // Status record fields.
  static uint8_t registrationCount();
  static void setRegistrationCount(uint8_t v);
  static uint8_t statusFormat();
  static void setStatusFormat(uint8_t v);
  static uint16_t shiftNumber();
  static void setShiftNumber(uint16_t v);
  static uint32_t lastDocNumber();
  static void setLastDocNumber(uint32_t v);
  static uint32_t lastDocTime();
  static void setLastDocTime(uint32_t v);
  static uint16_t shiftReceipts();
  static void setShiftReceipts(uint16_t v);
  static uint8_t openDocumentKind();
  static void setOpenDocumentKind(uint8_t v);
  static uint32_t freeRecords();
  static void setFreeRecords(uint32_t v);

  // Shift record fields.
  static uint32_t openDocNumber();
  static void setOpenDocNumber(uint32_t v);
  static uint32_t openTime();
  static void setOpenTime(uint32_t v);
  static uint32_t lastShiftDocNumber();
  static void setLastShiftDocNumber(uint32_t v);
  static uint32_t closeTime();
  static void setCloseTime(uint32_t v);
  static uint64_t cashInDrawer();
  static void setCashInDrawer(uint64_t v);

  // The raw records.
  static std::string statusBytes();
  static std::string shiftBytes();
  // For the status query: sets statusFormat to 0x32 and copies the record,
  // under one lock.
  static std::string refreshedStatusBytes();
  // Copies of both records, taken under one lock.
  static StatusStruct status();
  static CycleStatus cycle();
  // Runs fn on both records under the status mutex. fn must not call back
  // into FrStatus (the mutex is not recursive).
  static void modify(const std::function<void(StatusStruct&, CycleStatus&)>& fn);

  // Precondition checks on the shared records, at the register clock.
  // 0 (RES_OK) means allowed; otherwise the first failing test decides.
  static ResultCode checkReady();
  static ResultCode checkFiscalization();
  static ResultCode checkCloseShift();
  static ResultCode checkReceipt();
  static ResultCode checkArchiveClose();
  static ResultCode checkCashIn();
  static ResultCode checkCashOut();
  static ResultCode checkOpenShift();

  // The same checks over given records and time (seconds since the epoch).
  static ResultCode checkBase(const StatusStruct& s, bool withPrinter);
  static ResultCode checkReady(const StatusStruct& s);
  static ResultCode checkFiscalization(const StatusStruct& s);
  static ResultCode checkCloseShift(const StatusStruct& s);
  static ResultCode checkReceipt(const StatusStruct& s, const CycleStatus& c, int64_t now);
  static ResultCode checkArchiveClose(const StatusStruct& s);
  static ResultCode checkCashIn(const StatusStruct& s, const CycleStatus& c, int64_t now);
  static ResultCode checkCashOut(const StatusStruct& s, const CycleStatus& c);
  static ResultCode checkOpenShift(const StatusStruct& s);

  // Limits of the checks.
  static constexpr int64_t kMaxShiftSeconds = 86400;
  static constexpr uint16_t kMaxShiftReceipts = 3000;
  static constexpr uint8_t kMaxRegistrations = 50;
  static constexpr uint32_t kMinFreeRecords = 10;
  static constexpr uint32_t kMinFreeRecordsCashOut = 5;
};
