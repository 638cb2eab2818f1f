#!/usr/bin/env bash
# The build's include check (tools/check-layers) with the build's own layer rules, one small source
# tree per row: a file, the one include it holds, and whether the check lets it pass. The bridge
# and main.cpp sit above the layers; another folder's "_internal.hpp" header is refused anywhere,
# as is an include whose path holds "." or "..".
# Usage: layer_check_test.sh <cmake> <check_layers.cmake> <layer_rules.cmake>
set -euo pipefail
[[ $# -eq 3 && -f "$2" && -f "$3" ]] || {
  echo "usage: $0 <cmake> <check_layers.cmake> <layer_rules.cmake>" >&2
  exit 2
}
cmake="$1" check="$2" rules="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rows=(
  "bridge/main.cpp|engine/engine_lock_internal.hpp|refused"
  "bridge/routes.cpp|core/json_internal.hpp|refused"
  "main.cpp|engine/engine_lock_internal.hpp|refused"
  "main.cpp|bridge/routes.hpp|refused"
  "shell/gtk/run.cpp|engine/engine_lock_internal.hpp|refused"
  "shell/gtk/main_window.cpp|bridge/routes.hpp|refused"
  "tts/synthesis.cpp|engine/engine_lock_internal.hpp|refused"
  "core/log.cpp|engine/engine_service.hpp|refused"
  "bridge/main.cpp|shell/app_runtime.hpp|passes"
  "bridge/routes.cpp|platform/fs.hpp|passes"
  "bridge/routes.cpp|bridge/responses.hpp|passes"
  "main.cpp|shell/gtk/run.hpp|passes"
  "main.cpp|core/log.hpp|passes"
  "shell/gtk/run.cpp|shell/host.hpp|passes"
  "shell/gtk/run.cpp|gtk/gtk.h|passes"
  "engine/engine_service.cpp|engine/engine_lock_internal.hpp|passes"
  "bridge/main.cpp|../engine/engine_lock_internal.hpp|refused"
  "main.cpp|./engine/x_internal.hpp|refused"
  "main.cpp|engine/../engine/x_internal.hpp|refused"
  "core/log.cpp|../engine/engine_service.hpp|refused"
  "engine/engine_service.cpp|../core/log.hpp|refused"
)

failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r file header expected <<<"$row"
  src="$work/src"
  rm -rf "$src"
  mkdir -p "$src/$(dirname "$file")"
  # The included header's folder is a folder of src/ unless it is a system one, or the path holds
  # "." or ".." (made, it could land outside src/).
  [[ $header == gtk/* || /$header/ == */./* || /$header/ == */../* ]] ||
    mkdir -p "$src/$(dirname "$header")"
  printf '#include "%s"\n' "$header" >"$src/$file"
  if "$cmake" -DSRC="$src" -DRULES="$rules" -P "$check" >"$work/out" 2>&1; then
    got=passes
  elif grep -qF "src/$file: #include \"$header\"" "$work/out"; then
    got=refused
  else
    got="failed without naming the include: $(cat "$work/out")"
  fi
  if [[ $got != "$expected" ]]; then
    echo "FAIL: src/$file including $header: expected $expected, got $got"
    failures=$((failures + 1))
  fi
done

[[ $failures -eq 0 ]] || exit 1
echo "PASS: ${#rows[@]} includes checked"
