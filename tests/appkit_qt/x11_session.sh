#!/usr/bin/env bash
# The X session the desktop tests run in, on a display number picked among the free ones:
#
#   x11_session.sh start DIR [QUERY]   starts it; writes the display name (":N") to DIR/display
#                                      and the desktop's name to DIR/desktop
#   x11_session.sh stop DIR            stops what start started
#
# GLIMRA_TEST_DESKTOP chooses the desktop (openbox when unset):
#
#   openbox         Xvfb, one 1440x900 screen, with openbox
#   openbox+picom   the same with picom compositing (shadows, alpha)
#   xfwm4           Xvfb with xfwm4 and its own compositor on
#   i3              Xvfb with the i3 tiling window manager
#   weston          weston's headless backend; the X display is its XWayland
#   sway            sway's headless backend; the X display is its XWayland
#   keeping         Xvfb with glimra_keeping_wm (the program GLIMRA_KEEPING_WM names), which
#                   keeps every window where it first mapped it, as a tiling window manager does
#   keeping-silent  the same, leaving the requests it does not carry out unanswered
#
# GLIMRA_TEST_MONITORS=2 gives the session two outputs side by side, 1440x900 each, the left one
# the main one (on Xvfb: one 2880x900 screen split into two RandR monitors). weston's headless
# backend has one output only; DIR/monitors says how many the session has.
#
# DIR/capture holds a command that writes a PNG of everything on the outputs to the file named
# by its argument (the root window on Xvfb; the compositor's own screenshot under Wayland).
# DIR/close, where the desktop's user closes windows with a command of the window manager's (its
# key binding runs it), holds a command that closes the window whose id is its argument that way.
# QUERY is glimra_desktop_query, used to wait for a compositing manager to take its selection.
#
# Every program is started in a process group of its own and stopped with its group. CTest runs
# start before the desktop tests and stop after them (a test fixture); the desktop matrix
# (tests/desktops/run.sh) runs the suites once for each desktop.
set -euo pipefail

action=${1:?start or stop}
dir=${2:?session directory}
query=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# x_session_wait_for, x_session_running and x_session_stopped.
# shellcheck source=../../scripts/x-session.sh
source "$here/../../scripts/x-session.sh"

stop_session() {
  if [ -f "$dir/pids" ]; then
    local pids pid i
    mapfile -t pids <"$dir/pids"
    # The last started first: the window manager before the server it runs on.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
      pid=${pids[i]}
      kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
      x_session_wait_for x_session_stopped "$pid" || kill -KILL -- "-$pid" 2>/dev/null || true
    done
    rm -f "$dir/pids"
  fi
  rm -f "$dir/display" "$dir/desktop" "$dir/monitors" "$dir/capture" "$dir/close"
}

# Starts a program in a process group of its own, remembered for stop_session; its output goes
# to DIR/NAME.log.
launch() {
  local name=$1
  shift
  setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >>"$dir/pids"
}

fail() {
  echo "$1" >&2
  local log
  for log in "${@:2}"; do
    [ -f "$dir/$log.log" ] && cat "$dir/$log.log" >&2
  done
  stop_session
  exit 1
}

window_manager_runs() {
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

compositor_runs() {
  [ -n "$query" ] && DISPLAY=$display "$query" compositor >/dev/null 2>&1
}

start_xvfb() {
  local width=$((1440 * monitors))
  rm -f "$dir/display.number"
  # Xvfb writes the number of the display it took to the descriptor -displayfd names.
  setsid Xvfb -displayfd 3 -screen 0 "${width}x900x24" -nolisten tcp -noreset \
    3>"$dir/display.number" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >>"$dir/pids"
  x_session_wait_for test -s "$dir/display.number" || fail "Xvfb did not start:" xvfb
  display=":$(tr -d '[:space:]' <"$dir/display.number")"
  if [ "$monitors" -eq 2 ]; then
    # Two monitors on the one screen, made before the window manager starts so that it sees both.
    DISPLAY=$display xrandr --setmonitor main 1440/381x900/238+0+0 screen >/dev/null
    DISPLAY=$display xrandr --setmonitor side 1440/381x900/238+1440+0 none >/dev/null
  fi
  # The pointer on the main output: window managers open windows where the pointer is.
  DISPLAY=$display xdotool mousemove 5 5
  echo "import -window root" >"$dir/capture"
}

start_openbox() {
  mkdir -p "$dir/config"
  launch openbox env DISPLAY="$display" XDG_CONFIG_HOME="$dir/config" openbox --sm-disable
}

start_picom() {
  # Shadows on, no fading (its animations would make the pixels the tests read drift).
  cat >"$dir/picom.conf" <<'EOF'
backend = "xrender";
shadow = true;
shadow-radius = 12;
shadow-offset-x = -12;
shadow-offset-y = -12;
shadow-opacity = 0.75;
fading = false;
vsync = false;
EOF
  launch picom env DISPLAY="$display" picom --config "$dir/picom.conf"
  x_session_wait_for compositor_runs || fail "picom did not start compositing on $display:" picom
}

start_xfwm4() {
  # xfwm4 reads its settings through xfconf, over a session bus of its own; its configuration and
  # the bus stay inside DIR.
  mkdir -p "$dir/config"
  local bus
  bus=$(setsid dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$dir/dbus.pid")
  cat "$dir/dbus.pid" >>"$dir/pids"
  launch xfwm4 env DISPLAY="$display" XDG_CONFIG_HOME="$dir/config" \
    DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 xfwm4 --compositor=on --sm-client-disable
  x_session_wait_for window_manager_runs || fail "xfwm4 did not start on $display:" xfwm4
  x_session_wait_for compositor_runs || fail "xfwm4 did not start compositing on $display:" xfwm4
}

start_i3() {
  cat >"$dir/i3.conf" <<'EOF'
# i3 config file (v4)
font pango:monospace 8
focus_follows_mouse no
EOF
  launch i3 env DISPLAY="$display" i3 -c "$dir/i3.conf"
  # What i3's default binding for closing a window (mod+Shift+q) runs; i3-msg finds i3 through
  # the root window of DISPLAY.
  cat >"$dir/close.sh" <<'EOF'
#!/bin/sh
exec i3-msg -q "[id=$1] kill"
EOF
  chmod +x "$dir/close.sh"
  echo "$dir/close.sh" >"$dir/close"
}

# The X display an XWayland-running compositor offers, once it answers.
wait_for_xwayland() {
  local name=$1
  x_session_wait_for test -s "$dir/display" || fail "$name did not start XWayland:" "$name"
  display=$(tr -d '[:space:]' <"$dir/display")
  # XWayland starts on the first connection; its window manager a moment later.
  x_session_wait_for window_manager_runs || fail "$name's X window manager did not start:" "$name"
  [ "$monitors" -eq 1 ] || x_session_wait_for two_monitors ||
    fail "$name did not show two outputs to XWayland" "$name"
}

two_monitors() {
  [ "$(DISPLAY=$display xrandr --listmonitors 2>/dev/null | head -1)" = "Monitors: 2" ]
}

start_weston() {
  local runtime=$dir/runtime
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  cat >"$dir/weston.ini" <<'EOF'
[core]
xwayland=true
idle-time=0

[shell]
panel-position=none
locking=false
EOF
  # weston adds to its log: one left by an earlier session would name that session's display.
  rm -f "$dir/weston-core.log"
  # Rendered with pixman so that screenshots (allowed by --debug) have pixels.
  launch weston env XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so \
    --use-pixman --width=1440 --height=900 --xwayland --debug --socket=glimra-test \
    --config="$dir/weston.ini" --log="$dir/weston-core.log"
  x_session_wait_for grep -qs "xserver listening on display" "$dir/weston-core.log" ||
    fail "weston did not start:" weston weston-core
  sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$dir/weston-core.log" |
    head -1 >"$dir/display"
  wait_for_xwayland weston
  # weston-screenshooter writes wayland-screenshot-*.png in the folder it runs in.
  cat >"$dir/capture.sh" <<EOF
#!/bin/sh
set -e
shots=\$(mktemp -d)
cd "\$shots"
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=glimra-test weston-screenshooter >/dev/null 2>&1
mv "\$shots"/wayland-screenshot-*.png "\$1"
rmdir "\$shots"
EOF
  chmod +x "$dir/capture.sh"
  echo "$dir/capture.sh" >"$dir/capture"
}

start_sway() {
  local runtime=$dir/runtime user=()
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  # sway refuses to run as root: as root it runs as nobody, and lets root's clients in.
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$runtime" "$dir"
    user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  {
    echo "xwayland enable"
    echo "output HEADLESS-1 resolution 1440x900 position 0 0"
    echo "output HEADLESS-2 resolution 1440x900 position 1440 0"
    echo "focus_follows_mouse no"
    # sway names its X display to the programs it starts.
    echo "exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo \"\$DISPLAY\" >$dir/display'"
  } >"$dir/sway.conf"
  launch sway env XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS="$monitors" HOME="$dir" \
    "${user[@]}" sway -c "$dir/sway.conf"
  wait_for_xwayland sway
  local socket
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -1)
  echo "env XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket grim" >"$dir/capture"
  # What sway's default binding for closing a window (mod+Shift+q) runs.
  local ipc
  ipc=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*.sock' | head -1)
  cat >"$dir/close.sh" <<EOF
#!/bin/sh
# sway reads the window id in decimal.
exec env SWAYSOCK=$ipc swaymsg -q "[id=\$(printf %d "\$1")] kill"
EOF
  chmod +x "$dir/close.sh"
  echo "$dir/close.sh" >"$dir/close"
}

case "$action" in
start)
  mkdir -p "$dir"
  stop_session # whatever an interrupted run left behind
  rm -f "$dir/results.tsv"
  desktop=${GLIMRA_TEST_DESKTOP:-openbox}
  monitors=${GLIMRA_TEST_MONITORS:-1}
  case "$monitors" in 1 | 2) ;; *) fail "GLIMRA_TEST_MONITORS is 1 or 2, not $monitors" ;; esac
  display=""
  case "$desktop" in
  openbox | openbox+picom | xfwm4 | i3 | keeping | keeping-silent)
    start_xvfb
    case "$desktop" in
    openbox) start_openbox ;;
    openbox+picom) start_openbox ;;
    xfwm4) start_xfwm4 ;;
    i3) start_i3 ;;
    keeping) launch keeping env DISPLAY="$display" "${GLIMRA_KEEPING_WM:?names no program}" ;;
    keeping-silent)
      launch keeping env DISPLAY="$display" "${GLIMRA_KEEPING_WM:?names no program}" --silent
      ;;
    esac
    x_session_wait_for window_manager_runs || fail "$desktop did not start on $display:" "${desktop%+*}"
    [ "$desktop" != openbox+picom ] || start_picom
    ;;
  weston)
    monitors=1
    start_weston
    ;;
  sway) start_sway ;;
  *) fail "GLIMRA_TEST_DESKTOP names no desktop the tests know: $desktop" ;;
  esac
  echo "$display" >"$dir/display"
  echo "$desktop" >"$dir/desktop"
  echo "$monitors" >"$dir/monitors"
  echo "X session on $display: $desktop, $monitors output(s)"
  ;;
stop)
  stop_session
  ;;
*)
  echo "x11_session.sh: start or stop, not $action" >&2
  exit 2
  ;;
esac
