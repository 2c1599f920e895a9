// frctl: fiscal work: fiscalization, shifts, receipts, cash documents.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "frctl/frctl.h"

namespace frctl {

// Registration items and the 28 closing bytes of a fiscalization.
int fiscalizationData(Context& c, const Args& args, std::vector<Bytes>* items, Bytes* closeData) {
  // Everything is checked here before the callers open a document, so a typing error never leaves
  // a fiscalization to be cancelled. On failure *items may be partly filled and must not be sent.
  std::string inn = args.get("inn"), reg = args.get("reg-number");
  auto digitsOk = [](const std::string& s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char ch : s)
      if (ch < '0' || ch > '9') return false;
    return true;
  };
  // The upper limits here and on the next check also protect the zero padding below, where 12 -
  // size and 16 - size must not wrap. A 10-digit number gets two zero bytes, and the two fields
  // always make 12 + 16 = 28.
  if (!digitsOk(inn, 10, 12)) return c.usage("--inn must be 10 to 12 digits");
  if (!digitsOk(reg, 10, 16)) return c.usage("--reg-number must be 10 to 16 digits");
  const char* fields[] = {"user", "place", "address"};
  // Runs parallel to fields: the same index picks the option and its tag, so both arrays must
  // change together.
  const uint16_t tags[] = {tag::kUserName, tag::kSettlementPlace, tag::kAddress};
  for (int i = 0; i < 3; ++i) {
    std::string wire;
    if (!args.has(fields[i])) return c.usage(std::string("--") + fields[i] + " is required");
    int code = wireText(c, args.get(fields[i]), 255, (std::string("--") + fields[i]).c_str(), &wire);
    if (code != kExitOk) return code;
    // An option given with empty text passes has() and the conversion, so it needs its own test.
    if (wire.empty()) return c.usage(std::string("--") + fields[i] + " must not be empty");
    items->push_back(frhost::tlvItem(tags[i], wire));
  }
  std::vector<std::string> taxes = args.all("tax");
  if (taxes.empty() || taxes.size() > 5) return c.usage("give one to five --tax NUMBER:KIND:RATE:NAME");
  // Indexed directly by tax number, with slot 0 unused for numbers 1 to 5. This relies on
  // parseTaxEntry accepting no number above 5.
  bool used[6] = {false, false, false, false, false, false};
  for (const std::string& t : taxes) {
    frhost::TaxEntry def;
    std::string error;
    if (!frhost::parseTaxEntry(t, &def, &error)) return c.usage(error);
    // Two entries with the same number are rejected here, whatever their kind, rate or name.
    if (used[def.number]) return c.usage("tax " + std::to_string(def.number) + " is given twice");
    used[def.number] = true;
    items->push_back(frhost::taxItem(def));
  }
  *closeData = inn + Bytes(12 - inn.size(), '\0') + reg + Bytes(16 - reg.size(), '\0');
  return kExitOk;
}

int cmdFiscalize(Context& c, const Args& args) {
  std::vector<Bytes> items;
  Bytes closeData;
  int code = fiscalizationData(c, args, &items, &closeData);
  if (code != kExitOk) return code;
  Answer a;
  code = runDocument(c, frhost::CMD_OPEN_FISCALIZATION, documentOpenData(c), items, frhost::CMD_CLOSE_FISCALIZATION,
                     closeData, &a);
  if (code != kExitOk || a.result != RES_OK) return code;
  return c.emit(closeAnswerJson(a));
}

int cmdFiscalPreview(Context& c, const Args& args) {
  // A single one of these options selects the second mode, and fiscalizationData then demands the
  // complete set. With none of them, no document is opened or cancelled here.
  bool given = args.has("inn") || args.has("reg-number") || args.has("user") || args.has("place") ||
               args.has("address") || args.has("tax");
  Answer a;
  if (!given) {
    // Preview of the fiscalization that is open now.
    int code = c.callOk(frhost::CMD_FISCALIZATION_PREVIEW, Bytes(), &a);
    if (code != kExitOk) return code;
    return c.emit(JsonValue::object(), "preview printed\n");
  }
  std::vector<Bytes> items;
  Bytes closeData;
  int code = fiscalizationData(c, args, &items, &closeData);
  if (code != kExitOk) return code;
  // Open, fill, preview, then cancel: nothing is stored.
  code = runDocument(c, frhost::CMD_OPEN_FISCALIZATION, documentOpenData(c), items, frhost::CMD_FISCALIZATION_PREVIEW,
                     closeData, &a);
  // When an item or the preview is refused, runDocument has already tried to cancel, so no second
  // cancel is sent.
  if (code != kExitOk) return code;
  Answer ignored;
  // The preview command takes the place of the closing command but leaves the document open, so it
  // has to be cancelled here. The message below is printed only once the register has accepted
  // that cancel.
  code = c.callOk(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored);
  if (code != kExitOk) return code;
  return c.emit(JsonValue::object(), "preview printed; nothing was stored\n");
}

int simpleDocument(Context& c, uint8_t openCmd, uint8_t closeCmd, const Bytes& closeData) {
  Answer a;
  int code = runDocument(c, openCmd, documentOpenData(c), {}, closeCmd, closeData, &a);
  if (code != kExitOk || a.result != RES_OK) return code;
  return c.emit(closeAnswerJson(a));
}

int cmdOpenShift(Context& c, const Args&) {
  // Opening a shift is a document in its own right: the first command starts that document and the
  // second completes it.
  return simpleDocument(c, frhost::CMD_OPEN_SHIFT_OPENING, frhost::CMD_CLOSE_SHIFT_OPENING, Bytes());
}
int cmdCloseShift(Context& c, const Args&) {
  return simpleDocument(c, frhost::CMD_OPEN_SHIFT_CLOSING, frhost::CMD_CLOSE_SHIFT_CLOSING, Bytes());
}

int cmdCloseArchive(Context& c, const Args& args) {
  // The confirmation is tested before anything is sent, because this step cannot be undone.
  if (!args.has("yes")) return c.usage("closing the archive ends all fiscal work for good; add --yes to do it");
  return simpleDocument(c, frhost::CMD_OPEN_ARCHIVE_CLOSING, frhost::CMD_CLOSE_ARCHIVE_CLOSING, Bytes());
}

int cmdReceipt(Context& c, const Args& args) {
  static const char* const kTypes[] = {"sale", "purchase", "sale-return", "purchase-return"};
  int type = -1;
  for (int i = 0; i < 4; ++i)
    if (args.pos[0] == kTypes[i]) type = i;
  if (type < 0) return c.usage("receipt type is sale, purchase, sale-return or purchase-return: '" + args.pos[0] + "'");
  std::vector<std::string> texts = args.all("item");
  if (texts.empty()) return c.usage("a receipt needs at least one --item");
  std::vector<Bytes> items;
  for (const std::string& s : texts) {
    frhost::ReceiptItemText item;
    std::string error;
    if (!frhost::parseReceiptItem(s, &item, &error)) return c.usage("--item '" + s + "': " + error);
    items.push_back(frhost::receiptItem(item));
  }
  int64_t cash = 0, card = 0;
  int code = kExitOk;
  if (args.has("cash") && (code = needMoney(c, args.get("cash"), "cash amount", &cash)) != kExitOk) return code;
  if (args.has("card") && (code = needMoney(c, args.get("card"), "card amount", &card)) != kExitOk) return code;
  Bytes openData = documentOpenData(c);
  openData.push_back(static_cast<char>(type));
  Answer a;
  code = runDocument(c, frhost::CMD_OPEN_RECEIPT, openData, items, frhost::CMD_CLOSE_RECEIPT,
                     u64le(static_cast<uint64_t>(cash)) + u64le(static_cast<uint64_t>(card)), &a);
  if (code != kExitOk || a.result != RES_OK) return code;
  return c.emit(closeAnswerJson(a));
}

// Shared by deposit and payout, which differ only in their command pair. The amount comes from
// args.pos[0] and forms the 8-byte closing data.
int cashDocument(Context& c, const Args& args, uint8_t openCmd, uint8_t closeCmd) {
  int64_t amount = 0;
  int code = needMoney(c, args.pos[0], "amount", &amount);
  if (code != kExitOk) return code;
  return simpleDocument(c, openCmd, closeCmd, u64le(static_cast<uint64_t>(amount)));
}
int cmdDeposit(Context& c, const Args& a) { return cashDocument(c, a, frhost::CMD_OPEN_DEPOSIT, frhost::CMD_CLOSE_DEPOSIT); }
int cmdPayout(Context& c, const Args& a) { return cashDocument(c, a, frhost::CMD_OPEN_PAYOUT, frhost::CMD_CLOSE_PAYOUT); }

// Cancels whatever document is open. A refusal, such as when none is open, is returned as the exit
// code and the success message is not printed.
int cmdCancel(Context& c, const Args&) {
  Answer a;
  int code = c.callOk(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &a);
  if (code != kExitOk) return code;
  return c.emit(JsonValue::object(), "document cancelled\n");
}

}  // namespace frctl
