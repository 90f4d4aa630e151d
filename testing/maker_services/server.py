#!/usr/bin/env python3
"""A local stand-in for every service of the maker, for tests and the demo.

    server.py --port 0 --state-dir DIR [--tls-cert PEM --tls-key KEY]

Listens on 127.0.0.1 only, prints "PORT <n>" and writes the port to DIR/port once it answers.

Services (matched on the path; any host prefix before them is ignored):
  runtime     GET  .../rest/v2/downloader/runtime/?client_sign=..&product_id=..&orq=..&platform=..
  static_xml  GET  .../xml/<appid>_<channel>.xml      (the runtime document as a static file)
  track       POST .../rest/v2/downloader/track?client_sign=..
  analytics   POST .../sa?project=..
  token       POST .../v3/user/client/token
  upload      POST .../v1/crm/ticket/file/upload
  ticket      POST .../v1/support/tickets
  prodweb     GET  .../api/v1/prodweb/trk?pid=..&os=..
  series      POST .../v1/product/series
  httpdns     GET  .../resolve?type=1&short=1&uid=..&ak=..&name=..&ts=..&key=..
  web         GET  /web/<name>      test pages for the window's browsers, from the folder web/ next to
                                    this file; two names are special: /web/redirect?to=<name> answers
                                    302 to /web/<name>, /web/fail answers 500 with an HTML page
  web_record  POST /web/record      what a test page saw (a JSON body), recorded like any request

Every request is recorded (method, path, query, headers, body) in memory and as one JSON line in
DIR/requests.jsonl. A multipart/form-data body (the support upload) is also recorded as its "parts":
name, filename, content type and the part's bytes (base64). An analytics post is decoded as the
analytics service reads it (form fields data_list = Base64 of the batch, gzip-compressed when
gzip=1; the batch a JSON array of records) and recorded as its "records" (null when it could not be
decoded, with the reason in "decode_error"). Control endpoints for tests:
  GET  /__requests[?endpoint=NAME]   the recorded requests as a JSON array
  POST /__config                     one answer rule (JSON object) or several (JSON array), see Rule
  POST /__reset                      forgets the recorded requests and the rules
  GET  /__ping                       "pong"

A rule matches by "endpoint" (a name above) or "path" (exact path, no query), optionally "method",
and answers with any of: "status" (200), "body" (text) or "body_b64", "content_type", "headers"
(object, sent as given, in order), "delay" (seconds before answering), "mode": "html" (an HTML error
page), "empty" (no body), "close" (close without answering), "raw" (send the text "raw" as the whole
response, then close); "times" limits how often it applies. The newest matching rule wins.
"""

import argparse
import base64
import gzip
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RUNTIME_DEFAULT = ('<?xml version="1.0" encoding="utf-8"?>\n'
                   '<plvx><downloader><runtime></runtime></downloader></plvx>\n')

ENDPOINTS = [
    ("runtime", re.compile(r"/rest/v2/downloader/runtime/?$")),
    ("static_xml", re.compile(r"/xml/[^/]+_[^/]*\.xml$")),
    ("track", re.compile(r"/rest/v2/downloader/track/?$")),
    ("analytics", re.compile(r"/sa/?$")),
    ("token", re.compile(r"/v3/user/client/token/?$")),
    ("upload", re.compile(r"/v1/crm/ticket/file/upload/?$")),
    ("ticket", re.compile(r"/v1/support/tickets/?$")),
    ("prodweb", re.compile(r"/api/v1/prodweb/trk/?$")),
    ("series", re.compile(r"/v1/product/series/?$")),
    ("httpdns", re.compile(r"/resolve/?$")),
    ("web_record", re.compile(r"^/web/record$")),
    ("web", re.compile(r"^/web/[A-Za-z0-9_.-]*$")),
]

WEB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web")
WEB_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
             ".css": "text/css; charset=utf-8", ".png": "image/png"}

HTML_PAGE = ("<html><head><title>502 Bad Gateway</title></head>"
             "<body><h1>502 Bad Gateway</h1><hr>stand-in</body></html>")


def form_parts(content_type, body):
    """The parts of a multipart/form-data body, [] for any other body."""
    m = re.match(r'\s*multipart/form-data\s*;.*?boundary="?([^";]+)"?', content_type or "", re.I)
    if not m:
        return []
    delimiter = b"--" + m.group(1).encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        part = {"name": "", "filename": "", "content_type": "",
                "body_b64": base64.b64encode(data).decode()}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-disposition":
                for field in ("name", "filename"):
                    fm = re.search(r'(?:^|;)\s*%s="([^"]*)"' % field, value)
                    if fm:
                        part[field] = fm.group(1)
            elif key.strip().lower() == "content-type":
                part["content_type"] = value.strip()
        parts.append(part)
    return parts


def analytics_records(body):
    """(records, error) of an analytics form body: the batch's records, or None and the reason."""
    try:
        fields = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        data = fields.get("data_list")
        if not data or len(data) != 1:
            return None, "no single data_list field"
        raw = base64.b64decode(data[0], validate=True)
        if fields.get("gzip", ["0"]) == ["1"]:
            raw = gzip.decompress(raw)
        records = json.loads(raw.decode("utf-8"))
        if not isinstance(records, list):
            return None, "the batch is not a JSON array"
        return records, ""
    except (ValueError, UnicodeDecodeError, OSError, EOFError) as e:
        return None, "%s: %s" % (type(e).__name__, e)


def endpoint_of(path):
    for name, pattern in ENDPOINTS:
        if pattern.search(path):
            return name
    return ""


class State:
    def __init__(self, state_dir):
        self.dir = state_dir
        self.lock = threading.Lock()
        self.requests = []
        self.rules = []
        self.counter = 0
        self.journal = os.path.join(state_dir, "requests.jsonl")

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.requests) + 1
            self.requests.append(entry)
            with open(self.journal, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def add_rules(self, rules):
        with self.lock:
            for r in rules:
                if not isinstance(r, dict):
                    raise ValueError("a rule is a JSON object")
                self.rules.append(dict(r))

    def reset(self):
        with self.lock:
            self.requests = []
            self.rules = []
            open(self.journal, "w").close()

    def take_rule(self, method, path, endpoint):
        with self.lock:
            for rule in reversed(self.rules):
                if "endpoint" in rule and rule["endpoint"] != endpoint:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "method" in rule and rule["method"].upper() != method:
                    continue
                if "endpoint" not in rule and "path" not in rule:
                    continue
                times = rule.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    rule["times"] = times - 1
                return dict(rule)
        return None


def default_answer(state, endpoint, query):
    """(status, content type, body) of the built-in answers."""
    n = state.next_number()
    if endpoint in ("runtime", "static_xml"):
        return 200, "application/xml", RUNTIME_DEFAULT
    if endpoint == "httpdns":
        return 200, "application/json", '["127.0.0.1"]'
    if endpoint == "analytics":
        return 200, "text/plain", "ok"
    if endpoint == "token":
        return 200, "application/json", json.dumps(
            {"code": 0, "msg": "ok", "data": {"access_token": "test-token-%d" % n, "expires_in": 7200}})
    if endpoint == "upload":
        return 200, "application/json", json.dumps(
            {"code": 0, "msg": "ok", "data": {"id": n, "name": "upload-%d" % n}})
    if endpoint == "ticket":
        return 200, "application/json", json.dumps({"code": 0, "msg": "ok", "data": {"id": n}})
    if endpoint == "prodweb":
        return 200, "application/json", json.dumps({"code": 0, "data": "trk-%d" % n})
    if endpoint in ("track", "series"):
        return 200, "application/json", json.dumps({"code": 0, "msg": "ok"})
    if endpoint == "web_record":
        return 200, "text/plain", "ok"
    return 404, "text/plain", "no such service"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "maker-stand-in/1"

    def log_message(self, fmt, *args):
        self.server.log("%s %s" % (self.address_string(), fmt % args))

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        state = self.server.state
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        body = self.read_body() if self.command in ("POST", "PUT") else b""
        if path.startswith("/__"):
            return self.control(path, query, body)
        endpoint = endpoint_of(path)
        entry = {
            "method": self.command, "path": path, "query": query, "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"), "body_b64": base64.b64encode(body).decode(),
            "endpoint": endpoint, "time": time.time(), "tls": self.server.tls,
            "parts": form_parts(self.headers.get("Content-Type"), body),
        }
        if endpoint == "analytics":
            entry["records"], entry["decode_error"] = analytics_records(body)
        state.record(entry)
        rule = state.take_rule(self.command, path, endpoint)
        if rule is None and endpoint == "web":
            return self.web_page(path, query)
        if rule is None:
            status, ctype, text = default_answer(state, endpoint, query)
            return self.answer(status, ctype, text.encode("utf-8"), [])
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        mode = rule.get("mode", "")
        if mode == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "raw":
            self.wfile.write(rule.get("raw", "").encode("utf-8"))
            self.wfile.flush()
            self.close_connection = True
            return
        status = int(rule.get("status", 200))
        headers = list(rule.get("headers", {}).items())
        if mode == "html":
            return self.answer(status, "text/html", HTML_PAGE.encode(), headers)
        if mode == "empty":
            return self.answer(status, rule.get("content_type", "text/plain"), b"", headers)
        if "body_b64" in rule:
            data = base64.b64decode(rule["body_b64"])
        elif "body" in rule:
            data = rule["body"].encode("utf-8")
        else:
            _, _, text = default_answer(state, endpoint, query)
            data = text.encode("utf-8")
        ctype = rule.get("content_type")
        if ctype is None:
            ctype = default_answer(state, endpoint, query)[1]
        return self.answer(status, ctype, data, headers)

    def web_page(self, path, query):
        """A test page of the folder web/, the redirect or the failing page."""
        name = path[len("/web/"):]
        if name == "redirect":
            target = urllib.parse.parse_qs(query).get("to", ["banner.html"])[0]
            if not re.fullmatch(r"[A-Za-z0-9_.-]+", target):
                return self.answer(400, "text/plain", b"bad target", [])
            return self.answer(302, "text/plain", b"", [("Location", "/web/" + target)])
        if name == "fail":
            return self.answer(500, "text/html", HTML_PAGE.encode(), [])
        file = os.path.join(WEB_DIR, name)
        if not name or name.startswith(".") or not os.path.isfile(file):
            return self.answer(404, "text/plain", b"no such page", [])
        with open(file, "rb") as f:
            data = f.read()
        ctype = WEB_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        return self.answer(200, ctype, data, [("Cache-Control", "no-store")])

    def answer(self, status, ctype, data, headers):
        self.send_response(status)
        names = {k.lower() for k, _ in headers}
        if ctype and "content-type" not in names:
            self.send_header("Content-Type", ctype)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, str(v))
        self.end_headers()
        if self.command != "HEAD" and data:
            self.wfile.write(data)

    def control(self, path, query, body):
        state = self.server.state
        try:
            if path == "/__ping":
                return self.answer(200, "text/plain", b"pong", [])
            if path == "/__requests":
                want = urllib.parse.parse_qs(query).get("endpoint", [None])[0]
                with state.lock:
                    items = [r for r in state.requests if want is None or r["endpoint"] == want]
                return self.answer(200, "application/json", json.dumps(items).encode(), [])
            if path == "/__config" and self.command == "POST":
                rules = json.loads(body.decode("utf-8") or "[]")
                state.add_rules(rules if isinstance(rules, list) else [rules])
                return self.answer(200, "application/json", b'{"ok":true}', [])
            if path == "/__reset" and self.command == "POST":
                state.reset()
                return self.answer(200, "application/json", b'{"ok":true}', [])
        except (ValueError, TypeError) as e:
            return self.answer(400, "text/plain", str(e).encode(), [])
        return self.answer(404, "text/plain", b"no such control", [])

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, state, tls_context, log_path):
        self.state = state
        self.tls_context = tls_context
        self.tls = tls_context is not None
        self.log_lock = threading.Lock()
        self.log_path = log_path
        super().__init__(address, Handler)

    def log(self, text):
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client that never finishes it
        # holds up nobody else.
        request.settimeout(30)
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log("tls handshake failed: %s" % e)
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            try:
                request.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        self.log("error while answering %s: %s" % (client_address, sys.exc_info()[1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--state-dir", required=True)
    ap.add_argument("--bind", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()

    os.makedirs(args.state_dir, exist_ok=True)
    state = State(args.state_dir)
    open(state.journal, "a").close()
    tls_context = None
    if args.tls_cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)
    if args.bind == "::1":
        Server.address_family = socket.AF_INET6
    server = Server((args.bind, args.port), state, tls_context, os.path.join(args.state_dir, "server.log"))
    port = server.server_address[1]
    tmp = os.path.join(args.state_dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(args.state_dir, "port"))
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
