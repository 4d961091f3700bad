#!/usr/bin/env bash
# Sets up, builds and starts Zorvimate as a tray application (headless when
# there is no graphical session; Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIMATE_BUILD_TESTS=OFF -DZORVIMATE_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target zorvimate
exec "$build/src/ui/zorvimate" "$@"
