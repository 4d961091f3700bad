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
here=$(cd "$(dirname "$0")" && pwd)
dbus-run-session -- bash -c '
    . "$1"
    shift
    start_keyring with-keyring.sh
    "$@"
' with-keyring "$here/start-keyring.sh" "$@"
