// Host items added to an open document: whatever the host sends, decoded
// with Tlv::decodeWhole and added through addTag, gets a result code and
// leaves a document that closes, answers and prints without a crash; a
// refused item changes nothing, and a receipt's accepted operations always
// leave it storable.
//
// Input: byte 0 picks the type (1 to 7), byte 1 is the opening command's
// first data byte, then items. Each item starts with a mode byte: odd, a
// length byte and that many raw bytes; even, a list of the usual operation
// items with values from the input and then (tag choice, length, value)
// triples, so that deep paths are reached. Mode bits 5 to 7 all set repeat
// the item until it is refused.
// The last bytes choose the closing command's data. A fiscalization
// opened with bit 7 set gets its registration fields first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/coding.h"
#include "core/status.h"
#include "documents/create_document.h"
#include "fuzz_input.h"
#include "support/temp_dir.h"
#include "support/test_device.h"
#include "tables/discount.h"
#include "tables/section.h"

namespace {

const std::string& kKey = test_device::kKey;
const std::string kSerial = test_device::kSerial;

// One simulated device with its tables and a registration with taxes.
struct Device {
  TempDir dir;
  std::shared_ptr<const ModelData> model;
  std::shared_ptr<const RegData> reg;
  Device() {
    if (dir.path().empty()) std::abort();
    test_device::installSim(dir.path());
    FrStatus::reset();
    SectionTable::load();
    DiscountTable::load();
    model = test_device::sealedModel(kKey);
    RegData r = test_device::registration();
    r.setTaxEntry(2, test_device::taxRecord(0x83E8, "NDS 10% sverhu"));
    r.seal(kSerial, kKey);
    reg = std::make_shared<const RegData>(r);
  }
};

// Tags an operation list and the documents take, and a few they do not.
const uint16_t kTags[] = {11023, 11030, 11079, 11163, 12000, 12108, 11199, 11301,
                          11303, 11304, 11021, 11048, 11187, 11009, 13105, 13107,
                          13102, 13103, 13104, 11059, 0,     65535};
const uint16_t kOuter[] = {11059, 11059, 11059, 11021, 11048, 13105, 13109, 11300};

std::string header(uint16_t tag, size_t len) {
  std::string h;
  coding::putU16(h, tag);
  coding::putU16(h, static_cast<uint16_t>(len));
  return h;
}

// Everything the archive writes for a receipt: image, taxes, sections and
// the operations.
size_t storedLength(ReceiptDoc& r) {
  size_t n = r.serialize().size() + r.taxItems().size() + r.sectionItems().size();
  for (std::string op = r.firstOperationItem(); !op.empty(); op = r.nextOperationItem()) {
    n += op.size();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device device;
  // The last 17 bytes are kept for the closing command.
  const size_t tail = size < 17 ? size : 17;
  Input in{data, size - tail};
  Input end{data + size - tail, tail};
  const uint8_t type = static_cast<uint8_t>(in.byte() % 7 + 1);
  const uint8_t open = in.byte();

  FrStatus::reset();
  FrStatus::setShiftNumber(5);
  FrStatus::setCashInDrawer(100000);
  Cashier c;
  c.number = 3;
  c.rights = 0xFFFF;
  c.name = "Ivanova";
  auto doc = createDocument(type, device.model, device.reg, c);
  if (!doc) std::abort();
  std::string openData(1, static_cast<char>(open % 16 < 8 ? open % 4 : open));
  const uint8_t nameLength = in.byte() % 5;
  openData += static_cast<char>(nameLength);
  openData += in.bytes(nameLength);
  if (doc->applyOpenData(openData) != RES_OK) return 0;

  std::string answer;
  if (type == 1 && (open & 0x80)) {
    // A fiscalization that the closing can complete: its fields first.
    for (const Tlv& t : {Tlv(11048, "OOO Vasilek"), Tlv(11187, "Tver"), Tlv(11009, "Mira 2"),
                         TaxDefinition(0x47D0, "NDS 20%").toTlv(1)}) {
      if (doc->addTag(t, answer) != RES_OK) std::abort();
    }
  }
  for (int items = 0; in.n > 0 && items < 64; ++items) {
    const uint8_t mode = in.byte();
    std::string bytes;
    if (mode & 1) {
      bytes = in.bytes(in.byte());
    } else {
      // An operation's usual items first, values from the input, then extras.
      std::string list;
      const std::string name = in.bytes(in.byte() % 8 + 1);
      // Mostly small numbers, sometimes up to the full nine bytes.
      const uint8_t wide = in.byte();
      const std::string price = in.bytes(in.byte() % (wide & 1 ? 10 : 4));
      std::string quantity(1, static_cast<char>(in.byte() % (wide & 2 ? 12 : 4)));
      quantity += in.bytes(in.byte() % (wide & 4 ? 10 : 4));
      const std::string tax(1, static_cast<char>(in.byte() % 5));
      list += header(11030, name.size()) + name;
      list += header(11079, price.size()) + price;
      list += header(11023, quantity.size()) + quantity;
      list += header(11199, tax.size()) + tax;
      for (int k = in.byte() % 8 - 3; k > 0; --k) {
        const uint16_t tag = kTags[in.byte() % (sizeof kTags / sizeof kTags[0])];
        const std::string value = in.bytes(in.byte() % 12);
        list += header(tag, value.size()) + value;
      }
      bytes = header(kOuter[(mode >> 1) % (sizeof kOuter / sizeof kOuter[0])], list.size()) + list;
    }
    Tlv item;
    if (!item.decodeWhole(bytes)) continue;
    if ((mode & 0xE0) == 0xE0) {
      // The same item until the document refuses it: the size guard's edge.
      int accepted = 0;
      while (accepted < 4000 && doc->addTag(item, answer) == RES_OK) ++accepted;
      if (doc->type() == DocumentType::Receipt &&
          storedLength(static_cast<ReceiptDoc&>(*doc)) > ReceiptDoc::kMaxSize) {
        std::abort();
      }
      continue;
    }
    const std::string imageBefore = doc->serialize();
    const std::string stateBefore = doc->stateAnswer();
    const ResultCode r = doc->addTag(item, answer);
    // A refused item leaves the document as it was.
    if (r != RES_OK && (doc->serialize() != imageBefore || doc->stateAnswer() != stateBefore)) {
      std::abort();
    }
    if (r == RES_OK && doc->type() == DocumentType::Receipt &&
        storedLength(static_cast<ReceiptDoc&>(*doc)) > ReceiptDoc::kMaxSize) {
      std::abort();
    }
    (void)doc->stateAnswer();
  }

  uint16_t missing = 0;
  // The closing data: raw, or a payment or amount near the receipt total.
  std::string closeData;
  const uint8_t closing = end.byte();
  if (closing % 3 == 0) {
    closeData = end.bytes(end.n);
  } else if (type == 1) {
    closeData = std::string("7702345678\0\0", 12) + "0000000001234567";
  } else {
    uint64_t base = 0;
    if (doc->type() == DocumentType::Receipt) {
      base = static_cast<uint64_t>(static_cast<ReceiptDoc&>(*doc).total().value());
    }
    coding::putU64(closeData, base + end.byte() * 100u - (closing & 8 ? 100u : 0u));
    if (closing % 3 == 1) coding::putU64(closeData, closing & 4 ? end.byte() : 0u);
  }
  if (doc->finish(1700000000, kKey, closeData, missing) == RES_OK) {
    (void)doc->closeAnswer();
    std::shared_ptr<DocDescriptor> descriptor;
    std::string image;
    if (doc->finalize(descriptor, image, 2, 1, kKey, 64)) {
      if (!doc->verifyFiscalSign(kKey, kSerial)) std::abort();
    }
  }
  (void)doc->stateAnswer();
  (void)doc->printBody(true);
  if (doc->type() == DocumentType::Receipt) {
    auto& r = static_cast<ReceiptDoc&>(*doc);
    (void)r.taxItems();
    (void)r.sectionItems();
    (void)r.tapeTotals();
    for (std::string op = r.firstOperationItem(); !op.empty(); op = r.nextOperationItem()) {
    }
  }
  // A copy outlives its source: it holds its own records.
  auto copy = doc->cloneWork();
  doc.reset();
  (void)copy->printBody(false);
  (void)copy->stateAnswer();
  return 0;
}
