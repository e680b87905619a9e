#pragma once

// Some of the records of one list, picked in order. A subset that holds
// every record of its list refers to that list instead of copying it: a
// directory of a million sidefiles whose records all lie in one folder is
// held once, not once per step that picks from it.

#include <cstddef>

#include "ClientFS/TransportRecord.h"

class RecordSubset {
 public:
  RecordSubset() = default;
  // Refers to lists it does not own, possibly another subset's.
  RecordSubset(const RecordSubset&) = delete;
  RecordSubset& operator=(const RecordSubset&) = delete;

  // The records of `whole` for which `keep` holds, in order. `whole` must
  // outlive this subset.
  template <typename Keep>
  void Pick(const CloudList::TransportRecordList& whole, Keep keep) {
    Start(whole);
    for (size_t i = 0; i < whole.size(); ++i) Offer(i, keep(whole[i]));
    Finish();
  }

  // One walk over `whole`: the records for which `second` holds go to
  // `to_second`, the others to `to_first`.
  template <typename Second>
  static void Split(const CloudList::TransportRecordList& whole, Second second,
                    RecordSubset& to_first, RecordSubset& to_second) {
    to_first.Start(whole);
    to_second.Start(whole);
    for (size_t i = 0; i < whole.size(); ++i) {
      const bool is_second = second(whole[i]);
      to_first.Offer(i, !is_second);
      to_second.Offer(i, is_second);
    }
    to_first.Finish();
    to_second.Finish();
  }

  const CloudList::TransportRecordList& list() const { return whole_ != nullptr ? *whole_ : kept_; }
  // Whether the subset is all of the list it was picked from.
  bool IsWhole() const { return whole_ != nullptr; }

 private:
  void Start(const CloudList::TransportRecordList& whole) {
    source_ = &whole;
    whole_ = nullptr;
    kept_.clear();
    all_so_far_ = true;
  }
  // Copies nothing while every record so far is kept; the first record left
  // out copies the ones before it.
  void Offer(size_t i, bool kept) {
    if (all_so_far_) {
      if (kept) return;
      all_so_far_ = false;
      kept_.assign(source_->begin(), source_->begin() + std::ptrdiff_t(i));
    } else if (kept) {
      kept_.push_back((*source_)[i]);
    }
  }
  void Finish() {
    if (all_so_far_) whole_ = source_;
    source_ = nullptr;
  }

  const CloudList::TransportRecordList* source_ = nullptr;
  const CloudList::TransportRecordList* whole_ = nullptr;
  CloudList::TransportRecordList kept_;
  bool all_so_far_ = true;
};
