#!/usr/bin/env bash
# scripts/setup.sh builds the page again only when one of its files changed: a second run with
# nothing changed skips it, an edited, added or removed file builds it again. npm and cmake are
# stand-ins that note when the page is built.
# Usage: setup_script_test.sh <path to scripts/setup.sh>
set -euo pipefail
[[ $# -eq 1 && -f "$1" ]] || { echo "usage: $0 <path to setup.sh>" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

top="$work/top"
mkdir -p "$top/scripts" "$top/web/src/components" "$top/web/node_modules" "$work/bin"
cp "$1" "$top/scripts/setup.sh"
: >"$top/scripts/debian-packages.txt"
echo '{}' >"$top/web/package.json"
echo '{}' >"$top/web/package-lock.json"
echo 'export {}' >"$top/web/vite.config.ts"
echo '{}' >"$top/web/node_modules/.package-lock.json"
echo 'export {}' >"$top/web/src/main.ts"
echo 'export {}' >"$top/web/src/components/Old.ts"

cat >"$work/bin/npm" <<STUB
#!/usr/bin/env bash
[[ "\$*" == *build* ]] || exit 0
echo build >>"$work/journal"
mkdir -p dist && echo page >dist/index.html
STUB
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/cmake"
chmod +x "$top/scripts/setup.sh" "$work/bin/"*

builds() {
  rm -f "$work/journal"
  PATH="$work/bin:$PATH" "$top/scripts/setup.sh" >/dev/null 2>&1 || fail "setup.sh failed"
  [[ -f "$work/journal" ]] && wc -l <"$work/journal" || echo 0
}
# File times are compared, so each change lands in a later second than the last build.
later() { sleep 1.1; }

[[ "$(builds)" == 1 ]] || fail "the first run did not build the page"
[[ "$(builds)" == 0 ]] || fail "a run with nothing changed built the page again"
later && echo 'export const a = 1' >"$top/web/src/main.ts"
[[ "$(builds)" == 1 ]] || fail "an edited file did not build the page"
later && echo 'export {}' >"$top/web/src/components/New.ts"
[[ "$(builds)" == 1 ]] || fail "an added file did not build the page"
later && rm "$top/web/src/components/Old.ts"
[[ "$(builds)" == 1 ]] || fail "a removed file did not build the page"
rm "$top/web/vite.config.ts"
[[ "$(builds)" == 1 ]] || fail "a file removed at the top did not build the page"
rm -rf "$top/web/dist"
[[ "$(builds)" == 1 ]] || fail "a removed build did not build the page"
[[ "$(builds)" == 0 ]] || fail "a run with nothing changed built the page again"

echo "PASS: setup.sh builds the page only when one of its files changed"
