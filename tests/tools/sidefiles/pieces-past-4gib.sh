#!/usr/bin/env bash
# Plans in pieces a listing whose blocks lie past 2^31 and past 2^32 bytes,
# without writing gigabytes: a sparse file holds three parts of a small
# listing at offset 0, just past 2 GiB and just past 4 GiB, with holes
# between them. grep, which would read each hole as one line, is replaced by
# one that greps each part and shifts its offsets to where the part lies, so
# the cutting and the reading of byte ranges work on real offsets; the
# planner drops the NUL bytes of the holes that its piece reads. Plans,
# messages (with their line numbers) and the exit status must be those of
# one process on the small listing.
#   pieces-past-4gib.sh PLANNER GENERATOR PRELOAD SCRIPT
set -euo pipefail
planner=$1 generator=$2 preload=$3 script=$4
export TAMO_PINNED_CLOCK_SEC=1717300000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 9 directories, with a second "bucket" line in the last part and a
# directory that a "dir" line abandons in each part.
"$generator" 9 30 | awk '
  /^dir\t/ && ++dirs == 7 { print "bucket\ts3://second" }
  /^dir\t/ && dirs % 3 == 0 { print "dir\tabandoned-" dirs "/" }
  { print }' >listing.tsv
# The parts start at the 4th and the 7th directory's block.
block_line() { awk -v n="$1" '/^dir\t/ && !/abandoned/ && ++dirs == n { print NR; exit }' listing.tsv; }
cut_parts() {
  local first=$(($(block_line 4) - 1)) second=$(($(block_line 7) - 2))
  head -n "$((first - 1))" "$1" >part0
  sed -n "${first},$((second - 1))p" "$1" >part1
  tail -n "+$second" "$1" >part2
}
# Where the parts lie in the sparse listing.
bases=(0 $((2 ** 31 + 1000)) $((2 ** 32 + 5000)))

# A listing and its sparse form: the parts at their bases.
make_sparse() {
  cut_parts "$1"
  rm -f "$2"
  truncate -s "$((bases[2] + $(stat -c %s part2)))" "$2"
  for i in 0 1 2; do
    dd if="part$i" of="$2" bs=64K oflag=seek_bytes seek="${bases[i]}" conv=notrunc status=none
  done
  cp part0 "$2.part0" && cp part1 "$2.part1" && cp part2 "$2.part2"
}

mkdir bin
ln -s "$script" bin/tamo-sidefiles-pieces
cat >bin/tamo-sidefiles <<EOF
#!/bin/bash
set -o pipefail
tr -d '\\000' | LD_PRELOAD="$preload" "$planner" "\$@"
EOF
# grep LISTING as the greps of its parts, shifted: line numbers go on from
# the parts before (a hole holds no LF), offsets start at the part's base.
cat >bin/grep <<EOF
#!/bin/bash
listing=\${!#}
lines=0
bases=(${bases[*]})
for i in 0 1 2; do
  $(command -v grep) "\${@:1:\$#-1}" "\$listing.part\$i" | while IFS=: read -r line offset text; do
    printf '%s:%s:%s\n' "\$((line + lines))" "\$((offset + bases[i]))" "\$text"
  done
  lines=\$((lines + \$(wc -l <"\$listing.part\$i")))
done
EOF
chmod +x bin/tamo-sidefiles bin/grep

failed=0
# A listing planned by one process and, from its sparse form, in pieces.
check() {
  local name=$1 listing=$2 status=0 expected_status=0
  make_sparse "$listing" sparse.tsv
  LD_PRELOAD=$preload "$planner" <"$listing" >expected.out 2>expected.err || expected_status=$?
  PATH=$work/bin:$PATH timeout 120 tamo-sidefiles-pieces --jobs 4 --piece-bytes 1 sparse.tsv \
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
awk -v at="$(($(block_line 8) + 1))" 'NR == at { print "o\tF\t1" } { print }' listing.tsv >late-error.tsv
check "an error past 4 GiB" late-error.tsv
((failed)) || echo "plans, messages and status in pieces past 2^31 and 2^32 bytes as in one process"
exit $failed
