#!/usr/bin/env python3
"""A local fake of the cloud services the calendar writers and mail senders
talk to, standard library only:

  Google Calendar API v3   /calendar/v3/...
  Gmail send               /gmail/v1/users/me/messages/send
  Microsoft Graph v1.0     /v1.0/me/calendars..., /v1.0/me/sendMail
  Google OAuth             /o/oauth2/v2/auth (authorize), /token
  Microsoft identity       /common/oauth2/v2.0/authorize, /common/oauth2/v2.0/token

Four listeners serve every route (https, one certificate, HTTP/1.1 keep-alive):
  google     127.0.0.1, the Google API host (calendar and Gmail)
  graph      127.0.0.1, the Graph host
  login      127.0.0.1, both sign-in hosts
  other      127.0.0.2, another host, for links and redirects that leave home
Which listener served a request only shows in the request log and in the
connection counts; the routes are the same everywhere.

Control: the test process writes one JSON command per line to standard input
and reads one JSON reply per line from standard output ({"ok": true,
"result": ...} or {"ok": false, "error": text}). Closing standard input ends
the server. When listening, the first line printed is
"READY <google> <graph> <login> <other>" (the ports).

The shapes follow the services' public references closely enough for clients
that speak them; the C++ side (FakeServices.hpp) documents what is covered.
"""

import base64
import binascii
import copy
import hashlib
import json
import os
import re
import secrets
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
import zlib
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlencode, urlsplit
from zoneinfo import ZoneInfo

EXTENSION_ID_PREFIX = "Microsoft.OutlookServices.OpenTypeExtension."


class Reply:
    """One answer: a status, header fields and a body (bytes, or a value sent as JSON)."""

    def __init__(self, status, body=None, headers=None, content_type=None):
        self.status = status
        self.headers = list(headers or [])
        self.content_type = content_type
        self.body = body

    def payload(self):
        if self.body is None:
            return b""
        if isinstance(self.body, bytes):
            return self.body
        return json.dumps(self.body).encode("utf-8")


class ApiError(Exception):
    def __init__(self, reply):
        super().__init__(reply.status)
        self.reply = reply


# ---- error shapes -------------------------------------------------------

GOOGLE_STATUS = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED",
                 404: "NOT_FOUND", 409: "ALREADY_EXISTS", 410: "NOT_FOUND", 415: "INVALID_ARGUMENT"}


def google_error(code, message, reason):
    body = {"error": {"code": code, "message": message,
                      "errors": [{"domain": "global", "reason": reason, "message": message}],
                      "status": GOOGLE_STATUS.get(code, "UNKNOWN")}}
    return ApiError(Reply(code, body, content_type="application/json; charset=UTF-8"))


def graph_error(code, error_code, message):
    body = {"error": {"code": error_code, "message": message,
                      "innerError": {"date": now_utc().strftime("%Y-%m-%dT%H:%M:%S"),
                                     "request-id": secrets.token_hex(8)}}}
    return ApiError(Reply(code, body, content_type=GRAPH_JSON))


def oauth_error(code, description, status=400):
    return ApiError(Reply(status, {"error": code, "error_description": description},
                          content_type="application/json; charset=utf-8"))


GRAPH_JSON = "application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;charset=utf-8"
GOOGLE_JSON = "application/json; charset=UTF-8"


# ---- times ----------------------------------------------------------------

def now_utc():
    return datetime.now(timezone.utc)


def rfc3339(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


DATE_TIME = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|[+-]\d{2}:\d{2})?$")
DATE = re.compile(r"^(\d{4})-(\d{2})-(\d{2})$")


def zone(name):
    if name in ("UTC", "Etc/UTC", "GMT"):
        return timezone.utc
    try:
        return ZoneInfo(name)
    except Exception:
        return None


def parse_date_time(text):
    """(naive wall time, tzinfo or None) of an ISO date-time text, or None."""
    if not isinstance(text, str):
        return None
    m = DATE_TIME.match(text)
    if not m:
        return None
    try:
        wall = datetime(int(m[1]), int(m[2]), int(m[3]), int(m[4]), int(m[5]), int(m[6] or 0))
    except ValueError:
        return None
    offset = m[8]
    if offset is None:
        return wall, None
    if offset == "Z":
        return wall, timezone.utc
    sign = 1 if offset[0] == "+" else -1
    return wall, timezone(sign * timedelta(hours=int(offset[1:3]), minutes=int(offset[4:6])))


def parse_date(text):
    if not isinstance(text, str) or not DATE.match(text):
        return None
    try:
        return datetime.strptime(text, "%Y-%m-%d")
    except ValueError:
        return None


def parse_instant(text):
    """An aware moment of an RFC 3339 text that carries its offset, or None."""
    parsed = parse_date_time(text)
    if parsed is None or parsed[1] is None:
        return None
    return parsed[0].replace(tzinfo=parsed[1])


# ---- identifiers and tokens -------------------------------------------------

def base32hex(n):
    alphabet = "0123456789abcdefghijklmnopqrstuv"
    return "".join(alphabet[b % 32] for b in secrets.token_bytes(n))


def graph_id(kind):
    # Graph ids are long base64 texts that end in "=", so they must be
    # escaped in a path.
    return "AAMkAD" + kind + base64.urlsafe_b64encode(secrets.token_bytes(31)).decode()


def page_token():
    # Always holds "+", "/" and "=", which must be escaped in a query.
    return base64.b64encode(b"\xfb\xff\xbf" + secrets.token_bytes(7)).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def pkce_challenge(verifier):
    return b64url(hashlib.sha256(verifier.encode("ascii")).digest())


VERIFIER = re.compile(r"^[A-Za-z0-9\-._~]{43,128}$")


# ---- state ----------------------------------------------------------------

class Calendar:
    def __init__(self, cal_id, name, time_zone, is_default=False):
        self.id = cal_id
        self.name = name
        self.time_zone = time_zone
        self.is_default = is_default
        self.events = {}        # id -> stored event (dict), in insertion order
        self.deleted = set()    # Google: ids that answer 410


class Fault:
    def __init__(self, script):
        self.method = script.get("method", "*").upper()
        self.path = re.compile(script.get("path", ""))
        self.count = int(script.get("count", 1))
        self.skip = int(script.get("skip", 0))
        self.status = int(script.get("status", 0))
        self.headers = [tuple(h) for h in script.get("headers", [])]
        self.body = bytes.fromhex(script.get("bodyHex", ""))
        self.delay = float(script.get("delay", 0))
        # Holds a matching request unanswered until the test releases it:
        # `held` is set once one waits, `released` lets it go on.
        self.hold = bool(script.get("hold", False))
        self.held = threading.Event()
        self.released = threading.Event()
        self.drop = bool(script.get("drop", False))
        self.after_applying = bool(script.get("afterApplying", False))
        self.next_link_origin = script.get("nextLinkOrigin", "")
        # A reply with no end: `bomb` bytes of JSON-looking text sent gzip-
        # compressed (a few KB on the wire), or `endless`, a chunked body
        # that goes on until the client hangs up.
        self.bomb = int(script.get("bomb", 0))
        self.endless = bool(script.get("endless", False))
        self.reply_patch = script.get("replyPatch") or {}
        self.repeat_page = bool(script.get("repeatPage", False))
        self.ignore_query = list(script.get("ignoreQuery", []))
        # The service drops the request's access token (and every other one
        # its issuer handed out) before it answers: a token revoked early,
        # mid-pass, while the refresh token stays good.
        self.expire_tokens = bool(script.get("expireTokens", False))
        self.hits = 0

    def matches(self, method, path):
        return (self.method in ("*", method)) and self.path.search(path) is not None

    def live(self):
        return self.count == 0 or self.hits < self.count


class State:
    lock = threading.RLock()
    google = {}          # calendar id -> Calendar
    graph = {}           # calendar id -> Calendar
    graph_aliases = {}   # another id form -> calendar id
    accounts = {"google": "person@example.com", "microsoft": "person@example.onmicrosoft.com"}
    claims = {"google": {}, "microsoft": {}}
    codes = {}           # code -> dict
    access = {}          # access token -> dict
    refresh = {}         # refresh token -> dict
    faults = []
    log = []
    mail = []
    page_tokens = {}     # Google page token -> (calendar id or "", offset)
    page_limits = {"google": 0, "graph": 0}  # most entries a page holds, 0: as asked
    connections = {}
    ports = {}
    counter = 0

    @classmethod
    def tick(cls):
        cls.counter += 1
        return cls.counter


def take_fault(method, path):
    with State.lock:
        for index, fault in enumerate(State.faults):
            if not fault.live() or not fault.matches(method, path):
                continue
            if fault.skip > 0:
                fault.skip -= 1
                continue
            fault.hits += 1
            return index, fault
    return -1, None


# ---- OAuth ----------------------------------------------------------------

def full_scope(issuer):
    if issuer == "google":
        return ("https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/gmail.send "
                "https://www.googleapis.com/auth/userinfo.email openid")
    return "Calendars.ReadWrite Mail.Send User.Read openid profile"


def granted_scope(issuer, asked):
    words = [w for w in asked.split(" ") if w]
    if issuer == "google":
        # Google answers with the full names and adds openid for "email".
        out = []
        for w in words:
            if w == "email":
                out += ["https://www.googleapis.com/auth/userinfo.email", "openid"]
            else:
                out.append(w)
        return " ".join(dict.fromkeys(out))
    return " ".join(w for w in words if w != "offline_access")


def id_token(issuer, client_id):
    account = State.accounts[issuer]
    now = int(time.time())
    if issuer == "google":
        claims = {"iss": "https://accounts.google.com", "azp": client_id, "aud": client_id,
                  "sub": "1098765432101234567890", "email": account, "email_verified": True,
                  "iat": now, "exp": now + 3600}
    else:
        tid = "9188040d-6c67-4c5b-b112-36a304b66dad"
        claims = {"aud": client_id, "iss": f"https://login.microsoftonline.com/{tid}/v2.0", "iat": now,
                  "nbf": now, "exp": now + 3600, "name": "Test Person",
                  "oid": "00000000-0000-0000-66f3-3332eca7ea81", "preferred_username": account,
                  "sub": "AAAAAAAAAAAAAAAAAAAAAIkzqFVrSaSaFHy782bbtaQ", "tid": tid, "ver": "2.0"}
    for name, value in State.claims[issuer].items():
        if value is None:
            claims.pop(name, None)
        else:
            claims[name] = value
    header = {"alg": "none", "typ": "JWT"}
    # Not signed: readers take the account name from it and nothing more.
    return ".".join([b64url(json.dumps(header).encode()), b64url(json.dumps(claims).encode()), ""])


def new_tokens(issuer, scope, client_id, with_refresh=True):
    with State.lock:
        if issuer == "google":
            access = "ya29.a0" + secrets.token_urlsafe(40)
            refresh = "1//0g" + secrets.token_urlsafe(30)
        else:
            access = "EwB4A8l6BAAU" + base64.b64encode(secrets.token_bytes(45)).decode()
            # Characters a form body must escape ("+", "/", "=", "*", "!").
            refresh = "M.C5_BAY.0.U.-" + secrets.token_urlsafe(24) + "*+/=!"
        State.access[access] = {"issuer": issuer, "scope": scope, "expired": False, "revoked": False,
                                "refresh": refresh if with_refresh else None}
        if with_refresh:
            State.refresh[refresh] = {"issuer": issuer, "scope": scope, "client": client_id, "revoked": False}
        return access, (refresh if with_refresh else None)


def token_reply(issuer, access, refresh, scope, client_id, with_id_token):
    body = {"token_type": "Bearer", "scope": scope, "expires_in": 3599, "access_token": access}
    if issuer == "microsoft":
        body["ext_expires_in"] = 3599
    if refresh:
        body["refresh_token"] = refresh
    if with_id_token and "openid" in scope.split(" "):
        body["id_token"] = id_token(issuer, client_id)
    return Reply(200, body, content_type="application/json; charset=utf-8",
                 headers=[("Cache-Control", "no-store"), ("Pragma", "no-cache")])


def authorize(issuer, query):
    def one(name):
        return query.get(name, [""])[0]

    redirect = one("redirect_uri")
    if not redirect or not one("client_id"):
        return Reply(400, b"missing client_id or redirect_uri", content_type="text/plain")
    params = {}
    if one("response_type") != "code":
        params = {"error": "unsupported_response_type", "error_description": "response_type must be code"}
    elif not one("code_challenge") or one("code_challenge_method") != "S256":
        params = {"error": "invalid_request", "error_description": "PKCE with S256 is required"}
    else:
        code = ("4/0A" if issuer == "google" else "M.C5_BAY.2.U.") + secrets.token_urlsafe(30)
        with State.lock:
            State.codes[code] = {"issuer": issuer, "client": one("client_id"), "redirect": redirect,
                                 "challenge": one("code_challenge"),
                                 "scope": granted_scope(issuer, one("scope")), "used": False}
        params = {"code": code}
        if issuer == "google":
            params["scope"] = State.codes[code]["scope"]
    if "state" in query:
        params["state"] = one("state")
    separator = "&" if "?" in redirect else "?"
    return Reply(302, b"", headers=[("Location", redirect + separator + urlencode(params, quote_via=quote))])


def token_endpoint(issuer, handler, body):
    ctype = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
    if ctype != "application/x-www-form-urlencoded":
        raise oauth_error("invalid_request", "The request body must be form-encoded.")
    form = {k: v[0] for k, v in parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items()}
    grant = form.get("grant_type", "")
    client_id = form.get("client_id", "")
    if not client_id:
        raise oauth_error("invalid_request", "client_id is missing.")
    with State.lock:
        if grant == "authorization_code":
            code = State.codes.get(form.get("code", ""))
            if code is None or code["used"] or code["issuer"] != issuer:
                raise oauth_error("invalid_grant", "The authorization code is invalid or has expired.")
            code["used"] = True
            if code["client"] != client_id:
                raise oauth_error("invalid_grant", "The code was issued to another client.")
            if code["redirect"] != form.get("redirect_uri", ""):
                raise oauth_error("invalid_grant", "The redirect_uri does not match the authorization request.")
            verifier = form.get("code_verifier", "")
            if not VERIFIER.match(verifier) or pkce_challenge(verifier) != code["challenge"]:
                raise oauth_error("invalid_grant", "The code_verifier does not match the code_challenge.")
            access, refresh = new_tokens(issuer, code["scope"], client_id)
            return token_reply(issuer, access, refresh, code["scope"], client_id, True)
        if grant == "refresh_token":
            stored = State.refresh.get(form.get("refresh_token", ""))
            if stored is None or stored["revoked"] or stored["issuer"] != issuer:
                raise oauth_error("invalid_grant", "Token has been expired or revoked.")
            if stored["client"] != client_id:
                raise oauth_error("invalid_grant", "The refresh token was issued to another client.")
            scope = stored["scope"]
            if issuer == "microsoft":
                # Microsoft hands out a new refresh token each time; the old one stays good.
                access, refresh = new_tokens(issuer, scope, client_id)
                return token_reply(issuer, access, refresh, scope, client_id, True)
            access, _ = new_tokens(issuer, scope, client_id, with_refresh=False)
            State.access[access]["refresh"] = form["refresh_token"]
            return token_reply(issuer, access, None, scope, client_id, False)
    raise oauth_error("unsupported_grant_type", f"The grant type '{grant}' is not supported.")


def expire_bearer_issuer(handler):
    values = handler.headers.get_all("Authorization") or []
    token = values[0][7:] if len(values) == 1 and values[0].startswith("Bearer ") else ""
    with State.lock:
        entry = State.access.get(token)
        if entry is None:
            return
        for other in State.access.values():
            if other["issuer"] == entry["issuer"]:
                other["expired"] = True


def check_bearer(handler, issuer, scope_word):
    values = handler.headers.get_all("Authorization") or []
    token = values[0][7:] if len(values) == 1 and values[0].startswith("Bearer ") else ""
    with State.lock:
        entry = State.access.get(token)
        problem = None
        if not token:
            problem = "Access token is empty."
        elif entry is None or entry["issuer"] != issuer:
            problem = "Invalid access token."
        elif entry["revoked"]:
            problem = "The access token was revoked."
        elif entry["expired"]:
            problem = "Lifetime validation failed, the token is expired."
        scope_ok = entry is not None and any(scope_word.lower() in w.lower() for w in entry["scope"].split(" "))
    if problem:
        if issuer == "google":
            error = google_error(401, "Request had invalid authentication credentials. Expected OAuth 2 "
                                      "access token, login cookie or other valid authentication credential.",
                                 "authError")
            error.reply.headers.append(("WWW-Authenticate",
                                        'Bearer realm="https://accounts.google.com/", error="invalid_token"'))
        else:
            error = graph_error(401, "InvalidAuthenticationToken", problem)
            error.reply.headers.append(("WWW-Authenticate", 'Bearer realm="", error="invalid_token"'))
        raise error
    if not scope_ok:
        if issuer == "google":
            error = google_error(403, "Request had insufficient authentication scopes.", "insufficientPermissions")
            error.reply.body["error"]["details"] = [{"@type": "type.googleapis.com/google.rpc.ErrorInfo",
                                                     "reason": "ACCESS_TOKEN_SCOPE_INSUFFICIENT",
                                                     "domain": "googleapis.com"}]
            raise error
        raise graph_error(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.")


# ---- Google Calendar v3 ---------------------------------------------------

def google_calendar_resource(cal):
    return {"kind": "calendar#calendar", "etag": f'"{State.tick()}"', "id": cal.id, "summary": cal.name,
            "timeZone": cal.time_zone,
            "conferenceProperties": {"allowedConferenceSolutionTypes": ["hangoutsMeet"]}}


def google_list_entry(cal):
    entry = google_calendar_resource(cal)
    entry.update({"kind": "calendar#calendarListEntry", "accessRole": "owner", "defaultReminders": [],
                  "backgroundColor": "#9fe1e7", "foregroundColor": "#000000", "selected": True})
    if cal.is_default:
        entry["primary"] = True
    return entry


def google_calendar(cal_id):
    cal = State.google.get(cal_id)
    if cal is None:
        raise google_error(404, "Not Found", "notFound")
    return cal


def google_time(value, which, cal):
    """The aware moment of a Google start or end object; raises a 400 when unusable."""
    if not isinstance(value, dict):
        raise google_error(400, "Missing end time." if which == "end" else "Missing start time.", "required")
    if "date" in value and "dateTime" not in value:
        day = parse_date(value["date"])
        if day is None:
            raise google_error(400, f"Invalid value for: {which}.date", "invalid")
        return day.replace(tzinfo=zone(value.get("timeZone") or cal.time_zone) or timezone.utc), True
    parsed = parse_date_time(value.get("dateTime"))
    if parsed is None:
        raise google_error(400, f"Invalid value for: {which}.dateTime", "invalid")
    wall, tz = parsed
    if tz is None:
        tz = zone(value.get("timeZone", "")) if value.get("timeZone") else None
        if tz is None:
            raise google_error(400, f"Missing time zone definition for {which} time.", "required")
    return wall.replace(tzinfo=tz), False


def google_check_times(event, cal):
    start, start_all_day = google_time(event.get("start"), "start", cal)
    end, end_all_day = google_time(event.get("end"), "end", cal)
    if start_all_day != end_all_day:
        raise google_error(400, "Start and end times must either both be date or both be dateTime.", "invalid")
    if end < start or (start_all_day and end == start):
        raise google_error(400, "The specified time range is empty.", "timeRangeEmpty")
    return start, end


def google_store(cal, body, event_id=None, previous=None):
    google_check_times(body, cal)
    event = copy.deepcopy(body)
    now = rfc3339(now_utc())
    account = State.accounts["google"]
    event_id = event_id or base32hex(26)
    event.update({"kind": "calendar#event", "etag": f'"{State.tick()}"', "id": event_id,
                  "status": body.get("status", "confirmed"),
                  "htmlLink": f"https://calendar.example/event?eid={event_id}",
                  "created": previous["created"] if previous else now, "updated": now,
                  "creator": {"email": account, "self": True},
                  "organizer": {"email": cal.id, "displayName": cal.name, "self": True},
                  "iCalUID": f"{event_id}@google.com",
                  "sequence": (previous["sequence"] + 1) if previous else 0})
    event.setdefault("reminders", {"useDefault": True})
    event.setdefault("eventType", "default")
    cal.events[event_id] = event
    return event


def merge_patch(target, patch):
    for key, value in patch.items():
        if value is None:
            target.pop(key, None)
        elif isinstance(value, dict) and isinstance(target.get(key), dict):
            merge_patch(target[key], value)
        else:
            target[key] = copy.deepcopy(value)


def google_event(cal, event_id):
    if event_id in cal.deleted:
        raise google_error(410, "Resource has been deleted", "deleted")
    event = cal.events.get(event_id)
    if event is None:
        raise google_error(404, "Not Found", "notFound")
    return event


def google_int(query, name, default, low, high):
    text = query.get(name, [None])[0]
    if text is None:
        return default
    try:
        value = int(text)
    except ValueError:
        raise google_error(400, f"Invalid value '{text}'. Values must match the following regular "
                                f"expression: '[0-9]+'", "invalidParameter")
    if value < low:
        raise google_error(400, f"Invalid value '{text}'. Values must be within the range: [{low}, {high}]",
                           "invalidParameter")
    return min(value, high)


def google_page(items, query, key, default_size, high, list_fields):
    size = google_int(query, "maxResults", default_size, 1, high)
    if State.page_limits["google"]:
        size = min(size, State.page_limits["google"])
    offset = 0
    token = query.get("pageToken", [None])[0]
    if token is not None:
        found = State.page_tokens.get(token)
        if found is None or found[0] != key:
            raise google_error(400, "Invalid page token value.", "invalid")
        offset = found[1]
    body = dict(list_fields)
    body["items"] = items[offset:offset + size]
    if offset + size < len(items):
        following = page_token()
        State.page_tokens[following] = (key, offset + size)
        body["nextPageToken"] = following
    return body


def google_event_matches(event, query, cal):
    if event.get("status") == "cancelled" and query.get("showDeleted", ["false"])[0] != "true":
        return False
    for kind, name in (("private", "privateExtendedProperty"), ("shared", "sharedExtendedProperty")):
        for condition in query.get(name, []):
            key, sep, value = condition.partition("=")
            props = (event.get("extendedProperties") or {}).get(kind) or {}
            if props.get(key) != value:
                return False
    start, end = google_check_times(event, cal)
    if "timeMin" in query and end <= query["timeMin"]:
        return False
    if "timeMax" in query and start >= query["timeMax"]:
        return False
    return True


def google_route(handler, method, parts, query, body):
    check_bearer(handler, "google", "/auth/calendar")
    with State.lock:
        if parts == ["users", "me", "calendarList"] and method == "GET":
            items = [google_list_entry(c) for c in State.google.values()]
            return Reply(200, google_page(items, query, "", 100, 250,
                                          {"kind": "calendar#calendarList", "etag": f'"{State.tick()}"'}))
        if parts == ["calendars"] and method == "POST":
            data = json_body(handler, body, "google")
            if not isinstance(data.get("summary"), str) or not data["summary"]:
                raise google_error(400, "Missing title.", "required")
            cal = Calendar(base32hex(26) + "@group.calendar.google.com", data["summary"],
                           data.get("timeZone", "UTC"))
            State.google[cal.id] = cal
            return Reply(200, google_calendar_resource(cal))
        if len(parts) == 2 and parts[0] == "calendars":
            cal = google_calendar(parts[1])
            if method == "GET":
                return Reply(200, google_calendar_resource(cal))
            if method == "DELETE":
                del State.google[cal.id]
                return Reply(204)
        if len(parts) == 3 and parts[0] == "calendars" and parts[2] == "events":
            cal = google_calendar(parts[1])
            if method == "GET":
                for bound in ("timeMin", "timeMax"):
                    if bound in query:
                        moment = parse_instant(query[bound][0])
                        if moment is None:
                            raise google_error(400, "Bad Request", "badRequest")
                        query[bound] = moment
                for name in ("privateExtendedProperty", "sharedExtendedProperty"):
                    if any("=" not in c for c in query.get(name, [])):
                        raise google_error(400, f"Invalid {name} value.", "invalid")
                items = [copy.deepcopy(e) for e in cal.events.values() if google_event_matches(e, query, cal)]
                fields = {"kind": "calendar#events", "etag": f'"{State.tick()}"', "summary": cal.name,
                          "updated": rfc3339(now_utc()), "timeZone": cal.time_zone, "accessRole": "owner",
                          "defaultReminders": []}
                return Reply(200, google_page(items, query, cal.id, 250, 2500, fields))
            if method == "POST":
                data = json_body(handler, body, "google")
                wanted = data.get("id")
                if wanted is not None and (wanted in cal.events or wanted in cal.deleted):
                    raise google_error(409, "The requested identifier already exists.", "duplicate")
                return Reply(200, google_store(cal, data, wanted))
        if len(parts) == 4 and parts[0] == "calendars" and parts[2] == "events":
            cal = google_calendar(parts[1])
            event = google_event(cal, parts[3])
            if method == "GET":
                return Reply(200, event)
            if method == "PUT":
                data = json_body(handler, body, "google")
                return Reply(200, google_store(cal, data, event["id"], event))
            if method == "PATCH":
                data = json_body(handler, body, "google")
                merged = copy.deepcopy(event)
                merge_patch(merged, data)
                return Reply(200, google_store(cal, merged, event["id"], event))
            if method == "DELETE":
                event["status"] = "cancelled"
                cal.deleted.add(event["id"])
                return Reply(204)
    raise google_error(404, "Not Found", "notFound")


def gmail_send(handler, body):
    check_bearer(handler, "google", "gmail.send")
    data = json_body(handler, body, "google")
    raw = data.get("raw")
    if not isinstance(raw, str) or not raw:
        raise google_error(400, "'raw' RFC822 payload message string or uploading message via /upload/* "
                                "URL required", "invalidArgument")
    try:
        if not re.fullmatch(r"[A-Za-z0-9_-]*={0,2}", raw):
            raise ValueError(raw)
        text = base64.urlsafe_b64decode(raw.rstrip("=") + "=" * (-len(raw.rstrip("=")) % 4))
    except (ValueError, binascii.Error):
        raise google_error(400, "Invalid value at 'message.raw' (TYPE_BYTES), Base64 decoding failed",
                           "invalid")
    # Loaded here: the mail modules are slow to import and most tests never send.
    import email
    import email.policy
    message = email.message_from_bytes(text, policy=email.policy.default)
    if not message["To"]:
        raise google_error(400, "Recipient address required", "invalidArgument")
    try:
        content = message.get_content()
    except Exception:
        content = ""
    if isinstance(content, bytes):
        content = content.decode("utf-8", "replace")
    message_id = secrets.token_hex(8)
    with State.lock:
        State.mail.append({"service": "gmail", "to": str(message["To"]), "from": str(message["From"] or ""),
                           "subject": str(message["Subject"] or ""), "body": content,
                           "contentType": message.get_content_type(),
                           "raw": text.decode("utf-8", "replace")})
    return Reply(200, {"id": message_id, "threadId": message_id, "labelIds": ["SENT"]},
                 content_type=GOOGLE_JSON)


# ---- Microsoft Graph v1.0 -------------------------------------------------

def graph_calendar_resource(cal, select=None):
    owner = State.accounts["microsoft"]
    full = {"id": cal.id, "name": cal.name, "color": "auto", "hexColor": "",
            "isDefaultCalendar": cal.is_default, "changeKey": base64.b64encode(secrets.token_bytes(12)).decode(),
            "canShare": True, "canViewPrivateItems": True, "canEdit": True,
            "allowedOnlineMeetingProviders": ["teamsForBusiness"],
            "defaultOnlineMeetingProvider": "teamsForBusiness", "isTallyingResponses": True,
            "isRemovable": not cal.is_default, "owner": {"name": "Test Person", "address": owner}}
    return apply_select(full, select)


def apply_select(resource, select):
    if not select:
        return resource
    names = {n.strip().lower() for n in select.split(",") if n.strip()}
    return {k: v for k, v in resource.items() if k.lower() in names or k in ("id", "@odata.etag")}


def graph_calendar(cal_id):
    cal_id = State.graph_aliases.get(cal_id, cal_id)
    cal = State.graph.get(cal_id)
    if cal is None:
        raise graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
    return cal


def graph_time(value, which):
    if not isinstance(value, dict):
        raise graph_error(400, "ErrorInvalidRequest", f"The {which} time is missing.")
    name = value.get("timeZone") or "UTC"
    tz = zone(name)
    if tz is None:
        raise graph_error(400, "TimeZoneNotSupportedException",
                          f"A valid TimeZone value must be specified. The following TimeZone value is not "
                          f"supported: '{name}'.")
    parsed = parse_date_time(value.get("dateTime"))
    if parsed is None:
        raise graph_error(400, "UnableToDeserializePostBody", f"Cannot convert the literal "
                                                              f"'{value.get('dateTime')}' to a date-time.")
    wall, own = parsed
    return wall, (own or tz), name


def graph_store(cal, data, previous=None):
    event = copy.deepcopy(previous) if previous else {}
    extensions = event.pop("extensions", [])
    for key, value in data.items():
        if key in ("id", "extensions", "@odata.etag", "createdDateTime", "lastModifiedDateTime"):
            continue
        event[key] = copy.deepcopy(value)
    start_wall, start_tz, start_name = graph_time(event.get("start"), "start")
    end_wall, end_tz, end_name = graph_time(event.get("end"), "end")
    all_day = bool(event.get("isAllDay", False))
    if all_day and (start_wall.time() != datetime.min.time() or end_wall.time() != datetime.min.time()
                    or end_wall <= start_wall):
        raise graph_error(400, "ErrorInvalidRequest", "Your request can't be completed. If isAllDay is set "
                                                      "to true, start and end must be set to midnight.")
    if end_wall.replace(tzinfo=end_tz) < start_wall.replace(tzinfo=start_tz):
        raise graph_error(400, "ErrorInvalidRequest", "The end time must come after the start time.")
    now = now_utc().strftime("%Y-%m-%dT%H:%M:%S.0000000Z")
    event_id = previous["id"] if previous else graph_id("BGAAA")
    for key, default in (("subject", ""), ("body", {"contentType": "html", "content": ""}),
                         ("location", {"displayName": ""}), ("showAs", "busy"), ("isAllDay", False),
                         ("isReminderOn", True), ("reminderMinutesBeforeStart", 15)):
        event.setdefault(key, default)
    event.update({"@odata.etag": f'W/"{State.tick()}"', "id": event_id,
                  "createdDateTime": previous["createdDateTime"] if previous else now,
                  "lastModifiedDateTime": now, "type": "singleInstance", "isCancelled": False,
                  "isOrganizer": True, "iCalUId": previous["iCalUId"] if previous else
                  "040000008200E00074C5B7101A82E008" + secrets.token_hex(24),
                  "originalStartTimeZone": start_name, "originalEndTimeZone": end_name,
                  "_start": [start_wall.isoformat(), start_name, all_day],
                  "_end": [end_wall.isoformat(), end_name, all_day]})
    if not previous:
        for ext in data.get("extensions") or []:
            if not isinstance(ext, dict) or ext.get("@odata.type", "").lstrip("#") != \
                    "microsoft.graph.openTypeExtension" or not ext.get("extensionName"):
                raise graph_error(400, "BadRequest", "An open extension needs @odata.type "
                                                     "microsoft.graph.openTypeExtension and an extensionName.")
            stored = {"@odata.type": "#microsoft.graph.openTypeExtension",
                      "id": EXTENSION_ID_PREFIX + ext["extensionName"]}
            stored.update({k: v for k, v in ext.items() if k != "@odata.type"})
            extensions.append(stored)
    event["extensions"] = extensions
    cal.events[event_id] = event
    return event


def graph_wall_text(wall):
    return wall.strftime("%Y-%m-%dT%H:%M:%S") + ".0000000"


def graph_event_view(event, prefer_zone, select=None, expand=None):
    """An event as Graph shows it: times in the preferred zone (UTC without one)."""
    shown = {k: copy.deepcopy(v) for k, v in event.items() if not k.startswith("_") and k != "extensions"}
    target_name = prefer_zone or "UTC"
    target = zone(target_name) or timezone.utc
    for key in ("start", "end"):
        wall_text, name, all_day = event["_" + key]
        wall = datetime.fromisoformat(wall_text)
        if not all_day:
            wall = wall.replace(tzinfo=zone(name) or timezone.utc).astimezone(target).replace(tzinfo=None)
        shown[key] = {"dateTime": graph_wall_text(wall), "timeZone": target_name}
    shown = apply_select(shown, select)
    if expand is not None:
        shown["extensions"] = [copy.deepcopy(x) for x in event["extensions"] if expand(x)]
    return shown


EXPAND = re.compile(r"^extensions(?:\(\$filter=id eq '([^']*)'\))?$", re.I)
FILTER = re.compile(r"^extensions/any\((\w+):\s*\1/id eq '([^']*)'\)$", re.I)


def extension_test(name):
    wanted = name.lower()
    return lambda x: wanted in (str(x.get("extensionName", "")).lower(), str(x.get("id", "")).lower())


def graph_expand(query):
    text = query.get("$expand", [None])[0]
    if text is None:
        return None
    m = EXPAND.match(text.strip())
    if not m:
        raise graph_error(400, "BadRequest", f"Parsing OData Select and Expand failed: '{text}'.")
    return extension_test(m[1]) if m[1] is not None else (lambda x: True)


def graph_filter(query):
    text = query.get("$filter", [None])[0]
    if text is None:
        return lambda event: True
    m = FILTER.match(text.strip())
    if not m:
        raise graph_error(400, "BadRequest", "Invalid filter clause")
    test = extension_test(m[2])
    return lambda event: any(test(x) for x in event["extensions"])


def graph_int(query, name, default, high):
    text = query.get(name, [None])[0]
    if text is None:
        return default
    if not text.isdigit():
        raise graph_error(400, "BadRequest", f"Invalid value '{text}' for query option '{name}'.")
    return min(int(text), high)


def graph_page(handler, items, query, default_top, high):
    top = graph_int(query, "$top", default_top, high)
    if State.page_limits["graph"]:
        top = min(top, State.page_limits["graph"])
    skip = graph_int(query, "$skip", 0, 1 << 30)
    body = {"@odata.context": handler.server.base + "/v1.0/$metadata", "value": items[skip:skip + top]}
    if skip + top < len(items):
        body["@odata.nextLink"] = next_link(handler.server.base, handler.path, skip + top)
    return body


def next_link(base, target, skip):
    url = urlsplit(target)
    pairs = [(k, v) for k, v in parse_qsl_raw(url.query) if k != "$skip"]
    pairs.append(("$skip", str(skip)))
    return base + url.path + "?" + urlencode(pairs, quote_via=quote, safe="")


def parse_qsl_raw(query):
    out = []
    for piece in query.split("&"):
        if piece:
            k, _, v = piece.partition("=")
            out.append((unquote(k.replace("+", " ")), unquote(v.replace("+", " "))))
    return out


def prefer_zone(handler):
    for value in handler.headers.get_all("Prefer") or []:
        for part in value.split(","):
            m = re.match(r'\s*outlook\.timezone\s*=\s*"?([^"]*)"?\s*$', part, re.I)
            if m and zone(m[1]) is not None:
                return m[1]
    return None


def graph_route(handler, method, parts, query, body):
    if parts == ["me", "sendMail"] and method == "POST":
        return graph_send_mail(handler, body)
    check_bearer(handler, "microsoft", "Calendars.ReadWrite")
    preferred = prefer_zone(handler)
    extra = [("Preference-Applied", f'outlook.timezone="{preferred}"')] if preferred else []
    select = query.get("$select", [None])[0]
    with State.lock:
        if parts == ["me", "calendars"]:
            if method == "GET":
                items = [graph_calendar_resource(c, select) for c in State.graph.values()]
                return Reply(200, graph_page(handler, items, query, 10, 1000), content_type=GRAPH_JSON)
            if method == "POST":
                data = json_body(handler, body, "graph")
                if not isinstance(data.get("name"), str) or not data["name"].strip():
                    raise graph_error(400, "ErrorInvalidRequest", "The calendar name is missing.")
                if any(c.name.lower() == data["name"].lower() for c in State.graph.values()):
                    raise graph_error(409, "ErrorFolderExists", "A folder with the specified name already exists.")
                cal = Calendar(graph_id("AGAAA"), data["name"], "UTC")
                State.graph[cal.id] = cal
                return Reply(201, graph_calendar_resource(cal), content_type=GRAPH_JSON)
        if len(parts) == 3 and parts[:2] == ["me", "calendars"]:
            cal = graph_calendar(parts[2])
            if method == "GET":
                return Reply(200, graph_calendar_resource(cal, select), content_type=GRAPH_JSON)
            if method == "DELETE":
                del State.graph[cal.id]
                return Reply(204)
        if len(parts) == 4 and parts[:2] == ["me", "calendars"] and parts[3] == "events":
            cal = graph_calendar(parts[2])
            if method == "GET":
                expand = graph_expand(query)
                keep = graph_filter(query)
                items = [graph_event_view(e, preferred, select, expand) for e in cal.events.values() if keep(e)]
                return Reply(200, graph_page(handler, items, query, 10, 1000), extra, GRAPH_JSON)
            if method == "POST":
                data = json_body(handler, body, "graph")
                event = graph_store(cal, data)
                return Reply(201, graph_event_view(event, preferred, expand=lambda x: True), extra, GRAPH_JSON)
        if len(parts) == 5 and parts[:2] == ["me", "calendars"] and parts[3] == "events":
            cal = graph_calendar(parts[2])
            event = cal.events.get(parts[4])
            if event is None:
                raise graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
            if method == "GET":
                return Reply(200, graph_event_view(event, preferred, select, graph_expand(query)), extra,
                             GRAPH_JSON)
            if method == "PATCH":
                data = json_body(handler, body, "graph")
                event = graph_store(cal, data, event)
                return Reply(200, graph_event_view(event, preferred), extra, GRAPH_JSON)
            if method == "DELETE":
                del cal.events[event["id"]]
                return Reply(204)
    raise graph_error(400, "BadRequest", f"Resource not found for the segment '{parts[-1] if parts else ''}'.")


def graph_send_mail(handler, body):
    check_bearer(handler, "microsoft", "Mail.Send")
    data = json_body(handler, body, "graph")
    message = data.get("message")
    if not isinstance(message, dict):
        raise graph_error(400, "ErrorInvalidRequest", "The message is missing.")
    recipients = [r.get("emailAddress", {}).get("address", "") for r in message.get("toRecipients") or []
                  if isinstance(r, dict)]
    if not recipients:
        raise graph_error(400, "ErrorInvalidRecipients", "At least one recipient is required, but none were found.")
    mail_body = message.get("body") or {}
    with State.lock:
        State.mail.append({"service": "graph", "to": ", ".join(recipients), "from": State.accounts["microsoft"],
                           "subject": message.get("subject", ""), "body": mail_body.get("content", ""),
                           "contentType": mail_body.get("contentType", ""),
                           "saveToSentItems": data.get("saveToSentItems", True),
                           "raw": body.decode("utf-8", "replace")})
    return Reply(202, b"", content_type=None)


def gzip_bomb(size, filler):
    """`size` bytes of the filler repeated, gzip-compressed."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    parts = []
    for offset in range(0, size, len(filler)):
        parts.append(compressor.compress(filler[:min(len(filler), size - offset)]))
    parts.append(compressor.flush())
    return b"".join(parts)


# ---- shared request plumbing -----------------------------------------------

def json_body(handler, body, style):
    ctype = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
    if ctype != "application/json":
        if style == "google":
            raise google_error(415, "Unsupported content type; send application/json.", "badContent")
        raise graph_error(415, "UnsupportedMediaType", "Content-Type must be application/json.")
    try:
        data = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        if style == "google":
            raise google_error(400, "Parse Error", "parseError")
        raise graph_error(400, "BadRequest", "Unable to read JSON request payload.")
    if not isinstance(data, dict):
        if style == "google":
            raise google_error(400, "Parse Error", "parseError")
        raise graph_error(400, "BadRequest", "The request body must be a JSON object.")
    return data


def route(handler, method, raw_path, query, body):
    parts = [unquote(p) for p in raw_path.split("/") if p]
    if parts[:2] == ["calendar", "v3"]:
        return google_route(handler, method, parts[2:], query, body)
    if parts == ["gmail", "v1", "users", "me", "messages", "send"] and method == "POST":
        return gmail_send(handler, body)
    if parts[:1] == ["v1.0"]:
        return graph_route(handler, method, parts[1:], query, body)
    if raw_path == "/o/oauth2/v2/auth" and method == "GET":
        return authorize("google", query)
    if raw_path == "/common/oauth2/v2.0/authorize" and method == "GET":
        return authorize("microsoft", query)
    if raw_path == "/token" and method == "POST":
        return token_endpoint("google", handler, body)
    if raw_path == "/common/oauth2/v2.0/token" and method == "POST":
        return token_endpoint("microsoft", handler, body)
    return Reply(404, b"no such route", content_type="text/plain")


def apply_next_link_origin(reply, base, handler):
    if not isinstance(reply.body, dict):
        return
    link = reply.body.get("@odata.nextLink")
    if link:
        url = urlsplit(link)
        reply.body["@odata.nextLink"] = base + url.path + ("?" + url.query if url.query else "")
    else:
        reply.body["@odata.nextLink"] = next_link(base, handler.path, len(reply.body.get("value", [])))


def repeat_page(reply, handler, query):
    """Names the page just served as the next one again: a listing that loops."""
    body = reply.body
    if not isinstance(body, dict):
        return
    if "value" in body:
        body["@odata.nextLink"] = handler.server.base + handler.path
        return
    token = query.get("pageToken", [None])[0]
    if token is None:
        parts = [unquote(p) for p in urlsplit(handler.path).path.split("/") if p]
        key = parts[3] if len(parts) == 5 and parts[2] == "calendars" else ""
        token = page_token()
        with State.lock:
            State.page_tokens[token] = (key, 0)
    body["nextPageToken"] = token


def patch_reply(reply, patch):
    """Sets top-level members of a JSON reply; a null value removes one."""
    if not isinstance(reply.body, dict):
        return
    for key, value in patch.items():
        if value is None:
            reply.body.pop(key, None)
        else:
            reply.body[key] = value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        body = self.read_body()
        target = urlsplit(self.path)
        query = parse_qs(target.query, keep_blank_values=True)
        index, fault = take_fault(self.command, target.path)
        entry = {"listener": self.server.name, "method": self.command, "path": target.path,
                 "query": target.query, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace"), "status": 0, "fault": index}
        if fault and fault.delay > 0:
            time.sleep(fault.delay)
        if fault and fault.hold:
            fault.held.set()
            # The bound only frees the thread of a test that never released it.
            fault.released.wait(HOLD_BOUND_SECONDS)
        reply = None
        if fault and fault.expire_tokens:
            expire_bearer_issuer(self)
        if fault:
            for name in fault.ignore_query:
                query.pop(name, None)
        if fault is None or fault.after_applying or not (fault.status or fault.drop):
            try:
                reply = route(self, self.command, target.path, query, body)
            except ApiError as error:
                reply = error.reply
            except Exception:
                # A fault of the fake itself: answered, so the test shows it.
                reply = Reply(500, traceback.format_exc().encode(), content_type="text/plain")
            if fault and fault.next_link_origin:
                apply_next_link_origin(reply, fault.next_link_origin, self)
            if fault and fault.repeat_page:
                repeat_page(reply, self, query)
            if fault and fault.reply_patch:
                patch_reply(reply, fault.reply_patch)
        if fault and fault.status:
            reply = Reply(fault.status, fault.body, fault.headers)
        if fault and (fault.bomb or fault.endless):
            entry["status"] = fault.status or 200
            self.record(entry)
            self.flood(fault)
            return
        if fault and fault.drop:
            self.record(entry)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        entry["status"] = reply.status
        self.record(entry)
        self.answer(reply)

    def record(self, entry):
        with State.lock:
            State.log.append(entry)

    def flood(self, fault):
        filler = b'{"value":[' + b'{"id":"x"},' * 6000
        self.close_connection = True
        self.send_response(fault.status or 200)
        self.send_header("Content-Type", "application/json")
        try:
            if fault.bomb:
                body = gzip_bomb(fault.bomb, filler)
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            framed = f"{len(filler):x}\r\n".encode() + filler + b"\r\n"
            while True:
                self.wfile.write(framed)
        except (OSError, ssl.SSLError):
            # The client stopped reading: that is what the fault is for.
            pass

    def answer(self, reply):
        payload = reply.payload()
        self.send_response(reply.status)
        names = {name.lower() for name, _ in reply.headers}
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.status not in (204, 304) and not (100 <= reply.status < 200):
            if "content-type" not in names and payload:
                self.send_header("Content-Type", reply.content_type or "application/json; charset=utf-8")
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if reply.status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, host, context):
        super().__init__((host, 0), Handler)
        self.name = name
        self.context = context
        self.base = f"https://{host}:{self.server_address[1]}"

    def get_request(self):
        sock, addr = self.socket.accept()
        # A reply goes out as two writes (head, then body); with Nagle's
        # algorithm the body waits for the client's delayed ACK, about 40 ms
        # per request on a kept-alive connection. Real services do not.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with State.lock:
            State.connections[self.name] = State.connections.get(self.name, 0) + 1
        # The handshake runs in the handler's thread, so a client that never
        # finishes it holds up no one else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # Clients that hang up or reject the certificate are part of the tests.
        pass


# ---- control channel --------------------------------------------------------

def store_for(service):
    if service == "google":
        return State.google
    if service == "graph":
        return State.graph
    raise ValueError(f"unknown service {service!r}")


def find_calendar(service, cal_id):
    if service == "graph":
        cal_id = State.graph_aliases.get(cal_id, cal_id)
    cal = store_for(service).get(cal_id)
    if cal is None:
        raise ValueError(f"no {service} calendar {cal_id!r}")
    return cal


def stored_view(service, event):
    if service == "google":
        return copy.deepcopy(event)
    shown = {k: copy.deepcopy(v) for k, v in event.items() if not k.startswith("_")}
    for key in ("start", "end"):
        wall_text, name, _ = event["_" + key]
        shown[key] = {"dateTime": graph_wall_text(datetime.fromisoformat(wall_text)), "timeZone": name}
    return shown


# How long a held request or a wait for one lasts at most: only a bound for
# a test that hangs, within the minute the test waits for each answer.
HOLD_BOUND_SECONDS = 45


def command(cmd):
    op = cmd["op"]
    # Waits outside the lock, which the request being waited for needs.
    if op == "awaitHeld":
        with State.lock:
            fault = State.faults[int(cmd["index"])]
        return fault.held.wait(HOLD_BOUND_SECONDS)
    with State.lock:
        if op == "addCalendar":
            service = cmd["service"]
            default_id = (base32hex(26) + "@group.calendar.google.com") if service == "google" \
                else graph_id("AGAAA")
            cal = Calendar(cmd.get("id") or default_id, cmd["name"], cmd.get("timeZone") or "UTC",
                           bool(cmd.get("isDefault", False)))
            store_for(service)[cal.id] = cal
            return cal.id
        if op == "deleteCalendar":
            cal = find_calendar(cmd["service"], cmd["id"])
            del store_for(cmd["service"])[cal.id]
            return None
        if op == "renameCalendar":
            find_calendar(cmd["service"], cmd["id"]).name = cmd["name"]
            return None
        if op == "aliasCalendar":
            cal = find_calendar("graph", cmd["id"])
            State.graph_aliases[cmd["alias"]] = cal.id
            return None
        if op == "calendars":
            return [{"id": c.id, "name": c.name, "timeZone": c.time_zone, "isDefault": c.is_default}
                    for c in store_for(cmd["service"]).values()]
        if op == "addEvent":
            service = cmd["service"]
            cal = find_calendar(service, cmd["calendar"])
            try:
                if service == "google":
                    return google_store(cal, cmd["event"], cmd["event"].get("id"))["id"]
                return graph_store(cal, cmd["event"])["id"]
            except ApiError as error:
                raise ValueError(f"the event was refused: {error.reply.payload().decode()}")
        if op == "updateEvent":
            service = cmd["service"]
            cal = find_calendar(service, cmd["calendar"])
            event = cal.events.get(cmd["id"])
            if event is None:
                raise ValueError(f"no event {cmd['id']!r}")
            try:
                if service == "google":
                    merged = copy.deepcopy(event)
                    merge_patch(merged, cmd["patch"])
                    google_store(cal, merged, event["id"], event)
                else:
                    graph_store(cal, cmd["patch"], event)
            except ApiError as error:
                raise ValueError(f"the change was refused: {error.reply.payload().decode()}")
            return None
        if op == "removeEvent":
            service = cmd["service"]
            cal = find_calendar(service, cmd["calendar"])
            if cmd["id"] not in cal.events:
                raise ValueError(f"no event {cmd['id']!r}")
            if service == "google":
                cal.events[cmd["id"]]["status"] = "cancelled"
                cal.deleted.add(cmd["id"])
            else:
                del cal.events[cmd["id"]]
            return None
        if op == "events":
            service = cmd["service"]
            cal = find_calendar(service, cmd["calendar"])
            return [stored_view(service, e) for e in cal.events.values()
                    if cmd.get("includeDeleted") or e.get("status") != "cancelled"]
        if op == "issueTokens":
            issuer = cmd["issuer"]
            scope = cmd.get("scope") or full_scope(issuer)
            client = cmd.get("clientId") or "test-client"
            access, refresh = new_tokens(issuer, scope, client)
            return {"accessToken": access, "refreshToken": refresh, "scope": scope,
                    "idToken": id_token(issuer, client)}
        if op == "authorizationCode":
            issuer = cmd["issuer"]
            code = ("4/0A" if issuer == "google" else "M.C5_BAY.2.U.") + secrets.token_urlsafe(30)
            State.codes[code] = {"issuer": issuer, "client": cmd["clientId"], "redirect": cmd["redirectUri"],
                                 "challenge": cmd["challenge"],
                                 "scope": granted_scope(issuer, cmd.get("scope") or full_scope(issuer)),
                                 "used": False}
            return code
        if op == "expireAccessTokens":
            for entry in State.access.values():
                if cmd.get("issuer") in (None, entry["issuer"]):
                    entry["expired"] = True
            return None
        if op == "revokeRefreshToken":
            stored = State.refresh.get(cmd["token"])
            if stored is None:
                raise ValueError("no such refresh token")
            stored["revoked"] = True
            for entry in State.access.values():
                if entry["refresh"] == cmd["token"]:
                    entry["revoked"] = True
            return None
        if op == "revokeAll":
            for table in (State.refresh, State.access):
                for entry in table.values():
                    if cmd.get("issuer") in (None, entry["issuer"]):
                        entry["revoked"] = True
            return None
        if op == "setAccount":
            State.accounts[cmd["issuer"]] = cmd["account"]
            return None
        if op == "setIdTokenClaims":
            State.claims[cmd["issuer"]] = dict(cmd["claims"])
            return None
        if op == "setPageLimit":
            State.page_limits[cmd["service"]] = int(cmd["limit"])
            return None
        if op == "addFault":
            State.faults.append(Fault(cmd["fault"]))
            return len(State.faults) - 1
        if op == "faultHits":
            return [f.hits for f in State.faults]
        if op == "releaseHeld":
            for fault in State.faults:
                fault.released.set()
            return None
        if op == "clearFaults":
            for fault in State.faults:
                fault.released.set()
            State.faults = []
            return None
        if op == "log":
            return list(State.log)
        if op == "clearLog":
            State.log = []
            return None
        if op == "mail":
            return list(State.mail)
        if op == "connections":
            return dict(State.connections)
    raise ValueError(f"unknown command {op!r}")


def main():
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args["--cert"], args["--key"])
    servers = [Server("google", "127.0.0.1", context), Server("graph", "127.0.0.1", context),
               Server("login", "127.0.0.1", context), Server("other", "127.0.0.2", context)]
    for server in servers:
        State.ports[server.name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    out = sys.stdout
    out.write("READY " + " ".join(str(s.server_address[1]) for s in servers) + "\n")
    out.flush()
    # One command per line until the test closes our input.
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = {"ok": True, "result": command(json.loads(line))}
        except Exception as error:  # the test sees the reason as an exception
            reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        out.write(json.dumps(reply) + "\n")
        out.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
