#!/usr/bin/env bash
# Sets up, builds and starts the application. Its root folder is the checkout itself, with the
# stand-in engine and a few placeholder model packages. A root that a running instance holds is
# left as it is: nothing is built or prepared in it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The program's own lock on its root (an exclusive flock on this file), tried without waiting.
lock="$top/.vantrel-tts.lock"
refuse_if_in_use() {
  local status=0
  flock -n -E 75 "$lock" true || status=$?
  ((status == 75)) || return 0
  echo "[run] 目录 $top 正被另一个运行中的 VANTREL-TTS 使用（锁文件 $lock）；请先关闭那个程序" >&2
  exit 1
}

refuse_if_in_use
"$top/scripts/setup.sh" -DVANTREL_BUILD_TESTS=OFF
refuse_if_in_use # an instance may have started during the build
"$top/scripts/dev-root.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "[run] no display: starting on a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a "$top/build/vantrel_tts" "$@"
fi
exec "$top/build/vantrel_tts" "$@"
