#!/usr/bin/env bash
# Plans generated listings with the real-time clock pinned and compares the
# SHA-256 of each listing and of each plan with the digests recorded below,
# which an earlier build of tamo-sidefiles gave: work on the planner's speed
# must not change one byte of any plan.
#   plans-unchanged.sh PLANNER GENERATOR PRELOAD
# PRELOAD is the LD_PRELOAD value that pins the clock. A listing digest that
# differs means that the listing writers changed, not the planner: record
# the new digests only after checking the plans some other way.
set -euo pipefail
planner=$1 generator=$2 preload=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TAMO_PINNED_CLOCK_SEC=1717300000

pinned() { LD_PRELOAD=$preload "$@"; }
digest() { sha256sum "$1" | cut -d' ' -f1; }

# name | generator arguments | planner options | listing digest | plan digest
cases=(
  "sample|--sample||0c042b17dd09f98ca6fde55b1c41ff3b612684cda80a68ba95d39d8cc9289d22|9114e4fcfccaae55a31993377dc59f74bca9d0ccde90767e0a58e5975fb58625"
  "40x250|40 250||c1d2f820de04e8f2822d6c9ce084170c3ffab5d12de9f387232f4721acf428f4|cf49256603519fbd7aefee12090b831619ab40457911b7550efcf5f7ab529533"
  "40x250-small-names|40 250|--split-at 20 --max-path 256|c1d2f820de04e8f2822d6c9ce084170c3ffab5d12de9f387232f4721acf428f4|cbe9a4bbab2d340ae6acf3f9c47353e721c1fd9077b09335443307ed3e009417"
  "1x20000|1 20000||679eb9c7a07b1f4514998a998f6b0cd1d03c4b244f7075a1da1cbababda248b4|153bacd8e07d8cfbe88483158658726ae02e3df7e0190b5ef4b4d1db10b41a9b"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name generate options want_listing want_plan <<<"$entry"
  # shellcheck disable=SC2086 # the arguments are words
  pinned "$generator" $generate >"$work/listing"
  # shellcheck disable=SC2086
  pinned "$planner" $options <"$work/listing" >"$work/plan"
  listing=$(digest "$work/listing") plan=$(digest "$work/plan")
  if [[ $listing != "$want_listing" ]]; then
    echo "$name: the generated listing changed ($listing), so the plan cannot be compared"
    failed=1
  elif [[ $plan != "$want_plan" ]]; then
    echo "$name: the plan changed ($plan); its last lines:"
    tail -n 5 "$work/plan"
    failed=1
  else
    echo "$name: plan unchanged ($(grep -c '^dir' "$work/plan") directories)"
  fi
done
exit $failed
