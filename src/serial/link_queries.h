// The read-only queries answered on the link thread, without the core:
// shift state, status, model data, device information, version, one
// registration value and the record of a request. They read shared state under that state's own lock.
// Each fills the result (code, data, the transaction's id).
#pragma once

#include <cstdint>

#include "core/transaction.h"

class IProcessingQueue;

constexpr uint8_t kCmdReadShiftState = 0x10;
constexpr uint8_t kCmdReadStatus = 0x30;
constexpr uint8_t kCmdReadModelData = 0x31;
constexpr uint8_t kCmdReadDeviceInfo = 0x32;
constexpr uint8_t kCmdReadVersion = 0x33;
constexpr uint8_t kCmdReadRegistrationTag = 0x44;
constexpr uint8_t kCmdQueryRequest = 0x34;

// Whether the command is answered on the link thread.
bool isLinkQuery(uint8_t code);
// Answers t when it is a link-thread query (true), else leaves result alone
// (false). queue serves ReadStatus, which first has the core refresh the
// printer flags.
bool answerLinkQuery(const CoreTransaction& t, CoreApiResult& result, IProcessingQueue& queue);

// 0x10: open flag, shift number, receipts in the shift, the shift record.
CoreApiResult ReadShiftState(const CoreTransaction& t);
// 0x30: factory number text and the status record, after a printer status
// query (192) through the core; the query's outcome is not used.
CoreApiResult ReadStatus(const CoreTransaction& t, IProcessingQueue& queue);
// 0x31: the model data record without its check value.
CoreApiResult ReadModelData(const CoreTransaction& t);
// 0x32: version, a fixed constant and the device key.
CoreApiResult ReadDeviceInfo(const CoreTransaction& t);
// 0x33: the firmware version 0.0.7.
CoreApiResult ReadVersion(const CoreTransaction& t);
// 0x44: one registration value as a TLV item (empty for an unknown tag).
CoreApiResult ReadRegistrationTag(const CoreTransaction& t);
// 0x34: the recorded closing with the request id of the data (4 bytes):
// command, digest, flags (bit 0: printout finished), document number, then
// its answer (result, id, data length u16, data). 17 with the number of
// records held when none has that id; 22 when the data is not 4 bytes.
CoreApiResult QueryRequest(const CoreTransaction& t);
