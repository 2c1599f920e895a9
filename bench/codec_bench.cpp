// Hot paths of every request: frame CRC, id CRC, code page conversion.
#include <benchmark/benchmark.h>

#include <string>

#include "core/cp866.h"
#include "core/crc.h"

// The frame is built once, outside the timed loop, and DoNotOptimize keeps the compiler from
// dropping a checksum that nobody reads. Iterations times frame length gives the throughput.
static void BM_Crc16Frame(benchmark::State& state) {
  const std::string frame(static_cast<size_t>(state.range(0)), '\x5A');
  for (auto _ : state) benchmark::DoNotOptimize(crc::crc16(frame));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16Frame)->Arg(16)->Arg(1024)->Arg(4096);

static void BM_Crc32(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), '\x33');
  for (auto _ : state) benchmark::DoNotOptimize(crc::crc32(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(32768);

static void BM_Cp866ToUtf8(benchmark::State& state) {
  // Converted to CP866 before the loop, so only the way back to UTF-8 is timed.
  const std::string text = cp866::fromUtf8("ИТОГ ПО ЧЕКУ  =1234.56  НАЛИЧНЫМИ");
  for (auto _ : state) benchmark::DoNotOptimize(cp866::toUtf8(text));
}
BENCHMARK(BM_Cp866ToUtf8);
