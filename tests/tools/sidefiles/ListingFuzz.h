#pragma once

// Listings for fuzzing tamo-sidefiles: valid ones whose sidefile names come
// from the project's own writers, the same with their names and lines
// mutated, and random lines of the listing's vocabulary.

#include <random>
#include <string>
#include <vector>

namespace listing_fuzz {

struct FuzzListing {
  std::vector<std::string> args;  // command-line options of the run
  std::string text;
};

// A bucket with a few directories holding sidefiles of every kind in either
// folder, written with the run's --split-at and --max-path. Some are
// rightly refused with an "error" plan: an entry whose ".qb" records give
// a field the newer legacy record lacks, or whose newest ".qb" record has
// no change time and so orders after a ".qb" copy of the legacy record.
FuzzListing ValidListing(std::mt19937_64& rng);

// A valid listing after a few mutations: bytes of sidefile names flipped,
// cut out or inserted, lines duplicated, dropped or reordered, sidefiles
// moved to another directory, times garbled.
FuzzListing MutatedListing(std::mt19937_64& rng);

// Lines made of the listing's keywords and fields of random text.
FuzzListing RandomListing(std::mt19937_64& rng);

// One of the three kinds, mostly mutated listings.
FuzzListing AnyListing(std::mt19937_64& rng);

}  // namespace listing_fuzz
