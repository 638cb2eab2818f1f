#!/usr/bin/env bash
# Sets up, builds and starts the application. Its root folder is the checkout itself, with the
# stand-in engine and a few placeholder model packages.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh" -DVANTREL_BUILD_TESTS=OFF
"$top/scripts/dev-root.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "[run] no display: starting on a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a "$top/build/vantrel_tts" "$@"
fi
exec "$top/build/vantrel_tts" "$@"
