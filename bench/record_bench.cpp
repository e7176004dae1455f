// Sealing and opening full 16 KiB TLS records, the hot path of every proxied byte.
// bench/README.md says how to set the figures beside `openssl speed`.

#include <benchmark/benchmark.h>

#include "proto/tls/record.hpp"

namespace qn::proto {
namespace {

constexpr std::size_t kLen = kMaxRecordPlaintext;

AeadKey key_of(std::size_t key_len) { return AeadKey::create(Bytes(key_len, 0x5A)).value(); }

void BM_SealRecord(benchmark::State& state) {
  AeadKey key = key_of(static_cast<std::size_t>(state.range(0)));
  const Nonce iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes plain(kLen, 0x42);
  Bytes out(sealed_record_len(kLen));
  std::uint64_t seq = 0;
  for (auto _ : state) {
    if (!seal_record(plain, kContentApplicationData, key, iv, seq++, out)) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLen));
}

void BM_OpenRecord(benchmark::State& state) {
  AeadKey key = key_of(static_cast<std::size_t>(state.range(0)));
  const Nonce iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes plain(kLen, 0x42);
  Bytes rec(sealed_record_len(kLen));
  (void)seal_record(plain, kContentApplicationData, key, iv, 7, rec);
  const ByteSpan all(rec);
  Bytes out(kLen + 1);
  for (auto _ : state) {
    // Opening into a separate buffer leaves the record intact for the next round.
    auto r =
        open_record(key, all.subspan(kRecordHeaderLen), iv, 7, all.first(kRecordHeaderLen), out);
    if (!r) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(r->content.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLen));
}

// The argument is the key length: 16 for 0x1301 (AES-128-GCM), 32 for 0x1302.
BENCHMARK(BM_SealRecord)->Arg(16)->Arg(32);
BENCHMARK(BM_OpenRecord)->Arg(16)->Arg(32);

}  // namespace
}  // namespace qn::proto

BENCHMARK_MAIN();
