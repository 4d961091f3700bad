#!/usr/bin/env bash
# Sets up, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIMATE_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The keyring tests talk to a real Secret Service: a private session bus with
# gnome-keyring unlocked in a throw-away home, so no user keyring is touched.
bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300

# The tests of what shares state between threads, again under ThreadSanitizer
# (tests/CMakeLists.txt names them): built with clang into its own folder, and
# that build runs every test it has.
tsan=build/tsan
CC=clang CXX=clang++ cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIMATE_TSAN=ON \
    -DZORVIMATE_BUILD_BENCH=OFF
cmake --build "$tsan" --parallel "$(nproc)"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    bash scripts/with-keyring.sh ctest --test-dir "$tsan" --output-on-failure --parallel "$(nproc)" --timeout 300

# A short fuzz run of the iCalendar parser: arbitrary bytes must never crash,
# leak or hang it. Built with clang into its own folder; the seeds are copied
# so the run never writes into the source tree.
fuzz=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIMATE_FUZZ=ON \
    -DZORVIMATE_BUILD_TESTS=OFF -DZORVIMATE_BUILD_BENCH=OFF
cmake --build "$fuzz" --parallel "$(nproc)" --target ics_parser_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/ics/* "$corpus"/
"$fuzz/fuzz/ics_parser_fuzz" "$corpus" -dict=fuzz/ics.dict -max_total_time=45 -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
