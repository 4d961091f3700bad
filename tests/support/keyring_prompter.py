#!/usr/bin/python3
"""The desktop's keyring password prompter, as the tests' own stand-in.

gnome-keyring does not draw its password prompts itself: it hands each one to
the prompter that owns org.gnome.keyring.SystemPrompter on the session bus
(gcr's system prompter protocol) and waits for its answer. This program takes
that name on the session bus it is started on and answers every prompt the
way the test says, so an unlock through the Secret Service can be answered,
dismissed or held without a desktop. Run it on a bus where nothing else
prompts (tests/support/with-private-keyring.sh gives one).

    keyring_prompter.py --answer PASSWORD   answer every prompt with the password
    keyring_prompter.py --dismiss           dismiss every prompt (the person pressed Cancel)
    keyring_prompter.py --hold              keep every prompt up until told on standard input

Standard input takes one command a line, for the prompt that is up or, when
none is, for every prompt after it:
    answer PASSWORD | dismiss | hold
Standard output says what happened, one event a line, so a test waits for
events instead of time:
    ready             the prompter's name is ours; prompts come here from now on
    prompt TYPE       a prompt came up ("password" or "confirm")
    warning TEXT      the prompt came again with this warning (a wrong password)
    answered yes|no   the prompt was answered (yes) or dismissed (no)
    withdrawn         the keyring ended a prompt that was still up (its caller
                      dismissed it, or the caller went away)
    done              the keyring ended its prompting after the answer
The program ends at the end of its standard input or on SIGTERM.

The password crosses the bus as gcr's secret exchange "sx-aes-1" has it:
Diffie-Hellman over the 1536-bit MODP group of RFC 3526, HKDF-SHA256 to a
16-byte key, AES-128-CBC with PKCS#7 padding, each field in base64.
"""

import argparse
import base64
import os
import secrets
import signal
import sys

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from cryptography.hazmat.primitives import hashes, padding  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.kdf.hkdf import HKDF  # noqa: E402

NAME = "org.gnome.keyring.SystemPrompter"
PATH = "/org/gnome/keyring/Prompter"
CALLBACK_INTERFACE = "org.gnome.keyring.internal.Prompter.Callback"
INTERFACE_XML = """
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting">
      <arg type="o" name="callback" direction="in"/>
    </method>
    <method name="PerformPrompt">
      <arg type="o" name="callback" direction="in"/>
      <arg type="s" name="type" direction="in"/>
      <arg type="a{sv}" name="properties" direction="in"/>
      <arg type="s" name="exchange" direction="in"/>
    </method>
    <method name="StopPrompting">
      <arg type="o" name="callback" direction="in"/>
    </method>
  </interface>
</node>
"""

PROTOCOL = "sx-aes-1"
PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF",
    16,
)


def unsigned_bytes(number):
    return number.to_bytes(max(1, (number.bit_length() + 7) // 8), "big")


class SecretExchange:
    """The prompter's side of one caller's secret exchange."""

    def __init__(self):
        self.private = secrets.randbelow(PRIME - 3) + 2
        self.public = pow(2, self.private, PRIME)
        self.key = None

    def _text(self, fields):
        lines = ["[" + PROTOCOL + "]"] + [name + "=" + base64.b64encode(value).decode() for name, value in fields]
        return "\n".join(lines) + "\n"

    def begin(self):
        return self._text([("public", unsigned_bytes(self.public))])

    def receive(self, text):
        fields = {}
        for line in text.splitlines():
            name, equals, value = line.partition("=")
            if equals:
                fields[name.strip()] = value.strip()
        peer = int.from_bytes(base64.b64decode(fields["public"]), "big")
        shared = unsigned_bytes(pow(peer, self.private, PRIME))
        self.key = HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=None).derive(shared)

    def send(self, secret=None):
        fields = [("public", unsigned_bytes(self.public))]
        if secret is not None:
            iv = os.urandom(16)
            padder = padding.PKCS7(128).padder()
            padded = padder.update(secret) + padder.finalize()
            encryptor = Cipher(algorithms.AES(self.key), modes.CBC(iv)).encryptor()
            fields += [("secret", encryptor.update(padded) + encryptor.finalize()), ("iv", iv)]
        return self._text(fields)


def say(event):
    sys.stdout.write(event + "\n")
    sys.stdout.flush()


class Prompter:
    def __init__(self, bus, mode, password):
        self.bus = bus
        self.mode = mode
        self.password = password
        # (caller's bus name, callback path) -> its exchange
        self.callers = {}
        # (caller, callback, type) of the prompt that is up, unanswered
        self.waiting = None
        self.pending = b""

    def call_back(self, caller, callback, method, parameters):
        self.bus.call(caller, callback, CALLBACK_INTERFACE, method, parameters, None,
                      Gio.DBusCallFlags.NO_AUTO_START, -1, None, None, None)

    def answer(self, accept):
        caller, callback, kind = self.waiting
        self.waiting = None
        exchange = self.callers.get((caller, callback))
        if exchange is None:
            return
        secret = self.password.encode() if accept and kind == "password" else None
        self.call_back(caller, callback, "PromptReady",
                       GLib.Variant("(sa{sv}s)", ("yes" if accept else "no", {}, exchange.send(secret))))
        say("answered " + ("yes" if accept else "no"))

    def act(self):
        if self.waiting is None or self.mode == "hold":
            return
        self.answer(self.mode == "answer")

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        callback = parameters.unpack()[0]
        key = (sender, callback)
        if method == "BeginPrompting":
            exchange = SecretExchange()
            self.callers[key] = exchange
            # The reply goes out before the callback, as the caller expects.
            invocation.return_value(None)
            self.call_back(sender, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("", {}, exchange.begin())))
        elif method == "PerformPrompt":
            _, kind, properties, text = parameters.unpack()
            exchange = self.callers.get(key)
            if exchange is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "Not begun prompting")
                return
            exchange.receive(text)
            invocation.return_value(None)
            if properties.get("warning"):
                say("warning " + properties["warning"])
            say("prompt " + kind)
            self.waiting = (sender, callback, kind)
            self.act()
        elif method == "StopPrompting":
            self.callers.pop(key, None)
            invocation.return_value(None)
            if self.waiting is not None and self.waiting[:2] == key:
                self.waiting = None
                say("withdrawn")
            else:
                say("done")
            self.call_back(sender, callback, "PromptDone", GLib.Variant("()", ()))

    def on_input(self, channel, condition):
        # Read unbuffered: a buffered reader would keep lines the watch never
        # hears of again.
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            loop.quit()
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            command, _, argument = line.decode().partition(" ")
            if command == "answer":
                self.mode, self.password = "answer", argument
            elif command in ("dismiss", "hold"):
                self.mode = command
            self.act()
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--answer", metavar="PASSWORD")
    group.add_argument("--dismiss", action="store_true")
    group.add_argument("--hold", action="store_true")
    arguments = parser.parse_args()
    mode = "answer" if arguments.answer is not None else "dismiss" if arguments.dismiss else "hold"

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    prompter = Prompter(bus, mode, arguments.answer or "")
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    bus.register_object(PATH, interface, prompter.on_call, None, None)
    # DO_NOT_QUEUE: a prompter already there is a fault of the test's set-up.
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.stderr.write("keyring_prompter.py: another prompter owns " + NAME + "\n")
        return 1

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, prompter.on_input)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    say("ready")
    loop.run()
    return 0


loop = GLib.MainLoop()

if __name__ == "__main__":
    sys.exit(main())
