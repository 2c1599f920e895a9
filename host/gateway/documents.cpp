#include "documents.h"

#include <ctime>

#include "core/result.h"
#include "core/sha256.h"
#include "protocol.h"
#include "records.h"
#include "values.h"

namespace gateway {
namespace {

constexpr size_t kRequestIdMax = 128;
constexpr size_t kItemNameMax = 127;

std::string resultName(int code) {
  const ResultInfo* info = resultInfo(code);
  return info ? info->name : "RES_NONE";
}

Bytes sha256(const Bytes& data) { return Sha256::of(data); }

Bytes u64le(int64_t v) {
  Bytes b;
  coding::putU64(b, static_cast<uint64_t>(v));
  return b;
}

// A money member: a decimal string such as "45.00"; absent gives 0 when
// optional.
bool moneyMember(const Json& obj, const char* key, bool required, int64_t* kopecks, ApiError* error,
                 const std::string& where, int item = -1) {
  *kopecks = 0;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (!required) return true;
    *error = badRequest(where + key + " is required", item);
    return false;
  }
  if (!it->is_string()) {
    *error = badRequest(where + key + " must be a decimal string such as \"45.00\", not a JSON number", item);
    return false;
  }
  if (!frhost::parseMoney(it->get<std::string>(), kopecks)) {
    *error = badRequest(where + key + " '" + it->get<std::string>() +
                            "' is not an amount (digits with at most two decimals, such as \"45.00\")",
                        item);
    return false;
  }
  return true;
}

bool smallNumber(const Json& obj, const char* key, bool required, unsigned max, unsigned* v, ApiError* error,
                 const std::string& where, int item = -1) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (!required) return true;
    *error = badRequest(where + key + " is required", item);
    return false;
  }
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > max) {
    *error = badRequest(where + key + " must be a whole number from 0 to " + std::to_string(max), item);
    return false;
  }
  *v = static_cast<unsigned>(it->get<int64_t>());
  return true;
}

// UTF-8 text to code page 866 within max bytes.
bool wireText(const Json& obj, const char* key, size_t max, std::string* wire, ApiError* error,
              const std::string& where, int item = -1) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) {
    *error = badRequest(where + key + " is required and must be a text", item);
    return false;
  }
  const std::string text = it->get<std::string>();
  if (!frhost::utf8ToWire(text, wire)) {
    *error = badRequest(where + key + " holds a character the register's code page 866 lacks: " +
                            frhost::charOutside866(text),
                        item);
    return false;
  }
  if (wire->empty() || wire->size() > max) {
    *error = badRequest(where + key + " must have 1 to " + std::to_string(max) + " characters", item);
    return false;
  }
  return true;
}

bool onlyMembers(const Json& obj, std::initializer_list<const char*> known, ApiError* error,
                 const std::string& where, int item = -1) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) {
      *error = badRequest(where + "unknown member '" + it.key() + "'", item);
      return false;
    }
  }
  return true;
}

// Price × quantity rounded half up to kopecks, as the register does with
// its default rounding; false past 64 bits.
bool itemCost(int64_t price, const frhost::Quantity& q, int64_t* cost) {
  unsigned __int128 p = static_cast<unsigned __int128>(price) * q.mantissa;
  unsigned __int128 scale = 1;
  for (int i = 0; i < q.digits; ++i) scale *= 10;
  unsigned __int128 whole = (p + scale / 2) / scale;
  if (whole > static_cast<unsigned __int128>(INT64_MAX)) return false;
  *cost = static_cast<int64_t>(whole);
  return true;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c >> 4) == 14) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c >> 3) == 30) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

ApiError badRequest(const std::string& message, int item) {
  ApiError e;
  e.http = 400;
  e.code = RES_BAD_DATA;
  e.name = resultName(RES_BAD_DATA);
  e.message = message;
  e.item = item;
  return e;
}

Json errorJson(const ApiError& e) {
  Json inner = {{"code", e.code}, {"name", e.name.empty() ? resultName(e.code) : e.name}, {"message", e.message}};
  if (e.item >= 0) inner["item"] = e.item;
  return Json{{"error", inner}};
}

bool requestIdOf(const Json& body, const std::string& header, std::string* id, ApiError* error) {
  id->clear();
  std::string fromBody;
  auto it = body.find("requestId");
  if (it != body.end() && !it->is_null()) {
    if (!it->is_string()) {
      *error = badRequest("requestId must be a text");
      return false;
    }
    fromBody = it->get<std::string>();
    if (fromBody.empty()) {
      *error = badRequest("requestId must not be empty");
      return false;
    }
  }
  if (!header.empty() && !fromBody.empty() && header != fromBody) {
    *error = badRequest("the Idempotency-Key header and requestId differ");
    return false;
  }
  *id = fromBody.empty() ? header : fromBody;
  if (id->size() > kRequestIdMax) {
    *error = badRequest("a request id has at most " + std::to_string(kRequestIdMax) + " bytes");
    return false;
  }
  for (unsigned char c : *id)
    if (c < 0x20 || c == 0x7F) {
      *error = badRequest("a request id holds no control characters");
      return false;
    }
  // The header's bytes come unchecked: the id is answered back as JSON text.
  if (!validUtf8(*id)) {
    *error = badRequest("a request id is UTF-8 text");
    return false;
  }
  return true;
}

uint32_t requestDigest(const std::string& requestId) {
  const uint32_t v = coding::loadU32(sha256(requestId), 0);
  return v == 0 ? 1 : v;
}

Bytes closingDigest(const Bytes& closeData) { return sha256(closeData).substr(0, 16); }

bool cashierAuth(const Json& body, uint32_t adminPassword, Bytes* auth, ApiError* error) {
  auto it = body.find("cashier");
  if (it == body.end() || it->is_null()) {
    *auth = frhost::authorisation(20, adminPassword);
    return true;
  }
  if (!it->is_object()) {
    *error = badRequest("cashier must be an object {\"number\": N, \"password\": \"P\"}");
    return false;
  }
  if (!onlyMembers(*it, {"number", "password"}, error, "cashier: ")) return false;
  unsigned number = 0;
  if (!smallNumber(*it, "number", true, 255, &number, error, "cashier: ")) return false;
  auto pw = it->find("password");
  uint64_t password = 0;
  bool ok = false;
  if (pw != it->end()) {
    if (pw->is_string())
      ok = frhost::parseUnsigned(pw->get<std::string>(), 0xFFFFFFFFu, &password);
    else if (pw->is_number_unsigned() && pw->get<uint64_t>() <= 0xFFFFFFFFu)
      ok = true, password = pw->get<uint64_t>();
  }
  if (!ok) {
    *error = badRequest("cashier: password is required, its digits as a text (0 to 4294967295)");
    return false;
  }
  *auth = frhost::authorisation(static_cast<uint8_t>(number), static_cast<uint32_t>(password));
  return true;
}

bool spreadDiscount(int64_t discount, const std::vector<int64_t>& amounts, std::vector<int64_t>* shares) {
  shares->assign(amounts.size(), 0);
  unsigned __int128 sum = 0;
  for (int64_t a : amounts) sum += static_cast<unsigned __int128>(a < 0 ? 0 : a);
  if (discount < 0 || static_cast<unsigned __int128>(discount) > sum) return false;
  if (discount == 0) return true;
  int64_t given = 0;
  for (size_t i = 0; i < amounts.size(); ++i) {
    const auto a = static_cast<unsigned __int128>(amounts[i] < 0 ? 0 : amounts[i]);
    (*shares)[i] = static_cast<int64_t>(static_cast<unsigned __int128>(discount) * a / sum);
    given += (*shares)[i];
  }
  for (size_t i = 0; i < amounts.size() && given < discount; ++i) {
    if ((*shares)[i] < amounts[i]) {
      ++(*shares)[i];
      ++given;
    }
  }
  return given == discount;
}

bool receiptPlan(const Json& body, uint32_t adminPassword, const Limits& limits, DocumentPlan* plan,
                 ApiError* error) {
  if (!body.is_object()) {
    *error = badRequest("the body must be a JSON object");
    return false;
  }
  if (!onlyMembers(body, {"type", "cashier", "items", "discount", "payments", "requestId"}, error, "")) return false;
  static const char* const kTypes[] = {"sale", "purchase", "return", "purchase-return"};
  int type = -1;
  auto t = body.find("type");
  if (t != body.end() && t->is_string())
    for (int i = 0; i < 4; ++i)
      if (t->get<std::string>() == kTypes[i]) type = i;
  if (type < 0) {
    *error = badRequest("type must be sale, return, purchase or purchase-return");
    return false;
  }
  Bytes auth;
  if (!cashierAuth(body, adminPassword, &auth, error)) return false;

  auto items = body.find("items");
  if (items == body.end() || !items->is_array() || items->empty()) {
    *error = badRequest("items must be a list of one or more items");
    return false;
  }
  if (items->size() > limits.maxItems) {
    *error = badRequest("a receipt has at most " + std::to_string(limits.maxItems) + " items");
    return false;
  }
  std::vector<frhost::ReceiptItemText> parsed;
  std::vector<int64_t> amounts;
  for (size_t i = 0; i < items->size(); ++i) {
    const Json& j = (*items)[i];
    const int idx = static_cast<int>(i);
    const std::string where = "items[" + std::to_string(i) + "]: ";
    if (!j.is_object()) {
      *error = badRequest(where + "an item is an object", idx);
      return false;
    }
    if (!onlyMembers(j, {"name", "price", "quantity", "tax", "section", "discount"}, error, where, idx)) return false;
    frhost::ReceiptItemText item;
    if (!wireText(j, "name", kItemNameMax, &item.name, error, where, idx)) return false;
    if (!moneyMember(j, "price", true, &item.price, error, where, idx)) return false;
    auto q = j.find("quantity");
    if (q == j.end() || !q->is_string()) {
      *error = badRequest(where + "quantity is required, a decimal string such as \"1\" or \"0.5\"", idx);
      return false;
    }
    if (!frhost::parseQuantity(q->get<std::string>(), &item.quantity)) {
      *error = badRequest(where + "quantity '" + q->get<std::string>() +
                              "' is not a quantity (digits with at most 9 decimals)",
                          idx);
      return false;
    }
    unsigned tax = 0, section = 0;
    if (!smallNumber(j, "tax", true, 255, &tax, error, where, idx)) return false;
    if (!smallNumber(j, "section", false, 255, &section, error, where, idx)) return false;
    item.tax = static_cast<uint8_t>(tax);
    item.section = static_cast<uint8_t>(section);
    int64_t discount = 0;
    if (!moneyMember(j, "discount", false, &discount, error, where, idx)) return false;
    if (j.contains("discount") && !j["discount"].is_null()) {
      item.hasDiscountSum = true;
      item.discountSum = discount;
    }
    int64_t cost = 0;
    if (!itemCost(item.price, item.quantity, &cost)) {
      *error = badRequest(where + "price × quantity is too large", idx);
      return false;
    }
    amounts.push_back(cost - discount);
    parsed.push_back(item);
  }
  int64_t receiptDiscount = 0;
  if (!moneyMember(body, "discount", false, &receiptDiscount, error, "")) return false;
  if (receiptDiscount > 0) {
    std::vector<int64_t> shares;
    if (!spreadDiscount(receiptDiscount, amounts, &shares)) {
      *error = badRequest("the receipt discount is above the sum of its items");
      return false;
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
      if (shares[i] == 0) continue;
      parsed[i].hasDiscountSum = true;
      parsed[i].discountSum += shares[i];
    }
  }
  int64_t cash = 0, card = 0;
  auto pay = body.find("payments");
  if (pay != body.end() && !pay->is_null()) {
    if (!pay->is_object()) {
      *error = badRequest("payments must be an object {\"cash\": \"100.00\", \"card\": \"0\"}");
      return false;
    }
    if (!onlyMembers(*pay, {"cash", "card"}, error, "payments: ")) return false;
    if (!moneyMember(*pay, "cash", false, &cash, error, "payments: ")) return false;
    if (!moneyMember(*pay, "card", false, &card, error, "payments: ")) return false;
  }
  plan->kind = "receipt";
  plan->openCmd = frhost::CMD_OPEN_RECEIPT;
  plan->openData = auth + Bytes(1, static_cast<char>(type));
  plan->items.clear();
  for (const auto& item : parsed) plan->items.push_back(frhost::receiptItem(item));
  plan->closeCmd = frhost::CMD_CLOSE_RECEIPT;
  plan->closeData = u64le(cash) + u64le(card);
  return true;
}

bool shiftPlan(const Json& body, bool open, uint32_t adminPassword, DocumentPlan* plan, ApiError* error) {
  if (!body.is_object()) {
    *error = badRequest("the body must be a JSON object");
    return false;
  }
  if (!onlyMembers(body, {"cashier", "requestId"}, error, "")) return false;
  Bytes auth;
  if (!cashierAuth(body, adminPassword, &auth, error)) return false;
  plan->kind = open ? "shift-opening" : "shift-closing";
  plan->openCmd = open ? frhost::CMD_OPEN_SHIFT_OPENING : frhost::CMD_OPEN_SHIFT_CLOSING;
  plan->openData = auth;
  plan->items.clear();
  plan->closeCmd = open ? frhost::CMD_CLOSE_SHIFT_OPENING : frhost::CMD_CLOSE_SHIFT_CLOSING;
  plan->closeData.clear();
  return true;
}

bool cashPlan(const Json& body, bool deposit, uint32_t adminPassword, DocumentPlan* plan, ApiError* error) {
  if (!body.is_object()) {
    *error = badRequest("the body must be a JSON object");
    return false;
  }
  if (!onlyMembers(body, {"amount", "cashier", "requestId"}, error, "")) return false;
  Bytes auth;
  if (!cashierAuth(body, adminPassword, &auth, error)) return false;
  int64_t amount = 0;
  if (!moneyMember(body, "amount", true, &amount, error, "")) return false;
  plan->kind = deposit ? "deposit" : "payout";
  plan->openCmd = deposit ? frhost::CMD_OPEN_DEPOSIT : frhost::CMD_OPEN_PAYOUT;
  plan->openData = auth;
  plan->items.clear();
  plan->closeCmd = deposit ? frhost::CMD_CLOSE_DEPOSIT : frhost::CMD_CLOSE_PAYOUT;
  plan->closeData = u64le(amount);
  return true;
}

std::string isoTime(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = text;
  // +0300 -> +03:00
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

bool closingJson(const Bytes& answerData, Json* out) {
  frhost::CloseAnswer a;
  if (!frhost::decodeCloseAnswer(answerData, &a)) return false;
  Json o = {{"number", a.docNumber}, {"fiscalSign", a.fiscalSign}, {"time", isoTime(a.dateTime)}};
  if (a.hasShift) o["shift"] = a.shiftNumber;
  if (a.isReceipt) {
    o["receiptNumber"] = a.receiptNumber;
    o["total"] = frhost::formatMoney(a.total);
    o["change"] = frhost::formatMoney(a.change);
  }
  if (a.hasDrawer) o["cashInDrawer"] = frhost::formatUnsignedMoney(a.cashInDrawer);
  *out = o;
  return true;
}

bool statusJson(const Bytes& answerData, Json* out) {
  frhost::StatusAnswer s;
  if (!frhost::decodeStatusAnswer(answerData, &s)) return false;
  const uint16_t f = s.status.flags;
  Json flags = Json::object();
  for (const frhost::FlagName& n : frhost::statusFlagNames()) flags[n.name] = (f & n.bit) != 0;
  const char* paper = (f & 0x1000) ? "no-answer" : (f & 0x4000) ? "out" : (f & 0x2000) ? "near-end" : "ok";
  Json o = {
      {"factoryNumber", s.factoryNumber},
      {"flags", flags},
      {"fiscalized", (f & 0x0002) != 0},
      {"shift",
       {{"open", (f & 0x0008) != 0}, {"number", s.status.shiftNumber}, {"receipts", s.status.shiftReceipts}}},
      {"lastDocument",
       {{"number", s.status.lastDocNumber},
        {"time", s.status.lastDocTime == 0 ? Json(nullptr) : Json(isoTime(s.status.lastDocTime))}}},
      {"openDocument", frhost::documentTypeName(s.status.openDocumentKind)},
      {"paper", paper},
      {"card", (f & 0x0001) ? "present" : "missing"},
      {"freeRecords", s.status.freeRecords},
  };
  *out = o;
  return true;
}

int httpStatusFor(int result) {
  switch (result) {
    case RES_NO_STORAGE:
    case RES_STORAGE_FULL:
    case RES_NO_MODEL_DATA:
    case RES_NO_MEDIUM:
    case RES_DEVICE_MEMORY:
    case RES_SHIFT_OPEN:
    case RES_SHIFT_CLOSED:
    case RES_DOCUMENT_OPEN:
    case RES_NO_DOCUMENT:
    case RES_WRONG_DOCUMENT:
    case RES_ARCHIVE_CLOSED:
    case RES_MODEL_MISMATCH:
    case RES_REGISTRATION_LIMIT:
    case RES_NO_REGISTRATION:
    case RES_SHIFT_RECEIPTS_LIMIT:
    case RES_SHIFT_EXPIRED:
    case RES_PRINTER_NO_ANSWER:
    case RES_PRINTER_PAPER:
      return 409;
    case RES_CRC_ERROR:
    case RES_FRAME_ERROR:
    case RES_NO_FRAME:
    case RES_LINK_FAILURE:
      return 503;
    default:
      return 422;
  }
}

ApiError registerError(int result, const std::string& message, int item) {
  ApiError e;
  e.http = httpStatusFor(result);
  e.code = result;
  e.name = resultName(result);
  const ResultInfo* info = resultInfo(result);
  e.message = message.empty() ? (info ? info->meaning : "refused by the register") : message;
  e.item = item;
  return e;
}

}  // namespace gateway
