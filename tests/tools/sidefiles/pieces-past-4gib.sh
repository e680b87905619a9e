#!/usr/bin/env bash
# Plans in pieces a listing whose blocks lie past 2^31 and past 2^32 bytes,
# without writing gigabytes: a sparse file holds three parts of a small
# listing at offset 0, just past 2 GiB and just past 4 GiB. Each part ends
# inside an "o" line, so that the hole after it lies inside that line, and
# the planner, which drops the hole's NUL bytes, reads the small listing's
# lines again, with their numbers. The cutting and the reading of byte
# ranges work on the real offsets. Plans, messages (with their line
# numbers) and the exit status must be those of one process on the small
# listing.
#   pieces-past-4gib.sh PLANNER GENERATOR PRELOAD PIECES
set -euo pipefail
planner=$1 generator=$2 preload=$3 pieces=$4
export TAMO_PINNED_CLOCK_SEC=1717300000
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 9 directories, with a second "bucket" line in the last part and a
# directory that a "dir" line abandons in each part.
"$generator" 9 30 | awk '
  /^dir\t/ && ++dirs == 7 { print "bucket\ts3://second" }
  /^dir\t/ && dirs % 3 == 0 { print "dir\tabandoned-" dirs "/" }
  { print }' >listing.tsv
# The byte offset of the fifth byte of the first "o" line of the n-th block
# of listing $2 (its TYPE field and TAB come before).
inside_block() {
  awk -v n="$1" '/^dir\t/ && !/abandoned/ { ++dirs }
    dirs == n && /^o\t/ { print offset + 4; exit }
    { offset += length($0) + 1 }' "$2"
}
# Where the parts lie in the sparse listing.
bases=(0 $((2 ** 31 + 1000)) $((2 ** 32 + 5000)))

# The sparse form of a listing: its parts, cut inside the 4th and the 7th
# block, at their bases.
make_sparse() {
  local first second
  first=$(inside_block 4 "$1") second=$(inside_block 7 "$1")
  head -c "$first" "$1" >part0
  # head ends the pipe, not tail: a tail cut short by SIGPIPE would fail the
  # pipeline whenever head is done first.
  head -c "$second" "$1" | tail -c "+$((first + 1))" >part1
  tail -c "+$((second + 1))" "$1" >part2
  rm -f "$2"
  truncate -s "$((bases[2] + $(stat -c %s part2)))" "$2"
  for i in 0 1 2; do
    dd if="part$i" of="$2" bs=64K oflag=seek_bytes seek="${bases[i]}" conv=notrunc status=none
  done
}

mkdir bin
# A copy, which runs the tamo-sidefiles beside it.
cp "$pieces" bin/tamo-sidefiles-pieces
cat >bin/tamo-sidefiles <<EOF
#!/bin/bash
set -o pipefail
tr -d '\\000' | LD_PRELOAD="$preload" "$planner" "\$@"
EOF
chmod +x bin/tamo-sidefiles

failed=0
# A listing planned by one process and, from its sparse form, in pieces.
check() {
  local name=$1 listing=$2 status=0 expected_status=0
  make_sparse "$listing" sparse.tsv
  LD_PRELOAD=$preload "$planner" <"$listing" >expected.out 2>expected.err || expected_status=$?
  PATH=$work/bin:$PATH timeout 900 tamo-sidefiles-pieces --jobs 4 --piece-bytes 1 sparse.tsv \
    >got.out 2>got.err || status=$?
  if ! cmp -s expected.out got.out; then
    echo "$name: the plans differ from one process's:"
    diff expected.out got.out | head -n 10
    failed=1
  fi
  if ! cmp -s expected.err got.err; then
    echo "$name: the messages differ from one process's:"
    diff expected.err got.err | head -n 10
    failed=1
  fi
  if ((status != expected_status)); then
    echo "$name: status $status, one process $expected_status"
    failed=1
  fi
}

check "a good listing" listing.tsv
# A malformed line in the part past 4 GiB.
block_line() { awk -v n="$1" '/^dir\t/ && !/abandoned/ && ++dirs == n { print NR; exit }' listing.tsv; }
awk -v at="$(($(block_line 8) + 1))" 'NR == at { print "o\tF\t1" } { print }' listing.tsv >late-error.tsv
check "an error past 4 GiB" late-error.tsv
((failed)) || echo "plans, messages and status in pieces past 2^31 and 2^32 bytes as in one process"
exit $failed
