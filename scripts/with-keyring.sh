#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked gnome-keyring
# (Secret Service) in a temporary home folder, then stops the keyring and
# removes the folder.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
# The keyring tests fail rather than skip when the service is meant to be here.
export ZORVIMATE_REQUIRE_SECRET_SERVICE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Not exec: the shell must stay to run its clean-up trap, or every run leaves
# the home folder (an unlocked keyring's files) behind.
# A failing command still ends the script with its status, after the traps.
#
# The keyring runs in the foreground as a job of the inner shell, which stops
# it and waits for it to end. Left to become a daemon of its own, it reaches
# the bus only some time after it started: after a very short command the bus
# was already gone by then, and the daemon, which leaves only when it sees
# its bus go, ran on for good.
dbus-run-session -- bash -c '
    # What it prints stays out of the output of the command, as it did when
    # it ran as a daemon.
    printf "keyring-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    trap "kill \"\$keyring\" 2>/dev/null; wait \"\$keyring\" 2>/dev/null || true" EXIT
    # The command starts once the keyring serves, so a first call can never
    # have the bus start a second keyring of its own.
    serving() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
    }
    for _ in $(seq 300); do
        if serving || ! kill -0 "$keyring" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if ! serving; then
        echo "with-keyring.sh: gnome-keyring-daemon does not serve the Secret Service." >&2
        exit 1
    fi
    export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"
    "$@"
' with-keyring "$@"
