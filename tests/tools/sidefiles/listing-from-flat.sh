#!/usr/bin/env bash
# Runs the README's block that makes the planner's listing from a store's
# flat object listing, on the objects of examples/listing.tsv and of a copy
# of its photos/ folder at the end of a deeper path (an escaped backslash
# and LF in it, the folders above given by their keys alone), listed in the
# store's order. The listing it makes must be the hand-written one but for
# the order of its lines and the times of subdirectories, and plan the same.
# Then each way the script can fail, which must leave a listing that does
# not plan.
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

# Every failure must give status 2 and leave a listing that the planner
# refuses, so that neither the listing file nor a pipeline without pipefail
# gets the plans of part of the bucket with status 0. A sort first on PATH
# fails as FAKE_SORT says.
mkdir fake
cat >fake/sort <<END
#!/usr/bin/env bash
case \$FAKE_SORT in
  killed) $(command -v sort) "\$@" | head -c 300; kill -KILL \$\$ ;;
  failed) echo "sort: cannot create temporary file" >&2; exit 2 ;;
esac
END
chmod +x fake/sort
# The deep key with its LF as it is, as a tool that does not escape keys
# writes it.
awk '{ gsub(/line\\nbreak/, "line\nbreak") } 1' objects.tsv >raw-lf.tsv
raw_lf_line=$(grep -n -m1 -v $'\t' raw-lf.tsv | cut -d: -f1)
sed 's/$/\r/' objects.tsv >crlf.tsv
{ head -n 3 objects.tsv; printf '1717171719000\tnotes\ttabbed.txt\n'; } >raw-tab.tsv

failed=0
# refused NAME INPUT MESSAGE [FAKE_SORT [ARGUMENTS]]
refused() {
  local name=$1 input=$2 message=$3 fake=${4:-} arguments=${5-s3://b} statuses
  set +e +o pipefail
  # shellcheck disable=SC2086 # the arguments are words
  FAKE_SORT=$fake PATH=${fake:+$work/fake:}$PATH examples/flat-to-listing $arguments <"$input" 2>err.txt |
    tee listing-left.tsv | "$planner" >/dev/null 2>planner-err.txt
  statuses="${PIPESTATUS[0]} ${PIPESTATUS[2]}"
  set -e -o pipefail
  if [[ $statuses != "2 2" ]] || ! grep -qF -- "$message" err.txt ||
     "$planner" <listing-left.tsv >/dev/null 2>&1; then
    echo "$name: statuses $statuses (script, planner), the script said: $(cat err.txt)"
    echo "  the planner said: $(cat planner-err.txt)"
    failed=1
  fi
}
refused "a key's LF unescaped" raw-lf.tsv "line $raw_lf_line: no TAB"
refused "CR LF line ends" crlf.tsv "line 1: ends in CR"
refused "a key's TAB unescaped" raw-tab.tsv "line 4: more than one TAB"
refused "a folder for input" . "read error"
refused "sort killed" objects.tsv "failed before the end of its input" killed
refused "sort failed" objects.tsv "cannot create temporary file" failed
refused "no bucket" objects.tsv "usage: flat-to-listing BUCKET" "" ""

# The last stage killed while it writes into a full pipe: what it wrote must
# not plan either. The folders and the bucket's name are sized so that a
# writer whose 4 KiB writes may end just after an "end" line leaves one
# there when 64 KiB fill the pipe.
awk 'BEGIN { for (i = 0; i < 1961; i++) printf "1717171717000\td%04d/f\n", i }' >folders.tsv
mkfifo listing.fifo
fifo=$(pwd -P)/listing.fifo
examples/flat-to-listing s3://bbbbb <folders.tsv >listing.fifo 2>/dev/null &
script=$!
exec 3<listing.fifo
last_stage=
for ((tries = 0; tries < 600 && ${#last_stage} == 0; ++tries)); do
  sleep 0.1
  for process in /proc/[0-9]*; do
    if [[ $(readlink "$process/fd/1" 2>/dev/null) == "$fifo" ]] &&
       [[ $(cut -d' ' -f4 "$process/stat" 2>/dev/null) == "$script" ]] &&
       grep -q pipe_write "$process/wchan" 2>/dev/null; then
      last_stage=${process#/proc/}
    fi
  done
done
if [[ -z $last_stage ]]; then
  echo "the last stage never waited on a full pipe"
  failed=1
else
  kill -KILL "$last_stage"
fi
cat <&3 >listing-left.tsv
exec 3<&-
wait "$script" || true
if "$planner" <listing-left.tsv >/dev/null 2>&1; then
  echo "the $(wc -c <listing-left.tsv) bytes written before the last stage was killed plan with status 0"
  failed=1
fi
exit $failed
