#!/usr/bin/env bash
# The desktop matrix: the packed player's end-to-end tests (tests/player_desktop) run once under
# each desktop, each in a session of its own that CTest starts and stops (x11_session.sh, chosen
# by GLIMRA_TEST_DESKTOP). The tests record what each desktop did with each feature; the results
# of every desktop are gathered and made into the table in docs/desktop.md (table.sh).
#
#   tests/desktops/run.sh [-B BUILD] [-R REGEX] [-o RESULTS] [DESKTOP...]
#
#   -B BUILD     a configured build directory (build/dev); the tests are built in it first
#   -R REGEX     only the player's desktop tests whose names match (all of them by default)
#   -o RESULTS   where the results go (BUILD/desktops/results.tsv)
#   DESKTOP      openbox, openbox+picom, xfwm4, i3, weston, sway (all of them by default)
#
# Prints each desktop's time in seconds and the table; exits 1 if a suite failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build=$root/build/dev
filter=""
results=""
while getopts "B:R:o:" option; do
  case "$option" in
  B) build=$(cd "$OPTARG" && pwd) ;;
  R) filter=$OPTARG ;;
  o) results=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
desktops=("$@")
[ ${#desktops[@]} -gt 0 ] || desktops=(openbox openbox+picom xfwm4 i3 weston sway)
results=${results:-$build/desktops/results.tsv}
mkdir -p "$(dirname "$results")" "$build/desktops"
: >"$results"

cmake --build "$build" -j 2 --target player_desktop_tests glimra_desktop_query >/dev/null

session=$build/tests/appkit_qt/x11-session
failed=()
for desktop in "${desktops[@]}"; do
  echo "== $desktop"
  log=$build/desktops/$desktop.log
  start=$(date +%s)
  status=0
  GLIMRA_TEST_DESKTOP=$desktop ctest --test-dir "$build" --output-on-failure --no-tests=error \
    -R "^player_desktop\.${filter:+.*(${filter})}" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  tail -n 3 "$log" | grep -E "tests (passed|failed)" || true
  if [ "$status" -ne 0 ]; then
    failed+=("$desktop")
    grep -E "^\s*[0-9]+ - |Failed|\*\*\*" "$log" | tail -n 20 || true
  fi
  echo "$desktop: ${seconds} s (log: $log)"
  [ -f "$session/results.tsv" ] && cat "$session/results.tsv" >>"$results"
done

echo
"$here/table.sh" "$results"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
