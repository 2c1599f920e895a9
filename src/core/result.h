// Result codes of the host protocol: one table for the register and the host tool.
#pragma once

#include <cstdint>

enum ResultCode : int32_t {
  RES_OK = 0,
  RES_NOT_STORED = 3,
  RES_FINALIZE_FAILED = 4,
  RES_NO_STORAGE = 5,
  RES_STORAGE_FULL = 6,
  RES_DATA_TOO_LONG = 7,
  RES_LINK_FAILURE = 8,
  RES_CRC_ERROR = 9,
  RES_UNKNOWN_COMMAND = 10,
  RES_FRAME_ERROR = 11,
  RES_NO_FRAME = 12,
  RES_NO_MODEL_DATA = 13,
  RES_NO_MEDIUM = 15,
  RES_NO_RIGHT = 16,
  RES_NOT_FOUND = 17,
  RES_AUTH_FAILED = 18,
  RES_AUTH_FORMAT = 19,
  RES_NO_VALUE = 20,
  RES_SAVE_FAILED = 21,
  RES_BAD_DATA = 22,
  RES_BAD_TIME = 23,
  RES_ALREADY_SET = 24,
  RES_DEVICE_MEMORY = 25,
  RES_SHIFT_OPEN = 26,
  RES_SHIFT_CLOSED = 27,
  RES_DOCUMENT_OPEN = 28,
  RES_NO_DOCUMENT = 29,
  RES_WRONG_DOCUMENT = 30,
  RES_ARCHIVE_CLOSED = 31,
  RES_MODEL_MISMATCH = 32,
  RES_REGISTRATION_LIMIT = 33,
  RES_TAG_REFUSED = 34,
  RES_VALUE_REFUSED = 35,
  RES_SEAL_FAILED = 36,
  RES_TAG_MISSING = 37,
  RES_NO_REGISTRATION = 38,
  RES_NAME_SHORT = 39,
  RES_NO_CASH = 40,
  RES_AMOUNT_TOO_LARGE = 41,
  RES_BAD_OPERATION_TYPE = 42,
  RES_BAD_SECTION = 43,
  RES_BAD_DISCOUNT = 44,
  RES_BAD_TAX = 45,
  RES_OPERATION_INCOMPLETE = 46,
  RES_PAYMENT_SHORT = 47,
  RES_AMOUNT_OUT_OF_RANGE = 48,
  RES_SHIFT_RECEIPTS_LIMIT = 50,
  RES_SHIFT_EXPIRED = 51,
  RES_PRINTER_NO_ANSWER = 53,
  RES_PRINTER_PAPER = 54,
  RES_NOT_AUTHENTIC = 55,
  RES_NONE = 255,
};

struct ResultInfo {
  int32_t code;
  const char* name;     // constant name, e.g. "RES_OK"
  const char* meaning;  // short English text
};

// Entry for a code, or nullptr for a code outside the table.
const ResultInfo* resultInfo(int32_t code);
// All entries in code order; count in *n.
const ResultInfo* resultTable(int* n);
