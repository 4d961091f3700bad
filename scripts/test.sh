#!/usr/bin/env bash
# Sets up, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Line tables are all a sanitizer's report needs, and full debug information
# makes these builds much slower to compile and link.
debug_flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

build=build/test
cmake -S . -B "$build" -G Ninja "${debug_flags[@]}" -DZORVIMATE_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

# The tests' temporary files go into a folder of this run's own, which must be
# empty once they are done: no test may leave files behind. Other users may
# pass through it, for the tests that run a step as nobody.
scratch=$(mktemp -d)
work=""
trap 'rm -rf "$scratch" ${work:+"$work"}' EXIT
chmod 711 "$scratch"
nothing_left() {
    local left
    left=$(find "$scratch" -mindepth 1 -maxdepth 1)
    if [[ -n "$left" ]]; then
        echo "The tests left these behind:" >&2
        echo "$left" >&2
        return 1
    fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The keyring tests talk to a real Secret Service: a private session bus with
# gnome-keyring unlocked in a throw-away home, so no user keyring is touched.
TMPDIR="$scratch" bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" \
    --timeout 300
nothing_left

# The tests of what shares state between threads, again under ThreadSanitizer
# (tests/CMakeLists.txt names them): built with clang into its own folder, and
# that build runs every test it has.
tsan=build/tsan
CC=clang CXX=clang++ cmake -S . -B "$tsan" -G Ninja "${debug_flags[@]}" -DZORVIMATE_TSAN=ON \
    -DZORVIMATE_BUILD_BENCH=OFF
cmake --build "$tsan" --parallel "$(nproc)"

# A short fuzz run of the iCalendar parser: arbitrary bytes must never crash,
# leak or hang it. Built with clang into its own folder; the seeds are copied
# so the run never writes into the source tree.
fuzz=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIMATE_FUZZ=ON \
    -DZORVIMATE_BUILD_TESTS=OFF -DZORVIMATE_BUILD_BENCH=OFF
cmake --build "$fuzz" --parallel "$(nproc)" --target ics_parser_fuzz
work=$(mktemp -d)
mkdir "$work/corpus"
cp fuzz/corpus/ics/* "$work/corpus"/

# The fuzzer uses one core for its fixed time; the thread-sanitizer tests run
# beside it. Its report follows theirs.
"$fuzz/fuzz/ics_parser_fuzz" "$work/corpus" -dict=fuzz/ics.dict -max_total_time=45 -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 >"$work/fuzz.log" 2>&1 &
fuzzer=$!
tsan_status=0
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" TMPDIR="$scratch" \
    bash scripts/with-keyring.sh ctest --test-dir "$tsan" --output-on-failure --parallel "$(nproc)" --timeout 300 ||
    tsan_status=$?
fuzz_status=0
wait "$fuzzer" || fuzz_status=$?
echo "--- fuzz run of the iCalendar parser ---"
cat "$work/fuzz.log"
if ((tsan_status != 0)); then
    echo "ThreadSanitizer tests failed" >&2
    exit "$tsan_status"
fi
if ((fuzz_status != 0)); then
    echo "The fuzz run failed" >&2
    exit "$fuzz_status"
fi
nothing_left
