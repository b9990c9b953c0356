#!/usr/bin/env python3
"""A stand-in for the relay service, on 127.0.0.1 only, for the relay tests and benchmarks.

It serves both box APIs over TLS:
  /api/v1/sync/<box>[/<device>]   device-sync boxes (at most 10 devices, 4 MiB a file, 40 MiB a box)
  /api/v1/team/<box>[/<stem>]     team boxes (at most 2000 files, 16 MiB a file, 200 MiB a box)
A box's bearer token is fixed by its first request; any other token is answered 401. ETags are the
lower-case hex SHA-256 of the stored bytes; "If-Match" that names another version (or, on a PUT, a
file that is gone) is answered 412.

A second listener speaks plain HTTP for the test that drives it (control API, JSON bodies):
  POST /reset                 forget every box, fault and count
  POST /fault {...}           script the answer to the next request(s) of a path (see Fault); with
                              "lost" the request is served and its answer broken off after its head
  POST /seed {...}            store a file directly (kind, box, name, dataBase64, expiresAt, updatedAt)
  POST /erase {...}           drop one file (kind, box, name) or, without a name, every file of the box,
                              as the relay does once a file's retention ends; the box keeps its token
  POST /limits {...}          lower the limits of one kind until the next reset (kind, file, count, total),
                              so that a test reaches the relay's own 413, 409 and 507 with small files
  GET  /count                 {"requests": n, "log": [{"method", "path", "ifMatch", "cookie", "userAgent",
                              "clientPort"}]} (the client's port tells its connections apart)
  GET  /file?kind=&box=&name= the stored bytes and ETag of one file
A third listener accepts only TLS 1.1, for the test that the client refuses it.

Started as: fake_relay.py --cert C --key K; prints one JSON line with the three ports, then serves
until its standard input closes (so it ends with the test program that started it).
"""

import argparse
import base64
import datetime
import hashlib
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIMITS = {
    "sync": {"file": 4 * 1024 * 1024, "count": 10, "total": 40 * 1024 * 1024, "code": "too_many_devices"},
    "team": {"file": 16 * 1024 * 1024, "count": 2000, "total": 200 * 1024 * 1024, "code": "too_many_files"},
}
HEX32 = re.compile(r"^[0-9a-f]{32}$")
RETENTION = datetime.timedelta(days=365)


def iso(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
        "%03dZ" % (moment.microsecond // 1000)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.limits = {kind: dict(values) for kind, values in LIMITS.items()}
        self.tokens = {}
        self.boxes = {}
        self.faults = []
        self.log = []


STATE = State()


class RelayHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # --- answers -------------------------------------------------------------------------------
    def answer(self, status, body=b"", headers=None, chunked=False, declared=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = dict(headers or {})
            headers.setdefault("Content-Type", "application/json")
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body) if declared is None else declared))
        if declared is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if chunked:
            for start in range(0, len(body), 1000):
                piece = body[start:start + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def fault(self, fault):
        if fault.get("stall"):
            time.sleep(min(float(fault["stall"]), 30))
        if fault.get("drop"):
            return self.drop()
        headers = dict(fault.get("headers", {}))
        status = int(fault.get("status", 200))
        if "redirect" in fault:
            headers["Location"] = fault["redirect"]
            status = int(fault.get("status", 302))
        if "bodyBase64" in fault:
            body = base64.b64decode(fault["bodyBase64"])
        elif "bodySize" in fault:
            body = b"x" * int(fault["bodySize"])
        elif "json" in fault:
            body = json.dumps(fault["json"]).encode()
        else:
            body = fault.get("body", "").encode()
        self.answer(status, body, headers, chunked=bool(fault.get("chunked")), declared=fault.get("falseLength"))

    # --- the relay -----------------------------------------------------------------------------
    def handle_any(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if_match = self.headers.get("If-Match")
        with STATE.lock:
            STATE.log.append({"method": self.command, "path": path, "ifMatch": if_match,
                              "cookie": self.headers.get("Cookie"), "userAgent": self.headers.get("User-Agent"),
                              "clientPort": self.client_address[1]})
            fault = None
            for candidate in STATE.faults:
                if candidate["path"] == path and candidate.get("method", self.command) == self.command:
                    fault = candidate
                    candidate["times"] = candidate.get("times", 1) - 1
                    if candidate["times"] <= 0:
                        STATE.faults.remove(candidate)
                    break
        if fault is not None:
            if not fault.get("through") and not fault.get("lost"):
                return self.fault(fault)
            # A slow relay that still does the work: the request waits, then is served as usual.
            time.sleep(min(float(fault.get("stall", 0)), 30))

        match = re.match(r"^/api/v1/(sync|team)/([^/]+)(?:/([^/]+))?$", path)
        if not match or not HEX32.match(match.group(2)):
            return self.answer(404, {"error": "not_found"})
        kind, box, name = match.group(1), match.group(2), match.group(3)
        if name is not None and not HEX32.match(name):
            return self.answer(404, {"error": "not_found"})
        token = self.headers.get("Authorization", "")
        if not token.startswith("Bearer ") or len(token) <= len("Bearer "):
            return self.answer(401, {"error": "unauthorized"})
        now = datetime.datetime.now(datetime.timezone.utc)
        with STATE.lock:
            known = STATE.tokens.setdefault((kind, box), token)
            if known != token:
                result = (401, {"error": "unauthorized"}, {})
            else:
                files = STATE.boxes.setdefault((kind, box), {})
                result = self.serve(kind, STATE.limits[kind], files, name, body, if_match, now,
                                    self.headers.get("If-None-Match"))
        status, payload, headers = result
        if fault is not None and fault.get("lost"):
            # Done, but the answer breaks off after its head: the client cannot tell whether the
            # work was done, and does not send the request again.
            return self.answer(status, b"", headers, declared=64)
        self.answer(status, payload, headers)

    def serve(self, kind, limits, files, name, body, if_match, now, if_none_match=None):
        if name is None:
            if self.command != "GET":
                return 405, {"error": "method_not_allowed"}, {}
            entries = []
            for stem, stored in sorted(files.items()):
                entry = {"etag": stored["etag"], "size": len(stored["data"]), "updatedAt": iso(stored["updated"])}
                entry["device" if kind == "sync" else "name"] = stem
                if kind == "team":
                    entry["expiresAt"] = iso(stored["expires"])
                entries.append(entry)
            return 200, {"files": entries}, {}
        stored = files.get(name)
        if self.command == "GET":
            if stored is None:
                return 404, {"error": "not_found"}, {}
            return 200, stored["data"], {"ETag": '"%s"' % stored["etag"], "Content-Type": "application/octet-stream"}
        wanted = None
        if if_match is not None:
            wanted = if_match.strip()
            if wanted.startswith("W/"):
                wanted = wanted[2:]
            wanted = wanted.strip('"').lower()
        if self.command == "DELETE":
            if stored is None:
                return 404, {"error": "not_found"}, {}
            if wanted is not None and wanted != "*" and stored["etag"] != wanted:
                return 412, {"error": "etag_mismatch"}, {}
            del files[name]
            return 200, {}, {}
        if self.command != "PUT":
            return 405, {"error": "method_not_allowed"}, {}
        if len(body) > limits["file"]:
            return 413, {"error": "too_large"}, {}
        if wanted is not None and (stored is None or stored["etag"] != wanted):
            return 412, {"error": "etag_mismatch"}, {}
        if if_none_match is not None and if_none_match.strip() == "*" and stored is not None:
            return 412, {"error": "etag_mismatch"}, {}
        if stored is None and len(files) >= limits["count"]:
            return 409, {"error": limits["code"]}, {}
        total = sum(len(other["data"]) for stem, other in files.items() if stem != name) + len(body)
        if total > limits["total"]:
            return 507, {"error": "quota_exceeded"}, {}
        etag = hashlib.sha256(body).hexdigest()
        files[name] = {"data": body, "etag": etag, "updated": now, "expires": now + RETENTION}
        return 200, {"etag": etag, "expiresAt": iso(now + RETENTION)}, {}

    do_GET = do_PUT = do_DELETE = do_POST = do_HEAD = handle_any


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, payload):
        body = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        with STATE.lock:
            if parts.path == "/count":
                return self.reply(200, {"requests": len(STATE.log), "log": STATE.log})
            if parts.path == "/file":
                stored = STATE.boxes.get((query.get("kind"), query.get("box")), {}).get(query.get("name"))
                if stored is None:
                    return self.reply(404, {})
                return self.reply(200, {"dataBase64": base64.b64encode(stored["data"]).decode(),
                                        "etag": stored["etag"]})
        self.reply(404, {})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        payload = json.loads(self.rfile.read(length) or b"{}")
        with STATE.lock:
            if self.path == "/reset":
                STATE.reset()
            elif self.path == "/fault":
                STATE.faults.append(payload)
            elif self.path == "/limits":
                limits = STATE.limits[payload["kind"]]
                for key in ("file", "count", "total"):
                    if key in payload:
                        limits[key] = int(payload[key])
            elif self.path == "/seed":
                data = base64.b64decode(payload.get("dataBase64", ""))
                now = datetime.datetime.now(datetime.timezone.utc)
                parse = lambda key, default: datetime.datetime.fromisoformat(payload[key].replace("Z", "+00:00")) \
                    if key in payload else default
                files = STATE.boxes.setdefault((payload["kind"], payload["box"]), {})
                files[payload["name"]] = {"data": data, "etag": hashlib.sha256(data).hexdigest(),
                                          "updated": parse("updatedAt", now),
                                          "expires": parse("expiresAt", now + RETENTION)}
            elif self.path == "/erase":
                files = STATE.boxes.get((payload["kind"], payload["box"]), {})
                if "name" in payload:
                    files.pop(payload["name"], None)
                else:
                    files.clear()
            else:
                return self.reply(404, {})
        self.reply(200, {})


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), RelayHandler)

    def get_request(self):
        connection, address = self.socket.accept()
        connection.settimeout(30)
        # Headers and body go out in separate writes: with Nagle's algorithm on, a small body waits
        # for the client's delayed acknowledgement of the headers (tens of milliseconds a reply).
        # Relay servers send without that delay, and so does this one.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            # The handshake happens on the connection's own thread (finish_request), so clients that
            # open several connections at once are not served one handshake after another.
            return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address
        except (ssl.SSLError, OSError):
            connection.close()
            raise

    def finish_request(self, request, client_address):
        request.do_handshake()
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # refused handshakes and connections the client dropped are part of the tests


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--cert", required=True)
    arguments.add_argument("--key", required=True)
    options = arguments.parse_args()

    modern = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    modern.load_cert_chain(options.cert, options.key)
    # The old protocol is offered on purpose: the client must refuse it.
    warnings.simplefilter("ignore", DeprecationWarning)
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    old.set_ciphers("DEFAULT:@SECLEVEL=0")
    old.minimum_version = ssl.TLSVersion.TLSv1_1
    old.maximum_version = ssl.TLSVersion.TLSv1_1
    old.load_cert_chain(options.cert, options.key)

    servers = [TlsServer(modern), ControlServer(("127.0.0.1", 0), ControlHandler), TlsServer(old)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": servers[0].server_address[1], "control": servers[1].server_address[1],
                      "tls11": servers[2].server_address[1]}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
