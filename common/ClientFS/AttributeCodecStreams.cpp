#include "ClientFS/AttributeCodecStreams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <zstd_errors.h>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "utils/io/Print.h"

namespace AttributeCodec {
namespace {

// A level-13 compression context costs tens of megabytes and milliseconds to
// create, and a decompression context is worth keeping too, so each thread
// keeps one spare of each and restarts it for every stream.
template <typename Context, Context* (*Create)(), size_t (*Free)(Context*)>
class SpareContext {
 public:
  static Context* Take() {
    if (spare_) return spare_.release();
    return Create();
  }
  static void Return(Context* context) {
    if (context == nullptr) return;
    if (spare_) {
      Free(context);
    } else {
      spare_.reset(context);
    }
  }

 private:
  struct Deleter {
    void operator()(Context* context) const { Free(context); }
  };
  static thread_local std::unique_ptr<Context, Deleter> spare_;
};

template <typename Context, Context* (*Create)(), size_t (*Free)(Context*)>
thread_local std::unique_ptr<Context, typename SpareContext<Context, Create, Free>::Deleter>
    SpareContext<Context, Create, Free>::spare_;

// Level-13 compression spends most of its time on random probes of a 16 MiB
// match table; on 4 KiB pages nearly every probe misses the TLB. Large
// buffers are therefore aligned for, and advised onto, transparent huge pages.
// The advice is a hint only: where the host refuses it nothing changes.
constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

void* AllocateCompressionBuffer(void*, size_t size) {
  if (size < HUGE_PAGE_SIZE) return std::malloc(size);
  const size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  void* buffer = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
  if (buffer != nullptr) madvise(buffer, rounded, MADV_HUGEPAGE);
  return buffer;
}

void FreeCompressionBuffer(void*, void* buffer) { std::free(buffer); }

ZSTD_CCtx* CreateCompressionContext() {
  return ZSTD_createCCtx_advanced(
      ZSTD_customMem{AllocateCompressionBuffer, FreeCompressionBuffer, nullptr});
}

using SpareCCtx = SpareContext<ZSTD_CCtx, CreateCompressionContext, ZSTD_freeCCtx>;
using SpareDCtx = SpareContext<ZSTD_DCtx, ZSTD_createDCtx, ZSTD_freeDCtx>;

// Streams of more blocks than this do not keep their context as the spare.
constexpr uint64_t KEEP_CONTEXT_BLOCKS = 8;

// A framed length the block buffers can hold; else the stream is corrupt.
bool FitsInBlock(uint32_t length, const char* kind) {
  if (length <= COMPRESSION_BLOCK_SIZE) return true;
  tamo::println(stdout,
                "Validation error : encoding states that {} size ({}) is greater than max block "
                "size ({})",
                kind, length, COMPRESSION_BLOCK_SIZE);
  return false;
}

}  // namespace

uint8_t AbstractReader::NextByteOrError() {
  uint8_t byte = 0;
  if (Read(&byte, 1) != 1) errored = true;
  return byte;
}

size_t AbstractReader::Itf8Read(uint32_t& res) {
  const int used = ReadItf8([this] { return NextByteOrError(); }, &res);
  return errored ? static_cast<size_t>(-1) : used;
}

size_t AbstractReader::Ltf8Read(uint64_t& res) {
  const int used = ReadLtf8([this] { return NextByteOrError(); }, &res);
  return errored ? static_cast<size_t>(-1) : used;
}

size_t AbstractWriter::Itf8Write(uint32_t val) {
  uint8_t bytes[ITF8_MAX_BYTES];
  return Write(bytes, itf8_put(bytes, val));
}

size_t AbstractWriter::Ltf8Write(uint64_t val) {
  uint8_t bytes[LTF8_MAX_BYTES];
  return Write(bytes, ltf8_put(bytes, static_cast<int64_t>(val)));
}

size_t StdStringWriter::Write(const uint8_t* buf, size_t write_size) {
  buffer.append(reinterpret_cast<const char*>(buf), write_size);
  return write_size;
}

size_t StdStringReader::Read(uint8_t* res, size_t read_size) {
  if (errored || read_size > buffer.size() - i) {
    errored = true;
    return static_cast<size_t>(-1);
  }
  std::memcpy(res, buffer.data() + i, read_size);
  i += read_size;
  return read_size;
}

CompressWriter::CompressWriter(AbstractWriter& given_writer, ZSTD_CDict* given_cdict,
                               unsigned int compression_level)
    : uncompressed(new uint8_t[COMPRESSION_BLOCK_SIZE]),
      compressed(new uint8_t[COMPRESSION_BLOCK_SIZE]),
      cctx(SpareCCtx::Take()),
      writer(&given_writer) {
  size_t started;
  if (cctx == nullptr) {
    started = static_cast<size_t>(-ZSTD_error_memory_allocation);
  } else if (given_cdict == nullptr) {
    started = ZSTD_compressBegin(cctx, static_cast<int>(compression_level));
  } else {
    // Blocks carry no frame, so the dictionary's own parameters suffice.
    started = ZSTD_compressBegin_usingCDict(cctx, given_cdict);
  }
  if (ZSTD_isError(started)) {
    failed = true;
    tamo::println(stderr, "ZSTD error initializing {} cdict : {}",
                  given_cdict == nullptr ? "w/o" : "with", ZSTD_getErrorName(started));
  }
}

CompressWriter::~CompressWriter() {
  // After a large stream, making a context again costs far less than the
  // stream did, and the rest of its directory's work should not share the
  // memory with an idle context.
  if (blocks_compressed > KEEP_CONTEXT_BLOCKS) {
    ZSTD_freeCCtx(cctx);
  } else {
    SpareCCtx::Return(cctx);
  }
}

size_t CompressWriter::Write(const uint8_t* buf, size_t write_size) {
  size_t done = 0;
  while (done < write_size) {
    if (uncompressed_offset == COMPRESSION_BLOCK_SIZE) Flush();
    const size_t take = std::min(COMPRESSION_BLOCK_SIZE - uncompressed_offset, write_size - done);
    std::memcpy(uncompressed.get() + uncompressed_offset, buf + done, take);
    uncompressed_offset += take;
    done += take;
  }
  return write_size;
}

void CompressWriter::Flush() {
  const size_t raw_size = uncompressed_offset;
  uncompressed_offset = 0;
  if (failed) return;
  const size_t r = ZSTD_compressBlock(cctx, compressed.get(), COMPRESSION_BLOCK_SIZE,
                                      uncompressed.get(), raw_size);
  ++blocks_compressed;
  if (ZSTD_isError(r)) {
    tamo::println(stdout, "ZSTD ERROR Compressing block of size {}: {}", raw_size,
                  ZSTD_getErrorName(r));
    std::fflush(stdout);
    failed = true;
    return;
  }
  writer->Itf8Write(static_cast<uint32_t>(r));
  if (r > 0) {
    writer->Write(compressed.get(), r);
  } else {
    writer->Itf8Write(static_cast<uint32_t>(raw_size));
    writer->Write(uncompressed.get(), raw_size);
  }
}

size_t DecompressReader::HistorySize() {
  // The window of the level payloads are written with, for input of unknown
  // size (a block compressor is never told the size).
  static const size_t window =
      size_t{1} << ZSTD_getCParams(static_cast<int>(PAYLOAD_COMPRESSION_LEVEL), 0, 0).windowLog;
  return window + 2 * COMPRESSION_BLOCK_SIZE;
}

DecompressReader::DecompressReader(AbstractReader& given_reader)
    : compressed(new uint8_t[COMPRESSION_BLOCK_SIZE]),
      history(std::make_unique_for_overwrite<uint8_t[]>(HistorySize())),
      dctx(SpareDCtx::Take()),
      reader(&given_reader) {
  if (dctx == nullptr || ZSTD_isError(ZSTD_decompressBegin(dctx))) errored = true;
}

DecompressReader::~DecompressReader() {
  SpareDCtx::Return(dctx);
}

size_t DecompressReader::ReadAcrossBlocks(uint8_t* buf, size_t read_size) {
  size_t done = 0;
  while (!errored && done < read_size) {
    if (uncompressed_offset == uncompressed_size) {
      Fetch();
      continue;
    }
    const size_t take = std::min<size_t>(uncompressed_size - uncompressed_offset, read_size - done);
    std::memcpy(buf + done, history.get() + block_start + uncompressed_offset, take);
    uncompressed_offset += take;
    done += take;
  }
  return errored ? static_cast<size_t>(-1) : read_size;
}

bool DecompressReader::Fail() {
  errored = true;
  return false;
}

uint8_t* DecompressReader::NextBlock() {
  block_start += uncompressed_size;
  if (HistorySize() - block_start < COMPRESSION_BLOCK_SIZE) block_start = 0;
  uncompressed_size = 0;
  uncompressed_offset = 0;
  return history.get() + block_start;
}

bool DecompressReader::Fetch() {
  if (errored) return false;
  uint32_t n = 0;
  if (reader->Itf8Read(n) == static_cast<size_t>(-1)) return Fail();
  if (!FitsInBlock(n, "compressed")) return Fail();
  if (n > 0) {
    if (reader->Read(compressed.get(), n) != n) return Fail();
    // The capacity is one block: zstd's staging never reaches past it.
    const size_t r =
        ZSTD_decompressBlock(dctx, NextBlock(), COMPRESSION_BLOCK_SIZE, compressed.get(), n);
    if (ZSTD_isError(r)) {
      tamo::println(stdout, "ZSTD ERROR Decompressing block of size {} :{}", n,
                    ZSTD_getErrorName(r));
      return Fail();
    }
    uncompressed_size = static_cast<uint32_t>(r);
    return true;
  }
  uint32_t m = 0;
  if (reader->Itf8Read(m) == static_cast<size_t>(-1)) return Fail();
  if (!FitsInBlock(m, "stored")) return Fail();
  // Stored blocks are history too: they take their place in the ring.
  uint8_t* const block = NextBlock();
  if (reader->Read(block, m) != m) return Fail();
  uncompressed_size = m;
  // An empty block adds no history, and zstd must not be told of one: as the
  // first block it would leave the history without a start.
  if (m == 0) return true;
  const size_t inserted = ZSTD_insertBlock(dctx, block, m);
  if (ZSTD_isError(inserted)) {
    tamo::println(stdout,
                  "ZSTD ERROR Inserting non-compressed block of size {} into decompression "
                  "history :{}",
                  m, ZSTD_getErrorName(inserted));
    return Fail();
  }
  return true;
}

size_t BitpackWriter::WriteBits(uint8_t word_len, const uint8_t* word) {
  // The pending bits of the current byte, the prefix and the word, laid out
  // left-aligned in three machine words: at most 7 + 7 + 128 bits.
  if (word_len > MAX_WORD_BITS) return 0;
  uint8_t bytes[MAX_WORD_BITS / 8] = {};
  std::memcpy(bytes, word, (word_len + 7u) / 8);
  uint64_t high = LoadBigEndian64(bytes);
  uint64_t low = LoadBigEndian64(bytes + 8);
  // Bits after word_len are not part of the word.
  if (word_len < 64) {
    high &= ~(~uint64_t{0} >> word_len);
    low = 0;
  } else if (word_len < MAX_WORD_BITS) {
    low &= ~(~uint64_t{0} >> (word_len - 64));
  }
  const unsigned prefix = (word_len - 1u) & ((1u << word_log_len) - 1);
  const unsigned head_bits = bit_offset + word_log_len;  // 7 to 14
  const uint64_t head = uint64_t(current_byte >> (8 - bit_offset)) << word_log_len | prefix;
  uint8_t out[24];
  StoreBigEndian64(out, head << (64 - head_bits) | high >> head_bits);
  StoreBigEndian64(out + 8, high << (64 - head_bits) | low >> head_bits);
  StoreBigEndian64(out + 16, low << (64 - head_bits));
  const unsigned total_bits = head_bits + word_len;
  const unsigned completed = total_bits / 8;
  current_byte = out[completed];
  bit_offset = uint8_t(total_bits % 8);
  if (completed != 0) writer->Write(out, completed);
  return word_len;
}

void BitpackWriter::FlushByte() {
  // With no bit taken the byte is already clear.
  if (bit_offset != 0) WriteCurrentByte();
}

void BitpackWriter::WriteCurrentByte() {
  writer->Write(&current_byte, 1);
  current_byte = 0;
  bit_offset = 0;
}

BitunpackReader::BitunpackReader(AbstractReader& given_reader) : reader(&given_reader) {
  FetchByte();
}

void BitunpackReader::FetchByte() {
  if (reader->Read(&current_byte, 1) != 1 || reader->errored) errored = true;
  bit_offset = 0;
}

bool BitunpackReader::TakeBits(uint8_t count, uint8_t& out) {
  out = 0;
  while (count > 0) {
    if (bit_offset == 8) {
      FetchByte();
      if (errored) return false;
    }
    const uint8_t room = 8 - bit_offset;
    const uint8_t take = std::min(room, count);
    const uint8_t chunk = static_cast<uint8_t>(current_byte >> (room - take)) & ((1u << take) - 1);
    out = static_cast<uint8_t>(out << take | chunk);
    bit_offset += take;
    count -= take;
  }
  return true;
}

uint8_t BitunpackReader::ReadNext(uint8_t* buf) {
  if (errored) return READ_FAILED;
  uint8_t prefix = 0;
  if (!TakeBits(word_log_len, prefix)) return READ_FAILED;
  const uint8_t word_len = prefix + 1;
  // The current byte, then every further byte that holds bits of the word,
  // read in one call: no byte after the word's last one is taken.
  // One byte of room after them, zero, so that every output byte is cut
  // from a pair of input bytes.
  uint8_t bytes[2 + MAX_WORD_BITS / 8];
  bytes[0] = current_byte;
  const size_t end = bit_offset + size_t(word_len);  // bit position after the word
  const size_t last = (end - 1) / 8;                   // index of the byte holding its last bit
  if (last > 0 && (reader->Read(bytes + 1, last) != last || reader->errored)) {
    errored = true;
    return READ_FAILED;
  }
  bytes[last + 1] = 0;
  // Every output byte starts at the same bit of an input byte.
  const size_t first = bit_offset / 8;
  const unsigned shift = 8 - bit_offset % 8;
  const size_t out_bytes = (size_t(word_len) + 7) / 8;
  for (size_t k = 0; k < out_bytes; ++k) {
    const unsigned pair = unsigned(bytes[first + k]) << 8 | bytes[first + k + 1];
    buf[k] = static_cast<uint8_t>(pair >> shift);
  }
  // The bits after the word in its last byte are not the word's.
  if (word_len % 8 != 0) buf[out_bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - word_len % 8));
  current_byte = bytes[last];
  bit_offset = static_cast<uint8_t>(end - 8 * last);
  return word_len;
}

DecodeReader::DecodeReader(std::string_view text, int text_padding, Alphabet text_alphabet) {
  if (text.empty()) return;
  // Every character carries less than a byte, so a buffer as long as the text
  // (plus the decoder's zero fill) never stops the decoder short.
  const size_t room = text.size() + 8;
  decoded_buffer = std::make_unique_for_overwrite<uint8_t[]>(room);
  const size_t produced = Decode(text, decoded_buffer.get(), text_padding, room, text_alphabet);
  if (produced == static_cast<size_t>(-1) || produced > ATTR_CODEC_BUFFER_SIZE) {
    errored = true;
    return;
  }
  decoded_length = produced;
}

size_t DecodeReader::Read(uint8_t* res, size_t read_size) {
  const size_t count = std::min<uint64_t>(read_size, decoded_length - decoded_offset);
  if (count == 0) return 0;  // an empty text has no buffer at all
  std::memcpy(res, decoded_buffer.get() + decoded_offset, count);
  decoded_offset += count;
  return count;
}

std::string DecodeReader::DecodeAllLeft() {
  if (decoded_offset == decoded_length) return {};
  std::string rest(reinterpret_cast<const char*>(decoded_buffer.get()) + decoded_offset,
                   decoded_length - decoded_offset);
  decoded_offset = decoded_length;
  return rest;
}

}  // namespace AttributeCodec
