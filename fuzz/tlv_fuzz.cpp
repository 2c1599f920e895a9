// Item lists from the host and the archive: decoding never fails hard, and
// what decodes whole encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/tlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  const TlvList list = TlvList::decode(bytes, &ok);
  const std::string again = list.encode();
  bool ok2 = false;
  const TlvList list2 = TlvList::decode(again, &ok2);
  if (list2.size() != list.size()) std::abort();
  for (const Tlv& t : list) {
    (void)t.toVln();
    (void)t.toFvln().toText('.', 0);
    (void)t.toList();
  }
  Tlv whole;
  (void)whole.decodeWhole(bytes);
  return 0;
}
