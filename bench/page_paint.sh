#!/usr/bin/env bash
# Builds the page of a git revision into a folder of its own and measures its splash against the
# page built in web/dist (build it first) with page_paint.mjs.
# Usage: page_paint.sh <revision of the former page> [rounds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
rev="${1:?usage: $0 <revision of the former page> [rounds]}"
[[ -f "$repo/web/dist/index.html" ]] || { echo "build the page first (web/dist)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git -C "$repo" archive "$rev" web | tar -x -C "$work"
rm -rf "$work/web/node_modules"
ln -s "$repo/web/node_modules" "$work/web/node_modules"
(cd "$work/web" && npx vite build --logLevel error)
for dist in "$work/web/dist" "$repo/web/dist"; do
  echo "scripts of ${dist/#$work/$rev:}, bytes:"
  (cd "$dist/assets" && ls -S -l -- *.js | awk '{ printf "  %8d %s\n", $5, $9 }')
done
node "$here/page_paint.mjs" "${2:-9}" former="$work/web/dist" current="$repo/web/dist"
