#include <gtest/gtest.h>
#include <malloc.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecStreams.h"

namespace AttributeCodec {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t BLOCK = COMPRESSION_BLOCK_SIZE;

std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Bytes RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::string Compress(const std::vector<Bytes>& writes) {
  StdStringWriter out;
  CompressWriter compress(out, nullptr, PAYLOAD_COMPRESSION_LEVEL);
  for (const Bytes& w : writes) EXPECT_EQ(compress.Write(w.data(), w.size()), w.size());
  compress.Flush();
  EXPECT_TRUE(compress.ok());
  return out.Output();
}

// Raw lengths of the framed blocks of a compressed stream (stored blocks) or
// 0 for a compressed one.
struct Frame {
  bool stored;
  uint32_t length;
};
std::vector<Frame> Frames(const std::string& framed) {
  StdStringReader reader(framed);
  std::vector<Frame> frames;
  for (uint32_t n = 0; reader.Itf8Read(n) != static_cast<size_t>(-1);) {
    uint32_t length = n;
    if (n == 0) reader.Itf8Read(length);
    Bytes skip(length);
    reader.Read(skip.data(), length);
    frames.push_back({n == 0, length});
  }
  return frames;
}

Bytes Decompress(const std::string& framed, size_t size, size_t chunk) {
  StdStringReader inner(framed);
  DecompressReader reader(inner);
  Bytes out(size);
  for (size_t done = 0; done < size; done += chunk) {
    const size_t n = std::min(chunk, size - done);
    EXPECT_EQ(reader.Read(out.data() + done, n), n) << done;
  }
  EXPECT_FALSE(reader.errored);
  return out;
}

TEST(StdStringReader, ShortReadErrsAndStaysErrored) {
  StdStringReader reader("abcd");
  uint8_t out[10];
  EXPECT_EQ(reader.Read(out, 2), 2u);
  EXPECT_EQ(reader.Read(out, 10), static_cast<size_t>(-1));
  EXPECT_TRUE(reader.errored);
  EXPECT_EQ(reader.Read(out, 1), static_cast<size_t>(-1));
}

TEST(StdStringReader, NumbersRunningPastTheEndAreErrors) {
  StdStringReader itf8(AsString({0xC0, 0x40}));
  uint32_t small = 0;
  EXPECT_EQ(itf8.Itf8Read(small), static_cast<size_t>(-1));
  EXPECT_TRUE(itf8.errored);

  StdStringReader ltf8(AsString({0x05, 0xFF, 0x01}));
  uint64_t large = 0;
  EXPECT_EQ(ltf8.Ltf8Read(large), 1u);
  EXPECT_EQ(large, 5u);
  EXPECT_EQ(ltf8.Ltf8Read(large), static_cast<size_t>(-1));
  EXPECT_TRUE(ltf8.errored);
}

TEST(Writers, NumbersInOneWrite) {
  StdStringWriter out;
  EXPECT_EQ(out.Itf8Write(0x4000), 3u);
  EXPECT_EQ(out.Ltf8Write(~uint64_t{0}), 9u);
  EXPECT_EQ(out.Output(),
            AsString({0xC0, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CompressWriter, IncompressibleBlockIsStoredRaw) {
  const Bytes raw = RandomBytes(1000, 1);
  Bytes expected = {0x00, 0x83, 0xE8};
  expected.insert(expected.end(), raw.begin(), raw.end());
  EXPECT_EQ(Compress({raw}), AsString(expected));
}

TEST(CompressWriter, FullBufferWaitsForMoreBytesOrTheFlush) {
  StdStringWriter out;
  CompressWriter compress(out, nullptr, PAYLOAD_COMPRESSION_LEVEL);
  const Bytes block = RandomBytes(BLOCK, 2);
  compress.Write(block.data(), block.size());
  EXPECT_TRUE(out.Output().empty());
  compress.Flush();
  const auto frames = Frames(out.Output());
  ASSERT_EQ(frames.size(), 1u);  // no empty block after the full one
  EXPECT_TRUE(frames[0].stored);
  EXPECT_EQ(frames[0].length, BLOCK);

  StdStringWriter out2;
  CompressWriter compress2(out2, nullptr, PAYLOAD_COMPRESSION_LEVEL);
  compress2.Write(block.data(), block.size());
  const uint8_t one = 7;
  compress2.Write(&one, 1);
  EXPECT_EQ(Frames(out2.Output()).size(), 1u);  // the full block, compressed by the next write
  compress2.Flush();
  const auto frames2 = Frames(out2.Output());
  ASSERT_EQ(frames2.size(), 2u);
  EXPECT_EQ(frames2[1].length, 1u);
}

TEST(CompressWriter, LargeWritesAreSplitIntoFullBlocks) {
  const Bytes raw = RandomBytes(3 * BLOCK + 5, 3);
  const auto frames = Frames(Compress({raw}));
  ASSERT_EQ(frames.size(), 4u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(frames[k].length, BLOCK);
  EXPECT_EQ(frames[3].length, 5u);
}

// A large directory's stream gives its tens of megabytes of context back
// instead of keeping them for the next stream; a small stream keeps them,
// and the streams after either compress alike.
TEST(CompressWriter, ALargeStreamDoesNotKeepItsContext) {
  const auto heap_in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  {
    const size_t before = heap_in_use();
    const Bytes probe(1 << 20, 1);
    if (heap_in_use() < before + probe.size()) {
      GTEST_SKIP() << "this allocator keeps no heap statistics";
    }
  }
  const Bytes small = RandomBytes(1000, 4);
  const std::string small_alone = Compress({small});
  const size_t keeping_a_context = heap_in_use();
  Compress({RandomBytes(9 * BLOCK + 1, 5)});
  EXPECT_GT(keeping_a_context, heap_in_use() + (8 << 20));
  EXPECT_EQ(Compress({small}), small_alone);
  Compress({small});
  EXPECT_GE(heap_in_use(), keeping_a_context) << "a small stream keeps its context";
}

TEST(CompressedStreams, RoundTripAtBlockBoundaries) {
  for (size_t size : {size_t{0}, size_t{1}, BLOCK - 1, BLOCK, BLOCK + 1, 5 * BLOCK + 17}) {
    // Half text that compresses, half noise that does not.
    Bytes raw = RandomBytes(size, size);
    for (size_t k = 0; k < size / 2; ++k) raw[k] = static_cast<uint8_t>("abcabd"[k % 6]);
    for (size_t chunk : {size_t{1}, size_t{4093}, BLOCK + 3}) {
      EXPECT_EQ(Decompress(Compress({raw}), size, chunk), raw) << size << " " << chunk;
    }
  }
}

TEST(CompressedStreams, LaterBlocksReferringToAStoredBlockDecode) {
  // A block of noise is stored raw; a short block repeating its end can only
  // shrink by referring back into that stored block, kept as history where
  // the block buffers stay.
  const Bytes noise = RandomBytes(BLOCK, 4);
  const Bytes repeat(noise.end() - 5000, noise.end());
  Bytes all = noise;
  all.insert(all.end(), repeat.begin(), repeat.end());
  const std::string framed = Compress({noise, repeat});
  const auto frames = Frames(framed);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].stored);
  EXPECT_FALSE(frames[1].stored);
  EXPECT_LT(framed.size(), BLOCK + 1000);
  EXPECT_EQ(Decompress(framed, all.size(), 777), all);
}

// Numbers of every width, packed so that many of them straddle the ends of
// blocks, read back one by one; the stream cut inside the last number errs.
TEST(DecompressReader, NumbersAcrossBlockEndsReadBackExactly) {
  std::mt19937_64 random(5);
  std::vector<uint64_t> values;
  Bytes encoded;
  while (encoded.size() < 3 * BLOCK + 100) {
    const uint64_t value = random() >> (random() % 64);
    values.push_back(value);
    uint8_t bytes[LTF8_MAX_BYTES];
    const bool ltf8 = values.size() % 2 == 0;
    const int used =
        ltf8 ? ltf8_put(bytes, int64_t(value)) : itf8_put(bytes, uint32_t(value));
    encoded.insert(encoded.end(), bytes, bytes + used);
  }
  const std::string framed = Compress({encoded});
  ASSERT_EQ(Frames(framed).size(), 4u);
  for (const bool cut : {false, true}) {
    StdStringReader inner(cut ? framed.substr(0, framed.size() - 1) : framed);
    DecompressReader reader(inner);
    for (size_t k = 0; k < values.size(); ++k) {
      const bool ltf8 = (k + 1) % 2 == 0;
      uint64_t wide = 0;
      uint32_t narrow = 0;
      const size_t used = ltf8 ? reader.Ltf8Read(wide) : reader.Itf8Read(narrow);
      if (cut && used == size_t(-1)) break;
      ASSERT_NE(used, size_t(-1)) << k;
      ASSERT_EQ(ltf8 ? wide : narrow, ltf8 ? values[k] : uint32_t(values[k])) << k;
    }
    EXPECT_EQ(reader.errored, cut);
  }
}

TEST(DecompressReader, RefusesOversizedLengths) {
  for (const Bytes& framed : {Bytes{0xC2, 0x00, 0x01}, Bytes{0x00, 0xC2, 0x00, 0x01}}) {
    StdStringReader inner(AsString(framed));
    DecompressReader reader(inner);
    testing::internal::CaptureStdout();
    uint8_t byte;
    EXPECT_EQ(reader.Read(&byte, 1), static_cast<size_t>(-1));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("(131073) is greater than max block size (131072)"), std::string::npos)
        << printed;
    EXPECT_TRUE(reader.errored);
    EXPECT_FALSE(reader.Fetch());
  }
}

TEST(DecompressReader, ReadsSpanManySmallAndEmptyStoredBlocks) {
  // Hand-framed: blocks of 2, 0, 1 and 3 raw bytes.
  const Bytes framed = {0, 2, 'a', 'b', 0, 0, 0, 1, 'c', 0, 3, 'd', 'e', 'f'};
  StdStringReader inner(AsString(framed));
  DecompressReader reader(inner);
  uint8_t out[6];
  ASSERT_EQ(reader.Read(out, 5), 5u);
  ASSERT_EQ(reader.Read(out + 5, 1), 1u);
  EXPECT_EQ(std::string(out, out + 6), "abcdef");
  EXPECT_EQ(reader.Read(out, 1), static_cast<size_t>(-1));  // no more blocks
  EXPECT_TRUE(reader.errored);
}

TEST(DecompressReader, EmptyStoredBlockFirstLeavesHistoryIntact) {
  // A compressed block whose match reaches before the stream's start.
  const Bytes framed = {0x00, 0x00, 0x09, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x53,
                        0x0D, 0x02, 0x00, 0x00, 0x53, 0x0D, 0x97, 0xD9, 0x03, 0x2E};
  StdStringReader inner(AsString(framed));
  DecompressReader reader(inner);
  Bytes out(64);
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.Read(out.data(), out.size()), static_cast<size_t>(-1));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reader.errored);
}

TEST(DecompressReader, CorruptBlocksAndTruncationErr) {
  Bytes text(5000);
  for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<uint8_t>(k % 7);
  const std::string framed = Compress({text});
  ASSERT_FALSE(Frames(framed)[0].stored);
  for (size_t cut = 0; cut < framed.size(); ++cut) {
    StdStringReader inner(framed.substr(0, cut));
    DecompressReader reader(inner);
    Bytes out(text.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.Read(out.data(), out.size()), static_cast<size_t>(-1)) << cut;
    testing::internal::GetCapturedStdout();
  }
  std::string garbled = framed;
  for (size_t k = 3; k < garbled.size(); ++k) garbled[k] = static_cast<char>(0xFF);
  StdStringReader inner(garbled);
  DecompressReader reader(inner);
  Bytes out(text.size());
  testing::internal::CaptureStdout();
  reader.Read(out.data(), out.size());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ZSTD ERROR Decompressing block"),
            std::string::npos);
  EXPECT_TRUE(reader.errored);
}

// Streams of the same framing as CompressWriter's, made independently of it.
// A plain block compressor over one contiguous input: its blocks may refer
// back as far as the level's window reaches, not only into the block before.
std::string CompressContiguous(const Bytes& input, const std::vector<size_t>& block_sizes) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  EXPECT_FALSE(ZSTD_isError(ZSTD_compressBegin(cctx, PAYLOAD_COMPRESSION_LEVEL)));
  StdStringWriter out;
  Bytes block(BLOCK);
  size_t offset = 0;
  for (size_t size : block_sizes) {
    const size_t r = ZSTD_compressBlock(cctx, block.data(), block.size(), input.data() + offset, size);
    EXPECT_FALSE(ZSTD_isError(r));
    out.Itf8Write(static_cast<uint32_t>(r));
    if (r > 0) {
      out.Write(block.data(), r);
    } else {
      out.Itf8Write(static_cast<uint32_t>(size));
      out.Write(input.data() + offset, size);
    }
    offset += size;
  }
  EXPECT_EQ(offset, input.size());
  ZSTD_freeCCtx(cctx);
  return out.Output();
}

// The reference reading of a framed stream: zstd's own block decoder writing
// every block into one contiguous buffer, where all history stays in place.
Bytes ReferenceDecompress(const std::string& framed, size_t size) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  EXPECT_FALSE(ZSTD_isError(ZSTD_decompressBegin(dctx)));
  Bytes out(size + BLOCK);
  StdStringReader reader(framed);
  size_t produced = 0;
  for (uint32_t n = 0; reader.Itf8Read(n) != static_cast<size_t>(-1);) {
    if (n > 0) {
      Bytes block(n);
      EXPECT_EQ(reader.Read(block.data(), n), n);
      const size_t r = ZSTD_decompressBlock(dctx, out.data() + produced, out.size() - produced,
                                            block.data(), n);
      EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
      if (ZSTD_isError(r)) break;
      produced += r;
    } else {
      uint32_t m = 0;
      reader.Itf8Read(m);
      EXPECT_EQ(reader.Read(out.data() + produced, m), m);
      if (m > 0) ZSTD_insertBlock(dctx, out.data() + produced, m);
      produced += m;
    }
  }
  ZSTD_freeDCtx(dctx);
  out.resize(produced);
  return out;
}

// Where the later blocks of a test stream take their repeats from.
enum class RepeatFrom { PreviousEnd, PreviousStart, BlocksBack, Mixed };

// `blocks` blocks (every one full but the last, which is `last_size` long)
// whose later blocks repeat slices of earlier ones; every third block is
// noise that zstd stores raw, the others noise of fewer letters. Repeats are long enough for a match and lie
// about `spacing` bytes apart, noise between them: close together a block is
// mostly references, far apart mostly literals (which zstd's decoder may
// stage in the unused end of the output buffer).
Bytes StreamInput(size_t blocks, size_t last_size, RepeatFrom from, size_t spacing,
                  uint64_t seed) {
  std::mt19937_64 random(seed);
  const size_t size = (blocks - 1) * BLOCK + last_size;
  Bytes input = RandomBytes(size, seed);
  for (size_t k = 0; k < blocks; ++k) {
    if (k % 3 == 2 && k + 1 < blocks) continue;  // stays noise: a stored block
    const size_t start = k * BLOCK;
    const size_t end = std::min(size, start + BLOCK);
    // Noise of 64 letters: literals that zstd codes rather than copies.
    for (size_t at = start; at < end; ++at) input[at] = static_cast<uint8_t>('0' + input[at] % 64);
    if (k == 0) continue;
    for (size_t at = start; at + spacing < end; at += spacing + random() % spacing) {
      const size_t length = 200 + random() % 300;
      RepeatFrom kind = from;
      if (kind == RepeatFrom::Mixed) kind = static_cast<RepeatFrom>(random() % 3);
      size_t source = 0;
      switch (kind) {
        case RepeatFrom::PreviousEnd:  // the last few kilobytes of the block before
          source = start - 1 - length - random() % 4000;
          break;
        case RepeatFrom::PreviousStart:
          source = start - BLOCK + random() % 4000;
          break;
        default: {  // anywhere in a block two or more blocks back
          const size_t back = k < 2 ? 1 : 2 + random() % (k - 1);
          source = start - back * BLOCK + random() % (BLOCK - length);
          break;
        }
      }
      std::copy(input.begin() + source, input.begin() + source + length, input.begin() + at);
    }
  }
  return input;
}

std::vector<size_t> BlockSizes(size_t size) {
  std::vector<size_t> sizes;
  for (size_t offset = 0; offset < size; offset += BLOCK) sizes.push_back(std::min(BLOCK, size - offset));
  return sizes;
}

TEST(CompressedStreams, LaterBlocksReferringBackReadExactlyFromEitherWriter) {
  // Every length of the last block with both spacings, spread over the
  // streams (each compression context costs a fresh start of its tables).
  const size_t last_sizes[] = {3000, BLOCK / 2, BLOCK - 5000, BLOCK};
  const size_t spacings[] = {600, 6000};
  size_t compared = 0;
  for (size_t blocks = 2; blocks <= 10; ++blocks) {
    for (RepeatFrom from : {RepeatFrom::PreviousEnd, RepeatFrom::PreviousStart,
                            RepeatFrom::BlocksBack, RepeatFrom::Mixed}) {
      const size_t variant = blocks + static_cast<size_t>(from);
      const size_t last_size = last_sizes[variant % 4];
      const size_t spacing = spacings[variant / 4 % 2];
      const uint64_t seed = blocks * 100 + static_cast<uint64_t>(from);
      const Bytes input = StreamInput(blocks, last_size, from, spacing, seed);
      // This system's writer refers back only where its reused buffer still
      // holds the block before; the contiguous compressor anywhere.
      const std::pair<const char*, std::string> streams[] = {
          {"CompressWriter", Compress({input})},
          {"contiguous", CompressContiguous(input, BlockSizes(input.size()))}};
      for (const auto& [writer, framed] : streams) {
        ASSERT_EQ(ReferenceDecompress(framed, input.size()), input) << writer << " " << seed;
        const Bytes read = Decompress(framed, input.size(), 1000);
        ASSERT_EQ(read.size(), input.size());
        const auto wrong = std::mismatch(read.begin(), read.end(), input.begin());
        EXPECT_TRUE(wrong.first == read.end())
            << writer << ", blocks " << blocks << ", seed " << seed << ": first wrong byte at "
            << (wrong.first - read.begin()) << " of " << read.size();
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 9u * 4 * 2);
}

TEST(CompressedStreams, ReferencesAsFarBackAsTheWindowReachesReadExactly) {
  // Longer than the compression window: late blocks repeat slices written
  // just inside the window's reach, so the oldest history a reader must keep
  // is as old as it can be; the block sizes vary as a plain compressor's may.
  const size_t window = size_t{1} << ZSTD_getCParams(PAYLOAD_COMPRESSION_LEVEL, 0, 0).windowLog;
  std::vector<size_t> sizes;
  for (size_t total = 0; total < window + 6 * BLOCK;) {
    sizes.push_back(sizes.size() % 4 == 3 ? BLOCK / 3 : BLOCK);
    total += sizes.back();
  }
  size_t size = 0;
  for (size_t s : sizes) size += s;
  Bytes input = RandomBytes(size, 77);
  std::mt19937_64 random(78);
  for (size_t at = window; at + 1000 < size; at += 1000 + random() % 2000) {
    const size_t distance = window - 4096 - random() % (2 * BLOCK);
    std::copy(input.begin() + (at - distance), input.begin() + (at - distance) + 700,
              input.begin() + at);
  }
  const std::string framed = CompressContiguous(input, sizes);
  EXPECT_LT(framed.size(), size - (size - window) / 5);  // the repeats were found
  ASSERT_EQ(ReferenceDecompress(framed, size), input);
  for (size_t chunk : {size_t{1} << 16, BLOCK + 5}) {
    EXPECT_TRUE(Decompress(framed, size, chunk) == input) << chunk;
  }
}

std::string Pack(const std::vector<std::pair<uint8_t, Bytes>>& words) {
  StdStringWriter out;
  BitpackWriter packer(out);
  for (const auto& [bits, word] : words) EXPECT_EQ(packer.WriteBits(bits, word.data()), bits);
  packer.FlushByte();
  return out.Output();
}

TEST(Bitpack, FixedBytes) {
  EXPECT_EQ(Pack({{1, {0x80}}}), AsString({0x01}));
  EXPECT_EQ(Pack({{1, {0xFF}}, {9, {0x80, 0xFF}}}), AsString({0x01, 0x11, 0x01}));
  Bytes ones(16, 0xFF);
  Bytes expected(16, 0xFF);
  expected.push_back(0xFE);
  EXPECT_EQ(Pack({{128, ones}}), AsString(expected));
  EXPECT_EQ(Pack({{4, {0x3F}}}), AsString({0x06, 0x60}));  // bits after the word stay clear
}

TEST(Bitpack, RandomWordsRoundTripAndEndOnTheirLastByte) {
  std::mt19937_64 random(5);
  std::vector<std::pair<uint8_t, Bytes>> words;
  for (int k = 0; k < 300; ++k) {
    const uint8_t bits = static_cast<uint8_t>(random() % 128 + 1);
    Bytes word = RandomBytes((bits + 7) / 8, random());
    if (bits % 8) word.back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    words.emplace_back(bits, word);
  }
  const std::string packed = Pack(words) + "Z";
  StdStringReader reader(packed);
  BitunpackReader unpacker(reader);
  for (const auto& [bits, word] : words) {
    uint8_t buf[16];
    ASSERT_EQ(unpacker.ReadNext(buf), bits);
    EXPECT_EQ(Bytes(buf, buf + word.size()), word);
  }
  uint8_t next = 0;
  ASSERT_EQ(reader.Read(&next, 1), 1u);
  EXPECT_EQ(next, 'Z');
}

TEST(Bitunpack, EmptyOrShortInputFails) {
  StdStringReader empty("");
  BitunpackReader unpacker(empty);
  EXPECT_TRUE(unpacker.errored);
  uint8_t buf[16];
  EXPECT_EQ(unpacker.ReadNext(buf), BitunpackReader::READ_FAILED);

  StdStringReader short_word(AsString({0xFE, 0xFF}));  // a 128-bit word cut short
  BitunpackReader cut(short_word);
  EXPECT_EQ(cut.ReadNext(buf), BitunpackReader::READ_FAILED);
  EXPECT_TRUE(cut.errored);
}

}  // namespace
}  // namespace AttributeCodec

namespace AttributeCodec {
namespace {

TEST(DecodeReader, ReadsTheDecodedBytesOfEitherAlphabet) {
  const Bytes raw = RandomBytes(300, 9);
  for (Alphabet alphabet : {Base91, Base32}) {
    int padding = 0;
    const std::string text = Encode(raw.data(), raw.size(), padding, 50, alphabet);
    DecodeReader reader(text, padding, alphabet);
    uint8_t head[100];
    ASSERT_EQ(reader.Read(head, 100), 100u);
    EXPECT_EQ(Bytes(head, head + 100), Bytes(raw.begin(), raw.begin() + 100));
    EXPECT_EQ(reader.DecodeAllLeft(), AsString(Bytes(raw.begin() + 100, raw.end())));
    EXPECT_EQ(reader.Read(head, 1), 0u);  // the end is not an error...
    EXPECT_FALSE(reader.errored);
    uint32_t number = 0;
    EXPECT_EQ(reader.Itf8Read(number), static_cast<size_t>(-1));  // ...but a number cut by it is
    EXPECT_TRUE(reader.errored);
  }
}

TEST(DecodeReader, EmptyRejectedAndOversizeTexts) {
  DecodeReader empty("", 0, Base32);
  uint8_t byte;
  EXPECT_EQ(empty.Read(&byte, 1), 0u);
  EXPECT_FALSE(empty.errored);

  EXPECT_TRUE(DecodeReader("ab\x80z", 0, Base91).errored);

  const Bytes large(ATTR_CODEC_BUFFER_SIZE + 1, 0x5A);
  int padding = 0;
  const std::string text = Encode(large.data(), large.size(), padding, 0, Base32);
  EXPECT_TRUE(DecodeReader(text, padding, Base32).errored);
}

}  // namespace
}  // namespace AttributeCodec

namespace AttributeCodec {
namespace {

// The packing spelled out one bit at a time: a 7-bit length prefix, then the
// word's leading bits, most significant first.
std::string PackBitByBit(const std::vector<std::pair<uint8_t, Bytes>>& words) {
  std::string out;
  uint8_t byte = 0;
  int used = 0;
  const auto put = [&](bool bit) {
    byte = static_cast<uint8_t>(byte | bit << (7 - used));
    if (++used == 8) {
      out.push_back(static_cast<char>(byte));
      byte = 0;
      used = 0;
    }
  };
  for (const auto& [bits, word] : words) {
    for (int k = 6; k >= 0; --k) put((bits - 1) >> k & 1);
    for (int k = 0; k < bits; ++k) put(word[k / 8] >> (7 - k % 8) & 1);
  }
  if (used != 0) out.push_back(static_cast<char>(byte));
  return out;
}

TEST(Bitpack, MatchesABitByBitPackerOverMoreThanABlock) {
  // Words of every length at every bit offset, with junk after each word's
  // last bit, until the output passes a compression block.
  std::mt19937_64 random(11);
  std::vector<std::pair<uint8_t, Bytes>> words;
  size_t bits_total = 0;
  for (int k = 0; bits_total < 8 * (BLOCK + 1000); ++k) {
    const auto bits = static_cast<uint8_t>(k < 128 ? k + 1 : random() % 128 + 1);
    words.emplace_back(bits, RandomBytes((bits + 7) / 8, random()));
    bits_total += 7 + bits;
  }
  const std::string packed = Pack(words);
  ASSERT_GT(packed.size(), BLOCK);
  EXPECT_TRUE(packed == PackBitByBit(words));
}

TEST(Bitpack, ReadsOnlyTheWordsBytesAndRefusesOverlongWords) {
  StdStringWriter out;
  BitpackWriter packer(out);
  const Bytes one{0xC0};  // a buffer of exactly one byte for a 2-bit word
  EXPECT_EQ(packer.WriteBits(2, one.data()), 2u);
  EXPECT_EQ(packer.WriteBits(129, one.data()), 0u);
  packer.FlushByte();
  EXPECT_EQ(out.Output(), AsString({0x03, 0x80}));
}

}  // namespace
}  // namespace AttributeCodec
