// Command 63: the one-time setting of the factory number. The new model
// data is sealed with the device key, written to the EEPROM and then
// published as the current model data. Core thread only.
#pragma once

#include <string>

#include "core/transaction.h"

// Data: authorisation (5 bytes), then exactly ten ASCII digits. Answers
// without data: 24 when the model data is already valid, 22 for anything
// but ten digits, 16 without right 0x0020, 25 without a device key or when
// the EEPROM write fails (status flag 0x0040 set).
CoreApiResult setFactoryNumber(const std::string& data);
