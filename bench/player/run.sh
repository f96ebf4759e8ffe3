#!/usr/bin/env bash
# The player benchmark: the packed Glimra application, a bare Qt window and Pure Data + Gem play the
# same shader (bench/player/plasma.frag) in a virtual X server (Xvfb, openbox, Mesa's llvmpipe),
# taking turns, and bench/player/player_bench.cpp measures them. See bench/README.md.
#
#   bench/player/run.sh [--build DIR] [--rounds N] [--warmup S] [--seconds S] [--keep] [--boost]
#
# --build: the CMake build folder to build the programs in and take them from (default
# build/bench; configured here if it is not yet). --keep: leave the working folder (the programs'
# logs and statistics, the packed applications) in place and say where it is. --boost (root, on a
# kernel that groups tasks by session): give the benchmark's session the largest share of the CPU,
# so that work in other sessions (a build) disturbs it less; every program measured, and the X
# server, are in that session alike.
# Not part of the test suite: run it by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

build=build/bench
keep=false
boost=false
driver_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds | --warmup | --seconds) driver_options+=("$1" "$2"); shift 2 ;;
    --keep) keep=true; shift ;;
    --boost) boost=true; shift ;;
    *) echo "usage: bench/player/run.sh [--build DIR] [--rounds N] [--warmup S] [--seconds S]" \
         "[--keep] [--boost]" >&2
       exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DGLIMRA_BENCH=ON >/dev/null
fi
cmake --build "$build" -j 2 --target glimra-player glimra-pack bare_qt_window player_bench
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/glimra-player-bench.XXXXXX")
source scripts/x-session.sh
finish() {
  x_session_stop
  if $keep; then
    echo "The programs' logs and statistics are in $work"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The composition at each size, with the shader's source put in as XML text.
shopt -u patsub_replacement 2>/dev/null || true # '&' in a replacement is itself (bash 5.2)
shader=$(<bench/player/plasma.frag)
shader=${shader//&/&amp;}
shader=${shader//</&lt;}
shader=${shader//>/&gt;}
template=$(<bench/player/plasma.qtz.in)
glimra_options=()
for size in 512x384 1280x720; do
  width=${size%x*}
  height=${size#*x}
  composition=$template
  composition=${composition//@WIDTH@/$width}
  composition=${composition//@HEIGHT@/$height}
  composition=${composition//@FRAGMENT_SHADER@/$shader}
  printf '%s\n' "$composition" >"$work/plasma-$size.qtz"
  "$build/bin/glimra-pack" "$work/plasma-$size.qtz" -o "$work/Plasma$size.app" \
    --name "Plasma$size" --identifier "org.glimra.bench.plasma$size" --force >/dev/null
  glimra_options+=(--glimra "$size=$work/Plasma$size.app/Contents/Linux/Plasma$size")
done

pd_options=()
if command -v pd >/dev/null && [ -f /usr/lib/pd/extra/Gem/Gem.pd_linux ]; then
  pd_options=(--pd "$(command -v pd)" --patch "$root/bench/player/plasma.pd")
else
  echo "Pure Data + Gem is not installed; to compare with it: apt-get install puredata gem"
fi

if $boost; then
  # The scheduler shares the CPU between sessions first and between a session's tasks second;
  # nice values act only within a session. This session and what it starts get the most weight.
  if ! echo -20 2>/dev/null >/proc/self/autogroup; then
    echo "--boost: cannot raise this session's share of the CPU (needs root and autogroups)" >&2
    exit 1
  fi
  echo "Boosted: this session has the largest share of the CPU ($(cat /proc/self/autogroup))."
fi

x_session_start "$work/x" 1920x1080
export DISPLAY=$X_SESSION_DISPLAY
export XDG_CONFIG_HOME=$work/config # the packed applications' preferences, thrown away after
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
export LIBGL_ALWAYS_SOFTWARE=1 # Mesa's llvmpipe, for every program alike
echo "X server: Xvfb on $DISPLAY (pid ${x_session_pids[0]}) with openbox; OpenGL: Mesa, software"

"$build/bench/player/player_bench" --work "$work" --xserver "${x_session_pids[0]}" \
  --bare "$build/bench/player/bare_qt_window" --shader "$root/bench/player/plasma.frag" \
  "${glimra_options[@]}" "${pd_options[@]}" "${driver_options[@]}"
