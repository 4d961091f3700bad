#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it only
# calls apt-get when something is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libicu-dev libhowardhinnant-date-dev tzdata
    nlohmann-json3-dev
    libcurl4-openssl-dev curl openssl
    # libcrypto computes the SHA-256 digests and Base64 (sign-in values, mail).
    libssl-dev
    libsecret-1-dev gnome-keyring dbus dbus-x11
    python3 python3-recurring-ical-events
    # clang builds the parser's fuzz run; libical is the parse benchmark's yardstick (linked by bench/ only).
    clang libical-dev
    # Qt 6 for the desktop app and its D-Bus layers; dbusmock, Xvfb and the
    # desktop-file checker for their tests, and xprop (x11-utils) to read the
    # windows' icon and class as an X11 desktop does.
    qt6-base-dev python3-dbusmock xvfb xauth desktop-file-utils x11-utils
    # libxcb for the tests' own old-style (XEmbed) tray on Xvfb, which docks
    # the panel icon and clicks it; Qt's own development packages bring it.
    libxcb1-dev
    # libxcb's XFixes part: the program hears from the X server when the
    # old-style tray's panel quits or starts. Qt already runs with its
    # library; only the development files are new.
    libxcb-xfixes0-dev
    # xdg-open hands a sign-in to the person's browser and xdg-mime makes this
    # program the handler of the sign-in replies; a minimal system lacks them.
    xdg-utils
    # The desktop's calendar store: libecal and libedataserver to build the
    # device calendar's layer, and the service itself for its tests.
    libecal2.0-dev evolution-data-server
    # Qt's Wayland platform, so the program starts natively on a Wayland-only
    # session; weston runs a headless Wayland session for its test.
    qt6-wayland weston
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
