// A stored document image as the archive reads it back: any bytes fed to
// each document class through createDocument and setStoredTag leave a
// document that answers, prints, copies and re-serializes without a crash,
// and whose image (for a receipt its whole stored data) reads back the same.
//
// Input: byte 0 picks the type (1 to 7); when byte 1 is odd the rest is the
// stored data with its type byte first, walked item by item as the archive
// walks it; when even, the stored data is built from (tag choice, length,
// value) triples over the tags the documents keep, nested lists included,
// so that deep paths are reached.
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
#include "tables/section.h"

namespace {

// One simulated device for the whole run, removed at exit.
struct Device {
  TempDir dir;
  Device() {
    if (dir.path().empty()) std::abort();
    test_device::installSim(dir.path());
    FrStatus::reset();
  }
};

const std::string& kKey = test_device::kKey;
const std::string kSerial = test_device::kSerial;

std::shared_ptr<BaseWorkDocument> rebuild(uint8_t type, const std::string& data) {
  Cashier c;
  c.number = 1;
  auto doc = createDocument(type, nullptr, nullptr, c);
  if (!doc) std::abort();
  size_t p = 1;  // after the type byte
  while (p < data.size()) {
    if (data.size() - p < Tlv::kHeaderSize) break;
    const uint16_t tag = coding::loadU16(data, p);
    const size_t len = coding::loadU16(data, p + 2);
    if (len > data.size() - p - Tlv::kHeaderSize) break;
    doc->setStoredTag(Tlv(tag, data.substr(p + Tlv::kHeaderSize, len)));
    p += len + Tlv::kHeaderSize;
  }
  return doc;
}

// Tags of the stored images and of their nested items; the last ones hold
// lists.
const uint16_t kTags[] = {
    11012, 11040, 11077, 11021, 11038, 11042, 11020, 11031, 11081, 11054, 11018, 11037,
    11048, 11187, 11009, 11041, 11136, 12117, 11023, 11030, 11079, 11163, 12000, 12108,
    11199, 11301, 11302, 11303, 11304, 11043, 11102, 13102, 13103, 13104, 11118, 11201,
    11138, 12001, 12002, 12003, 12004, 13110, 13114, 1,     65535,
    // lists
    11059, 11300, 13105, 13107, 13109, 11194, 11157, 11158, 11129, 11130, 11131, 11132};
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];
constexpr size_t kFirstList = kTagCount - 12;

// One item from the input: a list of further items at most three deep.
std::string item(Input& in, int depth) {
  const size_t choice = in.byte() % kTagCount;
  std::string value;
  if (choice >= kFirstList && depth < 3) {
    for (int k = in.byte() % 6; k > 0 && in.n > 0; --k) value += item(in, depth + 1);
  } else {
    value = in.bytes(in.byte() % 12);
  }
  std::string out;
  coding::putU16(out, kTags[choice]);
  coding::putU16(out, static_cast<uint16_t>(value.size()));
  return out + value;
}

// What the archive writes for a receipt.
std::string storedData(ReceiptDoc& r) {
  std::string out = r.serialize() + r.taxItems() + r.sectionItems();
  for (std::string op = r.firstOperationItem(); !op.empty(); op = r.nextOperationItem()) out += op;
  return out;
}

void exercise(BaseWorkDocument& doc) {
  (void)doc.isComplete();
  (void)doc.isStorable();
  (void)doc.title();
  (void)doc.printHeader();
  (void)doc.printBody(true);
  (void)doc.closeAnswer();
  (void)doc.stateAnswer();
  (void)doc.signData();
  (void)doc.makeDescriptor();
  (void)doc.verifyFiscalSign(kKey, kSerial);
  (void)doc.baseHeader();
  if (doc.type() == DocumentType::Receipt) {
    auto& r = static_cast<ReceiptDoc&>(doc);
    (void)r.taxItems();
    (void)r.sectionItems();
    (void)r.tapeHead();
    (void)r.tapeTotals();
    size_t n = 0;
    for (std::string op = r.firstOperationItem(); !op.empty(); op = r.nextOperationItem()) {
      if (++n > r.operations().size()) std::abort();
    }
  }
  if (doc.type() == DocumentType::Fiscalization) doc.reg().seal(kSerial, kKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Device device;
  if (size < 1) return 0;
  Input in{data, size};
  const uint8_t type = static_cast<uint8_t>(in.byte() % 7 + 1);
  std::string stored;
  if (in.byte() & 1) {
    stored = in.bytes(in.n);
  } else {
    stored = std::string(1, static_cast<char>(type));
    while (in.n > 0) stored += item(in, 0);
  }

  auto doc = rebuild(type, stored);
  exercise(*doc);

  // A copy is as usable as its source and says the same.
  auto copy = doc->cloneWork();
  if (!copy || copy->type() != doc->type()) std::abort();
  exercise(*copy);
  // Counter records attached to a shift closing, a fiscalization or an
  // archive closing are not copied; everything else is.
  const bool attached = type == 1 || type == 2 || type == 4;
  if (!attached && copy->serialize() != doc->serialize()) std::abort();
  Cashier c;
  auto other = createDocument(type, nullptr, nullptr, c);
  if (doc->copyTo(other.get()) != other.get()) std::abort();
  exercise(*other);

  // What was rebuilt stores an image that rebuilds to the same image.
  const std::string image = doc->serialize();
  if (image.empty() || static_cast<uint8_t>(image[0]) != type) std::abort();
  auto again = rebuild(type, image);
  if (again->serialize() != image) std::abort();

  // A receipt's whole stored data (image, taxes, sections, operations)
  // reads back to the same data.
  if (type == 3) {
    const std::string full = storedData(static_cast<ReceiptDoc&>(*doc));
    auto back = rebuild(type, full);
    if (storedData(static_cast<ReceiptDoc&>(*back)) != full) std::abort();
  }

  // Storing it is refused or succeeds, never worse.
  std::shared_ptr<DocDescriptor> descriptor;
  std::string out;
  (void)doc->finalize(descriptor, out, 7, 1, kKey, 64);

  // Copies outlive their source: they hold their own records.
  doc.reset();
  exercise(*copy);
  exercise(*other);
  return 0;
}
