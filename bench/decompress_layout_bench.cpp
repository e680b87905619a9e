// Where a block decoder can keep the history that later blocks refer to.
// zstd decodes each block against the earlier output where it lies in memory,
// as far back as the compression window, so a reader must leave that output
// in place. Three layouts, each decoding the same framed stream:
//  - Ring: one buffer of the window plus two blocks, blocks one after another,
//    back to the start when less than a block is left (the reader's layout);
//  - TwoBuffers: two buffers of the window plus a block each, filled in turn;
//  - Growing: the whole stream in one buffer that doubles when full (its copy
//    made the new history; the previous buffer is kept while zstd may still
//    look into it).
// "held_mb" is the most buffer memory a layout holds at once; "touched_mb"
// how much of it the first decode made resident (pages never written cost
// no memory).
// The streams: the compressed columns of a directory consolidation of 1,000
// and of 1,000,000 entries.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ClientFS/AttributeCodecStreams.h"

namespace {

using namespace AttributeCodec;

constexpr size_t BLOCK = COMPRESSION_BLOCK_SIZE;

// Every large buffer is mapped afresh, never carved from pages that an
// earlier one left resident, so that the resident size tells what a layout
// touches.
const bool fresh_large_buffers = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

size_t Window() {
  return size_t{1} << ZSTD_getCParams(PAYLOAD_COMPRESSION_LEVEL, 0, 0).windowLog;
}

// The columns of n entries as the payload writer lays them out: masks, modes,
// group and user indexes, change-time differences, modification times.
std::string FramedColumns(size_t n) {
  std::mt19937_64 random(n);
  std::vector<uint64_t> ctimes(n);
  for (uint64_t& ctime : ctimes) ctime = (1690000000 + random() % 31536000) * 1000000000;
  std::sort(ctimes.begin(), ctimes.end());
  StdStringWriter out;
  CompressWriter compress(out, nullptr, PAYLOAD_COMPRESSION_LEVEL);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t mask = 0x7C;
    compress.Write(&mask, 1);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t mode[2] = {0x01, uint8_t(random() % 2 ? 0xA4 : 0xED)};
    compress.Write(mode, 2);
  }
  for (int column = 0; column < 2; ++column) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t index = uint8_t(random() % 3);
      compress.Write(&index, 1);
    }
  }
  for (size_t i = 0; i < n; ++i) compress.Ltf8Write(i == 0 ? ctimes[0] : ctimes[i] - ctimes[i - 1]);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t sign = 0;
    compress.Write(&sign, 1);
    compress.Ltf8Write(random() % 5000 * 1000000000);
  }
  compress.Flush();
  if (!compress.ok()) std::abort();
  return out.Output();
}

class Ring {
 public:
  Ring() : size_(Window() + 2 * BLOCK), buffer_(new uint8_t[size_]) {}
  uint8_t* Next(size_t previous) {
    at_ += previous;
    if (size_ - at_ < BLOCK) at_ = 0;
    return buffer_.get() + at_;
  }
  size_t held() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t at_ = 0;
};

class TwoBuffers {
 public:
  TwoBuffers() : size_(Window() + BLOCK), buffers_{std::unique_ptr<uint8_t[]>(new uint8_t[size_]), std::unique_ptr<uint8_t[]>(new uint8_t[size_])} {}
  uint8_t* Next(size_t previous) {
    at_ += previous;
    if (size_ - at_ < BLOCK) {
      current_ ^= 1;
      at_ = 0;
    }
    return buffers_[current_].get() + at_;
  }
  size_t held() const { return 2 * size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> buffers_[2];
  int current_ = 0;
  size_t at_ = 0;
};

class Growing {
 public:
  explicit Growing(ZSTD_DCtx* dctx) : dctx_(dctx), size_(2 * BLOCK), buffer_(new uint8_t[size_]) {}
  uint8_t* Next(size_t previous) {
    at_ += previous;
    if (size_ - at_ < BLOCK) {
      std::unique_ptr<uint8_t[]> grown(new uint8_t[2 * size_]);
      std::memcpy(grown.get(), buffer_.get(), at_);
      // The copy becomes the history; zstd may still look into the buffer
      // it replaces, so that one lives on until the next growth.
      if (at_ > 0) ZSTD_insertBlock(dctx_, grown.get(), at_);
      held_ = std::max(held_, size_ + 2 * size_);
      previous_ = std::move(buffer_);
      buffer_ = std::move(grown);
      size_ *= 2;
    }
    return buffer_.get() + at_;
  }
  size_t held() const { return std::max(held_, size_); }

 private:
  ZSTD_DCtx* dctx_;
  size_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> previous_;
  size_t at_ = 0;
  size_t held_ = 0;
};

// Decodes every block where the layout says and sums the bytes as a reader
// would hand them on; returns the sum.
template <typename Layout>
uint64_t DecodeAll(const std::string& framed, ZSTD_DCtx* dctx, Layout& layout) {
  StdStringReader reader(framed);
  std::vector<uint8_t> compressed(BLOCK);
  uint64_t sum = 0;
  size_t produced = 0;
  for (uint32_t n = 0; reader.Itf8Read(n) != static_cast<size_t>(-1);) {
    uint8_t* block = layout.Next(produced);
    if (n > 0) {
      reader.Read(compressed.data(), n);
      produced = ZSTD_decompressBlock(dctx, block, BLOCK, compressed.data(), n);
      if (ZSTD_isError(produced)) std::abort();
    } else {
      uint32_t m = 0;
      reader.Itf8Read(m);
      reader.Read(block, m);
      ZSTD_insertBlock(dctx, block, m);
      produced = m;
    }
    for (size_t k = 0; k < produced; ++k) sum += block[k];
  }
  return sum;
}

// The same sum with the whole stream decoded into one buffer, where nothing
// is ever overwritten.
uint64_t ReferenceSum(const std::string& framed, ZSTD_DCtx* dctx) {
  ZSTD_decompressBegin(dctx);
  std::vector<uint8_t> all(64 << 20);
  size_t at = 0;
  StdStringReader reader(framed);
  std::vector<uint8_t> compressed(BLOCK);
  for (uint32_t n = 0; reader.Itf8Read(n) != static_cast<size_t>(-1);) {
    size_t produced = 0;
    if (n > 0) {
      reader.Read(compressed.data(), n);
      produced = ZSTD_decompressBlock(dctx, all.data() + at, BLOCK, compressed.data(), n);
      if (ZSTD_isError(produced)) std::abort();
    } else {
      uint32_t m = 0;
      reader.Itf8Read(m);
      reader.Read(all.data() + at, m);
      ZSTD_insertBlock(dctx, all.data() + at, m);
      produced = m;
    }
    at += produced;
  }
  uint64_t sum = 0;
  for (size_t k = 0; k < at; ++k) sum += all[k];
  return sum;
}

// The process's resident size now, in MiB.
double RssMb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

template <typename Layout>
void BM_Layout(benchmark::State& state) {
  const std::string framed = FramedColumns(static_cast<size_t>(state.range(0)));
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const uint64_t expected = ReferenceSum(framed, dctx);
  size_t held = 0;
  double touched_mb = -1;
  for (auto _ : state) {
    const double before_mb = RssMb();
    ZSTD_decompressBegin(dctx);
    Layout layout = [dctx] {
      if constexpr (std::is_constructible_v<Layout, ZSTD_DCtx*>) {
        return Layout(dctx);
      } else {
        return Layout();
      }
    }();
    const uint64_t sum = DecodeAll(framed, dctx, layout);
    if (sum != expected) std::abort();  // every layout reads what was written
    held = layout.held();
    // The first decode's growth of the resident size: the pages the layout
    // touched.
    if (touched_mb < 0) touched_mb = RssMb() - before_mb;
    benchmark::DoNotOptimize(sum);
  }
  ZSTD_freeDCtx(dctx);
  state.counters["held_mb"] = static_cast<double>(held) / (1 << 20);
  state.counters["touched_mb"] = fresh_large_buffers ? touched_mb : -1;
}

BENCHMARK_TEMPLATE(BM_Layout, Ring)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Layout, TwoBuffers)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Layout, Growing)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
