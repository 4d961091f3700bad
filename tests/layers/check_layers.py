#!/usr/bin/env python3
"""Fails when a source includes a layer above its own.

Within the core, folders form layers from the bottom up, in the order below;
a file may include its own folder and the folders before it, never one after.
The core also stays clear of the desktop and platform libraries and of the
app, platform and ui folders, and only the HTTP client knows libcurl. The app
model is plain C++ over the core: no Qt, GLib, D-Bus or platform header.
"""
import pathlib
import re
import sys

LAYERS = ["base", "net", "feed", "edition", "fetch", "tracking", "accounts", "calendars", "notices", "sync"]
FORBIDDEN = re.compile(r"^(Q[A-Za-z]+|glib|gio|libsecret|secret)[/.]")
# What the app may not include besides the platform folder: Qt, GLib and the D-Bus libraries.
APP_FORBIDDEN = re.compile(r"^(Q[A-Za-z]+|qt[A-Za-z0-9]*|glib|gio|gobject|libsecret|secret|dbus|systemd)([/.-]|$)")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def main(root: pathlib.Path) -> int:
    core = root / "src" / "core"
    faults = []
    folders = sorted(p.name for p in core.iterdir() if p.is_dir())
    for name in folders:
        if name not in LAYERS:
            faults.append(f"src/core/{name}: a folder that is not in the list of layers")
    for path in sorted(core.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".inc") or not path.is_file():
            continue
        folder = path.relative_to(core).parts[0]
        if folder not in LAYERS:
            continue
        rank = LAYERS.index(folder)
        for lineno, target in ((path.read_text().count("\n", 0, m.start()) + 1, m.group(1))
                               for m in INCLUDE.finditer(path.read_text())):
            where = f"{path.relative_to(root)}:{lineno}"
            if target.startswith("core/"):
                other = target.split("/")[1]
                if other not in LAYERS:
                    faults.append(f"{where}: includes {target}, which is in no layer")
                elif LAYERS.index(other) > rank:
                    faults.append(f"{where}: {folder} includes {target}, a layer above it")
            elif target.startswith(("app/", "ui/", "platform/")):
                faults.append(f"{where}: the core includes {target}")
            elif FORBIDDEN.match(target):
                faults.append(f"{where}: the core includes the platform or desktop header {target}")
            elif target.startswith("curl/") and folder != "net":
                faults.append(f"{where}: only the HTTP client may include {target}")
    faults += check_app(root)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} wrong includes" if faults else "Every include points down.")
    return 1 if faults else 0


def includes(path: pathlib.Path):
    text = path.read_text()
    for m in INCLUDE.finditer(text):
        yield text.count("\n", 0, m.start()) + 1, m.group(1)


def check_app(root: pathlib.Path) -> list:
    app = root / "src" / "app"
    faults = []
    if not app.is_dir():
        return faults
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".inc") or not path.is_file():
            continue
        for lineno, target in includes(path):
            where = f"{path.relative_to(root)}:{lineno}"
            if target.startswith(("platform/", "ui/")):
                faults.append(f"{where}: the app includes {target}")
            elif APP_FORBIDDEN.match(target):
                faults.append(f"{where}: the app includes the desktop or D-Bus header {target}")
    return faults


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
