#!/usr/bin/env bash
# scripts/run.sh leaves a root that a running instance holds alone: with the root's lock taken
# before it starts, or taken while it builds, it ends with status 1 and the lock message, and
# prepares nothing there. With the lock free it builds, prepares the root, then starts the
# program. The build and the preparation are stand-ins that note when they run.
# Usage: run_script_test.sh <path to scripts/run.sh>
set -euo pipefail
[[ $# -eq 1 && -f "$1" ]] || { echo "usage: $0 <path to run.sh>" >&2; exit 2; }

work="$(mktemp -d)"
holder=""
cleanup() {
  [[ -n $holder ]] && { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null || true; exit 1; }

top="$work/top"
lock="$top/.vantrel-tts.lock"
mkdir -p "$top/scripts" "$top/build"
cp "$1" "$top/scripts/run.sh"
# Stand-ins: each notes its step in the journal; the build takes the lock when asked to.
cat >"$top/scripts/setup.sh" <<'STUB'
#!/usr/bin/env bash
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo build >>"$top/journal"
if [[ -n "${HOLD_DURING_BUILD:-}" ]]; then
  "$HOLD_DURING_BUILD" >"$top/holder.pid"
fi
STUB
printf '#!/usr/bin/env bash\necho prepare >>"%s/journal"\n' "$top" >"$top/scripts/dev-root.sh"
printf '#!/usr/bin/env bash\necho start >>"%s/journal"\n' "$top" >"$top/build/vantrel_tts"
chmod +x "$top/scripts/"*.sh "$top/build/vantrel_tts"

# Holds the lock from a process of its own until killed; prints that process's id.
cat >"$work/hold" <<HOLD
#!/usr/bin/env bash
bash -c 'exec 9>>"\$1"; flock -n 9 || exit 1; echo held; exec sleep 120' _ "$lock" >"$work/held" &
for _ in \$(seq 100); do [[ -s "$work/held" ]] && break; sleep 0.05; done
[[ -s "$work/held" ]] || exit 1
: >"$work/held"
echo \$!
HOLD
chmod +x "$work/hold"

run() {
  rm -f "$top/journal"
  local status=0
  DISPLAY=:0 "$top/scripts/run.sh" >"$work/out" 2>&1 || status=$?
  echo "$status"
}
journal() { tr '\n' ' ' <"$top/journal" 2>/dev/null || true; }
release() {
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
}

# In use before the start: nothing at all runs.
holder="$("$work/hold")" || fail "could not take the lock"
[[ "$(run)" == 1 ]] || fail "run.sh on a root in use did not end with status 1"
grep -q "正被另一个运行中的 VANTREL-TTS 使用" "$work/out" || fail "no message that the root is in use"
[[ -z "$(journal)" ]] || fail "run.sh on a root in use ran: $(journal)"
release

# Taken while building: the build ran, nothing after it.
[[ "$(HOLD_DURING_BUILD="$work/hold" run)" == 1 ]] ||
  fail "run.sh whose root was taken during the build did not end with status 1"
holder="$(cat "$top/holder.pid")"
[[ "$(journal)" == "build " ]] || fail "run.sh whose root was taken during the build ran: $(journal)"
release

# Free: build, prepare, start.
[[ "$(run)" == 0 ]] || fail "run.sh on a free root failed"
[[ "$(journal)" == "build prepare start " ]] || fail "run.sh on a free root ran: $(journal)"

echo "PASS: run.sh refuses a root in use before and after building, and runs on a free one"
