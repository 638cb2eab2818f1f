#!/usr/bin/env bash
# Runs generate_latency.mjs on a virtual X screen wide enough for three windows and Chromium side by
# side. Usage: generate_latency.sh <build folder> [rounds] [name=<vantrel_tts>...]
# (by default the build folder's own program, named "window"; for a before/after pair, e.g.
#  before=/path/to/old/vantrel_tts after=build/vantrel_tts)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "${1:?usage: $0 <build folder> [rounds] [name=<vantrel_tts>...]}")"
rounds="${2:-10}"
shift $(($# < 2 ? $# : 2))
programs=()
for arg in "$@"; do programs+=("${arg%%=*}=$(realpath "${arg#*=}")"); done
((${#programs[@]})) || programs=("window=$build/vantrel_tts")
cd "$here/../../web"  # playwright-core comes from web/node_modules
exec xvfb-run -a -s "-screen 0 5640x1000x24 -nolisten tcp" node "$here/generate_latency.mjs" \
  "$build/vantrel-tts-bridge" "$build" "$build/tools/engine-folder/vantrel-engine-folder" \
  "$build/tools/engine-standin/audiocpp_server.exe" "$build/tools/engine-standin/audiocpp_cli.exe" \
  "$rounds" "${programs[@]}"
