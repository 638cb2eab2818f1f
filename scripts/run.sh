#!/usr/bin/env bash
# Sets up, builds and starts the application with its root folder in dev-root/.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh" -DVANTREL_BUILD_TESTS=OFF
exec "$top/build/vantrel_tts" --root "$top/dev-root" "$@"
