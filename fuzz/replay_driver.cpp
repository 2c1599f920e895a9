// Runs a fuzz target without a fuzzing engine: every file named on the
// command line (every file of a directory named, such as the target's seed
// corpus), then a fixed number of inputs from a seeded generator, so the
// sanitizer build exercises each target on every test run.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) {
      files.emplace_back(argv[i]);
      continue;
    }
    std::vector<std::string> inDir;
    for (const auto& e : std::filesystem::directory_iterator(argv[i], ec))
      if (e.is_regular_file(ec)) inDir.push_back(e.path().string());
    std::sort(inDir.begin(), inDir.end());
    files.insert(files.end(), inDir.begin(), inDir.end());
  }
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::mt19937 rng(12345);
  std::vector<uint8_t> buf;
  for (int round = 0; round < 3000; ++round) {
    buf.resize(rng() % 2100);
    // Bias towards the bytes that start structures so that deep paths run.
    for (auto& b : buf) {
      const uint32_t r = rng();
      b = (r & 7) == 0 ? static_cast<uint8_t>((r >> 8) % 6) : static_cast<uint8_t>(r >> 16);
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::puts("ok");
  return 0;
}
