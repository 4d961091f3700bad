#!/usr/bin/env bash
# Sets up, builds and starts Zorvimate as a tray application (headless when
# there is no graphical session; Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/release
# The sign-in client ids registered with Microsoft and Google (README.md, "Sign-in
# identifiers") come from the environment; a provider whose id is unset or
# empty has no sign-in in this build.
client_ids=()
for edition in GENERAL CREW; do
    for provider in MICROSOFT GOOGLE; do
        name="ZORVIMATE_${edition}_${provider}_CLIENT_ID"
        client_ids+=("-D$name=${!name:-}")
    done
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIMATE_BUILD_TESTS=OFF -DZORVIMATE_BUILD_BENCH=OFF \
    "${client_ids[@]}"
cmake --build "$build" --parallel "$(nproc)" --target zorvimate
exec "$build/src/ui/zorvimate" "$@"
