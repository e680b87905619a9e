#!/usr/bin/env bash
# Runs the documented block that makes the fsx source tarball, on an xfstests
# tree holding the files that the tests' own tarball was made from, and
# checks that it makes that tarball's files byte for byte and that fsx
# builds from it as the tests build it, and runs.
#   fsx-recipe.sh DOC SOURCE_DIR      (DOC: the file that holds the block)
# Without the tests' tarball ($TAMO_TEST_TOOLS, or ../shared/tools beside
# the clone) it is skipped (status 77), except under CI (CI=true).
set -euo pipefail
doc=$1 source_dir=$2
tarball=${TAMO_TEST_TOOLS:-$source_dir/../shared/tools}/fsx-63a29724.tar.gz
if [[ ! -f $tarball ]]; then
  echo "no $tarball"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
recipe=$("$(dirname "$0")/../readme-recipe.sh" "$doc" "fsx tarball")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir given made unpacked
tar -xzf "$tarball" -C given
given=given/fsx-63a29724
mkdir -p made/xfstests/ltp made/xfstests/src made/xfstests/LICENSES
cp "$given/fsx.c" made/xfstests/ltp/
cp "$given/global.h" "$given/statx.h" made/xfstests/src/
cp "$given/COPYING" made/xfstests/LICENSES/GPL-2.0
if ! (cd made && bash -ec "$recipe"); then
  echo "the recipe failed"
  exit 1
fi

tar -xzf made/fsx-63a29724.tar.gz -C unpacked
if ! diff -r "$given" unpacked/fsx-63a29724; then
  echo "the recipe makes a tarball other than the tests' own"
  exit 1
fi
if ! sh unpacked/fsx-63a29724/build.sh "$work/fsx" >build.log 2>&1; then
  echo "fsx does not build from the recipe's tarball:"
  cat build.log
  exit 1
fi
"$work/fsx" -N 500 -S 1 "$work/exercised" >run.log 2>&1 || {
  echo "the fsx built from the recipe's tarball failed on $work:"
  tail -n 20 run.log
  exit 1
}
