#!/usr/bin/env bash
# A soak run: plays the packed demo for MINUTES minutes in a virtual X server (Xvfb with openbox)
# while sending it random input, and watches its memory and open files.
#
#   scripts/soak.sh MINUTES
#
# The demo (examples/compositions/demo.qtz, packed with glimra-pack) gets pointer moves, clicks
# and its keys (l window level, f full screen, space colours, h pointer; never q or Escape, which
# quit), and its window is moved and resized now and then; through the application protocol the
# demo answers with its title, level, full screen state and stored preferences. Every ten seconds
# the script stops the input, brings the demo back to the state it started in (its normal level,
# which its title shows, out of full screen, at its first size and place), lets it settle for a
# second and writes its resident memory (VmRSS), open file descriptors and threads to a CSV file
# under build/soak/; a sample the demo could not be brought back for is marked there and left out
# of the growth. At the first minute and at the end it also keeps the demo's memory map summary
# (/proc/PID/smaps_rollup and its heap) next to the CSV file. At the end it quits the demo with its
# quit key, prints the growth of memory after the first minute and of file descriptors over the
# run, and the player's statistics (GLIMRA_STATS=1, docs/statistics.md).
#
# The run always has an X server of its own, even on a desktop: the input is random and would
# land on whatever the real desktop shows. Its preferences live in a scratch folder too.
#
# Environment:
#   GLIMRA_BUILD  a build folder that already holds bin/glimra-pack and bin/glimra-player (default:
#                 build/soak, configured and built here)
#   SOAK_SEED     seeds the random input, so a run can be repeated (default: the clock)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/soak.sh MINUTES   (a whole number of minutes, at least 1)" >&2
  exit 2
}
[ $# -eq 1 ] || usage
minutes=$1
if ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ]; then
  usage
fi

scripts/install-deps.sh

build=${GLIMRA_BUILD:-build/soak}
if [ -z "${GLIMRA_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DGLIMRA_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target glimra-pack glimra-player
fi
for tool in glimra-pack glimra-player; do
  [ -x "$build/bin/$tool" ] || { echo "soak.sh: $build/bin/$tool is missing" >&2; exit 1; }
done

out=build/soak
mkdir -p "$out"
stamp=$(date +%Y%m%d-%H%M%S)
csv=$out/soak-$stamp.csv
rm -rf "$out/Demo.app" "$out/Demo.desktop"
"$build/bin/glimra-pack" examples/compositions/demo.qtz -o "$out/Demo.app" \
  --name Demo --identifier org.glimra.soak --force >/dev/null
demo="$out/Demo.app/Contents/Linux/Demo"

source scripts/x-session.sh
session=$(mktemp -d "${TMPDIR:-/tmp}/glimra-soak.XXXXXX")
log=$out/soak-$stamp.log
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

x_session_start "$session" 1280x800
export DISPLAY=$X_SESSION_DISPLAY
export XDG_CONFIG_HOME=$session/config
export XDG_RUNTIME_DIR=$session/runtime
mkdir -p "$XDG_CONFIG_HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"

GLIMRA_STATS=1 "$demo" >"$log" 2>&1 &
demo_pid=$!
fail() {
  echo "soak.sh: $1" >&2
  tail -n 20 "$log" | sed 's/^/  demo: /' >&2
  exit 1
}

window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$demo_pid" | head -n 1) || true
[ -n "$window" ] || fail "the demo's window did not appear on $DISPLAY"
xdotool windowactivate --sync "$window" 2>/dev/null || true

# The state every sample is taken in: the window's place and size as the demo opened it.
geometry() {
  xdotool getwindowgeometry --shell "$window" 2>/dev/null |
    awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } $1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 }
             END { if (w != "") print x, y, w, h; else exit 1 }'
}
sleep 1
reference=$(geometry) || fail "cannot read the demo's window geometry"
read -r ref_x ref_y ref_width ref_height <<<"$reference"
# The window manager places a moved window's frame where the window was asked to go, so the
# window itself lands lower by its title bar: one move to where it is shows by how much.
xdotool windowmove "$window" "$ref_x" "$ref_y"
sleep 0.5
read -r moved_x moved_y _ <<<"$(geometry)" || fail "cannot read the demo's window geometry"
move_x=$((2 * ref_x - moved_x)) move_y=$((2 * ref_y - moved_y))
xdotool windowmove "$window" "$move_x" "$move_y"
screen=$(xdotool getdisplaygeometry)

seed=${SOAK_SEED:-$((10#$(date +%N) % 32768))}
RANDOM=$seed
echo "Soaking the demo for $minutes min on $DISPLAY (seed $seed); samples in $csv."

# The demo's memory, descriptors and threads, as one CSV row after the seconds since the start and
# before the state the demo was in (reference, or unrestored).
sample() {
  local rss threads fds
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$demo_pid/status" 2>/dev/null) || return 1
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$demo_pid/status" 2>/dev/null) || return 1
  fds=$(ls "/proc/$demo_pid/fd" 2>/dev/null | wc -l)
  [ -n "$rss" ] || return 1
  echo "$1,$rss,$fds,$threads,$2" >>"$csv"
}

# Where the demo's memory lies: the rollup, resident memory by kind of mapping, and the heap.
memory_map() {
  {
    echo "# /proc/$demo_pid/smaps_rollup"
    cat "/proc/$demo_pid/smaps_rollup"
    echo "# resident memory by kind of mapping (kB)"
    awk '/^[0-9a-f]+-[0-9a-f]+ / {
           kind = $6 == "" ? "anonymous" : $6 == "[heap]" ? "heap" : $6 ~ /^\[/ ? "other" : "file"
           maps[kind]++; next }
         /^Rss:/ { rss[kind] += $2 }
         END { for (k in rss) printf "%s %d kB in %d mappings\n", k, rss[k], maps[k] }' \
      "/proc/$demo_pid/smaps" | sort
    echo "# the heap"
    awk '/^[0-9a-f]+-[0-9a-f]+ / { heap = $6 == "[heap]" } heap' "/proc/$demo_pid/smaps"
  } >"$1" 2>/dev/null
}

# A key for the demo, which reads keys from the focused window.
press() {
  timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key "$1" >/dev/null 2>&1 || true
}
# The level the demo shows in its title ("level: normal"), full screen, and the geometry.
level() {
  local title
  title=$(xdotool getwindowname "$window" 2>/dev/null) || return 0
  sed -n 's/.*level: \([a-z ]*\) .*/\1/p' <<<"$title"
}
full_screen() {
  [[ $(xprop -id "$window" _NET_WM_STATE 2>/dev/null) == *_NET_WM_STATE_FULLSCREEN* ]] && return 0
  local g
  g=$(geometry) && [ "${g#* * }" = "$screen" ]
}
windowed() { ! full_screen; }
# What differs from the reference state, or nothing.
off_reference() {
  local level g
  level=$(level)
  [ "$level" = normal ] || echo "level ${level:-unknown}"
  full_screen && echo "full screen"
  g=$(geometry) || g="unknown"
  [ "$g" = "$reference" ] || echo "geometry $g"
}
# Brings the demo back to the reference state: the level key until the title says normal, the full
# screen key until it leaves full screen, then the start size and place. Returns what still
# differs, if anything.
restore() {
  for _ in 1 2 3 4 5 6; do
    [ "$(level)" = normal ] && break
    press l
    sleep 0.3
  done
  for _ in 1 2 3; do
    full_screen || break
    press f
    x_session_wait_for windowed || true
    sleep 0.3
  done
  for _ in 1 2 3; do
    [ "$(geometry)" = "$reference" ] && break
    xdotool windowsize "$window" "$ref_width" "$ref_height" >/dev/null 2>&1 || true
    xdotool windowmove "$window" "$move_x" "$move_y" >/dev/null 2>&1 || true
    sleep 0.3
  done
  sleep 1
  off_reference
}

# One random action: mostly pointer moves, then clicks, the demo's keys and window changes.
act() {
  local roll=$((RANDOM % 100)) x=$((RANDOM % 800)) y=$((RANDOM % 500))
  if [ $roll -lt 45 ]; then
    xdotool mousemove --window "$window" "$x" "$y"
  elif [ $roll -lt 60 ]; then
    xdotool mousemove --window "$window" "$x" "$y" click 1
  elif [ $roll -lt 90 ]; then
    local keys=(l f space h space l)
    # The key goes to the focused window: the demo, unless a level change sent it behind.
    xdotool windowactivate "$window" 2>/dev/null || true
    xdotool key "${keys[RANDOM % ${#keys[@]}]}"
  elif [ $roll -lt 95 ]; then
    xdotool windowmove "$window" $((RANDOM % 400)) $((RANDOM % 250))
  else
    xdotool windowsize "$window" $((320 + RANDOM % 700)) $((200 + RANDOM % 450))
  fi
}

echo "seconds,rss_kb,fds,threads,state" >"$csv"
start=$EPOCHSECONDS
end=$((start + minutes * 60))
next=$start
first_minute=""
while :; do
  now=$EPOCHSECONDS
  x_session_running "$demo_pid" || fail "the demo ended during the run"
  if [ "$now" -ge "$next" ] || [ "$now" -ge "$end" ]; then
    off=$(restore | paste -sd ';' -)
    at=$((EPOCHSECONDS - start))
    state=reference
    if [ -n "$off" ]; then
      state=unrestored
      echo "At $at s the demo is not back in its reference state ($off): sample marked."
    fi
    sample "$at" "$state" || fail "cannot read the demo's /proc entries"
    if [ -z "$first_minute" ] && [ "$state" = reference ] && [ "$at" -ge 60 ]; then
      first_minute=$out/soak-$stamp.first-minute.memory
      memory_map "$first_minute"
    fi
    while [ "$next" -le "$EPOCHSECONDS" ]; do
      next=$((next + 10))
    done
  fi
  [ "$now" -lt "$end" ] || break
  act >/dev/null 2>&1 || true
  sleep "$(printf '0.%02d' $((5 + RANDOM % 25)))"
done

memory_map "$out/soak-$stamp.end.memory"

# Out with the demo's own quit key; its menu's Ctrl+Q if the key went astray.
for quit in q ctrl+q; do
  timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key "$quit" >/dev/null 2>&1 || true
  x_session_wait_for x_session_stopped "$demo_pid" && break
done
x_session_running "$demo_pid" && fail "the demo did not quit on q or Ctrl+Q"
status=0
wait "$demo_pid" || status=$?
demo_pid=""
[ "$status" -eq 0 ] || fail "the demo ended with status $status"

# The growth: resident memory over the samples taken in the reference state, from the first at
# one minute or later to the last (and its trend over those samples); descriptors and threads from
# the first sample to the last.
awk -F, '
  BEGIN { n = 0 }
  NR == 1 { next }
  { t[n] = $1; rss[n] = $2; fds[n] = $3; threads[n] = $4; n++ }
  $2 > peak { peak = $2 }
  $5 != "reference" { unrestored++; next }
  $1 >= 60 && base == "" { base = n - 1 }
  $1 >= 60 { k++; last_ref = n - 1; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END {
    last = n - 1
    printf "Samples: %d over %d s, %d of them not in the reference state; resident memory %d kB at start, %d kB peak, %d kB at the end.\n",
      n, t[last], unrestored, rss[0], peak, rss[last]
    if (base != "" && t[last_ref] > t[base]) {
      growth = rss[last_ref] - rss[base]
      printf "RSS growth after the first minute, in the reference state: %+d kB (%d kB at %d s to %d kB at %d s; %+.1f kB/min).\n",
        growth, rss[base], t[base], rss[last_ref], t[last_ref], growth * 60 / (t[last_ref] - t[base])
      if (k > 2) {
        printf "RSS trend after the first minute (least squares over %d samples in the reference state): %+.1f kB/min.\n",
          k, (k * sxy - sx * sy) / (k * sxx - sx * sx) * 60
      }
    } else {
      printf "RSS growth after the first minute: no two samples in the reference state after the first minute.\n"
    }
    printf "Open file descriptors: %d at start, %d at the end (%+d); threads %d to %d.\n",
      fds[0], fds[last], fds[last] - fds[0], threads[0], threads[last]
  }' "$csv"
# Where the memory went between the first minute and the end, by kind of mapping.
if [ -n "$first_minute" ]; then
  echo "Resident memory by kind of mapping, at the first minute and at the end:"
  for kind in heap anonymous other file; do
    printf '  %-9s %8s kB %8s kB\n' "$kind" \
      "$(awk -v k="$kind" '$1 == k { print $2 }' "$first_minute")" \
      "$(awk -v k="$kind" '$1 == k { print $2 }' "$out/soak-$stamp.end.memory")"
  done
  echo "Memory maps: $first_minute, $out/soak-$stamp.end.memory"
fi
echo "The player's statistics:"
grep '^glimra-stats: ' "$log" || echo "  (none were written: see $log)"
echo "Samples: $csv; the demo's output: $log"
