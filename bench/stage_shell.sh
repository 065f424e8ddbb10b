#!/usr/bin/env bash
# Builds and runs the stage frame benchmark against the real shell (needs a display; scripts/bench gives one).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f "$BUILD/libzunivo_e2e_harness.a" ] || { echo "stage_shell: build the shell first"; exit 0; }
out="$BUILD/bench_stage_shell_local"
if [ ! -x "$out" ] || [ bench/stage_shell.cpp -nt "$out" ] || [ "$BUILD/libzunivo_core.a" -nt "$out" ]; then
  g++ -std=c++20 -O2 -I shell bench/stage_shell.cpp -o "$out" \
    "$BUILD/libzunivo_e2e_harness.a" "$BUILD/libzunivo_core.a" \
    $(pkg-config --cflags --libs gtk4 webkitgtk-6.0 libbrotlienc libbrotlidec xtst x11) -lpthread
fi
"$out"
