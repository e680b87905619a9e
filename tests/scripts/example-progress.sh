#!/usr/bin/env bash
# Runs scripts/example in a clone-like folder whose package installer, cmake
# and planner are stand-ins, and checks that the build's progress reaches
# the user on standard error while standard output holds the plan alone.
#   example-progress.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir -p "$clone/scripts" "$clone/examples" "$clone/build/tools/sidefiles" "$work/bin"
cp "$source_dir/scripts/example" "$source_dir/scripts/build" "$clone/scripts/"
printf '#!/bin/sh\necho "install-deps: installing cmake"\n' >"$clone/scripts/install-deps"
# cmake prints its progress only when it builds, as ninja does.
cat >"$work/bin/cmake" <<'STANDIN'
#!/bin/sh
case " $* " in
  *" --build "*) echo "[1/2] Building CXX object main.cpp.o"; echo "[2/2] Linking CXX executable tamo-sidefiles" ;;
  *) echo "-- Configuring done" ;;
esac
STANDIN
printf '#!/bin/sh\necho "dir\tphotos/"\necho todo\n' >"$clone/build/tools/sidefiles/tamo-sidefiles"
chmod +x "$clone/scripts/"* "$work/bin/cmake" "$clone/build/tools/sidefiles/tamo-sidefiles"
: >"$clone/examples/listing.tsv"

status=0
PATH="$work/bin:$PATH" "$clone/scripts/example" >"$work/out" 2>"$work/err" || status=$?
failed=0
if ((status != 0)); then
  echo "scripts/example ended with status $status"
  failed=1
fi
if [[ $(cat "$work/out") != $'dir\tphotos/\ntodo' ]]; then
  echo "standard output is not the plan alone"
  failed=1
fi
for line in "install-deps: installing cmake" "[1/2] Building CXX object main.cpp.o" \
  "[2/2] Linking CXX executable tamo-sidefiles"; do
  if ! grep -qxF "$line" "$work/err"; then
    echo "standard error lacks the line: $line"
    failed=1
  fi
done
if ((failed)); then
  echo "standard output:"
  sed 's/^/  /' "$work/out"
  echo "standard error:"
  sed 's/^/  /' "$work/err"
  exit 1
fi
echo "scripts/example shows its steps and the build's progress, and prints the plan"
