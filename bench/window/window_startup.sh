#!/usr/bin/env bash
# Runs window_startup.py on a virtual X screen: the program(s) against the empty WebKitGTK window,
# alternating. Usage: window_startup.sh <build folder> [rounds] [name=<vantrel_tts>...]
# (by default the build folder's own program, named "app"; for a before/after pair, e.g.
#  old=/path/to/old/vantrel_tts new=build/vantrel_tts)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "${1:?usage: $0 <build folder> [rounds] [name=<vantrel_tts>...]}")"
rounds="${2:-5}"
shift $(($# < 2 ? $# : 2))
programs=("$@")
((${#programs[@]})) || programs=("app=$build/vantrel_tts")
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" python3 "$here/window_startup.py" \
  "$build/bench/empty_window" "$build/tools/engine-folder/vantrel-engine-folder" \
  "$build/tools/engine-standin/audiocpp_server.exe" "$build/tools/engine-standin/audiocpp_cli.exe" \
  "$rounds" "${programs[@]}"
