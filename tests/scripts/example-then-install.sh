#!/usr/bin/env bash
# The quick start as a newcomer follows it: scripts/example in a copy of the
# source tree with no build in it, then every documented way to install,
# straight away, each of which must find every program it installs built.
#   example-then-install.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir "$clone"
# The sources without their build trees, which the copy must not reuse.
find "$source_dir" -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .git ! -name .cache \
  -exec cp -r {} "$clone/" \;

if ! "$clone/scripts/example" >"$work/plan" 2>"$work/example.err"; then
  tail -n 40 "$work/example.err"
  echo "scripts/example failed"
  exit 1
fi
if ! grep -q '^todo$' "$work/plan"; then
  echo "scripts/example printed no plan with work to do"
  exit 1
fi

# cmake --install with and without --prefix, and the README's unstripped install.
"$(dirname "$0")/../tools/install.sh" "$clone/build" "$clone"
