// A stored document image as the archive reads it back: any bytes fed to
// each document class through createDocument and setStoredTag leave a
// document that answers, prints, copies and re-serializes without a crash,
// and whose image reads back to the same image.
//
// Input: byte 0 picks the type (1 to 7), the rest is the stored data with
// its type byte first, walked item by item as the archive walks it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/coding.h"
#include "core/status.h"
#include "documents/create_document.h"
#include "platform/sim/sim_platform.h"
#include "tables/section.h"

namespace {

// One simulated device for the whole run, removed at exit.
struct Device {
  std::string root;
  Device() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-doc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    platform::SimPlatform::prepareDevice(root);
    platform::SimOptions o;
    o.root = root;
    platform::install(std::make_unique<platform::SimPlatform>(o));
    FrStatus::reset();
  }
  ~Device() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const std::string kKey = "0123456789ABCDEF";
const std::string kSerial = "0123456789";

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
  const uint8_t type = static_cast<uint8_t>(data[0] % 7 + 1);
  const std::string stored(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto doc = rebuild(type, stored);
  exercise(*doc);

  // A copy is as usable as its source and says the same.
  auto copy = doc->cloneWork();
  if (!copy || copy->type() != doc->type()) std::abort();
  exercise(*copy);
  if (copy->serialize() != doc->serialize()) std::abort();
  Cashier c;
  auto other = createDocument(type, nullptr, nullptr, c);
  if (doc->copyTo(other.get()) != other.get()) std::abort();
  exercise(*other);

  // What was rebuilt stores an image that rebuilds to the same image.
  const std::string image = doc->serialize();
  if (image.empty() || static_cast<uint8_t>(image[0]) != type) std::abort();
  auto again = rebuild(type, image);
  if (again->serialize() != image) std::abort();

  // Storing it is refused or succeeds, never worse.
  std::shared_ptr<DocDescriptor> descriptor;
  std::string out;
  (void)doc->finalize(descriptor, out, 7, 1, kKey, 64);
  return 0;
}
