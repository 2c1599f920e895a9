// The gateway's requests as the register's documents: JSON bodies checked
// and turned into an opening, its items and a closing, ready for the line.
// Pure functions over JSON values; nothing here touches a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/coding.h"

namespace gateway {

using coding::Bytes;
using Json = nlohmann::json;

// An error answer: HTTP status, the register's (or the gateway's) result
// code and its constant name, a message for people, and the index of the
// receipt item it concerns (-1 for none).
struct ApiError {
  int http = 400;
  int code = 22;
  std::string name;
  std::string message;
  int item = -1;
};

ApiError badRequest(const std::string& message, int item = -1);
// The error body {"error": {...}}.
Json errorJson(const ApiError& e);

struct Limits {
  size_t maxItems = 100;
};

// One document as the register makes it: opening, items, closing.
struct DocumentPlan {
  std::string kind;  // "receipt", "shift-opening", "shift-closing", "deposit", "payout"
  uint8_t openCmd = 0;
  Bytes openData;
  std::vector<Bytes> items;
  uint8_t closeCmd = 0;
  Bytes closeData;
  std::string requestId;  // empty when the caller gave none
};

// The request id of a body ("requestId") or of the Idempotency-Key header;
// false with the error when they differ or one is not a fitting text.
bool requestIdOf(const Json& body, const std::string& header, std::string* id, ApiError* error);

// The closing's transaction id for a request id: the first four bytes of
// its SHA-256 read little-endian, never 0.
uint32_t requestDigest(const std::string& requestId);
// The first 16 bytes of SHA-256 over a closing's data, as the register
// records it.
Bytes closingDigest(const Bytes& closeData);

// The authorisation bytes of "cashier" ({"number": N, "password": "P"});
// the administrator with adminPassword when the member is left out.
bool cashierAuth(const Json& body, uint32_t adminPassword, Bytes* auth, ApiError* error);

// POST .../receipts.
bool receiptPlan(const Json& body, uint32_t adminPassword, const Limits& limits, DocumentPlan* plan,
                 ApiError* error);
// POST .../shift/open and .../shift/close.
bool shiftPlan(const Json& body, bool open, uint32_t adminPassword, DocumentPlan* plan, ApiError* error);
// POST .../deposits and .../payouts ({"amount": "100.00"}).
bool cashPlan(const Json& body, bool deposit, uint32_t adminPassword, DocumentPlan* plan, ApiError* error);

// Spreads a receipt discount over the item amounts in proportion to them,
// the kopecks left by rounding down going to the first items that still
// have room; false when the discount is above their sum.
bool spreadDiscount(int64_t discount, const std::vector<int64_t>& amounts, std::vector<int64_t>* shares);

// A closing's answer as JSON: number, fiscalSign, time (ISO 8601), and
// what the document carries (shift, receiptNumber, total, change,
// cashInDrawer); false when the data is not a closing's answer.
bool closingJson(const Bytes& answerData, Json* out);
// Seconds since the epoch as local ISO 8601 with its offset.
std::string isoTime(uint32_t seconds);

// The register's status answer decoded for the API.
bool statusJson(const Bytes& answerData, Json* out);

// The HTTP status for a result code the register answered.
int httpStatusFor(int result);
// An error from the register's answer.
ApiError registerError(int result, const std::string& message, int item = -1);

}  // namespace gateway
