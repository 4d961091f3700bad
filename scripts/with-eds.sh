#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with the home and XDG folders
# in a temporary folder, then removes the folder. The desktop calendar service
# (Evolution Data Server: evolution-source-registry and
# evolution-calendar-factory) starts on that bus when first asked, from the
# activation files its package puts in /usr/share/dbus-1/services, so it only
# ever sees throw-away calendars, never the user's own.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
# The service's settings schema is looked up under the data folders.
export XDG_DATA_DIRS="${XDG_DATA_DIRS:+$XDG_DATA_DIRS:}/usr/local/share:/usr/share"
# Settings kept in memory: no settings daemon is started and nothing is written.
export GSETTINGS_BACKEND=memory
# The calendar tests refuse to run anywhere else.
export ZORVIMATE_PRIVATE_EDS=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The service's processes leave with the bus when the command ends.
dbus-run-session -- "$@"
