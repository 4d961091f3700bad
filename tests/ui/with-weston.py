#!/usr/bin/env python3
"""Runs a command as a client of a headless Wayland compositor of its own.

    with-weston.py WIDTH HEIGHT SCALE COMMAND...

weston's output is WIDTH x HEIGHT at SCALE times (WIDTH and HEIGHT in the
compositor's own units, as a program sees them); its desktop shell draws a
panel at the top, as a desktop would. The command finds the compositor
through WAYLAND_DISPLAY and runs on Qt's Wayland platform. Exits with the
command's status; the compositor goes with it.
"""
import os
import subprocess
import sys
import tempfile
import threading

SOCKET = "zorvimate-test"


def main():
    width, height, scale = sys.argv[1:4]
    command = sys.argv[4:]
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--width={width}", f"--height={height}",
             f"--scale={scale}", f"--socket={SOCKET}", "--idle-time=0", "--no-config"],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = []
        # The shell is launched once the socket is there.
        for line in weston.stdout:
            said.append(line)
            if "launching '" in line:
                break
        else:
            sys.stderr.write("weston did not start:\n" + "".join(said))
            return 1
        # Keep reading what it says, so it never waits on a full pipe.
        threading.Thread(target=lambda: [None for _ in weston.stdout], daemon=True).start()
        try:
            client = dict(environment, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland")
            return subprocess.run(command, env=client).returncode
        finally:
            weston.terminate()
            weston.wait()


if __name__ == "__main__":
    sys.exit(main())
