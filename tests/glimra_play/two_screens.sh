#!/usr/bin/env bash
# An X session with two screens for the tests of the screen choice: a virtual X server (Xvfb) whose
# one 2000x800 screen is split into two RandR monitors, LEFT (the primary, at the origin) and RIGHT
# beside it, each 1000x800, with openbox as window manager. Qt reports each monitor as a screen of
# that name.
#
#   two_screens.sh start DIR   starts both; writes the display name (":N") to DIR/display
#   two_screens.sh stop DIR    stops what start started
#
# CTest runs start before the tests that need it and stop after them (a test fixture).
set -euo pipefail

action=${1:?start or stop}
dir=${2:?session directory}

# x_session_wait_for, x_session_stopped and x_session_window_manager_runs.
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
  # -noreset: the monitors would go with a server reset when the last client leaves.
  setsid Xvfb -displayfd 3 -screen 0 2000x800x24 -nolisten tcp -noreset \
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
  # Xvfb's one output is named "screen"; LEFT takes it, RIGHT is a monitor of its own.
  if ! DISPLAY=$display xrandr --setmonitor LEFT 1000/260x800/200+0+0 screen >/dev/null ||
    ! DISPLAY=$display xrandr --setmonitor RIGHT 1000/260x800/200+1000+0 none >/dev/null ||
    ! DISPLAY=$display xrandr --output screen --primary; then
    echo "the monitors could not be set on $display" >&2
    stop_session
    exit 1
  fi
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
  echo "X session with two screens on $display"
  DISPLAY=$display xrandr --listmonitors
  ;;
stop)
  stop_session
  ;;
*)
  echo "two_screens.sh: start or stop, not $action" >&2
  exit 2
  ;;
esac
