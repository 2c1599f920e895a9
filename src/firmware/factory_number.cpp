/*
 * Validates step by step, the first failing check deciding the answer, and writes model data only
 * once all of them pass. The record is built in a local object and published last, so a failed
 * seal or EEPROM write leaves the current model data as it was.
 */
#include "firmware/factory_number.h"

#include <algorithm>

#include "firmware/base_worker.h"
#include "storage/device_memory.h"
#include "storage/model_data.h"

namespace {
constexpr size_t kDigits = 10;
}  // namespace

CoreApiResult setFactoryNumber(const std::string& data) {
  Cashier who;
  std::string rest;
  if (ResultCode r = BaseWorker::authorize(data, &who, &rest)) return CoreApiResult(r);
  // Tested before length and right, so on a device already set even malformed data answers
  // RES_ALREADY_SET.
  if (currentModelData()->isValid()) return CoreApiResult(RES_ALREADY_SET);
  if (rest.size() != kDigits) return CoreApiResult(RES_BAD_DATA);
  // Sits between the length and digit checks: without the right, nine characters answer
  // RES_BAD_DATA but ten letters answer RES_NO_RIGHT.
  if ((who.rights & Cashier::kRightFactoryNumber) == 0) return CoreApiResult(RES_NO_RIGHT);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return CoreApiResult(RES_BAD_DATA);
  }
  // Never seal without the key: the record could not be verified later.
  const std::string key = deviceKey();
  if (key.size() != DeviceKey::kSize) return CoreApiResult(RES_DEVICE_MEMORY);

  ModelData m;
  m.setModelCode(ModelData::kModelCode);
  m.setModelName(ModelData::defaultModelName());
  m.setFactoryNumber(rest);
  if (!m.seal(key)) return CoreApiResult(RES_BAD_DATA);
  if (!device_memory::writeModelData(m)) return CoreApiResult(RES_DEVICE_MEMORY);
  publishModelData(m);
  return CoreApiResult(RES_OK);
}
