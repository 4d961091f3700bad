#!/usr/bin/env bash
# Runs a command on a session bus of its own, in a throw-away home folder,
# with an unlocked gnome-keyring (password "keyring-test") serving the Secret
# Service on it; with --no-keyring, nothing serves it. Nothing on that bus
# starts on demand: no keyring and no password prompter of the machine's
# takes the place of one a test stopped, killed or left out, and a test that
# locks the keyring or holds its daemon there disturbs no other test.
#
#   with-private-keyring.sh [--no-keyring] command [args...]
#
# The command sees ZORVIMATE_PRIVATE_KEYRING set to "keyring" or "none".
set -euo pipefail
mode=keyring
if [[ "${1:-}" == "--no-keyring" ]]; then
    mode=none
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
export ZORVIMATE_REQUIRE_SECRET_SERVICE=1 ZORVIMATE_PRIVATE_KEYRING="$mode"
unset GNOME_KEYRING_CONTROL
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Not exec: the shell stays to run its clean-up trap. The keyring runs as a
# job of the inner shell, which ends it and waits for it (see
# scripts/start-keyring.sh).
dbus-run-session --config-file="$here/private-session-bus.conf" -- bash -c '
    . "$1"
    shift
    if [[ "$ZORVIMATE_PRIVATE_KEYRING" == none ]]; then
        "$@"
        exit
    fi
    start_keyring with-private-keyring.sh
    "$@"
' with-private-keyring "$here/../../scripts/start-keyring.sh" "$@"
