# Sourced, not run, by a shell that runs on a session bus of its own
# (scripts/with-keyring.sh, tests/support/with-private-keyring.sh):
#
#   start_keyring NAME
#
# starts an unlocked gnome-keyring (password "keyring-test") on that bus and
# returns once it serves the Secret Service, with GNOME_KEYRING_CONTROL set;
# when it never does, the shell ends with status 1 and NAME in its message.
#
# The keyring runs in the foreground as a job of the sourcing shell, which
# stops it and waits for it to end when it exits. Left to become a daemon of
# its own, it reaches the bus only some time after it started: after a very
# short command the bus was already gone by then, and the daemon, which
# leaves only when it sees its bus go, ran on for good.
start_keyring() {
    # What it prints stays out of the output of the command, as it did when
    # it ran as a daemon.
    printf "keyring-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    # Continued first: a test may have left it stopped, and a stopped
    # process does not end on TERM.
    trap 'kill -CONT "$keyring" 2>/dev/null; kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null || true' EXIT
    # The command starts once the keyring serves, so a first call can never
    # have the bus start a second keyring of its own.
    # It serves once it owns the Secret Service's name. gdbus (from GLib,
    # which libsecret brings) watches for that name before it asks who owns
    # it, so an owner that came first is seen too, and it starts nothing on
    # the bus. The wait ends with that event or with the keyring ending; the
    # 30 s only bound a keyring that runs and never serves.
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1 &
    local waiter=$!
    wait -n "$waiter" "$keyring" 2>/dev/null || true
    kill "$waiter" 2>/dev/null || true
    wait "$waiter" 2>/dev/null || true
    if ! keyring_serving; then
        echo "$1: gnome-keyring-daemon does not serve the Secret Service." >&2
        exit 1
    fi
    export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"
}

keyring_serving() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
