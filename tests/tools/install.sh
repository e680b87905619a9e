#!/usr/bin/env bash
# Installs a build tree in each way the README shows, into scratch folders,
# and runs both programs, and the program that plans in pieces, from its
# bin folder by name, as a user who put that folder on PATH would, and the
# program that plans in pieces by its path too, whatever PATH holds.
#   install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PATH=$prefix/bin:$PATH
for program in tamo-sidefiles tamo-sidefiles-pieces tamo-mount; do
  if [[ $(command -v "$program") != "$prefix/bin/$program" ]]; then
    echo "$program is not installed in $prefix/bin:"
    ls -lR "$prefix"
    exit 1
  fi
  # Installed stripped: the debug information is most of the size.
  if readelf -S "$prefix/bin/$program" | grep -q '\.debug_info'; then
    echo "$program is installed with its debug information ($(stat -c %s "$prefix/bin/$program") bytes)"
    exit 1
  fi
done
plan=$(tamo-sidefiles <"$source_dir/examples/listing.tsv")
if ! grep -q '^todo$' <<<"$plan"; then
  echo "the installed tamo-sidefiles planned nothing to do for the example"
  exit 1
fi
# In pieces, the same plans but for the names salted with the clock.
pieces=$(tamo-sidefiles-pieces --jobs 2 --piece-bytes 1 "$source_dir/examples/listing.tsv")
if [[ $(grep -v '^create' <<<"$pieces") != "$(grep -v '^create' <<<"$plan")" ]]; then
  echo "the installed tamo-sidefiles-pieces planned the example otherwise"
  exit 1
fi
# Run by its path, it plans with the tamo-sidefiles installed beside it:
# with none on PATH, and with another one, which fails, earlier on PATH. A
# copy with none beside it takes the one on PATH.
mkdir "$prefix/other" "$prefix/alone"
printf '#!/bin/sh\necho "the tamo-sidefiles on PATH ran" >&2\nexit 3\n' >"$prefix/other/tamo-sidefiles"
chmod +x "$prefix/other/tamo-sidefiles"
cp "$prefix/bin/tamo-sidefiles-pieces" "$prefix/alone/"
# program | PATH
runs=("bin|/usr/bin:/bin" "bin|$prefix/other:$PATH" "alone|$PATH")
for entry in "${runs[@]}"; do
  IFS='|' read -r folder path <<<"$entry"
  status=0
  by_path=$(PATH=$path "$prefix/$folder/tamo-sidefiles-pieces" --jobs 2 --piece-bytes 1 \
    "$source_dir/examples/listing.tsv" 2>"$prefix/err") || status=$?
  if ((status != 0)) || [[ $(grep -v '^create' <<<"$by_path") != "$(grep -v '^create' <<<"$plan")" ]]
  then
    echo "$folder/tamo-sidefiles-pieces run by its path with PATH=$path: status $status," \
      "$(cat "$prefix/err")"
    exit 1
  fi
done
# Without a mount point it only prints its usage, and must run to do so.
status=0
tamo-mount >/dev/null 2>&1 || status=$?
if ((status > 125)); then
  echo "the installed tamo-mount does not run (status $status)"
  exit 1
fi

# Without --prefix, as the README shows it first: into /usr/local, here
# below a DESTDIR of the test's own.
DESTDIR=$prefix/default cmake --install "$build" >/dev/null
for program in tamo-sidefiles tamo-sidefiles-pieces tamo-mount; do
  if [[ ! -x $prefix/default/usr/local/bin/$program ]]; then
    echo "cmake --install without --prefix put no $program in /usr/local/bin"
    exit 1
  fi
done

# The README's unstripped install, into a prefix of its own: it must name
# the prefix, or it would install into /usr/local.
command=$("$(dirname "$0")/readme-recipe.sh" "$source_dir/README.md" "install unstripped")
if [[ $command != *' -D CMAKE_INSTALL_PREFIX=DIR '*'-P build/cmake_install.cmake' ]]; then
  echo "the README's unstripped install does not name its prefix before -P: $command"
  exit 1
fi
command=${command//DIR/"$prefix/unstripped"}
command=${command//build\/cmake_install/"$build/cmake_install"}
bash -ec "$command" >/dev/null
for program in tamo-sidefiles tamo-sidefiles-pieces tamo-mount; do
  if [[ ! -x $prefix/unstripped/bin/$program ]]; then
    echo "the unstripped install put no $program in $prefix/unstripped/bin"
    exit 1
  fi
  if ! cmp -s "$prefix/unstripped/bin/$program" "$(find "$build/tools" -name "$program" -type f)"; then
    echo "the unstripped install changed $program"
    exit 1
  fi
done
echo "both programs and the pieces program installed in bin"
