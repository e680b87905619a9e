#!/usr/bin/env bash
# Checks that every relative link in README.md and docs/*.md leads to a file
# that exists, and to a heading of it when the link names one (#anchor, as
# the web page of the repository makes them). Links in code are not links.
# First checks the checker on a small tree whose broken links it must find.
#   doc-links.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

# "LINE<TAB>TARGET" for each link of a Markdown file, outside code blocks and
# code spans; inline links and reference definitions.
links_of() {
  awk '
    /^(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      if (match(line, /^ *\[[^]]+\]: */)) {
        target = substr(line, RSTART + RLENGTH)
        sub(/[ \t].*/, "", target)
        print NR "\t" target
        next
      }
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        sub(/^[ \t]*</, "", target)
        sub(/[ \t>].*/, "", target)
        print NR "\t" target
      }
    }' "$1"
}

# The anchors of a Markdown file's headings: lower case, punctuation left
# out, spaces as hyphens, and -1, -2, ... after a repeated one.
anchors_of() {
  awk '
    /^(```|~~~)/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      text = tolower($0)
      sub(/^#+ +/, "", text)
      sub(/ +#* *$/, "", text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      anchor = text
      if (text in seen) anchor = text "-" seen[text]
      seen[text]++
      print anchor
    }' "$1"
}

# Prints one line per broken link of the documentation below $1.
broken_links() {
  local root=$1 file line target path anchor
  for file in "$root/README.md" "$root"/docs/*.md; do
    [[ -f $file ]] || continue
    while IFS=$'\t' read -r line target; do
      # Links to other sites and mail addresses are not checked.
      [[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue
      path=${target%%#*}
      anchor=
      [[ $target == *#* ]] && anchor=${target#*#}
      if [[ -z $path ]]; then
        path=$file
      else
        path=$(dirname "$file")/$path
      fi
      if [[ ! -e $path ]]; then
        echo "${file#"$root"/}:$line: $target: no such file"
      elif [[ -n $anchor ]] && ! anchors_of "$path" | grep -qxF -- "$anchor"; then
        echo "${file#"$root"/}:$line: $target: no such heading"
      fi
    done < <(links_of "$file")
  done
}

# The checker itself, on a tree with a link of each kind.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir "$fixture/docs"
cat >"$fixture/README.md" <<'EOF'
# Guide

## Using it, in short

[design](docs/design.md), [its walk](docs/design.md#the-walk),
[here](#using-it-in-short), [site](https://example.org/x), ![img](docs/none.png)
[gone](docs/gone.md) and [lost](docs/design.md#no-such) and [self](#nowhere)
`[code](docs/in-code.md)`

```
[fenced](docs/in-fence.md)
```

[ref]: docs/missing-ref.md
EOF
cat >"$fixture/docs/design.md" <<'EOF'
# Design

## The walk

[back](../README.md#guide) and [up](../README.md#walk)
EOF
expected="README.md:6: docs/none.png: no such file
README.md:7: docs/gone.md: no such file
README.md:7: docs/design.md#no-such: no such heading
README.md:7: #nowhere: no such heading
README.md:14: docs/missing-ref.md: no such file
docs/design.md:5: ../README.md#walk: no such heading"
got=$(broken_links "$fixture")
if [[ $got != "$expected" ]]; then
  echo "the link check finds other links broken than those of its test tree:"
  diff <(echo "$expected") <(echo "$got") | sed 's/^/  /' || true
  exit 1
fi

problems=$(broken_links "$source_dir")
if [[ -n $problems ]]; then
  echo "links that lead nowhere:"
  echo "$problems" | sed 's/^/  /'
  exit 1
fi
echo "every relative link of README.md and docs/ leads to a file and heading that exist"
