#!/usr/bin/env bash
# What waits to be written in tamo-sidefiles-pieces, in the memory files
# that hold what the pieces' planners write, must not grow with the pieces:
# with standard output that nobody reads for a while, and with the first
# piece's planner stopped for a while, a piece holds at most 24 MB, however
# large it is. The listing (about 90 MB) is cut into two pieces of about
# 45 MB, whose plans take about 42 MB each, and planned in 2 jobs. Each run
# is held until its memory files have not grown for 3 seconds (at most 2
# minutes), then let go, and must still write one process's plans, messages
# and status.
#   pieces-memory.sh PLANNER GENERATOR PRELOAD PIECES
set -euo pipefail
planner=$1 generator=$2 preload=$3 pieces=$4
export TAMO_PINNED_CLOCK_SEC=1717300000
work=$(mktemp -d)
cd "$work"
pid=
cleanup() {
  if [[ -n $pid ]]; then
    [[ ! -s stopped ]] || kill -CONT "$(<stopped)" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$generator" 750 1000 >listing.tsv
piece_bytes=$(($(stat -c %s listing.tsv) / 2 - 1000))
status=0
LD_PRELOAD=$preload "$planner" <listing.tsv >expected.out 2>expected.err || status=$?
echo "$status" >expected.status

# A copy of the program beside a planner that, for the first piece, writes
# its process id to "stopped" and stops itself before it reads: the planner
# is found beside the program as on PATH.
mkdir bin
cp "$pieces" bin/tamo-sidefiles-pieces
cat >bin/tamo-sidefiles <<EOF
#!/bin/bash
if [[ " \$* " == *" --first-line 1 "* && -n \${TEST_STOP_FIRST:-} ]]; then
  echo \$\$ >"$work/stopped"
  kill -STOP \$\$
fi
LD_PRELOAD="$preload" exec "$planner" "\$@"
EOF
chmod +x bin/tamo-sidefiles
export PATH=$work/bin:$PATH

# The bytes that the memory files open in process $1 take, each file once.
memory_file_bytes() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    if [[ $(readlink "$fd" 2>/dev/null) == /memfd:* ]]; then
      stat -L -c '%i %b %B' "$fd" 2>/dev/null || true
    fi
  done | sort -u | awk '{ bytes += $2 * $3 } END { print bytes + 0 }'
}

# Samples the memory files of process $1 until they have not grown for 3
# seconds: the peak in "peak".
watch_until_steady() {
  local peak=0 bytes steady=0 rounds=0
  while ((steady < 30 && rounds < 1200)); do
    bytes=$(memory_file_bytes "$1")
    if ((bytes > peak)); then
      peak=$bytes steady=0
    else
      steady=$((steady + 1))
    fi
    rounds=$((rounds + 1))
    sleep 0.1
  done
  echo "$peak" >peak
}

failed=0
check() {
  local name=$1 status=$2 most=$3 peak
  peak=$(<peak)
  if ((peak > most)); then
    echo "$name: memory files took $peak bytes, more than $most"
    failed=1
  fi
  for part in out err; do
    cmp -s "expected.$part" "got.$part" || {
      echo "$name: got.$part differs from one process's"
      failed=1
    }
  done
  [[ $status == "$(<expected.status)" ]] || {
    echo "$name: status $status, one process $(<expected.status)"
    failed=1
  }
  echo "$name: memory files peaked at $peak bytes"
}

# 1. Standard output that nobody reads for a while: each piece holds at
# most 24 MB, the one being written and the one after it.
mkfifo plans.fifo
tamo-sidefiles-pieces --jobs 2 --piece-bytes "$piece_bytes" listing.tsv >plans.fifo 2>got.err &
pid=$!
exec 3<plans.fifo
watch_until_steady "$pid"
cat <&3 >got.out
exec 3<&-
status=0
wait "$pid" || status=$?
pid=
check "standard output read late" "$status" 48000000

# 2. The first piece's planner stopped: the piece after it, which runs
# meanwhile, holds at most 24 MB, with plans and messages apart or in one
# file (the listing gives no messages, so one file holds the plans alone).
for streams in apart "one file"; do
  rm -f stopped
  : >got.err
  if [[ $streams == apart ]]; then
    TEST_STOP_FIRST=1 tamo-sidefiles-pieces --jobs 2 --piece-bytes "$piece_bytes" listing.tsv \
      >got.out 2>got.err &
  else
    TEST_STOP_FIRST=1 tamo-sidefiles-pieces --jobs 2 --piece-bytes "$piece_bytes" listing.tsv \
      >got.out 2>&1 &
  fi
  pid=$!
  for ((tries = 0; tries < 600; ++tries)); do
    [[ ! -s stopped ]] || break
    sleep 0.1
  done
  watch_until_steady "$pid"
  [[ -s stopped ]] && kill -CONT "$(<stopped)"
  status=0
  wait "$pid" || status=$?
  pid=
  check "the first piece stopped, plans and messages $streams" "$status" 24000000
done
exit $failed
