#!/usr/bin/env bash
# The real window under Xvfb: three starts in turn (dark, light, dark theme) each reach the main
# view, the window showing a page background from its first look on, and the light start never
# the dark one. It opens centred at 1360x860 with a 1024x680 minimum and no system title bar,
# set-up runs in the program's own folder, the page renders, and the page reports no error. A
# second start on the same folder is refused with a message dialog alone and exit status 1,
# leaving the first untouched. The page's bottom-right corner resizes the window. Under a window
# manager (openbox, started late on the same screen), a double click on the title bar's drag
# region maximizes the window (also with 2 px of motion during its first press) and a second one
# restores it, and dragging the title bar moves it.
# The last screenshot stays beside the program as window_test.png, the first look and the main
# view of each theme as window_test_{first,main}_<theme>.png, the maximized window as
# window_test_maximized.png. Every outside address of the program points at a closed loopback
# port. SIGTERM ends the program through its exit.
# The root holds the stand-in engine and the default model's placeholder package, so the page
# starts the service during its splash.
# Usage: window_test.sh <vantrel_tts> <vantrel-engine-folder> <stand-in server> <stand-in cli>
set -euo pipefail

if [[ "${1:-}" != "--inside" ]]; then
  [[ $# -eq 4 && -x "$1" && -x "$2" && -x "$3" && -x "$4" ]] || {
    echo "usage: $0 <vantrel_tts> <vantrel-engine-folder> <stand-in server> <stand-in cli>" >&2
    exit 2
  }
  for tool in xvfb-run xauth xdotool xprop import convert openbox; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/debian-packages.txt)"; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" --inside \
    "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")"
fi

bin="$2"
shots="$(dirname "$bin")"
shot="$shots/window_test.png"
work="$(mktemp -d)"
root="$work/app"
console="$work/console.log"
closed="http://127.0.0.1:9"
pid=""
second=""
wm=""

cleanup() {
  for p in $second $pid $wm ${watcher:-}; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  # The web processes may still be writing their cache for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output"
  cat "$work/program.log" 2>/dev/null || true
  echo "--- page errors"
  cat "$console" 2>/dev/null || true
  echo "--- second start"
  cat "$work/second.log" 2>/dev/null || true
  exit 1
}

# A copy of the program in its own folder, which is then its root folder.
mkdir -p "$root" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$bin" "$root/vantrel_tts"
"$3" --out "$root/engine" --server "$4" --cli "$5" --models-dir "$root/models" \
  --packages qwen3_tts_1_7b_customvoice_bf16 >"$work/engine.log" 2>&1 ||
  fail "could not build the stand-in engine folder: $(cat "$work/engine.log")"
: >"$console"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1

alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; }
# Waits up to 10 s for process $1 to end, then takes its exit status into $status.
ended() {
  for _ in $(seq 40); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.25
  done
  kill -0 "$1" 2>/dev/null && return 1
  status=0
  wait "$1" || status=$?
}

# Starts the program and waits for its window: sets pid and wid.
launch() {
  "$root/vantrel_tts" --test-only-outside-url "$closed" --test-only-console-log "$console" \
    >>"$work/program.log" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 240); do
    alive
    wid="$(xdotool search --onlyvisible --name 'VANTREL-TTS' 2>/dev/null | head -n1 || true)"
    [[ -n $wid ]] && return
    sleep 0.25
  done
  fail "no window titled VANTREL-TTS appeared"
}

stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

# "r g b" of the pixel at x,y of an image.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }

# Whether "r g b" is the page's background in a theme: dark (#101014) or light (#f5f7fa, bluish
# where the toolkit's own light grey is reddish).
theme_colour() {
  local r g b
  read -r r g b <<<"$2"
  if [[ $1 == dark ]]; then ((r < 0x30 && g < 0x30 && b < 0x30)); else ((r >= 0xf0 && b > r)); fi
}

# From the first look at the window until the main view shows: the window's corner always has
# one of the page's backgrounds (never a blank window of the toolkit's colour), the main view
# arrives in time, and its corner has the theme's background. The main view is told from the
# splash by its title bar: the icon and the name in the top-left corner, where the splash is one
# flat colour.
reach_main_view() {
  local theme="$1" shot="$work/look.png" corner colours=0 start=$SECONDS first=1
  while ((SECONDS - start < 90)); do
    alive
    [[ -s $console ]] && fail "the page reported errors"
    import -window "$wid" "$shot" 2>/dev/null || { sleep 0.2; continue; }
    ((first)) && cp "$shot" "$shots/window_test_first_$theme.png"
    first=0
    corner="$(pixel "$shot" 2 2)"
    theme_colour dark "$corner" || theme_colour light "$corner" ||
      fail "the window showed $corner in its corner before the $theme main view"
    colours="$(convert "$shot" -crop 200x24+12+10 +repage -format '%k' info:)"
    if ((colours >= 8)); then
      theme_colour "$theme" "$corner" || fail "the $theme main view has $corner in its corner"
      cp "$shot" "$shots/window_test_main_$theme.png"
      reached+="$theme $((SECONDS - start)) s, "
      return
    fi
    sleep 0.2
  done
  fail "the $theme main view did not show within 90 s (stayed on the splash)"
}

# The X server takes connections before the first start (up to 10 s).
for _ in $(seq 40); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.25
done
xprop -root >/dev/null 2>"$work/xprop.log" ||
  fail "the X server on $DISPLAY took no connection: $(cat "$work/xprop.log")"

# Several starts reach the main view, in both themes; the last one stays for the checks below.
reached=""
launch
reach_main_view dark
stop
sed -i 's/"theme": *"dark"/"theme": "light"/' "$root/config/config.json"
grep -q '"theme": *"light"' "$root/config/config.json" || fail "could not switch to the light theme"
# The light start never shows the page's dark background (#16161a first, #101014 later): the
# window's corner, watched from before the window maps until the main view.
python3 "$(dirname "$0")/pixel_watch.py" 282 112 120 >"$work/corner.colours" &
watcher=$!
launch
reach_main_view light
kill "$watcher"
wait "$watcher" 2>/dev/null || true
dark="$(grep -E '^(16161a|101014)$' "$work/corner.colours" || true)"
[[ -z $dark ]] || fail "the light start showed the dark background #${dark%%$'\n'*} before its main view"
stop
sed -i 's/"theme": *"light"/"theme": "dark"/' "$root/config/config.json"
launch
reach_main_view dark

eval "$(xdotool getwindowgeometry --shell "$wid")"
[[ "${WIDTH}x${HEIGHT}" == 1360x860 ]] || fail "window is ${WIDTH}x${HEIGHT}, expected 1360x860"
[[ "$X,$Y" == 280,110 ]] || fail "window is at $X,$Y, expected centred at 280,110"

props="$(xprop -id "$wid" WM_NORMAL_HINTS WM_WINDOW_ROLE _MOTIF_WM_HINTS _NET_WM_ICON)"
grep -q 'program specified minimum size: 1024 by 680' <<<"$props" ||
  fail "no 1024x680 minimum size: $props"
grep -q 'WM_WINDOW_ROLE(STRING) = "main"' <<<"$props" || fail "window role is not main: $props"
# The window carries the application icon (GTK leaves out sizes that would make the property
# too large).
for size in 32 128; do
  grep -q "Icon ($size x $size):" <<<"$props" || fail "no ${size}x${size} window icon"
done
# Motif hints: flags, functions, decorations, ...; flag 0x2 means the decorations field is set.
motif="$(sed -n 's/^_MOTIF_WM_HINTS([^)]*) = //p' <<<"$props" | tr -d ',')"
read -r flags _ decorations _ <<<"$motif" || true
if [[ -z ${flags:-} ]] || (((flags & 2) == 0 || decorations != 0)); then
  fail "the window asks for system decorations: $props"
fi

crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
import -window root "$shot"
colours="$(convert "$shot" -crop "$crop" +repage -format '%k' info:)"
((colours >= 16)) || fail "the page stayed blank ($colours colours)"

# Let late start-up errors arrive, then look once more.
sleep 2
alive
import -window root "$shot"
[[ -s $console ]] && fail "the page reported errors"
grep -q -- '-CRITICAL \*\*' "$work/program.log" && fail "GTK or WebKit reported a critical error"

for dir in cache output history voices logs config models cache/webview; do
  [[ -d "$root/$dir" ]] || fail "set-up did not create $dir in the program's folder"
done
[[ -s "$root/logs/app.log" ]] || fail "no log file in the program's folder"

# The page's own bottom-right corner resizes the frameless window.
xdotool mousemove $((X + WIDTH - 3)) $((Y + HEIGHT - 3)) sleep 0.3 mousedown 1 sleep 0.5 \
  mousemove $((X + WIDTH + 20)) $((Y + HEIGHT + 10)) sleep 0.3 \
  mousemove $((X + WIDTH + 60)) $((Y + HEIGHT + 40)) sleep 0.5 mouseup 1
resized=""
for _ in $(seq 20); do
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  ((WIDTH > 1360 && HEIGHT > 860)) && { resized="${WIDTH}x${HEIGHT}"; break; }
  sleep 0.25
done
[[ -n $resized ]] || fail "dragging the bottom-right corner left the window at ${WIDTH}x${HEIGHT}"
alive

# A second start on the same folder while the first runs.
starts() { grep -c '会话开始' "$root/logs/app.log"; }
[[ "$(starts)" == 3 ]] || fail "expected three start lines in the log"
cp "$root/config/config.json" "$work/config.before"
"$root/vantrel_tts" --test-only-outside-url "$closed" >"$work/second.log" 2>&1 &
second=$!
dialog=""
for _ in $(seq 120); do
  kill -0 "$second" 2>/dev/null || break
  for w in $(xdotool search --pid "$second" 2>/dev/null || true); do
    xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"setup-failed"' && dialog="$w"
  done
  [[ -n $dialog ]] && break
  sleep 0.5
done
[[ -n $dialog ]] || fail "the second start showed no set-up failure dialog"
for w in $(xdotool search --onlyvisible --pid "$second" 2>/dev/null || true); do
  [[ $w == "$dialog" ]] || fail "the second start showed a window beside its dialog: $(xprop -id "$w" WM_NAME WM_WINDOW_ROLE)"
done
timeout 10 xdotool windowfocus --sync "$dialog" key Escape || fail "could not close the dialog"
ended "$second" || fail "the second start did not end when its dialog closed"
second=""
((status == 1)) || fail "the second start ended with status $status, expected 1"
grep -q "正被另一个运行中的 VANTREL-TTS 使用" "$work/second.log" ||
  fail "the second start did not say that the folder is in use"
[[ "$(starts)" == 3 ]] || fail "the second start wrote to the first one's log"
cmp -s "$root/config/config.json" "$work/config.before" ||
  fail "the second start changed the settings"
alive

# Under a window manager: the title bar's drag region (its empty middle) toggles maximize on a
# double click, and moves the window when dragged past the drag threshold.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 40); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.25
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
maximized() { xprop -id "$wid" _NET_WM_STATE | grep -q '_NET_WM_STATE_MAXIMIZED_VERT' &&
  xprop -id "$wid" _NET_WM_STATE | grep -q '_NET_WM_STATE_MAXIMIZED_HORZ'; }
# Double-clicks the middle of the title bar, the pointer moving $2 px to the right just before the
# first release (a move that the window manager starts after the release takes the second press),
# then waits up to 5 s for the window to be maximized and to fill the screen ($1 = max) or
# to be restored to the size $1 ("WxH").
double_click_title() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local x=$((X + WIDTH / 2)) y=$((Y + 22))
  python3 "$(dirname "$0")/pointer_steps.py" "move:$x,$y" wait:300 down wait:60 \
    "move:$((x + $2)),$y" up wait:100 down wait:60 up
  for _ in $(seq 20); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    if [[ $1 == max ]]; then
      maximized && [[ "${WIDTH}x${HEIGHT}" == 1920x1080 ]] && return
    else
      ! maximized && [[ "${WIDTH}x${HEIGHT}" == "$1" ]] && return
    fi
    sleep 0.25
  done
  return 1
}
eval "$(xdotool getwindowgeometry --shell "$wid")"
restored="${WIDTH}x${HEIGHT}"
# A hand moves a little during a double click: below the desktop's drag threshold it stays one.
double_click_title max 2 ||
  fail "a double click on the title bar (2 px of motion in its first press) left the window at ${WIDTH}x${HEIGHT}, not maximized"
sleep 0.5
import -window root "$shots/window_test_maximized.png"
double_click_title "$restored" 0 ||
  fail "a second double click left the window at ${WIDTH}x${HEIGHT}, expected $restored"
eval "$(xdotool getwindowgeometry --shell "$wid")"
from="$X,$Y"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 22)) sleep 0.3 mousedown 1 sleep 0.3 \
  mousemove $((X + WIDTH / 2 + 20)) $((Y + 32)) sleep 0.3 \
  mousemove $((X + WIDTH / 2 + 100)) $((Y + 82)) sleep 0.5 mouseup 1
moved=""
for _ in $(seq 20); do
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [[ "$X,$Y" != "$from" ]] && { moved="$X,$Y"; break; }
  sleep 0.25
done
[[ -n $moved ]] || fail "dragging the title bar under the window manager left the window at $from"
alive

# A logout's SIGTERM ends the program through its own exit (which stops the engine server).
kill -TERM "$pid"
ended "$pid" || fail "the program did not end on SIGTERM"
pid=""
((status == 0)) || fail "SIGTERM ended the program with status $status, not through its exit"
for _ in $(seq 20); do
  pgrep -f "$root/engine/audiocpp_server" >/dev/null || break
  sleep 0.25
done
pgrep -f "$root/engine/audiocpp_server" >/dev/null && fail "the engine server outlived the program"

echo "PASS: three starts reached the main view (${reached%, }) with a page background from the first look; window 1360x860 at 280,110, undecorated, page rendered ($colours colours), resized to $resized from its corner, second start refused, under openbox a double click on the title bar (2 px of motion in its first press) maximized it and one restored it and a drag moved it from $from to $moved, SIGTERM ends it cleanly; screenshot $shot"
