#!/usr/bin/env python3
"""A local feed server for the fetch tests, standard library only.

Three listeners share one set of routes:
  main   https on 127.0.0.1 (the feed's own host)
  other  https on 127.0.0.2 (a different host, for redirects away)
  plain  http  on 127.0.0.1 (for redirects to http)
Every request is appended to the request log as one JSON line before it is
answered, so a test that has its reply can read the log at once.

When listening, prints one line "READY <main> <other> <plain>" (the ports) to
standard output. Stops on SIGTERM.
"""

import argparse
import base64
import functools
import hashlib
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CALENDAR = (
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//local feed server//EN\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:local-1\r\n"
    "DTSTART:20260105T090000\r\n"
    "DTEND:20260105T100000\r\n"
    "SUMMARY:Planning\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n"
).encode()

SIGN_IN_PAGE = (
    b"<!DOCTYPE html><html><head><title>Sign in</title></head>"
    b"<body><form method=\"post\" action=\"/signin\">"
    b"<input name=\"user\"><input name=\"password\" type=\"password\">"
    b"</form></body></html>"
)

# Valid calendar text around bytes that are not UTF-8: a lone continuation
# byte, an overlong form, and a sequence cut short before the end.
INVALID_UTF8 = (
    b"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:bad-bytes\r\n"
    b"SUMMARY:Caf\xe9 \x80 \xc0\xaf end\r\n"
    b"DTSTART:20260105T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n\xe2\x82"
)

# Filler for the large feeds: calendar-looking lines, so only the size of
# the text is out of the ordinary.
PAD_LINE = b"X-PAD:" + b"0123456789abcdef" * 4 + b"\r\n"


def big_calendar_piece(size, offset, length):
    """Bytes [offset, offset + length) of a calendar text of exactly `size`
    bytes: "BEGIN:VCALENDAR" first, then filler lines."""
    head = b"BEGIN:VCALENDAR\r\n"
    end = min(size, offset + length)
    if offset >= end:
        return b""
    out = head[offset:end] if offset < len(head) else b""
    start = max(offset, len(head))
    if start < end:
        at = (start - len(head)) % len(PAD_LINE)
        count = (end - start) // len(PAD_LINE) + 2
        out += (PAD_LINE[at:] + PAD_LINE * count)[:end - start]
    return out


@functools.lru_cache(maxsize=4)
def gzipped_calendar(size):
    """The calendar text of `size` bytes, gzip-compressed: a few hundred
    kilobytes on the wire for 64 MB of text."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    block = 1 << 20
    parts = [compressor.compress(big_calendar_piece(size, offset, block)) for offset in range(0, size, block)]
    parts.append(compressor.flush())
    return b"".join(parts)


REALM = "feed"
OPAQUE = "0a4f113b"


class Settings:
    user = ""
    password = ""
    log_path = ""
    scripted_path = ""
    ports = {}
    log_lock = threading.Lock()
    nonces = set()
    nonce_lock = threading.Lock()
    # Opened by a request for /gate/open; requests for /gate wait for it.
    gate = threading.Event()


def log_request(handler, listener, body):
    entry = {
        "listener": listener,
        "method": handler.command,
        "path": handler.path,
        "headers": {k.lower(): v for k, v in handler.headers.items()},
        "authorization": handler.headers.get_all("Authorization") or [],
        "body": body.decode("utf-8", "replace"),
    }
    line = json.dumps(entry) + "\n"
    with Settings.log_lock:
        with open(Settings.log_path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


def basic_ok(handler):
    values = handler.headers.get_all("Authorization") or []
    if len(values) != 1 or not values[0].startswith("Basic "):
        return False
    try:
        decoded = base64.b64decode(values[0][6:], validate=True).decode("utf-8")
    except Exception:
        return False
    user, sep, password = decoded.partition(":")
    return sep == ":" and user == Settings.user and password == Settings.password


def parse_digest(value):
    # key=value pairs, values optionally quoted with backslash escapes.
    out = {}
    i = 0
    n = len(value)
    while i < n:
        while i < n and value[i] in " ,":
            i += 1
        start = i
        while i < n and value[i] != "=":
            i += 1
        key = value[start:i].strip().lower()
        i += 1
        if i < n and value[i] == '"':
            i += 1
            buf = []
            while i < n and value[i] != '"':
                if value[i] == "\\" and i + 1 < n:
                    i += 1
                buf.append(value[i])
                i += 1
            i += 1
            out[key] = "".join(buf)
        else:
            start = i
            while i < n and value[i] != ",":
                i += 1
            out[key] = value[start:i].strip()
    return out


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def digest_ok(handler):
    values = handler.headers.get_all("Authorization") or []
    if len(values) != 1 or not values[0].startswith("Digest "):
        return False
    p = parse_digest(values[0][7:])
    with Settings.nonce_lock:
        known = p.get("nonce") in Settings.nonces
    if not known or p.get("username") != Settings.user or p.get("realm") != REALM:
        return False
    if p.get("uri") != handler.path:
        return False
    ha1 = md5(f"{Settings.user}:{REALM}:{Settings.password}")
    ha2 = md5(f"{handler.command}:{p.get('uri')}")
    if p.get("qop") == "auth":
        expected = md5(f"{ha1}:{p['nonce']}:{p.get('nc', '')}:{p.get('cnonce', '')}:auth:{ha2}")
    else:
        expected = md5(f"{ha1}:{p['nonce']}:{ha2}")
    return secrets.compare_digest(expected, p.get("response", ""))


def new_nonce():
    nonce = secrets.token_hex(16)
    with Settings.nonce_lock:
        Settings.nonces.add(nonce)
    return nonce


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    listener = "main"

    def log_message(self, format, *args):
        pass

    def send_body(self, code, body, content_type="text/plain", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code not in (204, 304):
            self.wfile.write(body)

    def calendar(self):
        self.send_body(200, CALENDAR, "text/calendar; charset=utf-8")

    def challenge(self, scheme):
        if scheme == "Basic":
            header = f'Basic realm="{REALM}"'
        else:
            header = (f'Digest realm="{REALM}", qop="auth", algorithm=MD5, '
                      f'nonce="{new_nonce()}", opaque="{OPAQUE}"')
        self.send_body(401, b"sign in first", headers=[("WWW-Authenticate", header)])

    def other_origin(self, port_name):
        host = "127.0.0.2" if port_name == "other" else "127.0.0.1"
        scheme = "http" if port_name == "plain" else "https"
        return f"{scheme}://{host}:{Settings.ports[port_name]}"

    def scripted(self, route):
        # Replies a test set for a path: {"<path>": {"status": n, "body": text}}.
        try:
            with open(Settings.scripted_path, encoding="utf-8") as f:
                reply = json.load(f).get(route)
        except (OSError, ValueError):
            return False
        if reply is None:
            return False
        self.send_body(reply["status"], reply["body"].encode("utf-8"), reply.get("type", "application/json"))
        return True

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    # Every method takes the same routes; /echo shows what each one carried.
    def do_POST(self):
        self.do_GET()

    def do_PUT(self):
        self.do_GET()

    def do_PATCH(self):
        self.do_GET()

    def do_DELETE(self):
        self.do_GET()

    def do_GET(self):
        body = self.read_body()
        log_request(self, self.listener, body)
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        route = url.path
        if self.scripted(route):
            pass
        elif route == "/calendar.ics":
            self.calendar()
        elif route == "/signin":
            self.send_body(200, SIGN_IN_PAGE, "text/html; charset=utf-8")
        elif route == "/basic/calendar.ics":
            # Accepts Basic, and challenges with Basic when it is missing or wrong.
            if basic_ok(self):
                self.calendar()
            else:
                self.challenge("Basic")
        elif route == "/digest/calendar.ics":
            if digest_ok(self):
                self.calendar()
            else:
                self.challenge("Digest")
        elif route == "/no-content":
            self.send_body(204, b"")
        elif route == "/unauthorized":
            self.challenge("Basic")
        elif route == "/session/calendar.ics":
            # An edge that refuses requests without its session cookie and
            # hands one out with the refusal.
            if "session=granted" in (self.headers.get("Cookie") or ""):
                self.calendar()
            else:
                self.send_body(403, b"forbidden",
                               headers=[("Set-Cookie", "session=granted; Path=/; Secure; HttpOnly")])
        elif route == "/session/basic/calendar.ics":
            # The same edge in front of a feed that also wants the credential.
            if "session=granted" not in (self.headers.get("Cookie") or ""):
                self.send_body(403, b"forbidden",
                               headers=[("Set-Cookie", "session=granted; Path=/; Secure; HttpOnly")])
            elif basic_ok(self):
                self.calendar()
            else:
                self.challenge("Basic")
        elif route == "/forbidden":
            self.send_body(403, b"forbidden")
        elif route == "/missing":
            self.send_body(404, b"not found")
        elif route == "/throttle":
            self.send_body(429, b"slow down", headers=[("Retry-After", "120")])
        elif route == "/error":
            self.send_body(500, b"internal error")
        elif route == "/hang":
            # Holds the connection open without ever answering.
            while True:
                time.sleep(3600)
        elif route == "/drip":
            # The calendar a few bytes at a time, each after a pause.
            delay = float(query.get("delay", ["0.02"])[0])
            chunk = int(query.get("chunk", ["16"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "text/calendar")
            self.send_header("Content-Length", str(len(CALENDAR)))
            self.end_headers()
            for i in range(0, len(CALENDAR), chunk):
                self.wfile.write(CALENDAR[i:i + chunk])
                self.wfile.flush()
                time.sleep(delay)
        elif route == "/big":
            # A calendar text of exactly `size` bytes; with gzip=1 it is sent
            # compressed with Content-Encoding: gzip whatever the client asked
            # for (a client that unpacks it takes in all `size` bytes).
            size = int(query.get("size", ["1024"])[0])
            gzip = query.get("gzip", ["0"])[0] == "1"
            self.send_response(200)
            self.send_header("Content-Type", "text/calendar")
            try:
                if gzip:
                    body = gzipped_calendar(size)
                    self.send_header("Content-Encoding", "gzip")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.send_header("Content-Length", str(size))
                    self.end_headers()
                    for offset in range(0, size, 1 << 20):
                        self.wfile.write(big_calendar_piece(size, offset, 1 << 20))
            except (OSError, ssl.SSLError):
                # The client stopped reading: that is the point of the test.
                self.close_connection = True
        elif route == "/endless":
            # A chunked calendar text that never ends; it stops only when the
            # client hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "text/calendar")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.close_connection = True
            chunk = big_calendar_piece(1 << 16, 0, 1 << 16)
            framed = f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n"
            try:
                while True:
                    self.wfile.write(framed)
            except (OSError, ssl.SSLError):
                pass
        elif route == "/invalid-utf8":
            self.send_body(200, INVALID_UTF8, "text/calendar")
        elif route == "/echo":
            # The request body back, with the method in a header field.
            self.send_body(int(query.get("status", ["200"])[0]), body,
                           self.headers.get("Content-Type") or "application/octet-stream",
                           headers=[("X-Method", self.command)])
        elif route == "/fields":
            # Header fields a client must hand back as written, a repeated one included.
            self.send_body(200, b"fields", headers=[("Retry-After", "7"), ("X-Repeated", "one"),
                                                    ("X-Repeated", "two"), ("ETag", '"v1"')])
        elif route == "/gate":
            # Waits until another request opens the gate; 504 if none does.
            if Settings.gate.wait(30):
                self.calendar()
            else:
                self.send_body(504, b"the gate was never opened")
        elif route == "/gate/open":
            Settings.gate.set()
            self.calendar()
        elif route == "/redirect":
            self.redirect(query.get("to", ["/calendar.ics"])[0], int(query.get("code", ["302"])[0]))
        elif route == "/redirect-http":
            self.redirect(self.other_origin("plain") + query.get("to", ["/basic/calendar.ics"])[0])
        elif route == "/redirect-other-host":
            self.redirect(self.other_origin("other") + query.get("to", ["/basic/calendar.ics"])[0])
        else:
            self.send_body(404, b"no such route")

    def redirect(self, location, code=302):
        self.send_body(code, b"moved", headers=[("Location", location)])


class MainHandler(Handler):
    listener = "main"


class OtherHandler(Handler):
    listener = "other"


class PlainHandler(Handler):
    listener = "plain"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is None:
            return sock, addr
        # The handshake runs in the handler's thread, so a client that never
        # finishes it holds up no one else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # Clients that reject the certificate or hang up are part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    # The login the protected routes accept, as JSON {"user": ..., "password": ...}:
    # kept off the command line like any other secret.
    parser.add_argument("--login", required=True)
    parser.add_argument("--scripted", required=True)
    args = parser.parse_args()

    with open(args.login, encoding="utf-8") as f:
        login = json.load(f)
    Settings.user = login["user"]
    Settings.password = login["password"]
    Settings.log_path = args.log
    Settings.scripted_path = args.scripted
    open(args.log, "w").close()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    servers = {
        "main": Server(("127.0.0.1", 0), MainHandler, context),
        "other": Server(("127.0.0.2", 0), OtherHandler, context),
        "plain": Server(("127.0.0.1", 0), PlainHandler, None),
    }
    for name, server in servers.items():
        Settings.ports[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(f"READY {Settings.ports['main']} {Settings.ports['other']} {Settings.ports['plain']}", flush=True)
    # Ends when the test closes our standard input or sends SIGTERM.
    try:
        sys.stdin.read()
    except Exception:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
