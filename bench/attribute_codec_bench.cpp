/*
 * Times three AttributeCodec paths: encoding a 16-byte record hash into text, decoding that text
 * back, and turning one attribute record into sidefile names. Each benchmark takes the Alphabet as
 * its argument and is registered twice, once with Base91 and once with Base32, so the two
 * alphabets can be compared case by case.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "ClientFS/AttributeCodec.h"

namespace {

using AttributeCodec::Alphabet;

std::array<uint8_t, 16> SampleHash() {
  std::array<uint8_t, 16> hash{};
  // The same fixed, non-uniform bytes on every call, so both alphabets encode identical input.
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = uint8_t(i * 37 + 11);
  return hash;
}

void EncodeHash(benchmark::State& state) {
  const Alphabet alphabet = Alphabet(state.range(0));
  const std::array<uint8_t, 16> hash = SampleHash();
  for (auto _ : state) {
    // Reset on every iteration because Encode writes it as an output.
    int padding = 0;
    std::string text = AttributeCodec::Encode(hash.data(), hash.size(), padding, 250, alphabet);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(EncodeHash)->ArgName("base32")->Arg(AttributeCodec::Base91)->Arg(AttributeCodec::Base32);

void DecodeHash(benchmark::State& state) {
  const Alphabet alphabet = Alphabet(state.range(0));
  const std::array<uint8_t, 16> hash = SampleHash();
  int padding = 0;
  // Encoded once, outside the loop, so only Decode is timed.
  const std::string text = AttributeCodec::Encode(hash.data(), hash.size(), padding, 250, alphabet);
  std::array<uint8_t, 16> decoded{};
  for (auto _ : state) {
    size_t n = AttributeCodec::Decode(text, decoded.data(), 0, decoded.size(), alphabet);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(DecodeHash)->ArgName("base32")->Arg(AttributeCodec::Base91)->Arg(AttributeCodec::Base32);

void StatsToFilenames(benchmark::State& state) {
  const Alphabet alphabet = Alphabet(state.range(0));
  CommonCacheMetadataMap_Attributes attr;
  attr.attribs.st_mode = 0100644;
  attr.attribs.st_uid = 1000;
  attr.attribs.st_gid = 1000;
  attr.attribs.st_mtim = {1700000000, 123456789};
  attr.attribs.st_ctim = {1700000001, 5};
  attr.acl_hash = "\x01\x02\x03\x04";
  const std::array<uint8_t, 16> hash = SampleHash();
  attr.record_hash.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
  attr.timestamp_nsec = 1700000002'000000000;
  for (auto _ : state) {
    // 250 and 1015 are the same split point and maximum path that BenchSupport passes as SPLIT_AT
    // and MAX_PATH.
    auto names = AttributeCodec::StatsToFilenames(attr, 60, 250, 1015, false, alphabet);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(StatsToFilenames)
    ->ArgName("base32")
    ->Arg(AttributeCodec::Base91)
    ->Arg(AttributeCodec::Base32);

}  // namespace
