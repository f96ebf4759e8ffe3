#!/usr/bin/env bash
# Builds Glimra and runs its whole test suite: a plain build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build, and short runs of every fuzz target;
# plus a Release build, as a user makes it, built but not tested again. Warnings are errors in
# every build made here (a user's own build only reports them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=$(nproc)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/glimra-runtime.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"

# Each step says when it starts, in seconds since the script did, so a slow run shows where its
# time went.
step() {
  echo "== $1 (at ${SECONDS} s)"
}

build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DGLIMRA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_suite() {
  local dir=$1
  build "$@"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

step "plain build"
run_suite build/test
# The plain suite ran the desktop tests under openbox. A few of the player's desktop tests run
# again under a compositing manager (picom) and under Wayland (weston, through XWayland); the
# other desktops are the developer's to run (tests/desktops/run.sh).
step "the player under picom and weston"
tests/desktops/run.sh -B build/test -o build/test/desktops/picom.tsv \
  -R 'OpensCentred|EachLevelStacks|ClickThrough|ShadowOpacity|TwoOutputs|Forty|Preferences' \
  openbox+picom
# weston's screenshots wait for a repaint that its headless backend may not make, and its
# XWayland crashes on synthetic pointer motion: under weston only tests that read no pixels and
# move no pointer run (screens, bundles that cannot start, plug-in loading through XWayland, and
# quitting: preferences kept, windows destroyed by another client, termination signals).
tests/desktops/run.sh -B build/test -o build/test/desktops/weston.tsv \
  -R 'TwoOutputs|Bundle|Adversarial|Preferences|WindowDestroyed|TerminationSignals' weston
# A user's optimised build: it must build whatever the optimiser warns about (GCC 12 warns about
# its own inlined std::string code at -O3), so warnings are not errors here; its tests would
# repeat the plain build's.
step "release build, as a user makes it"
build build/release -DCMAKE_BUILD_TYPE=Release -DGLIMRA_WERROR=OFF
step "address + undefined-behaviour sanitizers"
# With glibc 2.36 the leak checker can trip over the thread-local storage of libraries loaded at
# run time (plug-ins, the OpenGL driver) and crash at exit; not intercepting __tls_get_addr avoids
# that without giving up leak checking.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/asan -DGLIMRA_SANITIZE=address -DGLIMRA_BENCH=OFF
step "thread sanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build/tsan -DGLIMRA_SANITIZE=thread -DGLIMRA_BENCH=OFF

step "fuzz targets (short runs)"
CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz -G Ninja -DGLIMRA_FUZZ=ON -DGLIMRA_WERROR=ON \
  -DGLIMRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target glimra_fuzzers
scripts/fuzz.sh build/fuzz 20
echo "== every step passed in ${SECONDS} s"
