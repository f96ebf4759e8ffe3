#!/usr/bin/env bash
# Destroys a packed application's window from another X client (an XDestroyWindow, not a request
# to close) right after a frame, round after round, and counts the rounds whose application did
# not end with status 0. Each round runs in a folder of its own with core dumps allowed; a core
# found there gets a backtrace of all threads (gdb) next to it.
#
# Usage: scripts/destroy-loop.sh [-n ROUNDS] [-d DESKTOP] [-B BIN] [-w WRAPPER] OUT
#   -n ROUNDS   how many rounds (100)
#   -d DESKTOP  the session's desktop, as tests/appkit_qt/x11_session.sh knows them (weston)
#   -B BIN      the folder holding glimra-pack and glimra-player (build/dev/bin)
#   -w WRAPPER  a command the application runs under, e.g. "valgrind --error-exitcode=3"
#   -t SECONDS  how long to wait for the window, the title and the press (10; more under valgrind)
#   OUT         a folder for the session, the bundle, the rounds and results.tsv
# Extra environment for the application (MALLOC_CHECK_=3 and the like) is passed through.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
rounds=100
desktop=weston
bin=$here/build/dev/bin
wrapper=""
patience=10
while getopts "n:d:B:w:t:" option; do
  case "$option" in
  n) rounds=$OPTARG ;;
  d) desktop=$OPTARG ;;
  B) bin=$OPTARG ;;
  w) wrapper=$OPTARG ;;
  t) patience=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
out=${1:?an output folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)

session=$out/session
GLIMRA_TEST_DESKTOP=$desktop "$here/tests/appkit_qt/x11_session.sh" start "$session" >/dev/null
trap '"$here/tests/appkit_qt/x11_session.sh" stop "$session"' EXIT
display=$(cat "$session/display")

# The probe composition, closable and resizable, packed once.
sed 's|<key>name</key>|<key>velorn.mt.resizable</key><true/><key>velorn.mt.closable</key><true/>&|' \
  "$here/tests/player_desktop/data/probe.qtz" >"$out/Destroyed.qtz"
rm -rf "$out/Destroyed.app"
"$bin/glimra-pack" "$out/Destroyed.qtz" -o "$out/Destroyed.app" --name Destroyed \
  --identifier org.glimra.test.Destroyed >/dev/null
executable=$out/Destroyed.app/Contents/Linux/Destroyed

title() {
  DISPLAY=$display xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"$/\1/p'
}

presses() {
  title "$1" | sed -n 's/.* pr=\([0-9.]*\).*/\1/p'
}

# Waits up to the patience for a command to succeed.
within() {
  local i
  for ((i = 0; i < patience * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

find_window() {
  window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
  [ -n "$window" ]
}

titled() {
  [ -n "$(presses "$window")" ]
}

pressed() {
  local now
  now=$(presses "$window")
  [ -n "$now" ] && [ "$now" != "$before" ]
}

printf 'round\tstatus\tnote\n' >"$out/results.tsv"
failures=0
for ((round = 1; round <= rounds; round++)); do
  dir=$out/round-$round
  rm -rf "$dir"
  mkdir -p "$dir/config" "$dir/runtime"
  chmod 700 "$dir/runtime"
  note=""
  (
    cd "$dir"
    ulimit -c unlimited
    # shellcheck disable=SC2086
    exec env DISPLAY="$display" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
      QT_QPA_PLATFORM="" $wrapper "$executable" >"$dir/log" 2>&1
  ) &
  pid=$!
  if within find_window; then
    DISPLAY=$display xdotool windowactivate "$window" 2>/dev/null || true
    within titled || note="no title"
    before=$(presses "$window")
    DISPLAY=$display xdotool key --window "$window" F6 2>/dev/null || true
    DISPLAY=$display xdotool key F6 2>/dev/null || true
    within pressed || note="the press did not show"
    DISPLAY=$display xdotool windowclose "$window" 2>/dev/null || note="$note; windowclose failed"
  else
    note="no window"
  fi
  status=0
  for ((i = 0; i < patience * 30; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    note="$note; still running after $((patience * 3)) s"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" || status=$?
  core=$(find "$dir" -maxdepth 1 -name 'core*' | head -1)
  if [ -n "$core" ]; then
    gdb -batch -ex "thread apply all bt" "$executable" "$core" >"$dir/backtrace" 2>&1 || true
    note="$note; core: $dir/backtrace"
  fi
  if [ "$status" -ne 0 ]; then
    failures=$((failures + 1))
  elif [ -z "$core" ]; then
    rm -rf "$dir/config" "$dir/runtime"
  fi
  printf '%d\t%d\t%s\n' "$round" "$status" "${note#; }" >>"$out/results.tsv"
  echo "round $round: status $status ${note#; }"
done
echo "$failures of $rounds rounds did not end with status 0 ($out/results.tsv)"
