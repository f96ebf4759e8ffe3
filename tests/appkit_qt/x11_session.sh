#!/usr/bin/env bash
# The X session the desktop tests run in: a virtual X server (Xvfb, one 1440x900 screen, on a
# display number it picks itself among the free ones) with openbox as window manager.
#
#   x11_session.sh start DIR   starts both; writes the display name (":N") to DIR/display
#   x11_session.sh stop DIR    stops what start started
#
# CTest runs start before the desktop tests and stop after them (a test fixture).
set -euo pipefail

action=${1:?start or stop}
dir=${2:?session directory}

# x_session_wait_for, x_session_running and x_session_window_manager_runs.
# shellcheck source=../../scripts/x-session.sh
source "$(dirname "$0")/../../scripts/x-session.sh"

stop_session() {
  for name in openbox xvfb; do
    local file="$dir/$name.pid"
    if [ -f "$file" ]; then
      local pid
      pid=$(cat "$file")
      kill "$pid" 2>/dev/null || true
      x_session_wait_for x_session_stopped "$pid" || kill -9 "$pid" 2>/dev/null || true
      rm -f "$file"
    fi
  done
  rm -f "$dir/display"
}

case "$action" in
start)
  mkdir -p "$dir"
  stop_session # whatever an interrupted run left behind
  rm -f "$dir/display.number"
  # Xvfb writes the number of the display it took to the descriptor -displayfd names.
  setsid Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset \
    3>"$dir/display.number" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  if ! x_session_wait_for test -s "$dir/display.number"; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    stop_session
    exit 1
  fi
  display=":$(tr -d '[:space:]' <"$dir/display.number")"
  X_SESSION_DISPLAY=$display
  # openbox's own configuration, not the user's.
  mkdir -p "$dir/config"
  DISPLAY=$display XDG_CONFIG_HOME="$dir/config" setsid openbox --sm-disable \
    </dev/null >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  if ! x_session_wait_for x_session_window_manager_runs; then
    echo "openbox did not start on $display:" >&2
    cat "$dir/openbox.log" >&2
    stop_session
    exit 1
  fi
  echo "$display" >"$dir/display"
  echo "X session on $display"
  ;;
stop)
  stop_session
  ;;
*)
  echo "x11_session.sh: start or stop, not $action" >&2
  exit 2
  ;;
esac
