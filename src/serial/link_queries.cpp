#include "serial/link_queries.h"

#include <string>

#include "core/coding.h"
#include "core/queue.h"
#include "core/status.h"
#include "storage/model_data.h"
#include "storage/request_records.h"

namespace {

constexpr uint8_t kCmdPrinterStatus = 192;

// The explicit length is needed: the text starts with a zero byte, so a plain C string would come
// out empty.
std::string versionBytes() { return std::string("\x00\x00\x07", 3); }

CoreApiResult answer(const CoreTransaction& t, int32_t code, std::string data = std::string()) {
  CoreApiResult r(code, std::move(data));
  r.setId(t.id());
  return r;
}

// out is filled even when the result is false and may then be null. The shared pointer keeps the
// record alive while the caller reads it.
bool modelDataValid(std::shared_ptr<const ModelData>* out = nullptr) {
  std::shared_ptr<const ModelData> m = currentModelData();
  if (out != nullptr) *out = m;
  return m && m->isValid();
}

}  // namespace

bool isLinkQuery(uint8_t code) {
  switch (code) {
    case kCmdReadShiftState:
    case kCmdReadStatus:
    case kCmdReadModelData:
    case kCmdReadDeviceInfo:
    case kCmdReadVersion:
    case kCmdReadRegistrationTag:
    case kCmdQueryRequest:
      return true;
    default:
      return false;
  }
}

bool answerLinkQuery(const CoreTransaction& t, CoreApiResult& result, IProcessingQueue& queue) {
  switch (t.code()) {
    case kCmdReadShiftState: result = ReadShiftState(t); return true;
    case kCmdReadStatus: result = ReadStatus(t, queue); return true;
    case kCmdReadModelData: result = ReadModelData(t); return true;
    case kCmdReadDeviceInfo: result = ReadDeviceInfo(t); return true;
    case kCmdReadVersion: result = ReadVersion(t); return true;
    case kCmdReadRegistrationTag: result = ReadRegistrationTag(t); return true;
    case kCmdQueryRequest: result = QueryRequest(t); return true;
    default: return false;
  }
}

CoreApiResult ReadShiftState(const CoreTransaction& t) {
  if (!modelDataValid()) return answer(t, RES_NO_MODEL_DATA);
  FrStatus::StatusStruct status;
  FrStatus::CycleStatus cycle;
  // The callback only copies and changes nothing; the reply is encoded afterwards from the copies.
  FrStatus::modify([&](FrStatus::StatusStruct& s, FrStatus::CycleStatus& c) {
    status = s;
    cycle = c;
  });
  std::string d;
  // Five bytes precede the cycle status: an open shift 300 with 5 receipts gives 01 2C 01 05 00.
  coding::putU8(d, (status.flags() & FrStatus::kFlagShiftOpen) != 0 ? 1 : 0);
  coding::putU16(d, status.shiftNumber());
  coding::putU16(d, status.shiftReceipts());
  d += cycle.toBytes();
  return answer(t, RES_OK, std::move(d));
}

CoreApiResult ReadStatus(const CoreTransaction& t, IProcessingQueue& queue) {
  // Refreshes the printer flags; without a core loop exec refuses at once.
  CoreTransaction printer(kCmdPrinterStatus, t.id(), t.data());
  CoreApiResult ignored;
  // The outcome is dropped on purpose: a refused or failed printer query still lets the status be
  // answered.
  queue.exec(printer, ignored);

  std::shared_ptr<const ModelData> m;
  const bool valid = modelDataValid(&m);
  const std::string status = FrStatus::refreshedStatusBytes();
  if (!valid) return answer(t, RES_NO_MODEL_DATA);
  std::string factory = m->factoryNumber();
  // Cuts an overlong number so that the status bytes start no later than kFactorySize.
  if (factory.size() > ModelData::kFactorySize) factory.resize(ModelData::kFactorySize);
  return answer(t, RES_OK, factory + status);
}

CoreApiResult ReadModelData(const CoreTransaction& t) {
  std::shared_ptr<const ModelData> m;
  if (!modelDataValid(&m)) return answer(t, RES_NO_MODEL_DATA);
  return answer(t, RES_OK, m->modelBytes());
}

CoreApiResult ReadDeviceInfo(const CoreTransaction& t) {
  const std::string key = deviceKey();
  if (key.size() != DeviceKey::kSize) return answer(t, RES_DEVICE_MEMORY);
  static const std::string kConstant("\x3E\x00\x00\x00\x00\x00\x00\x00", 8);
  // The key is given out only before the register is registered (the
  // maker's set-up records it); afterwards anyone on the line could forge
  // signs and codes with it, so the answer keeps its layout with zeros.
  std::shared_ptr<const RegData> reg = currentRegData();
  if (reg && reg->isValid()) return answer(t, RES_OK, versionBytes() + kConstant + std::string(key.size(), '\0'));
  return answer(t, RES_OK, versionBytes() + kConstant + key);
}

CoreApiResult ReadVersion(const CoreTransaction& t) { return answer(t, RES_OK, versionBytes()); }

CoreApiResult ReadRegistrationTag(const CoreTransaction& t) {
  if (t.data().size() != 2) return answer(t, RES_BAD_DATA);
  std::shared_ptr<const RegData> reg = currentRegData();
  if (!reg || !reg->isValid()) return answer(t, RES_NO_REGISTRATION);
  bool known = false;
  const Tlv item = reg->tagItem(coding::loadU16(t.data(), 0), &known);
  // An unknown tag is a success with empty data, which the host can tell from a missing
  // registration.
  if (!known) return answer(t, RES_OK);
  return answer(t, RES_OK, item.encode());
}

CoreApiResult QueryRequest(const CoreTransaction& t) {
  if (t.data().size() != 4) return answer(t, RES_BAD_DATA);
  RequestRecord rec;
  if (!RequestRecords::find(coding::loadU32(t.data(), 0), &rec)) {
    std::string d;
    coding::putU8(d, static_cast<uint8_t>(RequestRecords::count()));
    return answer(t, RES_NOT_FOUND, std::move(d));
  }
  std::string d;
  coding::putU8(d, rec.command);
  d += rec.digest;
  coding::putU8(d, rec.printed ? 1 : 0);
  coding::putU32(d, rec.documentNumber);
  coding::putU8(d, rec.result);
  coding::putU32(d, rec.answerId);
  coding::putU16(d, static_cast<uint16_t>(rec.answerData.size()));
  d += rec.answerData;
  return answer(t, RES_OK, std::move(d));
}
