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
# Not exec: the shell stays to run its clean-up trap. The keyring runs in the
# foreground as a job of the inner shell, which ends it and waits for it (see
# scripts/with-keyring.sh for why).
dbus-run-session --config-file="$here/private-session-bus.conf" -- bash -c '
    if [[ "$ZORVIMATE_PRIVATE_KEYRING" == none ]]; then
        "$@"
        exit
    fi
    printf "keyring-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    trap "kill -CONT \"\$keyring\" 2>/dev/null; kill \"\$keyring\" 2>/dev/null; wait \"\$keyring\" 2>/dev/null || true" EXIT
    serving() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
    }
    for _ in $(seq 300); do
        if serving || ! kill -0 "$keyring" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if ! serving; then
        echo "with-private-keyring.sh: gnome-keyring-daemon does not serve the Secret Service." >&2
        exit 1
    fi
    export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"
    "$@"
' with-private-keyring "$@"
