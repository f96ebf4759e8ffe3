#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, each on a copy of its seed
# corpus (the repository is never written to), and fails when one of them finds a crash, a
# leak, a timeout or an invariant broken.
#   scripts/fuzz.sh BUILD_DIR SECONDS
# BUILD_DIR is configured with CC=clang CXX=clang++ -DGLIMRA_FUZZ=ON and its glimra_fuzzers
# target built.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
cd "$(dirname "$0")/.."
root=$(pwd)

work=$(mktemp -d /tmp/glimra-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

mapfile -t fuzzers < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name '*_fuzzer' | sort)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz: build the glimra_fuzzers target first" >&2
  exit 1
fi

failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$work/$name/corpus"
  mkdir -p "$corpus" "$work/$name/artifacts"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp "$root/fuzz/corpus/$name"/* "$corpus"/
  fi
  log="$work/$name/log"
  dictionary=()
  if [ -f "$root/fuzz/$name.dict" ]; then
    dictionary=(-dict="$root/fuzz/$name.dict")
  fi
  # Inputs up to 16 KiB: room for deep nesting and many objects, small enough for fast runs.
  # -timeout: one input taking 10 seconds counts as a failure (something grew without bound).
  # -rss_limit_mb: a 16 KiB file may cost a small multiple of its size plus the decoded-pixel
  # budget (256 MiB) beyond the process's own memory (docs/composition-format.md, "Memory and
  # time"); 1 GiB under the sanitizers leaves room for that and catches what grows past it.
  if "$fuzzer" "$corpus" "${dictionary[@]}" -max_total_time="$seconds" -max_len=16384 \
       -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 \
       -artifact_prefix="$work/$name/artifacts/" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} executions in $seconds s, clean"
    grep -aE '^#[0-9]+[[:space:]]+DONE' "$log" || true
  else
    failed=1
    echo "$name: FAILED" >&2
    tail -n 60 "$log" >&2
    for artifact in "$work/$name/artifacts"/*; do
      [ -e "$artifact" ] || continue
      kept="/tmp/$name-$(basename "$artifact")"
      cp "$artifact" "$kept"
      echo "the failing input is kept as $kept" >&2
    done
  fi
done
exit $failed
