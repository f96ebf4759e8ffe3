# A virtual X session for the scripts: Xvfb on a display number it picks itself among the free
# ones, with openbox as the window manager. Source this file, then
#
#   x_session_start DIR [WIDTHxHEIGHT]   starts both; sets X_SESSION_DISPLAY (":N")
#   x_session_stop                       stops what x_session_start started (safe to call twice)
#
# DIR holds the logs and openbox's own configuration (never the user's).

X_SESSION_DISPLAY=""
x_session_pids=()

# Waits up to 10 s for a condition, checking every 50 ms.
x_session_wait_for() {
  local tries=200
  until "$@"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      return 1
    fi
    sleep 0.05
  done
}

# A process that has ended may stay a zombie until it is reaped: it counts as gone.
# Read from /proc, so that no package beyond the base system is needed.
x_session_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
x_session_stopped() { ! x_session_running "$1"; }

x_session_window_manager_runs() {
  DISPLAY=$X_SESSION_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

x_session_stop() {
  local i pid
  # openbox first, then the server.
  for ((i = ${#x_session_pids[@]} - 1; i >= 0; i--)); do
    pid=${x_session_pids[i]}
    kill "$pid" 2>/dev/null || true
    x_session_wait_for x_session_stopped "$pid" || kill -9 "$pid" 2>/dev/null || true
  done
  x_session_pids=()
  X_SESSION_DISPLAY=""
}

x_session_start() {
  local dir=$1 size=${2:-1280x800}
  mkdir -p "$dir/config"
  rm -f "$dir/display.number"
  # Xvfb writes the number of the display it took to the descriptor -displayfd names.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$dir/display.number" </dev/null >"$dir/xvfb.log" 2>&1 &
  x_session_pids+=($!)
  if ! x_session_wait_for test -s "$dir/display.number"; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    x_session_stop
    return 1
  fi
  X_SESSION_DISPLAY=":$(tr -d '[:space:]' <"$dir/display.number")"
  DISPLAY=$X_SESSION_DISPLAY XDG_CONFIG_HOME="$dir/config" openbox --sm-disable \
    </dev/null >"$dir/openbox.log" 2>&1 &
  x_session_pids+=($!)
  if ! x_session_wait_for x_session_window_manager_runs; then
    echo "openbox did not start on $X_SESSION_DISPLAY:" >&2
    cat "$dir/openbox.log" >&2
    x_session_stop
    return 1
  fi
}
