#!/usr/bin/env bash
# Runs generate_latency.mjs on a virtual X screen wide enough for the window and Chromium side by
# side. Usage: generate_latency.sh <build folder> [rounds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "${1:?usage: $0 <build folder> [rounds]}")"
cd "$here/../../web"  # playwright-core comes from web/node_modules
exec xvfb-run -a -s "-screen 0 4200x1000x24 -nolisten tcp" node "$here/generate_latency.mjs" \
  "$build/vantrel-tts-bridge" "$build" "$build/tools/engine-folder/vantrel-engine-folder" \
  "$build/tools/engine-standin/audiocpp_server.exe" "$build/tools/engine-standin/audiocpp_cli.exe" \
  "$build/vantrel_tts" "${2:-8}"
