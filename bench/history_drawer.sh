#!/usr/bin/env bash
# Builds the page of an older commit into a folder of its own, then runs history_drawer.mjs
# against it and the current web/dist (build it first).
# Usage: history_drawer.sh <build folder> <old commit> [rounds] [largest size for the old page]
#                          [sizes, e.g. 10,100,1000,10000]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
usage="usage: $0 <build folder> <old commit> [rounds] [largest size for the old page] [sizes]"
build="$(realpath "${1:?$usage}")"
commit="${2:?$usage}"
old="$(mktemp -d /tmp/vantrel-old-page-XXXXXX)"
trap 'rm -rf "$old"' EXIT
git -C "$repo" archive "$commit" web | tar -x -C "$old"
ln -s "$repo/web/node_modules" "$old/web/node_modules"
(cd "$old/web" && npx vite build --logLevel error --outDir "$old/dist" --emptyOutDir)
cd "$repo/web"  # playwright-core comes from web/node_modules
node "$here/history_drawer.mjs" \
  "$build/vantrel-tts-bridge" "$build" "$build/tools/engine-folder/vantrel-engine-folder" \
  "$build/tools/engine-standin/audiocpp_server.exe" "$build/tools/engine-standin/audiocpp_cli.exe" \
  "$old/dist" "$repo/web/dist" "${3:-5}" "${4:-10000}" "${5:-10,100,1000,10000}"
