#!/usr/bin/env bash
# The demo: builds Glimra, renders the example compositions off-screen into PNG images, packs the
# demo composition into an application with glimra-pack and runs it.
#
# With a display ($DISPLAY set and reachable) the demo opens its window there and the script waits
# until you quit it (q or Escape). Without one, the script starts a virtual X server (Xvfb) with a
# window manager (openbox), plays the demo there for a few seconds while sending it keys and
# clicks, saves a screenshot, quits the demo with its quit key and stops the server again.
# Either way it ends by showing what the demo's preferences file holds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/demo
out=$build/output
cmake -S . -B "$build" -G Ninja -DGLIMRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target glimra-render glimra-pack glimra-player Lissajous
mkdir -p "$out"

# Stills of the compositions that need no plug-in, rendered without any display.
render="$build/tools/glimra-render/glimra-render"
for name in demo minimal plasma basics; do
  "$render" "examples/compositions/$name.qtz" -o "$out/$name.png" --size 640x360 --time 2.5 \
    --mouse 0.7,0.4
  echo "rendered examples/compositions/$name.qtz -> $out/$name.png"
done

identifier=org.glimra.demo
rm -rf "$out/Demo.app" "$out/Demo.desktop"
"$build/bin/glimra-pack" examples/compositions/demo.qtz -o "$out/Demo.app" \
  --name Demo --identifier "$identifier" --force
echo "packed examples/compositions/demo.qtz -> $out/Demo.app"
demo="$out/Demo.app/Contents/Linux/Demo"

# Where the demo keeps its preferences: $XDG_CONFIG_HOME (when absolute) or ~/.config.
config_home=${XDG_CONFIG_HOME:-}
if [ "${config_home:0:1}" != / ]; then
  config_home=$HOME/.config
fi
preferences=$config_home/glimra/$identifier.plist

show_preferences() {
  if [ -f "$preferences" ]; then
    echo "The demo's preferences, $preferences, now hold:"
    cat "$preferences"
  else
    echo "The demo wrote no preferences file ($preferences)."
  fi
}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Playing the demo on $DISPLAY: f full screen, l window level, h cursor, space colours,"
  echo "click to count, q or Escape quits."
  status=0
  "$demo" || status=$?
  show_preferences
  exit "$status"
fi

# No display: a virtual one, stopped again on every way out of this script.
source scripts/x-session.sh
session=$(mktemp -d "${TMPDIR:-/tmp}/glimra-demo.XXXXXX")
demo_pid=""
finish() {
  if [ -n "$demo_pid" ] && x_session_running "$demo_pid"; then
    kill "$demo_pid" 2>/dev/null || true
    x_session_wait_for x_session_stopped "$demo_pid" || kill -9 "$demo_pid" 2>/dev/null || true
  fi
  x_session_stop
  rm -rf "$session"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

echo "No display found: starting a virtual X server with openbox."
x_session_start "$session" 1280x800
export DISPLAY=$X_SESSION_DISPLAY
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$session/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi

"$demo" >"$session/demo.log" 2>&1 &
demo_pid=$!
fail() {
  echo "demo.sh: $1" >&2
  sed 's/^/  demo: /' "$session/demo.log" >&2
  exit 1
}

window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$demo_pid" | head -n 1) || true
[ -n "$window" ] || fail "the demo's window did not appear on $DISPLAY"
xdotool windowactivate --sync "$window" 2>/dev/null || true
echo "The demo's window is up on $DISPLAY; sending it a few clicks and keys."

# Points are in the window's content: 800 x 500.
xdotool mousemove --window "$window" 200 160
sleep 0.6
xdotool click 1
sleep 0.4
xdotool mousemove --window "$window" 600 320 click 1
sleep 0.4
xdotool key space # another palette
sleep 0.3
xdotool key l # floating: above other windows
sleep 0.3
xdotool key f # full screen...
sleep 1
xdotool key f # ...and back
sleep 1
xdotool mousemove --window "$window" 470 300 click 1
sleep 0.35 # the ripple of that click is half-way out

screenshot=$PWD/$out/demo-screenshot.png
import -window root "$screenshot"
echo "Screenshot of the screen: $screenshot"
echo "The demo's title: $(xdotool getwindowname "$window")"

xdotool key q
for _ in $(seq 100); do
  x_session_running "$demo_pid" || break
  sleep 0.1
done
if x_session_running "$demo_pid"; then
  fail "the demo did not quit on q"
fi
status=0
wait "$demo_pid" || status=$?
demo_pid=""
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
echo "The demo quit on q."
show_preferences
