#!/usr/bin/env bash
# Runs the README's recipe for planning a listing in pieces on a generated
# listing cut into 4 pieces. On a good listing it must give the plans that
# one process gives for the whole listing (the clock is pinned, so byte for
# byte, salted names included), each piece planned after the "bucket" line
# in force where it starts. When a piece fails, or tamo-sidefiles is not on
# PATH, it must end with a non-zero status and leave no plan.txt.
#   plans-in-pieces.sh README PLANNER GENERATOR PRELOAD
set -euo pipefail
readme=$1 planner=$2 generator=$3 preload=$4
export TAMO_PINNED_CLOCK_SEC=1717300000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

awk '/^<!-- recipe: plans in pieces -->$/ { found = 1; next }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >recipe.sh
if [[ ! -s recipe.sh ]]; then
  echo "the README has no recipe for planning in pieces"
  exit 1
fi

# The bucket root and 23 directories, 6 to a piece: 4 pieces, the last one
# shorter. Two more "bucket" lines come later: one before the 9th directory,
# in force from the second piece's middle on, and one inside the 15th
# directory's block, in force where the last piece starts.
"$generator" 23 40 | awk '
  /^dir\t/ && ++dirs == 9 { print "bucket\ts3://second" }
  { print }
  /^dir\t/ && dirs == 15 { print "bucket\ts3://third" }' >listing.tsv
# A piece of the same listing fails: an "o" line without its key.
awk '{ print } /^dir\t/ && ++dirs == 14 { print "o\tF\t1" }' listing.tsv >malformed.tsv

# The planner with the clock pinned, under the name the recipe calls; it
# keeps a copy of what each run reads.
mkdir bin inputs
printf '#!/bin/bash\nset -o pipefail\ntee "%s/inputs/$$" | LD_PRELOAD="%s" "%s" "$@"\n' \
  "$work" "$preload" "$planner" >bin/tamo-sidefiles
chmod +x bin/tamo-sidefiles
LD_PRELOAD=$preload "$planner" <listing.tsv >whole.txt
# PATH without any tamo-sidefiles.
without=$(tr ':' '\n' <<<"$PATH" | while read -r folder; do
  [[ -e $folder/tamo-sidefiles ]] || printf '%s:' "$folder"
done)
without=${without%:}

# Runs the recipe on listing $1 with PATH $2 in a fresh folder, without -e,
# as typed into a shell; a plan.txt of an earlier run is there before it
# starts.
recipe() {
  rm -rf pieces inputs/*
  mkdir pieces
  echo "an earlier plan" >plan.txt
  listing=$1 pieces=pieces per=6 jobs=4 PATH=$2 bash recipe.sh 2>stderr.txt
}

failed=0
if ! recipe listing.tsv "$work/bin:$PATH"; then
  echo "the recipe failed on a good listing:"
  cat stderr.txt
  failed=1
elif ! cmp -s whole.txt plan.txt; then
  echo "the plans made in pieces differ from the plans of the whole listing:"
  diff whole.txt plan.txt | head -n 20
  failed=1
else
  echo "$(grep -c '^dir' plan.txt) plans, the same in pieces as in one"
fi
# What each run read: the bucket line in force where its first directory
# begins in the listing, then that directory's line.
awk '/^bucket\t/ { bucket = $0 } /^dir\t/ { print bucket; print }' listing.tsv | paste - - >in-force.txt
count=0
for input in inputs/*; do
  count=$((count + 1))
  start=$(head -n 2 "$input" | paste - -)
  if ! grep -qxF "$start" in-force.txt; then
    echo "a piece reads, before its first directory, a bucket line not in force there:"
    echo "$start"
    failed=1
  fi
done
if ((count != 4)); then
  echo "the recipe planned $count pieces, not 4"
  failed=1
fi

# name | listing | PATH
failures=(
  "a malformed piece|malformed.tsv|$work/bin:$PATH"
  "no tamo-sidefiles on PATH|listing.tsv|$without"
)
for entry in "${failures[@]}"; do
  IFS='|' read -r name listing path <<<"$entry"
  if recipe "$listing" "$path"; then
    echo "$name: the recipe exits with status 0"
    failed=1
  fi
  if [[ -e plan.txt ]]; then
    echo "$name: the recipe leaves a plan.txt of $(grep -c '^dir' plan.txt) plans"
    failed=1
  fi
done
exit $failed
