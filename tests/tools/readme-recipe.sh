#!/usr/bin/env bash
# Prints the shell block that follows the line "<!-- recipe: NAME -->" in the
# README or a file of docs/, so that tests run what the documentation shows:
#   readme-recipe.sh FILE NAME
# Fails with a message when the file has no such block.
set -euo pipefail
file=$1 name=$2
block=$(awk -v mark="<!-- recipe: $name -->" '
  $0 == mark { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$file")
if [[ -z $block ]]; then
  echo "$file has no recipe \"$name\"" >&2
  exit 1
fi
printf '%s\n' "$block"
