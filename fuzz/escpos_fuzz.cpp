// Printer byte streams: the interpreter never stops or fails, and any split
// of the stream gives the same paper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "escpos.h"
#include "tape_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Bytes below 6 stand for the sequence introducers, so that deep paths run.
  static const char kIntro[] = {0x1B, 0x1D, 0x10, 0x1C, 0x0A, 0x09};
  for (char& c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < sizeof kIntro) c = kIntro[b];
  }
  const auto whole = sim::decode(bytes);
  const size_t split = size == 0 ? 0 : static_cast<size_t>(data[0]) * size / 256;
  sim::EscPosInterpreter in;
  in.feed(bytes.substr(0, split));
  in.feed(bytes.substr(split));
  in.finish();
  if (sim::tapeText(in.takeLines()) != sim::tapeText(whole)) std::abort();
  (void)sim::htmlPage(whole, false);
  return 0;
}
