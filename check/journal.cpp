/*
 * Turns a document view into one JSON object for the journal. documentJson writes the descriptor's
 * fields first, as they need no loaded document, then adds the body by document type through the
 * receipt, registration and counters helpers. Text is converted from CP866 to UTF-8 on the way.
 * Counters that a document does not carry leave their key out.
 */
#include "journal.h"

#include "core/cp866.h"
#include "core/tlv.h"
#include "documents/create_document.h"
#include "storage/counters.h"
#include "storage/doc_descriptor.h"
#include "tables/section.h"

namespace fcheck {
namespace {

using nlohmann::json;

// Indexed by the type code, so the order is fixed. Entry 0 is a filler, and documentJson checks
// for 1 to 7 before it looks here.
const char* const kKinds[] = {"",         "fiscalization", "shift-closing", "receipt",
                              "archive-closing", "cash-deposit", "cash-payout",
                              "shift-opening"};
// Indexed by the receipt's operation type, 0 to 3.
const char* const kOperationTypes[] = {"sale", "purchase", "sale-return", "purchase-return"};

// A full registration field's text ends in a zero character (the seals
// count it); the journal shows the characters only.
std::string text(std::string cp) {
  while (!cp.empty() && cp.back() == '\0') cp.pop_back();
  return cp866::toUtf8(cp);
}

int64_t kopecks(const Decimal& d) { return d.value(); }

template <class Block>
json blockBase(const Block& b) {
  return {{"receipts", b.count()}, {"total", b.total()}, {"cash", b.cash()},
          {"electronic", b.electronic()}};
}
json blockJson(const OperationTotals& b) { return blockBase(b); }
json blockJson(const OperationCounters& b) {
  json j = blockBase(b);
  json t = json::array();
  // Taxes are numbered from 1, so element 0 of the array belongs to tax 1.
  for (int k = 1; k <= 5; ++k) t.push_back(b.taxSum(k));
  j["taxes"] = t;
  return j;
}

template <class Rec>
json headerJson(const Rec& c) {
  return {{"first", c.shiftNumber()},
          {"deposits", {{"count", c.depositCount()}, {"sum", c.depositSum()}}},
          {"payouts", {{"count", c.payoutCount()}, {"sum", c.payoutSum()}}},
          {"receipts", c.receiptCount()}};
}

// One operation of a receipt as it is stored, with its stored amounts.
json operationJson(const Tlv& item) {
  // A key appears only when its tag is stored; other tags are skipped, and a repeated tag
  // overwrites the earlier value.
  json j = json::object();
  for (const Tlv& t : item.toList()) {
    switch (t.tag()) {
      case tag::kOperationName: j["name"] = text(t.value()); break;
      case tag::kGoodsCode: j["code"] = text(t.value()); break;
      case tag::kExtraText: j["text"] = text(t.value()); break;
      case tag::kUnit: j["unit"] = text(t.value()); break;
      case tag::kSectionNumber: j["section"] = t.toU8(); break;
      case tag::kTaxNumber: j["tax"] = t.toU8(); break;
      case tag::kTaxSum: j["tax_sum"] = t.toVln(); break;
      case tag::kPrice: j["price"] = t.toVln(); break;
      case tag::kDiscountSum: j["discount"] = t.toVln(); break;
      case tag::kOperationAmount: j["amount"] = t.toVln(); break;
      // Written as text, so the fraction keeps its decimal digits and does not pass through a
      // floating-point number.
      case tag::kQuantity: j["quantity"] = t.toFvln().toText(); break;
      default: break;
    }
  }
  return j;
}

void receiptInto(json& j, const ReceiptDoc& r, const std::string& data) {
  const uint8_t t = r.operationType();
  j["operation_type"] = t;
  // A code above 3 still shows as a number in operation_type but gets no name, as the table ends
  // there.
  if (t <= 3) j["operation"] = kOperationTypes[t];
  j["receipt_number"] = r.receiptNumber();
  j["total"] = kopecks(r.total());
  j["payments"] = {{"cash", kopecks(r.cash())}, {"card", kopecks(r.cashless())}};
  json taxes = json::array();
  for (const auto& e : r.taxes()) {
    json x = {{"number", e.first}, {"name", text(e.second.name())},
              {"rate", e.second.rate().toText()}};
    auto s = r.taxSums().find(e.first);
    // A tax without a sum of its own still gets its entry, with sum 0.
    x["sum"] = s == r.taxSums().end() ? 0 : kopecks(s->second);
    taxes.push_back(x);
  }
  j["taxes"] = taxes;
  json ops = json::array();
  bool ok = false;
  // The operations come from the stored bytes, not from r. The first byte stands before the tag
  // list and is skipped; data must hold at least that byte, since substr(1) throws on an empty
  // string.
  for (const Tlv& item : TlvList::decode(data.substr(1), &ok))
    if (item.tag() == tag::kOperation) ops.push_back(operationJson(item));
  j["operations"] = ops;
}

void registrationInto(json& j, const RegData& reg) {
  json taxes = json::array();
  for (int i = 0; i < RegData::kTaxEntries; ++i) {
    // Unused slots are passed over without renumbering: with slots 0 and 2 in use the list shows
    // numbers 1 and 3.
    if (!reg.taxEntryInUse(i)) continue;
    TaxDefinition def;
    def.fromRecord(reg.taxEntry(i));
    taxes.push_back({{"number", i + 1}, {"name", text(def.name())}, {"rate", def.rate().toText()}});
  }
  j["registration_data"] = {{"registration_number", text(reg.registrationNumber())},
                            {"inn", text(reg.inn())},
                            {"user", text(reg.userName())},
                            {"place", text(reg.place())},
                            {"address", text(reg.address())},
                            {"date", reg.registrationDate()},
                            {"fiscal_storage_number", reg.fiscalStorageNumber()},
                            {"taxes", taxes}};
}

}  // namespace

json countersJson(const CycleCounters& c) {
  json j = headerJson(c);
  j["cash_in_drawer"] = c.cashInDrawer();
  json blocks = json::array();
  for (int t = 0; t < 4; ++t) blocks.push_back(blockJson(c.block(t)));
  j["blocks"] = blocks;
  return j;
}

// The same layout as for CycleCounters, less cash_in_drawer; the type that block() returns picks
// the blockJson overload, and with it whether taxes are listed.
json countersJson(const GrossTotals& g) {
  json j = headerJson(g);
  json blocks = json::array();
  for (int t = 0; t < 4; ++t) blocks.push_back(blockJson(g.block(t)));
  j["blocks"] = blocks;
  return j;
}

json documentJson(const DocumentView& v) {
  const DocDescriptor& d = v.descriptor;
  const uint8_t type = d.typeCode();
  json j = {{"number", d.docNumber()},
            {"type", type},
            {"kind", type >= 1 && type <= 7 ? kKinds[type] : "unknown"},
            {"date", d.dateTime()},
            {"shift", d.cycleNumber()},
            {"cashier", {{"number", d.cashierNumber()}}},
            {"registration", d.registrationRef()},
            {"fiscal_sign", d.fiscalSign()}};
  // A negative sign leaves the key out, so a missing key is not the same as false: 1 gives true
  // and 0 gives false.
  if (v.sign >= 0) j["fiscal_sign_verified"] = v.sign == 1;
  // The descriptor's fields are then all there is to show. "loaded" is written only here, so an
  // object without it has gone on to the body.
  if (v.doc == nullptr) {
    j["loaded"] = false;
    return j;
  }
  const BaseWorkDocument& doc = *v.doc;
  j["cashier"]["name"] = text(doc.cashier().name);
  j["registration_number"] = text(doc.reg().registrationNumber());
  j["inn"] = text(doc.reg().inn());
  // The type decides which static_cast is valid, so each case has to name the class that carries
  // that type. Types not listed, such as a shift opening, keep the common fields only.
  switch (doc.type()) {
    case DocumentType::Receipt:
      receiptInto(j, static_cast<const ReceiptDoc&>(doc), v.data);
      break;
    case DocumentType::CashIn:
    case DocumentType::CashOut:
      j["amount"] = kopecks(static_cast<const CashCtrlDocument&>(doc).amount());
      break;
    case DocumentType::CloseCycle:
      if (const CycleCounters* c = static_cast<const CloseCycleDoc&>(doc).counters())
        j["counters"] = countersJson(*c);
      break;
    case DocumentType::ArchiveClose: {
      const auto& a = static_cast<const ArchiveCloseDoc&>(doc);
      if (a.counters()) j["counters"] = countersJson(*a.counters());
      if (a.grossTotals()) j["gross_totals"] = countersJson(*a.grossTotals());
      break;
    }
    case DocumentType::Fiscalization: {
      const auto& f = static_cast<const FiscalizationDocument&>(doc);
      registrationInto(j, f.reg());
      if (f.counters()) j["counters"] = countersJson(*f.counters());
      break;
    }
    default:
      break;
  }
  return j;
}

}  // namespace fcheck
