// The request parser takes any byte stream: no crash, no growth, and no
// request it reports is longer than a frame may be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "serial/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  frame::RequestParser p;
  for (size_t i = 0; i < size; ++i) {
    // A byte 0xEE followed by 0xEE stands for a 100 ms silence.
    if (data[i] == 0xEE && i + 1 < size && data[i + 1] == 0xEE) {
      p.silence();
      ++i;
      continue;
    }
    const frame::ParseEvent e = p.feed(data[i]);
    if (e.kind == frame::ParseEvent::REQUEST && e.request.data().size() > frame::kMaxRequestLen) {
      std::abort();
    }
  }
  p.silence();
  return 0;
}
