#!/usr/bin/env bash
# Runs the README's recipe for planning a listing in pieces on a generated
# listing cut into 4 pieces, and checks that it gives the plans that one
# process gives for the whole listing. The clock is pinned, so the plans
# must agree byte for byte, salted names included.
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
# shorter.
"$generator" 23 40 >listing.tsv
mkdir bin pieces
# The planner with the clock pinned, under the name the recipe calls.
printf '#!/bin/sh\nLD_PRELOAD="%s" exec "%s" "$@"\n' "$preload" "$planner" >bin/tamo-sidefiles
chmod +x bin/tamo-sidefiles
bin/tamo-sidefiles <listing.tsv >whole.txt
listing=listing.tsv pieces=pieces per=6 jobs=4 PATH="$work/bin:$PATH" bash -e recipe.sh

count=$(find pieces -name '*.tsv' | wc -l)
if ((count != 4)); then
  echo "the recipe cut the listing into $count pieces, not 4"
  exit 1
fi
for piece in pieces/*.tsv; do
  if [[ $(head -n 1 "$piece") != "bucket"$'\t'"s3://bench" ]]; then
    echo "$piece does not begin with the bucket line"
    exit 1
  fi
done
if ! cmp -s whole.txt plan.txt; then
  echo "the plans made in pieces differ from the plans of the whole listing:"
  diff whole.txt plan.txt | head -n 20
  exit 1
fi
echo "$(grep -c '^dir' plan.txt) plans, the same in 4 pieces as in one"
