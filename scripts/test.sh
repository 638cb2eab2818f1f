#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's unit tests, then the native suites.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/setup.sh" -DVANTREL_BUILD_TESTS=ON
(cd "$top/web" && npm test --silent)
cd "$top/build"
ctest --output-on-failure -j "$(nproc)"
