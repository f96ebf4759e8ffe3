#!/usr/bin/env bash
# The demo: builds Glimra, renders the example compositions off-screen into PNG images, and packs
# the demo composition into an application bundle.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/demo
out=$build/output
cmake -S . -B "$build" -G Ninja -DGLIMRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target glimra-render glimra-pack glimra-player
mkdir -p "$out"

render="$build/tools/glimra-render/glimra-render"
for composition in examples/compositions/*.qtz; do
  name=$(basename "$composition" .qtz)
  "$render" "$composition" -o "$out/$name.png" --size 640x360 --time 2.5 --mouse 0.7,0.4
  echo "rendered $composition -> $out/$name.png"
done
"$render" examples/compositions/plasma.qtz -o "$out/plasma.png" --size 320x180 \
  --frames 8 --fps 4
echo "rendered an 8-frame sequence of plasma.qtz -> $out/plasma-0001.png ... plasma-0008.png"

rm -rf "$out/Demo.app"
"$build/bin/glimra-pack" examples/compositions/demo.qtz -o "$out/Demo.app" \
  --name Demo --identifier org.glimra.demo --force
echo "packed examples/compositions/demo.qtz -> $out/Demo.app"
