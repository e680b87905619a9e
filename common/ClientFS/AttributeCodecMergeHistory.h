#pragma once

// What the consolidation merge knows of one directory's attribute sidefiles:
// every state of every listed object, in the order in which the read path
// folds them, and the sidefiles that hold those states. The read path's fold
// is mirrored here so that a plan can be checked against what a client would
// read once the plan has been carried out.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "ClientFS/CommonCacheAttributes.h"

namespace AttributeCodec::merge {

using Attributes = CommonCacheMetadataMap_Attributes;

inline constexpr int64_t NANOS_PER_SEC = 1000000000;

enum class Source : uint8_t { SINGLE, PARTIAL, CONSOLIDATED };

// One state of one object as one sidefile gives it.
struct State {
  Hash128 hash;
  int64_t order = 0;  // the read path's ordering time, nanoseconds
  uint32_t seq = 0;   // insertion order: at equal times the first inserted counts
  Source source = Source::SINGLE;
  uint32_t unit = 0;  // its single-attribute payload, partial consolidation or table row
  Attributes attr;
};

// The source time a merge candidate carries in its timestamp_nsec.
inline int64_t SourceSeconds(const Attributes& attr) {
  return attr.timestamp_nsec / NANOS_PER_SEC;
}

// What an object reads as before any state: ids and mode not given.
Attributes InitialReading();
// One step of the read path's fold: a deletion (mask 0) starts over, any
// other state lays the fields its mask marks over the result.
void ApplyState(const Attributes& state, Attributes& result);
// Folds states already sorted by (order, seq); of several states at one time
// only the first counts.
template <typename Iterator, typename Get>
Attributes FoldSorted(Iterator first, Iterator last, Get get_state) {
  Attributes result = InitialReading();
  bool any = false;
  int64_t previous = 0;
  for (Iterator it = first; it != last; ++it) {
    const State& state = get_state(*it);
    if (any && state.order == previous) continue;
    ApplyState(state.attr, result);
    previous = state.order;
    any = true;
  }
  return result;
}
// Same mask, and the same value of every field the mask marks.
bool ReadsAlike(const Attributes& a, const Attributes& b);

inline bool ReadOrder(const State& a, const State& b) {
  if (a.hash != b.hash) return a.hash < b.hash;
  if (a.order != b.order) return a.order < b.order;
  return a.seq < b.seq;
}

// The record hash that a single-attribute name's hash directory carries,
// decoded with the padding of a 16-byte hash in that alphabet; none when the
// text does not hold exactly 16 bytes.
std::optional<Hash128> SingleRecordHash(std::string_view hash_dir, Alphabet alphabet);

}  // namespace AttributeCodec::merge
