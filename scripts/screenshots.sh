#!/usr/bin/env bash
# Makes the pictures of examples/README.md and README.md (examples/screenshots/*.png, 480 pixels
# wide) with Glimra's own tools: glimra-render for the compositions that need nothing else, and
# packed applications in a virtual X session (Xvfb + openbox) for the demo and the plug-in example.
# Their preferences go to a scratch folder, never to yours.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/demo
shots=examples/screenshots
cmake -S . -B "$build" -G Ninja -DGLIMRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target glimra-render glimra-pack glimra-player Lissajous
mkdir -p "$shots"

small() { convert "$1" -resize 480x -strip "$2"; }

render="$build/tools/glimra-render/glimra-render"
for name in minimal plasma basics; do
  "$render" "examples/compositions/$name.qtz" -o "$shots/$name.png" --size 480x300 --time 2.5 \
    --mouse 0.7,0.4
  echo "$shots/$name.png"
done

source scripts/x-session.sh
session=$(mktemp -d "${TMPDIR:-/tmp}/glimra-screenshots.XXXXXX")
app_pid=""
finish() {
  if [ -n "$app_pid" ] && x_session_running "$app_pid"; then
    kill "$app_pid" 2>/dev/null || true
    x_session_wait_for x_session_stopped "$app_pid" || kill -9 "$app_pid" 2>/dev/null || true
  fi
  x_session_stop
  rm -rf "$session"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$build/bin/glimra-pack" examples/compositions/demo.qtz -o "$session/Demo.app" \
  --identifier org.glimra.screenshots.demo
"$build/bin/glimra-pack" examples/compositions/lissajous.qtz -o "$session/Lissajous.app" \
  --plugin "$build/plugins/Lissajous.plugin" --identifier org.glimra.screenshots.lissajous

x_session_start "$session" 1280x800
export DISPLAY=$X_SESSION_DISPLAY
export XDG_CONFIG_HOME=$session/preferences XDG_RUNTIME_DIR=$session/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# Starts a packed application and sets window to the id of its window once it shows.
start() {
  "$session/$1.app/Contents/Linux/$1" >"$session/$1.log" 2>&1 &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1) || true
  if [ -z "$window" ]; then
    echo "screenshots.sh: no window of $1 appeared" >&2
    cat "$session/$1.log" >&2
    exit 1
  fi
}
# The window with its title bar, as the window manager frames it.
shoot() {
  import -frame -window "$1" "$session/shot.png"
  small "$session/shot.png" "$2"
  echo "$2"
}
stop() {
  kill "$app_pid"
  wait "$app_pid" || true
  app_pid=""
}

start Demo
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 250 180 click 1
sleep 0.3
xdotool key l
xdotool mousemove --window "$window" 520 300 click 1
sleep 0.35
shoot "$window" "$shots/demo.png"
xdotool key q
wait "$app_pid" || true
app_pid=""

start Lissajous
sleep 1.3
shoot "$window" "$shots/lissajous.png"
stop
