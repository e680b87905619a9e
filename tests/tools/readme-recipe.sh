#!/usr/bin/env bash
# Prints the shell block that follows the line "<!-- recipe: NAME -->" in a
# README, so that tests run what the README shows:
#   readme-recipe.sh README NAME
# Fails with a message when the README has no such block.
set -euo pipefail
readme=$1 name=$2
block=$(awk -v mark="<!-- recipe: $name -->" '
  $0 == mark { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$readme")
if [[ -z $block ]]; then
  echo "the README has no recipe \"$name\"" >&2
  exit 1
fi
printf '%s\n' "$block"
