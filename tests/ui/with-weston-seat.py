#!/usr/bin/env python3
"""Runs a test as a client of a Wayland compositor with a seat, and plays the
person who clicks in the test's window and then on the desktop's panel.

    with-weston-seat.py COMMAND...

Run inside an X server (xvfb-run): weston runs as a window of that server, so
its seat has the X server's pointer, and clicks are put in through the X
server's XTEST extension. The command runs on Qt's Wayland platform, with
ZORVIMATE_PANEL_CLICKS naming a folder where the two sides leave word:

    the test's "window-shown"  -> a click in the middle of the output
    the test's "window-clicked" -> a click on the shell's panel at the top,
                                   the pointer back over the test's window,
                                   then our "panel-clicked"

Each wait is bounded only so a hang ends. Exits with the command's status.
"""
import ctypes
import os
import select
import subprocess
import sys
import tempfile
import threading
import time

SOCKET = "zorvimate-seat-test"
WIDTH, HEIGHT = 800, 600
HANG = 60


class Pointer:
    """The X server's pointer, moved and pressed through XTEST."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        display = self.x11.XOpenDisplay(None)
        if not display:
            raise RuntimeError("no X server to put clicks in")
        self.display = ctypes.c_void_p(display)

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, 0, x, y, 0)
        self.x11.XSync(self.display, 0)

    def click(self, x, y):
        # From outside weston's window, so it sees the pointer come in.
        self.move(WIDTH + 50, HEIGHT + 50)
        time.sleep(0.1)
        self.move(x, y)
        time.sleep(0.1)
        for pressed in (1, 0):
            self.xtest.XTestFakeButtonEvent(self.display, 1, pressed, 0)
            self.x11.XSync(self.display, 0)
            time.sleep(0.05)


class Arrivals:
    """Wakes on files made in the folder (inotify), or on the client's end."""

    IN_CREATE, IN_MOVED_TO = 0x100, 0x80

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(),
                                                      self.IN_CREATE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)

    def wait_for(self, path, client):
        pid = os.pidfd_open(client.pid)
        try:
            deadline = time.monotonic() + HANG
            while not os.path.exists(path):
                left = deadline - time.monotonic()
                if client.poll() is not None or left <= 0:
                    return False
                ready, _, _ = select.select([self.fd, pid], [], [], left)
                if self.fd in ready:
                    os.read(self.fd, 65536)
            return True
        finally:
            os.close(pid)


def play(folder, arrivals, client):
    pointer = Pointer()
    if not arrivals.wait_for(os.path.join(folder, "window-shown"), client):
        return
    pointer.click(WIDTH // 2, HEIGHT // 2)
    if not arrivals.wait_for(os.path.join(folder, "window-clicked"), client):
        return
    pointer.click(WIDTH - 10, 10)
    # Back over the test's window: the compositor tells the test of it only
    # after it has taken the click on the panel, in the order they came.
    pointer.move(WIDTH // 2, HEIGHT // 2)
    open(os.path.join(folder, "panel-clicked"), "w").close()


def main():
    command = sys.argv[1:]
    with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as folder:
        os.chmod(runtime, 0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--width={WIDTH}", f"--height={HEIGHT}",
             f"--socket={SOCKET}", "--idle-time=0", "--no-config"],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = []
        # The shell (its panel included) is launched once the socket is there.
        for line in weston.stdout:
            said.append(line)
            if "launching '" in line and "desktop-shell" in line:
                break
        else:
            sys.stderr.write("weston did not start:\n" + "".join(said))
            return 1
        threading.Thread(target=lambda: [None for _ in weston.stdout], daemon=True).start()
        try:
            client_environment = dict(environment, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland",
                                      ZORVIMATE_PANEL_CLICKS=folder)
            # Watched before the client starts, so no file it makes is missed.
            arrivals = Arrivals(folder)
            client = subprocess.Popen(command, env=client_environment)
            play(folder, arrivals, client)
            return client.wait()
        finally:
            weston.terminate()
            weston.wait()


if __name__ == "__main__":
    sys.exit(main())
