#!/usr/bin/env bash
# Plans listings in pieces with tamo-sidefiles-pieces, through the README's
# block and directly, and compares what it writes (plans, messages, exit
# status) with one tamo-sidefiles process on the whole listing, the clock
# pinned so that the plans match byte for byte, also when the listing is
# reached through /dev/stdin or a link or is replaced while it is read, and
# whatever standard output and error are. Failures (a malformed piece, a
# killed or hanging job, a missing program, bad numbers, output that cannot
# be written) must end the run with a non-zero status within seconds and
# leave no plan.txt, and no run may leave a file or a process behind or hand
# back an earlier run's plans.
#   plans-in-pieces.sh README PLANNER GENERATOR PRELOAD PIECES
set -euo pipefail
readme=$1 planner=$2 generator=$3 preload=$4 pieces=$5
export TAMO_PINNED_CLOCK_SEC=1717300000
# A run that takes longer than limit_sec is taken for a hang: far above the
# slowest run on a busy machine under the sanitizers. A job made to hang
# sleeps longer still, so a run that waits for it is stopped as hung.
limit_sec=300 hang_sec=900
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

# The bucket root and 23 directories, with two more "bucket" lines: one
# before the 9th directory and one inside the 15th directory's block. Before
# every directory but the root, a directory that the next "dir" line
# abandons: a cut between the two would end a piece with it open.
"$generator" 23 40 | awk '
  /^dir\t/ && ++dirs == 9 { print "bucket\ts3://second" }
  /^dir\t/ && dirs > 1 { print "dir\tabandoned-" dirs "/"; print "o\tF\t1717171717000\tabandoned-" dirs "/f" }
  { print }
  /^dir\t/ && dirs == 15 { print "bucket\ts3://third" }' >listing.tsv
# The line number of the n-th "dir" line of listing $2 (listing.tsv if not
# given): the root's is the first, and from the second on the even ones are
# the abandoned directories.
dir_line() { awk -v n="$1" '/^dir\t/ && ++dirs == n { print NR; exit }' "${2:-listing.tsv}"; }
lines=$(wc -l <listing.tsv)
# Listing $4 (listing.tsv if not given) with line $2 replaced by $3 (LF for
# more lines, "" for none).
with_line() {
  awk -v at="$2" -v text="$3" 'NR == at { if (text != "") print text; next } { print }' \
    "${4:-listing.tsv}" >"$1"
}
with_line early-error.tsv "$(($(dir_line 3) + 1))" 'o\tF\t1'
with_line late-error.tsv "$((lines - 3))" 'o\tF\t1'
with_line bad-bucket.tsv "$(dir_line 20)" "bucket\ta://b\n$(sed -n "$(dir_line 20)p" listing.tsv)"
with_line no-bucket.tsv 1 ""
with_line second-end.tsv "$(dir_line 12)" "end\n$(sed -n "$(dir_line 12)p" listing.tsv)"
with_line open-at-end.tsv "$lines" ""
with_line bad-time.tsv "$(dir_line 9)" "$(sed -n "$(dir_line 9)p" listing.tsv)\no\tF\tabc\tz"
# Warnings of the five kinds that are counted, each kind first in a
# different directory and then in many more, none after the 39th "dir" line:
# an entry type, a time in seconds, a time not in digits, a legacy sidefile
# that reads as nothing, an unknown escape in a key.
awk -v legacy="$(printf '.\363\273\276\200')" '
  { print }
  /^dir\t/ && ++dirs > 1 && dirs < 40 {
    if (dirs % 4 == 3) print "o\tX\t1717171717000\tw" dirs "/x"
    if (dirs % 6 == 5) print "o\tF\t1717171717\tw" dirs "/s"
    if (dirs % 5 == 4) print "o\tF\t17x\tw" dirs "/t"
    if (dirs % 7 == 6) print "r\t1717171717000\tw" dirs "/" legacy "/garbage-name"
    if (dirs % 8 == 7) print "o\tF\t1717171717000\tw" dirs "/e\\q"
  }' listing.tsv >warnings.tsv
with_line warnings-line-error.tsv "$(($(dir_line 22 warnings.tsv) + 1))" 'o\tF\t1' warnings.tsv
with_line warnings-open-at-end.tsv "$(wc -l <warnings.tsv)" "" warnings.tsv
# What a listing that is replaced while it is read becomes.
"$generator" 30 25 >other.tsv

# The planner with the clock pinned, beside a copy of tamo-sidefiles-pieces,
# which runs the tamo-sidefiles of its own folder. It keeps a copy of what
# each run reads, notes its process in "jobs", and does what the test asks
# of the run that reads $TEST_MARK: "kill" kills itself once it has planned,
# "hang" waits a minute first, "replace" puts other.tsv in the place of
# $TEST_LISTING by a rename, "truncate" cuts $TEST_LISTING to $TEST_SIZE
# bytes. With "hang", the other runs wait a second, so that one that fails
# does so while the hanging one runs.
mkdir bin inputs tmp
cp "$pieces" bin/tamo-sidefiles-pieces
cat >bin/tamo-sidefiles <<EOF
#!/bin/bash
set -o pipefail
echo \$\$ >>"$work/jobs"
input=$work/inputs/\$\$
if [[ -n \${TEST_MARK:-} ]]; then
  tee "\$input" >"\$input.held"
  if grep -qF "\$TEST_MARK" "\$input"; then
    case \$TEST_DOES in
      hang) echo \$\$ >>"$work/hanging"; exec sleep $hang_sec ;;
      replace) cp "$work/other.tsv" "\$TEST_LISTING.new" && mv "\$TEST_LISTING.new" "\$TEST_LISTING" ;;
      truncate) truncate -s "\$TEST_SIZE" "\$TEST_LISTING" ;;
    esac
  elif [[ \$TEST_DOES == hang ]]; then
    sleep 1
  fi
  LD_PRELOAD="$preload" "$planner" "\$@" <"\$input.held" || exit
  [[ \$TEST_DOES != kill ]] || ! grep -qF "\$TEST_MARK" "\$input" || kill -KILL \$\$
else
  tee "\$input" | LD_PRELOAD="$preload" "$planner" "\$@"
fi
EOF
chmod +x bin/tamo-sidefiles
export TMPDIR=$work/tmp
PATH=$work/bin:$PATH
# PATH with tamo-sidefiles-pieces but without any tamo-sidefiles.
mkdir bin-without
cp "$pieces" bin-without/tamo-sidefiles-pieces
without=$work/bin-without:$(tr ':' '\n' <<<"$PATH" | while read -r folder; do
  [[ -e $folder/tamo-sidefiles ]] || printf '%s:' "$folder"
done)
without=${without%:}

failed=0
problem() {
  echo "$*"
  failed=1
}

# Whether a process of those listed in file $1 still runs after the run: a
# process killed with its parent may be left to be reaped a little later,
# so each has until the limit to go, and a zombie no longer runs.
still_running() {
  local pid state deadline=$((SECONDS + limit_sec))
  [[ -s $1 ]] || return 1
  for pid in $(cat "$1" 2>/dev/null); do
    while state=$(ps -o stat= -p "$pid") && [[ $state != Z* ]]; do
      ((SECONDS < deadline)) || return 0
      sleep 0.05
    done
  done
  return 1
}
hanging_job_runs() { still_running hanging; }

# One process on listing $1: expected.out, expected.err, expected.status.
expect_one_process() {
  local status=0
  LD_PRELOAD=$preload "$planner" <"$1" >expected.out 2>expected.err || status=$?
  echo "$status" >expected.status
}

# Runs the command line "$@" with a time limit, as typed into a shell:
# got.out, got.err and got.status. A run that does not end in time counts as
# status 124. Nothing of it may stay: no file below TMPDIR, no job running
# (but one that the test made hang, which its case checks).
run() {
  local status=0
  rm -rf inputs/* hanging jobs
  timeout "$limit_sec" "$@" >got.out 2>got.err || status=$?
  echo "$status" >got.status
  if [[ -n $(ls tmp) ]]; then
    problem "$*: files are left behind: $(ls tmp)"
    rm -rf tmp/*
  fi
  [[ -s hanging ]] || ! still_running jobs || problem "$*: a job is left running"
}

# Runs the README's block on listing $1 with jobs=$2 and PATH $3; a plan.txt
# of an earlier run is there before it starts.
recipe() {
  echo "an earlier plan" >plan.txt
  run env listing="$1" jobs="$2" PATH="$3" bash recipe.sh
}

# The run matched one process: the same plans, messages and status.
same_as_one_process() {
  local name=$1
  cmp -s expected.out got.out || problem "$name: the plans differ from one process's:
$(diff expected.out got.out | head -n 10)"
  cmp -s expected.err got.err || problem "$name: the messages differ from one process's:
$(diff expected.err got.err | head -n 10)"
  cmp -s expected.status got.status ||
    problem "$name: status $(<got.status), one process $(<expected.status)"
}

# 1. The README's block: the plans of one process in plan.txt, each piece
# read after the bucket line in force where its first directory begins.
expect_one_process listing.tsv
recipe listing.tsv 4 "$PATH"
if [[ $(<got.status) != 0 ]]; then
  problem "the README's block failed on a good listing: $(cat got.err)"
elif ! cmp -s expected.out plan.txt; then
  problem "the README's block planned otherwise than one process:
$(diff expected.out plan.txt | head -n 10)"
fi
cmp -s expected.err got.err || problem "the README's block warned otherwise than one process:
$(diff expected.err got.err | head -n 10)"
awk '/^bucket\t/ { bucket = $0 } /^dir\t/ { print bucket; print }' listing.tsv | paste - - >in-force.txt
count=0
for input in inputs/*; do
  count=$((count + 1))
  start=$(head -n 2 "$input" | paste - -)
  grep -qxF "$start" in-force.txt ||
    problem "a piece reads, before its first directory, a bucket line not in force there: $start"
done
((count > 4)) || problem "the README's block planned $count pieces, fewer than 5"

# 2. A second run in the same folder hands back its own plans, and a listing
# whose name begins with "-" is a listing.
head -n "$(($(dir_line 4) - 1))" listing.tsv >short.tsv
expect_one_process short.tsv
recipe short.tsv 4 "$PATH"
cmp -s expected.out plan.txt || problem "a second run's plan.txt is not the second listing's plans"
cp short.tsv ./-short.tsv
recipe -short.tsv 4 "$PATH"
cmp -s expected.out plan.txt || problem "the README's block on -short.tsv: $(cat got.err)"

# 3. Cut at every block or at a few, in 1 to 8 jobs: what one process does,
# warnings and failures included, with the listing's own line numbers.
# listing | jobs | piece bytes
cases=(
  "listing.tsv|1|1" "listing.tsv|3|1" "listing.tsv|8|1" "listing.tsv|2|3000"
  "listing.tsv|3|20000" "listing.tsv|8|1000000"
  "early-error.tsv|4|1" "late-error.tsv|4|1" "late-error.tsv|2|5000"
  "bad-bucket.tsv|4|1" "bad-bucket.tsv|3|4000"
  "no-bucket.tsv|4|1" "second-end.tsv|4|1" "open-at-end.tsv|4|1" "bad-time.tsv|4|1"
  "warnings.tsv|1|1" "warnings.tsv|4|1" "warnings.tsv|8|1" "warnings.tsv|3|2500"
  "warnings-line-error.tsv|4|1" "warnings-line-error.tsv|8|1" "warnings-line-error.tsv|3|2500"
  "warnings-open-at-end.tsv|4|1" "warnings-open-at-end.tsv|8|1"
  "warnings-open-at-end.tsv|3|2500"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r listing jobs bytes <<<"$entry"
  expect_one_process "$listing"
  run tamo-sidefiles-pieces --jobs "$jobs" --piece-bytes "$bytes" "$listing"
  same_as_one_process "$listing in pieces of $bytes bytes, $jobs jobs"
  # Plans and messages to one file: in one process's order too.
  if [[ $listing == warnings* ]]; then
    status=0
    LD_PRELOAD=$preload "$planner" <"$listing" >expected.out 2>&1 || status=$?
    run bash -c "tamo-sidefiles-pieces --jobs $jobs --piece-bytes $bytes $listing 2>&1"
    cmp -s expected.out got.out || problem "$listing in pieces of $bytes bytes, $jobs jobs, \
to one file: not one process's lines:
$(diff expected.out got.out | head -n 10)"
    [[ $(<got.status) == "$status" ]] ||
      problem "$listing in pieces of $bytes bytes, $jobs jobs, to one file: status \
$(<got.status), one process $status"
  fi
done

# 4. Failures: a non-zero status within seconds, no plan.txt, and nothing
# left running. With 64 jobs, every piece (a block or two) is planned at
# once, so the failing one runs beside the one that hangs.
# name | listing | jobs | PATH | TEST_DOES | TEST_MARK
late=$(sed -n "$(dir_line 18)p" listing.tsv)
failures=(
  "a malformed piece|late-error.tsv|4|$PATH||"
  "a piece that fails before one that hangs|early-error.tsv|64|$PATH|hang|$late"
  "a killed job|listing.tsv|4|$PATH|kill|$late"
  "no tamo-sidefiles beside it or on PATH|listing.tsv|4|$without||"
  "jobs=0|listing.tsv|0|$PATH||"
  "jobs=abc|listing.tsv|abc|$PATH||"
  "jobs empty|listing.tsv||$PATH||"
  "a listing that is a folder|bin|4|$PATH||"
)
for entry in "${failures[@]}"; do
  IFS='|' read -r name listing jobs path does mark <<<"$entry"
  TEST_DOES=$does TEST_MARK=$mark recipe "$listing" "$jobs" "$path"
  status=$(<got.status)
  if ((status == 124)); then
    problem "$name: the README's block does not end within $limit_sec s"
  elif ((status == 0)); then
    problem "$name: the README's block ends with status 0"
  fi
  [[ ! -e plan.txt ]] || problem "$name: the README's block leaves a plan.txt"
  [[ -s got.err ]] || problem "$name: the README's block fails without a message"
  [[ $does != hang || -s hanging ]] || problem "$name: no job was hanging"
  ! hanging_job_runs || problem "$name: the hanging job is left running"
done

# 5. Ctrl-C in a terminal, which sends INT to the run's process group,
# while a job hangs: the run ends at once and stops the job. (A command
# started in the background ignores INT unless told otherwise.)
# TERM or HUP to the run alone, as kill or timeout send them, does the
# same, and so does KILL, which the run cannot see coming.
# signal | to | status
for entry in "INT|-|130" "TERM||143" "HUP||129" "KILL||137"; do
  IFS='|' read -r signal to status <<<"$entry"
  TEST_DOES=hang TEST_MARK=dir run bash -c '
    setsid env --default-signal=INT tamo-sidefiles-pieces --jobs 4 listing.tsv &
    until [[ -s hanging ]]; do sleep 0.05; done
    kill -$0 -- $1$!
    wait $!' "$signal" "$to"
  if [[ $(<got.status) != "$status" ]]; then
    problem "$signal: status $(<got.status), not $status"
  elif [[ ! -s hanging ]]; then
    problem "$signal: no job was hanging yet"
  elif hanging_job_runs; then
    problem "$signal: a hanging job is left running"
  fi
done

# 6. Bad numbers given directly, and plans that cannot be written.
for args in "--piece-bytes 0" "--piece-bytes -5" "--jobs 1.5" "--jobs 99999999999999999999" \
  "--jobs" "--other 1" "listing.tsv"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run tamo-sidefiles-pieces $args listing.tsv
  [[ $(<got.status) == 2 && -s got.err && ! -s got.out ]] ||
    problem "tamo-sidefiles-pieces $args listing.tsv: status $(<got.status), $(cat got.err)"
done

# 7. Whatever reaches the listing or becomes of it, and whatever standard
# output and error are: what one process does with the same streams (with
# "message", its status and its message but for the program's name).
# LISTING stands for the listing, ONE for what one process reads it from,
# INTO for "|". "one file" sends plans and messages to one file, whose lines
# must come in one process's order; the plans of big.tsv fill a pipe many
# times over, so that its reader is surely gone before they are all written.
ln -s listing.tsv link.tsv
cp listing.tsv ./-x
cp listing.tsv replaced.tsv
"$generator" 200 100 >big.tsv
replace_at=$(sed -n "$(dir_line 4)p" listing.tsv)
# name | listing | arguments | streams | compare | TEST_DOES | TEST_MARK
streams=(
  "/dev/stdin|listing.tsv|--jobs 4 --piece-bytes 1 /dev/stdin|<ONE|all||"
  "a link|listing.tsv|--jobs 2 link.tsv|<ONE|all||"
  "a listing replaced while it is read|listing.tsv|--jobs 1 --piece-bytes 1 replaced.tsv|<ONE|all|replace|$replace_at"
  "a listing called -x|listing.tsv|--jobs 2 --piece-bytes 1 -- -x|<ONE|all||"
  "standard error closed|listing.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE 2>&-|all||"
  "standard error full|listing.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE 2>/dev/full|all||"
  "plans and messages to one file|listing.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE >both.txt 2>&1; cat both.txt|all||"
  "standard output full|listing.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE >/dev/full|message||"
  "standard output closed|listing.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE >&-|message||"
  "plans and messages read by nobody|big.tsv|--jobs 4 --piece-bytes 1 LISTING|<ONE 2>&1 INTO true; exit \${PIPESTATUS[0]}|all||"
)
for entry in "${streams[@]}"; do
  IFS='|' read -r name listing args redirections compare does mark <<<"$entry"
  redirections=${redirections//INTO/|}
  expected_status=0
  bash -c "LD_PRELOAD=$preload $planner ${redirections//ONE/$listing}" \
    >expected.out 2>expected.err || expected_status=$?
  echo "$expected_status" >expected.status
  TEST_DOES=$does TEST_MARK=$mark TEST_LISTING=replaced.tsv run \
    bash -c "tamo-sidefiles-pieces ${args//LISTING/$listing} ${redirections//ONE/$listing}"
  [[ $compare == all ]] || sed -i 's/^tamo-sidefiles-pieces: /tamo-sidefiles: /' got.err
  same_as_one_process "$name"
  pieces_planned=$(find inputs -name '[0-9]*' ! -name '*.held' | wc -l)
  if [[ $name == "a link" ]] && ((pieces_planned > 9)); then
    problem "$name: $pieces_planned pieces for 2 jobs: the size of the link was taken"
  fi
  cp listing.tsv replaced.tsv
done
# A killed job, and every process below the run killed while its jobs
# hang: a non-zero status within seconds with a message of the run's own,
# and no other.
TEST_DOES=kill TEST_MARK=$late run tamo-sidefiles-pieces --jobs 4 --piece-bytes 1 listing.tsv
[[ $(<got.status) != 0 ]] || problem "a killed job: status 0"
if grep -v '^tamo-sidefiles\(-pieces\)\?: ' got.err; then
  problem "a killed job: messages that are not the run's own"
fi
TEST_DOES=hang TEST_MARK=dir run bash -c '
  tamo-sidefiles-pieces --jobs 4 listing.tsv &
  until [[ -s hanging ]]; do sleep 0.05; done
  pkill -KILL --parent $!
  wait $!'
if (($(<got.status) == 0 || $(<got.status) == 124)); then
  problem "its processes killed: status $(<got.status)"
elif [[ ! -s got.err ]]; then
  problem "its processes killed: no message"
fi

# 8. A listing that gets shorter while it is read: status 2 with the run's
# message, wherever it is cut, and plans written only as one process writes
# them. The job of the first piece cuts the listing while the run waits for
# it, having read no more than its first megabyte: big.tsv is cut past that,
# where the cutting into pieces finds the new end (the part left would plan
# cleanly, cut at a "dir" line), listing.tsv before it, where the handing of
# a later piece to its job does. The pieces of big.tsv are larger, so that
# a busy machine plans it in time, but all those that may wait to be
# written lie in its first megabyte.
# listing | jobs | piece bytes | bytes left
dir_after() {
  LC_ALL=C awk -v from="$2" '/^dir\t/ && offset >= from { print offset; exit }
    { offset += length($0) + 1 }' "$1"
}
big_bytes=$(stat -c %s big.tsv) small_bytes=$(stat -c %s listing.tsv)
shortened=(
  "big.tsv|1|100000|$(dir_after big.tsv $((big_bytes * 9 / 10)))"
  "big.tsv|4|30000|$((big_bytes * 8 / 10 + 7))"
  "listing.tsv|1|1|$(dir_after listing.tsv $((small_bytes * 6 / 10)))"
  "listing.tsv|3|1|$((small_bytes * 6 / 10 + 7))"
)
for entry in "${shortened[@]}"; do
  IFS='|' read -r listing jobs bytes size <<<"$entry"
  name="$listing cut to $size bytes while it is read, $jobs jobs"
  cp "$listing" shortened.tsv
  expect_one_process "$listing"
  TEST_DOES=truncate TEST_MARK=$(sed -n "$(($(dir_line 1 "$listing") + 1))p" "$listing") \
    TEST_LISTING=shortened.tsv TEST_SIZE=$size \
    run tamo-sidefiles-pieces --jobs "$jobs" --piece-bytes "$bytes" shortened.tsv
  [[ $(stat -c %s shortened.tsv) == "$size" ]] || problem "$name: the listing was not cut"
  [[ $(<got.status) == 2 ]] || problem "$name: status $(<got.status)"
  [[ $(tail -n 1 got.err) == "tamo-sidefiles-pieces: the listing got shorter while it was read" ]] ||
    problem "$name: $(tail -n 3 got.err)"
  cmp -s got.out <(head -c "$(stat -c %s got.out)" expected.out) ||
    problem "$name: plans that one process does not write"
done

# 9. The command line: a listing that is missing says so; --version.
run tamo-sidefiles-pieces missing.tsv
[[ $(<got.status) == 2 ]] && grep -q "missing.tsv: No such file or directory" got.err ||
  problem "a missing listing: status $(<got.status), $(cat got.err)"
run tamo-sidefiles-pieces --version
[[ $(<got.status) == 0 && $(<got.out) == "tamo-sidefiles-pieces "[0-9]* ]] ||
  problem "--version: status $(<got.status), $(cat got.out got.err)"
exit $failed
