#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
# Usage: scripts/setup.sh [extra cmake arguments]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < scripts/debian-packages.txt

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end, embedded into the program by the build.
if [[ -f web/package.json ]]; then
  if ! command -v npm >/dev/null; then
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm
  fi
  (
    cd web
    if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    # Built again only when a file or folder of the page is newer than the last build, or the
    # names at the top changed (the build itself adds dist/ there).
    stamp=node_modules/.dist-stamp
    names="$(ls -A | grep -v -x -e node_modules -e dist)"
    if [[ ! -f dist/index.html || ! -f $stamp || "$(cat "$stamp")" != "$names" ]] ||
      [[ -n "$(find . -mindepth 1 \( -path ./node_modules -o -path ./dist \) -prune -o -newer "$stamp" -print -quit)" ]]; then
      echo "$names" >"$stamp.next"
      npm run --silent build
      mv "$stamp.next" "$stamp"
    fi
  )
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$(nproc)"
