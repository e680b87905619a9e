#!/usr/bin/env bash
# Runs the README's block that makes the planner's listing from a store's
# flat object listing, on the objects of examples/listing.tsv and of a copy
# of its photos/ folder at the end of a deeper path (an escaped backslash
# and LF in it, the folders above given by their keys alone), listed in the
# store's order. The listing it makes must be the hand-written one but for
# the order of its lines and the times of subdirectories, and plan the same.
#   listing-from-flat.sh README PLANNER PRELOAD
set -euo pipefail
readme=$1 planner=$2 preload=$3
source_dir=$(cd "$(dirname "$readme")" && pwd)
test_tools=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

recipe=$("$test_tools/readme-recipe.sh" "$readme" "listing from a flat listing")

deep='deep/back\\slash/line\nbreak/'
photos=$(awk '/^dir\tphotos\/$/, /^end$/' "$source_dir/examples/listing.tsv")
{
  awk '/^end$/ && !root++ { print "o\tD\t0\tdeep/"; print "o\tD\t1717175000000\tempty/" }
       { print }' "$source_dir/examples/listing.tsv"
  printf 'dir\tdeep/\no\tD\t0\t%s\nend\n' 'deep/back\\slash/'
  printf 'dir\t%s\no\tD\t1717175001000\t%s\nend\n' 'deep/back\\slash/' "$deep"
  printf '%s\n' "${photos//photos\//"$deep"}"
  printf 'dir\tempty/\nend\n'
} >expected.tsv
# What a store lists: files, sidefiles and folder objects (subdirectories
# with a time), in the byte order of their keys.
awk -F '\t' '$1 == "r" { print $2 "\t" $3 }
             $1 == "o" && ($2 == "F" || $3 != 0) { print $3 "\t" $4 }' expected.tsv |
  LC_ALL=C sort -t $'\t' -k2 >objects.tsv

ln -s "$source_dir/examples" examples
if ! bash -ec "$recipe"; then
  echo "the recipe failed"
  exit 1
fi

# Lines prefixed with their block's dir line and sorted: the same for any
# order of blocks and of lines within them.
by_block() { awk '/^dir\t/ { dir = $0 } { print dir "\t" $0 }' | LC_ALL=C sort; }
no_subdirectory_times() { sed 's/^o\tD\t[0-9]*\t/o\tD\t0\t/' "$1" | by_block; }
if ! diff <(no_subdirectory_times expected.tsv) <(no_subdirectory_times listing.tsv); then
  echo "the listing made from the flat listing differs from the hand-written one"
  exit 1
fi

plan() { LD_PRELOAD=$preload TAMO_PINNED_CLOCK_SEC=1717300000 "$planner" <"$1" | by_block; }
plan expected.tsv >expected-plan.txt
plan listing.tsv >plan.txt
if ! diff expected-plan.txt plan.txt; then
  echo "the listing made from the flat listing plans otherwise"
  exit 1
fi
if ! grep -qxF "dir	$deep	todo" plan.txt; then
  echo "the deep copy of photos/ plans nothing to do:"
  cat plan.txt
  exit 1
fi

status=0
printf '1717171719000 README.txt\n' | examples/flat-to-listing s3://b >/dev/null 2>err.txt ||
  status=$?
if ((status == 0)) || ! grep -qF 'line 1: no TAB' err.txt; then
  echo "a line without TAB gave status $status and: $(cat err.txt)"
  exit 1
fi
