#!/usr/bin/env bash
# Runs scripts/test in clone-like folders whose install, build, ctest, fuzz,
# ThreadSanitizer and conformance steps are stand-ins that only log, and
# checks which steps run (every build with warnings as errors): with the conformance suite's source beside the
# clone, in $TAMO_TEST_TOOLS, or nowhere, with and without CI. Also runs
# scripts/conformance itself without the source.
#   test-steps.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
suite=pjdfstest-85a8aea9.tar.gz

# A clone at $1/clone with the real scripts/test and scripts/test-tools; the
# stand-ins append their names to $1/steps, ctest and conformance with the
# build folder or the suite they were given.
make_clone() {
  local clone=$1/clone name
  mkdir -p "$clone/scripts" "$1/bin"
  cp "$source_dir/scripts/test" "$source_dir/scripts/test-tools" "$clone/scripts/"
  printf '#!/bin/sh\necho install-deps >>"%s/steps"\n' "$1" >"$clone/scripts/install-deps"
  # The steps that build log whether warnings fail their builds.
  for name in fuzz test-tsan; do
    printf '#!/bin/sh\necho "%s werror=$TAMO_WARNINGS_AS_ERRORS" >>"%s/steps"\n' "$name" "$1" \
      >"$clone/scripts/$name"
  done
  printf '#!/bin/sh\necho "build $1 werror=$TAMO_WARNINGS_AS_ERRORS" >>"%s/steps"\n' "$1" \
    >"$clone/scripts/build"
  # The stand-in's name and the value of the option that says what it runs on.
  local logs_option='#!/bin/sh\nfor arg; do [ "$previous" = %s ] && value=$arg; previous=$arg; done\necho "%s $value" >>"%s/steps"\n'
  # shellcheck disable=SC2059
  printf "$logs_option" --suite conformance "$1" >"$clone/scripts/conformance"
  # shellcheck disable=SC2059
  printf "$logs_option" --test-dir ctest "$1" >"$1/bin/ctest"
  chmod +x "$clone/scripts/"* "$1/bin/ctest"
  touch "$1/steps"
}

failed=0
expect() {
  local what=$1 want=$2 got=$3
  if [[ $want != "$got" ]]; then
    echo "$what:"
    diff <(echo "$want") <(echo "$got") | sed 's/^/  /' || true
    failed=1
  fi
}

# name | where the source is | CI | exit status | lines saying conformance was skipped
cases=(
  "no source|nowhere||0|1"
  "no source under CI|nowhere|true|1|0"
  "source beside the clone under CI|beside|true|0|0"
  "source in TAMO_TEST_TOOLS|variable||0|0"
  "source beside the clone, TAMO_TEST_TOOLS without it|empty variable,beside||0|1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name where ci want_status want_skips <<<"$entry"
  dir=$work/${name//[ ,]/-}
  make_clone "$dir"
  tools=
  want_suite=
  if [[ $where == *beside* ]]; then
    mkdir -p "$dir/shared/tools"
    touch "$dir/shared/tools/$suite"
    want_suite=$dir/clone/../shared/tools/$suite
  fi
  # A folder in TAMO_TEST_TOOLS is the only place looked in.
  if [[ $where == *variable* ]]; then
    tools=$dir/tools
    mkdir -p "$tools"
    want_suite=
  fi
  if [[ $where == variable ]]; then
    touch "$tools/$suite"
    want_suite=$tools/$suite
  fi

  status=0
  env -u CI -u TAMO_TEST_TOOLS -u TAMO_WARNINGS_AS_ERRORS ${ci:+CI=$ci} ${tools:+TAMO_TEST_TOOLS=$tools} PATH="$dir/bin:$PATH" \
    "$dir/clone/scripts/test" >"$dir/output" 2>&1 || status=$?
  want_steps=
  if ((want_status == 0)); then
    want_steps="install-deps
build build werror=ON
ctest $dir/clone/build
${want_suite:+conformance $want_suite
conformance $want_suite
}build build-asan werror=ON
ctest $dir/clone/build-asan
fuzz werror=ON
test-tsan werror=ON"
  fi
  expect "$name: the steps run" "$want_steps" "$(cat "$dir/steps")"
  expect "$name: the exit status is 0 (1: any other)" "$want_status" "$( ((status == 0)) && echo 0 || echo 1)"
  expect "$name: lines saying that conformance was skipped" "$want_skips" \
    "$(grep -c 'conformance step skipped' "$dir/output" || true)"
  if [[ -z $want_suite ]] && ! grep -q 'TAMO_TEST_TOOLS' "$dir/output"; then
    echo "$name: the output does not name TAMO_TEST_TOOLS"
    failed=1
  fi
  if ((failed)); then
    echo "$name: the output of scripts/test:"
    sed 's/^/  /' "$dir/output"
    exit 1
  fi
done

# scripts/conformance run on its own says what is missing and how to give it.
dir=$work/conformance-alone
mkdir -p "$dir/clone/scripts"
cp "$source_dir/scripts/conformance" "$source_dir/scripts/test-tools" "$dir/clone/scripts/"
status=0
env -u TAMO_TEST_TOOLS "$dir/clone/scripts/conformance" >"$dir/output" 2>&1 || status=$?
if ((status != 2)) || ! grep -q 'TAMO_TEST_TOOLS' "$dir/output"; then
  echo "scripts/conformance without the suite's source: status $status, output:"
  sed 's/^/  /' "$dir/output"
  exit 1
fi
echo "every case runs the expected steps"
