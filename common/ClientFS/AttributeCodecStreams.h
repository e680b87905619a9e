#pragma once

// The byte streams that consolidated payloads are written and read through:
// a string writer and reader, a writer that compresses into zstd blocks and
// the reader that undoes it, and a packer of length-prefixed bit strings.
// Chained streams hold a plain pointer to an inner stream owned by the caller.

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecIntegers.h"

namespace AttributeCodec {

inline constexpr size_t ATTR_CODEC_BUFFER_SIZE = 1048576;
// zstd's largest block: the unit of compression and of the stream framing.
inline constexpr size_t COMPRESSION_BLOCK_SIZE = 131072;
inline constexpr unsigned PAYLOAD_COMPRESSION_LEVEL = 13;

class AbstractReader {
 public:
  bool errored = false;  // set by any read that fails, never cleared

  virtual size_t Read(uint8_t* res, size_t read_size) = 0;
  virtual ~AbstractReader() = default;

  // One number, a byte at a time; the bytes it took, or (size_t)-1 when the
  // reader is errored afterwards. Running out of bytes is an error.
  size_t Itf8Read(uint32_t& res);
  size_t Ltf8Read(uint64_t& res);

 private:
  uint8_t NextByteOrError();
};

class AbstractWriter {
 public:
  virtual size_t Write(const uint8_t* buf, size_t write_size) = 0;
  virtual ~AbstractWriter() = default;

  size_t Itf8Write(uint32_t val);
  size_t Ltf8Write(uint64_t val);
};

class StdStringWriter : public AbstractWriter {
 public:
  std::string buffer;

  size_t Write(const uint8_t* buf, size_t write_size) override;
  std::string Output() const { return buffer; }
};

// Serves reads straight from the source it owns, by position, so that a large
// payload is never copied again as it is consumed.
class StdStringReader : public AbstractReader {
 public:
  explicit StdStringReader(std::string source) : buffer(std::move(source)) {}

  // read_size bytes, or (size_t)-1 and errored when fewer are left.
  size_t Read(uint8_t* res, size_t read_size) override;

 private:
  std::string buffer;
  uint64_t i = 0;
};

// Collects bytes and compresses every full block into `writer` as
// ITF8(compressed length) + block, or, when zstd cannot shrink it, as
// ITF8(0) + ITF8(raw length) + raw bytes. A full buffer is compressed only
// when more bytes come or at Flush(), so no empty block ever follows it.
// Blocks refer to the ones before them; the block buffer keeps its address
// for the stream's life because zstd keeps it as history by pointer.
class CompressWriter : public AbstractWriter {
 public:
  CompressWriter(AbstractWriter& given_writer, ZSTD_CDict* given_cdict,
                 unsigned int compression_level);
  ~CompressWriter() override;
  CompressWriter(const CompressWriter&) = delete;
  CompressWriter& operator=(const CompressWriter&) = delete;

  size_t Write(const uint8_t* buf, size_t write_size) override;
  // Compresses what is collected as one block; the owner calls it once, at
  // the end, and must check ok() afterwards.
  void Flush();
  // False when the context could not start or a block failed to compress:
  // the output is then incomplete and must not be used.
  bool ok() const { return !failed; }

 private:
  std::unique_ptr<uint8_t[]> uncompressed;
  std::unique_ptr<uint8_t[]> compressed;
  uint64_t uncompressed_offset = 0;
  uint64_t blocks_compressed = 0;
  ZSTD_CCtx* cctx;
  AbstractWriter* writer;
  bool failed = false;
};

// Reads the blocks of a CompressWriter back, or of any block compressor of
// the same level and framing. zstd decodes a block against the output of the
// blocks before it, up to its window back, where that output lies in memory,
// and it stages literals in the room after the block it writes. So every
// block is decoded into the next stretch of a ring that holds the window and
// two blocks: the stretch a block may write leaves a whole window of earlier
// output untouched behind it.
//
// A payload's columns are read a few bytes at a time, so reads and numbers
// that lie within the current block are served inline, without a call per
// byte; the rest goes through the general path.
class DecompressReader final : public AbstractReader {
 public:
  // The ring's size. Pages of it that a stream never reaches are never
  // touched, so a short stream costs no more memory than its blocks.
  static size_t HistorySize();

  explicit DecompressReader(AbstractReader& given_reader);
  ~DecompressReader() override;
  DecompressReader(const DecompressReader&) = delete;
  DecompressReader& operator=(const DecompressReader&) = delete;

  // read_size bytes, across as many blocks as it takes, or (size_t)-1.
  size_t Read(uint8_t* buf, size_t read_size) override {
    if (errored || read_size > Left()) return ReadAcrossBlocks(buf, read_size);
    std::memcpy(buf, Current(), read_size);
    uncompressed_offset += uint32_t(read_size);
    return read_size;
  }
  // As AbstractReader's, taking the bytes straight from the block when the
  // longest number fits in what is left of it.
  size_t Itf8Read(uint32_t& res) {
    if (errored || Left() < ITF8_MAX_BYTES) return AbstractReader::Itf8Read(res);
    return TakeNumber(ReadItf8(InBlock(), &res));
  }
  size_t Ltf8Read(uint64_t& res) {
    if (errored || Left() < LTF8_MAX_BYTES) return AbstractReader::Ltf8Read(res);
    return TakeNumber(ReadLtf8(InBlock(), &res));
  }
  // Reads and decodes the next framed block; false on failure (errored).
  bool Fetch();

 private:
  size_t Left() const { return uncompressed_size - uncompressed_offset; }
  const uint8_t* Current() const { return history.get() + block_start + uncompressed_offset; }
  // The bytes of the current block, one at a time, for the number readers.
  struct BlockBytes {
    const uint8_t* at;
    uint8_t operator()() { return *at++; }
  };
  BlockBytes InBlock() const { return BlockBytes{Current()}; }
  size_t TakeNumber(int used) {
    uncompressed_offset += uint32_t(used);
    return size_t(used);
  }
  size_t ReadAcrossBlocks(uint8_t* buf, size_t read_size);
  bool Fail();
  // Where the next block goes: right after the current one, or back at the
  // ring's start when less than a block's length is left.
  uint8_t* NextBlock();

  std::unique_ptr<uint8_t[]> compressed;
  std::unique_ptr<uint8_t[]> history;
  size_t block_start = 0;  // of the current block in `history`
  uint32_t uncompressed_offset = 0;
  uint32_t uncompressed_size = 0;
  ZSTD_DCtx* dctx;
  AbstractReader* reader;
};

// Writes bit strings of 1 to 128 bits, most significant bit first, each after
// a 7-bit prefix holding its length - 1, packed across byte boundaries.
class BitpackWriter {
 public:
  static constexpr uint8_t MAX_WORD_BITS = 128;

  explicit BitpackWriter(AbstractWriter& given_writer) : writer(&given_writer) {}

  // word holds ceil(word_len / 8) bytes; bits after word_len in its last byte
  // are not written. Returns word_len; a word_len above MAX_WORD_BITS writes
  // nothing and returns 0.
  size_t WriteBits(uint8_t word_len, const uint8_t* word);
  // Writes a partly filled byte, its unused low bits zero.
  void FlushByte();

 private:
  void WriteCurrentByte();

  uint8_t current_byte = 0;
  uint8_t bit_offset = 0;
  uint8_t word_log_len = 7;
  AbstractWriter* writer;
};

// Reads what a BitpackWriter wrote. It takes its first byte at once.
class BitunpackReader {
 public:
  static constexpr uint8_t READ_FAILED = 0xFF;

  explicit BitunpackReader(AbstractReader& given_reader);

  static constexpr uint8_t MAX_WORD_BITS = 128;

  // One word into buf (room for 16 bytes); its length in bits, or READ_FAILED.
  uint8_t ReadNext(uint8_t* buf);
  void FetchByte();

  bool errored = false;

 private:
  // The next `count` (at most 8) bits as the low bits of `out`.
  bool TakeBits(uint8_t count, uint8_t& out);

  uint8_t current_byte = 0;
  uint8_t bit_offset = 0;
  uint8_t word_log_len = 7;
  AbstractReader* reader;
};

// Presents Base91 or Base32 text as the bytes it decodes to. The whole text is
// decoded at construction; a text that is invalid or decodes to more than
// ATTR_CODEC_BUFFER_SIZE bytes leaves the reader errored.
class DecodeReader : public AbstractReader {
 public:
  DecodeReader(std::string_view text, int text_padding, Alphabet text_alphabet);

  // Up to read_size bytes; fewer, without error, at the end of the text.
  size_t Read(uint8_t* res, size_t read_size) override;
  std::string DecodeAllLeft();

 private:
  std::unique_ptr<uint8_t[]> decoded_buffer;  // only what the decoder wrote is read
  uint64_t decoded_length = 0;
  uint64_t decoded_offset = 0;
};

}  // namespace AttributeCodec
