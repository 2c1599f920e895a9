// The host's answer reader takes any byte stream: no crash, nothing longer
// than an answer may be, and the answers it finds do not depend on how the
// stream was split into reads. A byte FD followed by n embeds a well-formed
// answer frame with the next n % 40 bytes as data, so that whole answers
// occur among the noise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/coding.h"
#include "core/crc.h"
#include "protocol.h"

namespace {

std::string stream(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFD || i + 1 >= size) {
      out.push_back(static_cast<char>(data[i]));
      continue;
    }
    size_t n = data[i + 1] % 40;
    i += 2;
    std::string body(1, static_cast<char>(n));
    coding::putU32(body, static_cast<uint32_t>(i * 2654435761u));
    for (size_t k = 0; k < n && i < size; ++k, ++i) body.push_back(static_cast<char>(data[i]));
    --i;
    std::string lb;
    coding::putU16(lb, static_cast<uint16_t>(body.size()));
    lb += body;
    out += "\x04" + lb;
    coding::putU16(out, crc::crc16(lb));
  }
  return out;
}

std::vector<frhost::Answer> readAll(const std::string& bytes, size_t piece) {
  frhost::AnswerReader r;
  std::vector<frhost::Answer> out;
  for (size_t pos = 0; pos < bytes.size(); pos += piece) {
    r.feed(bytes.substr(pos, piece));
    frhost::Answer a;
    while (r.next(&a)) {
      if (a.data.size() + 5 > frhost::kAnswerBodyMax) std::abort();
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = stream(data, size);
  const std::vector<frhost::Answer> whole = readAll(bytes, bytes.size() + 1);
  const size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
  const std::vector<frhost::Answer> split = readAll(bytes, piece);
  if (whole.size() != split.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i)
    if (whole[i].result != split[i].result || whole[i].id != split[i].id || whole[i].data != split[i].data)
      std::abort();
  return 0;
}
