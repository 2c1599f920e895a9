/*
 * Keeps the register's two raw records and decides from them whether an operation may start. Field
 * access goes through readLocked and writeLocked, which hold the status mutex while a small lambda
 * works on the record. Apart from checkBase, each check has two forms: one tests the records it is
 * given, the other runs the first on the shared records under the mutex.
 */
#include "core/status.h"

#include <mutex>

#include "core/coding.h"
#include "platform/platform.h"

namespace {

// Constant-initialized, so both records exist before main runs.
std::mutex gStatusMutex;
// Byte 3 is statusFormat, so the record carries 0x32 even before reset is called.
FrStatus::StatusStruct gStatus{{{0, 0, 0, FrStatus::kStatusFormat}}};
FrStatus::CycleStatus gCycle{};

// f over one of the two records under the status mutex.
template <typename T, typename R, typename F>
T readLocked(const R& record, F f) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  return f(record);
}

template <typename R, typename F>
void writeLocked(R& record, F f) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  f(record);
}

using S = FrStatus::StatusStruct;
using C = FrStatus::CycleStatus;

bool shiftOpen(const S& s) { return (s.flags() & FrStatus::kFlagShiftOpen) != 0; }

// Whether the shift opened more than a day before now. A clock earlier than
// the opening counts as not expired.
bool shiftExpired(const C& c, int64_t now) {
  // Signed 64-bit arithmetic lets a clock behind openTime give a negative age instead of wrapping.
  // With openTime 1000, now 87400 gives 86400 and passes; 87401 is expired.
  return now - static_cast<int64_t>(c.openTime()) > FrStatus::kMaxShiftSeconds;
}

}  // namespace

// Offsets are not checked: offset plus width must stay within kSize. freeRecords at 17 takes bytes
// 17 to 20, the last of the 21.
uint16_t FrStatus::StatusStruct::u16(size_t o) const { return coding::loadU16(&bytes[o]); }
uint32_t FrStatus::StatusStruct::u32(size_t o) const { return coding::loadU32(&bytes[o]); }
void FrStatus::StatusStruct::setU16(size_t o, uint16_t v) { coding::storeU16(&bytes[o], v); }
void FrStatus::StatusStruct::setU32(size_t o, uint32_t v) { coding::storeU32(&bytes[o], v); }

uint32_t FrStatus::CycleStatus::u32(size_t o) const { return coding::loadU32(&bytes[o]); }
void FrStatus::CycleStatus::setU32(size_t o, uint32_t v) { coding::storeU32(&bytes[o], v); }
uint64_t FrStatus::CycleStatus::cashInDrawer() const { return coding::loadU64(&bytes[16]); }
void FrStatus::CycleStatus::setCashInDrawer(uint64_t v) { coding::storeU64(&bytes[16], v); }

void FrStatus::reset() {
  // One lock covers all three steps, so no other thread sees only one record cleared or
  // statusFormat at zero.
  std::lock_guard<std::mutex> lock(gStatusMutex);
  gStatus = StatusStruct{};
  gStatus.setStatusFormat(kStatusFormat);
  gCycle = CycleStatus{};
}

// True when at least one bit of mask is set, not only when all are; a zero mask gives false.
bool FrStatus::testFlags(uint16_t mask) {
  return readLocked<bool>(gStatus, [mask](const S& s) { return (s.flags() & mask) != 0; });
}

void FrStatus::setFlags(uint16_t mask, bool on) {
  writeLocked(gStatus, [mask, on](S& s) {
    const uint16_t f = s.flags();
    // Reading and writing back under one lock keeps other threads' changes to other bits. Clearing
    // 0x0008 in 0x0019 leaves 0x0011.
    s.setFlags(static_cast<uint16_t>(on ? (f | mask) : (f & ~mask)));
  });
}

uint16_t FrStatus::flagWord() {
  return readLocked<uint16_t>(gStatus, [](const S& s) { return s.flags(); });
}
void FrStatus::setFlagWord(uint16_t v) { writeLocked(gStatus, [v](S& s) { s.setFlags(v); }); }

// Getter and setter of one field of record (of type R).
#define FR_FIELD(record, R, Type, get, set)                                                    \
  Type FrStatus::get() { return readLocked<Type>(record, [](const R& r) { return r.get(); }); } \
  void FrStatus::set(Type v) { writeLocked(record, [v](R& r) { r.set(v); }); }

// Getter and setter lock separately, so raising a counter with one after the other can lose
// another thread's update; modify does it under one lock.
FR_FIELD(gStatus, S, uint8_t, registrationCount, setRegistrationCount)
FR_FIELD(gStatus, S, uint8_t, statusFormat, setStatusFormat)
FR_FIELD(gStatus, S, uint16_t, shiftNumber, setShiftNumber)
FR_FIELD(gStatus, S, uint32_t, lastDocNumber, setLastDocNumber)
FR_FIELD(gStatus, S, uint32_t, lastDocTime, setLastDocTime)
FR_FIELD(gStatus, S, uint16_t, shiftReceipts, setShiftReceipts)
FR_FIELD(gStatus, S, uint8_t, openDocumentKind, setOpenDocumentKind)
FR_FIELD(gStatus, S, uint32_t, freeRecords, setFreeRecords)

FR_FIELD(gCycle, C, uint32_t, openDocNumber, setOpenDocNumber)
FR_FIELD(gCycle, C, uint32_t, openTime, setOpenTime)
FR_FIELD(gCycle, C, uint32_t, lastShiftDocNumber, setLastShiftDocNumber)
FR_FIELD(gCycle, C, uint32_t, closeTime, setCloseTime)
FR_FIELD(gCycle, C, uint64_t, cashInDrawer, setCashInDrawer)

#undef FR_FIELD

std::string FrStatus::statusBytes() {
  return readLocked<std::string>(gStatus, [](const S& s) { return s.toBytes(); });
}

std::string FrStatus::shiftBytes() {
  return readLocked<std::string>(gCycle, [](const C& c) { return c.toBytes(); });
}

std::string FrStatus::refreshedStatusBytes() {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  gStatus.setStatusFormat(kStatusFormat);
  return gStatus.toBytes();
}

FrStatus::StatusStruct FrStatus::status() {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  return gStatus;
}

FrStatus::CycleStatus FrStatus::cycle() {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  return gCycle;
}

void FrStatus::modify(const std::function<void(StatusStruct&, CycleStatus&)>& fn) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  fn(gStatus, gCycle);
}

// ---- checks over given records ----

ResultCode FrStatus::checkBase(const S& s, bool withPrinter) {
  // Medium and ArchiveReady must be set and the other tested bits clear: 0x0011 passes, an
  // all-zero word gives RES_NO_MEDIUM. kFlagPaperLow is not tested, so low paper refuses nothing
  // here.
  const uint16_t f = s.flags();
  if (f & kFlagModelMismatch) return RES_MODEL_MISMATCH;
  if (!(f & kFlagMedium)) return RES_NO_MEDIUM;
  if (!(f & kFlagArchiveReady)) return RES_NO_STORAGE;
  if (f & kFlagArchiveClosed) return RES_ARCHIVE_CLOSED;
  if (f & kFlagDeviceMemory) return RES_DEVICE_MEMORY;
  if (withPrinter) {
    if (f & kFlagPrinterNoAnswer) return RES_PRINTER_NO_ANSWER;
    if (f & kFlagPaperOut) return RES_PRINTER_PAPER;
  }
  return RES_OK;
}

ResultCode FrStatus::checkReady(const S& s) { return checkBase(s, true); }

// The operation's own tests run before checkBase, so an open shift is reported even when the
// printer is silent too. 49 registrations pass and 50 do not; 10 free records pass and 9 do not.
ResultCode FrStatus::checkFiscalization(const S& s) {
  if (shiftOpen(s)) return RES_SHIFT_OPEN;
  if (s.registrationCount() >= kMaxRegistrations) return RES_REGISTRATION_LIMIT;
  if (s.freeRecords() < kMinFreeRecords) return RES_STORAGE_FULL;
  return checkBase(s, true);
}

// Neither shift age nor free records are tested, so a shift that checkReceipt refuses as expired
// can still be closed.
ResultCode FrStatus::checkCloseShift(const S& s) {
  if (!shiftOpen(s)) return RES_SHIFT_CLOSED;
  return checkBase(s, true);
}

ResultCode FrStatus::checkReceipt(const S& s, const C& c, int64_t now) {
  if (!shiftOpen(s)) return RES_SHIFT_CLOSED;
  if (s.freeRecords() < kMinFreeRecords) return RES_STORAGE_FULL;
  if (shiftExpired(c, now)) return RES_SHIFT_EXPIRED;
  if (s.shiftReceipts() >= kMaxShiftReceipts) return RES_SHIFT_RECEIPTS_LIMIT;
  return checkBase(s, true);
}

ResultCode FrStatus::checkArchiveClose(const S& s) {
  if (shiftOpen(s)) return RES_SHIFT_OPEN;
  return checkBase(s, true);
}

ResultCode FrStatus::checkCashIn(const S& s, const C& c, int64_t now) {
  if (!shiftOpen(s)) return RES_SHIFT_CLOSED;
  if (s.freeRecords() < kMinFreeRecords) return RES_STORAGE_FULL;
  if (shiftExpired(c, now)) return RES_SHIFT_EXPIRED;
  return checkBase(s, true);
}

// Looser than checkCashIn: shift age is not tested and 5 free records are enough, so 7 free
// records allow a withdrawal but no deposit. The drawer is tested only for being empty, not
// against an amount.
ResultCode FrStatus::checkCashOut(const S& s, const C& c) {
  if (!shiftOpen(s)) return RES_SHIFT_CLOSED;
  if (s.freeRecords() < kMinFreeRecordsCashOut) return RES_STORAGE_FULL;
  if (c.cashInDrawer() == 0) return RES_NO_CASH;
  return checkBase(s, true);
}

ResultCode FrStatus::checkOpenShift(const S& s) {
  if (shiftOpen(s)) return RES_SHIFT_OPEN;
  if (s.freeRecords() < kMinFreeRecords) return RES_STORAGE_FULL;
  return checkBase(s, true);
}

// ---- checks on the shared records ----

namespace {

template <typename F>
ResultCode onShared(F f) {
  // f must call only the check forms that take records; the forms without arguments would lock
  // this mutex again.
  std::lock_guard<std::mutex> lock(gStatusMutex);
  return f(gStatus, gCycle);
}

}  // namespace

ResultCode FrStatus::checkReady() {
  return onShared([](const S& s, const C&) { return checkReady(s); });
}
ResultCode FrStatus::checkFiscalization() {
  return onShared([](const S& s, const C&) { return checkFiscalization(s); });
}
ResultCode FrStatus::checkCloseShift() {
  return onShared([](const S& s, const C&) { return checkCloseShift(s); });
}
ResultCode FrStatus::checkReceipt() {
  // The clock is read before the mutex is taken, so other threads do not wait on that call.
  const int64_t now = platform::now();
  return onShared([now](const S& s, const C& c) { return checkReceipt(s, c, now); });
}
ResultCode FrStatus::checkArchiveClose() {
  return onShared([](const S& s, const C&) { return checkArchiveClose(s); });
}
ResultCode FrStatus::checkCashIn() {
  const int64_t now = platform::now();
  return onShared([now](const S& s, const C& c) { return checkCashIn(s, c, now); });
}
ResultCode FrStatus::checkCashOut() {
  return onShared([](const S& s, const C& c) { return checkCashOut(s, c); });
}
ResultCode FrStatus::checkOpenShift() {
  return onShared([](const S& s, const C&) { return checkOpenShift(s); });
}
