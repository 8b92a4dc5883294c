#!/usr/bin/env python3
"""Test game server: HTTPS on 127.0.0.1, driven by a scenario file. Python 3 standard library only.

Usage:
  game_server.py --scenario FILE --cert server.pem --key server.key [--port N] [--log FILE] [--exit-with-parent]

--port 0 (the default) picks a free port. The first line on standard output is "PORT <n>", printed once
the server listens. The scenario file is read again for every request, so a test may rewrite it.
tests/server/serve_demo starts it with the demo scenario (scenarios/demo.json) for the demo build.

Scenario (JSON object, every key optional; relative paths are relative to the scenario file's folder):
  {
    "routes": {                        # "METHOD /path" (path without the query) -> response; wins over
      "GET /files/a.bin": {            # everything below, so a test can make any answer of the API fail
        "status": 200,                 # default 200
        "headers": {"Content-Type": "text/html; charset=windows-1251"},
        "body": "text",                # the body as UTF-8; or
        "body_base64": "...",          # raw bytes; or
        "body_file": "path",           # a file; or
        "json": {...},                 # any JSON value, written compactly as application/json
        "faults": ["cut_after:100"]    # a list, or one text
      }
    },
    "update": {...},                   # shorthand: the JSON answer of POST /game/GetUpdateV2
    "static": {"/files/": "dir"},     # GET under the prefix serves files of dir (with CORS allowed, for
                                       # web fonts); content type by extension

    "accounts": [                      # the page's API: POST /qz/LauncherLoginAction, POST /qz/CheckUser/
      {"email": "a@b.test", "password": "pw", "login": "Name", "token": "t", "cash": 0,
       "state": "active"}              # "active" (default), "unverified" or "banned"
    ],
    "launch": {"loginIp": "127.0.0.1", "loginPort": 7101, "serverIp": "127.0.0.1", "serverPort": 7201},
                                       # members that POST /qz/CheckUser/ adds to its answer
    "news": [{"id": 1, "title_ru": "...", "img_bg": "{origin}/news/1.jpg", ...}],
                                       # GET /webApi/GetNews/ answers these items
    "launcher_update": {...},          # the launcher's update feed and package (updates_feed.py)
    "client": {                        # a game client, served as one archive and by manifest:
      "version": "1.0.0",              # the current version (POST /game/CheckVersion, POST /game/GetUpdateV2)
      "folder": "dir",                 # its files
      "archive": "/client/game_install.zip",  # GET: a ZIP of the folder (deflate; Unix modes kept)
      "manifest": "/client/manifest.json",    # GET: the manifest of the folder (SHA-256 and size per file)
      "files": "/client/files/"               # GET under this prefix: one file of the folder
    },
    "avatars": "/avatar/api/",         # GET: the avatar service, an SVG of the letter of ?name= on a round
                                       # field (?background=, ?color= as hexadecimal, ?size= in pixels)
    "placeholders": "/placeholder/"    # GET <prefix><w>x<h>/<background>/<text colour>?text=...: an SVG
  }

Every text of a generated answer may hold "{origin}", which becomes this server's own address
("https://127.0.0.1:<port>"), so that news images point back at it.

The page's API (generated when "accounts", "news" or "client" is there; each answer is a JSON object with
"msg", "Return" and "ReturnCode"; a request that is malformed - wrong content type, a missing or mistyped
field, a duplicate key, bytes that are not UTF-8 - gets 400 or 415 with a text body):
  POST /qz/LauncherLoginAction  form fields email, password (percent-decoded; "+" stays "+"):
        "success", 0, true with Login, Token, Cash; unknown e-mail 1000, wrong password 1001, an
        unverified account 1005, a banned one 1006 (Return false)
  POST /qz/CheckUser/           JSON {"Login", "Token"}: "success", 0, true with Login, Token and the
        "launch" members; unknown login 1000, another token 1001, unverified 1005, banned 1006
  GET  /webApi/GetNews/         "success", 0, true with "news"
  POST /game/CheckVersion       JSON {"isInstall", "version"}: not installed "success install" (0); the
        current version "no update required" (2003); another one "success" (0) with "version"
  POST /game/GetUpdateV2        JSON {"isInstall", "version", "isChecking"}: not installed "success install"
        with "url" (the archive); another version "success update", or with isChecking "success client
        files check", with "manifest_url" and "base_url"; otherwise "success"; "version" in every answer
Answers that are not JSON, wrong types, error statuses, other result codes and stalls: "routes" entries
for the same "METHOD /path" (for instance {"status": 500}, {"body": "<html>"}, {"json": {"ReturnCode": "0"}},
{"faults": "stall"}).

Faults:
  cut_after:<n>    send the head (with the full Content-Length) and n body bytes, then drop the connection
  stall_after:<n>  send the head and n body bytes, then send nothing until the client goes away
  stall            send nothing at all until the client goes away
  drip:<n>         send the body at about n bytes per second
  no_length        no Content-Length; the body ends when the connection closes
  delay:<ms>       wait this long before sending the head
  drop             close the connection without any answer

A request that matches nothing gets 404 with a small HTML page.

Log (--log): one JSON line per event. On arrival, before any answer:
  {"event": "request", "id": n, "method": ..., "path": ..., "headers": {...}, "body": ..., "port": n,
   "t": seconds}
(body as text, undecodable bytes replaced; port: the client's, one per connection), and when the answer
has been sent or abandoned:
  {"event": "end", "id": n, "t": seconds}
"""

import argparse
import base64
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import game_api
import updates_feed

NOT_FOUND_PAGE = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"
CONTENT_TYPES = {
    ".json": "application/json", ".html": "text/html", ".txt": "text/plain", ".zip": "application/zip",
    ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".svg": "image/svg+xml",
    ".webp": "image/webp", ".otf": "font/otf", ".ttf": "font/ttf", ".woff": "font/woff", ".woff2": "font/woff2",
}


class State:
    def __init__(self, scenario_path, log_path):
        self.scenario_path = os.path.abspath(scenario_path)
        self.log_path = log_path
        self.lock = threading.Lock()
        self.next_id = 0
        self.stopping = threading.Event()

    def scenario(self):
        with open(self.scenario_path, "rb") as f:
            return json.loads(f.read() or b"{}")

    def relative(self, path):
        return os.path.join(os.path.dirname(self.scenario_path), path)

    def log(self, record):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record, ensure_ascii=False) + "\n")

    def new_id(self):
        with self.lock:
            self.next_id += 1
            return self.next_id


KNOWN_FAULTS = {"cut_after", "stall_after", "stall", "drip", "no_length", "delay", "drop"}


def parse_faults(value):
    faults = {}
    for item in [value] if isinstance(value, str) else (value or []):
        name, _, arg = item.partition(":")
        if name not in KNOWN_FAULTS:
            raise ValueError("unknown fault " + repr(item))
        faults[name] = int(arg) if arg else True
    return faults


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestGameServer"

    def setup(self):
        self.request.settimeout(30)
        self.request.do_handshake()
        self.request.settimeout(None)
        super().setup()

    def log_message(self, format, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def answer(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        request_id = state.new_id()
        state.log({
            "event": "request",
            "id": request_id,
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "port": self.client_address[1],
            "t": time.time(),
        })
        try:
            self.respond(state, self.find(state, self.command, path, body))
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True
        finally:
            state.log({"event": "end", "id": request_id, "t": time.time()})

    def find(self, state, method, path, body):
        scenario = state.scenario()
        routes = dict(scenario.get("routes") or {})
        if "update" in scenario:
            routes.setdefault("POST /game/GetUpdateV2", {"json": scenario["update"]})
        route = routes.get(method + " " + path)
        if route is not None:
            return route
        origin = "https://127.0.0.1:%d" % self.server.server_address[1]
        route = updates_feed.generated_route(scenario, state.relative, method, path, origin)
        if route is not None:
            return route
        query = urllib.parse.urlsplit(self.path).query
        route = game_api.generated_route(scenario, state.relative, method, path, self.headers, body, origin, query)
        if route is not None:
            return route
        if method == "GET":
            for prefix, folder in (scenario.get("static") or {}).items():
                if not path.startswith(prefix):
                    continue
                root = os.path.realpath(state.relative(folder))
                target = os.path.realpath(os.path.join(root, urllib.parse.unquote(path[len(prefix):])))
                if target.startswith(root + os.sep) and os.path.isfile(target):
                    kind = CONTENT_TYPES.get(os.path.splitext(target)[1], "application/octet-stream")
                    # Web fonts from another origin load only with CORS allowed.
                    return {"body_file": target, "headers": {"Content-Type": kind, "Access-Control-Allow-Origin": "*"}}
        return {"status": 404, "headers": {"Content-Type": "text/html"}, "body": NOT_FOUND_PAGE.decode()}

    def respond(self, state, route):
        faults = parse_faults(route.get("faults"))
        headers = dict(route.get("headers") or {})
        if "json" in route:
            payload = json.dumps(route["json"], ensure_ascii=False, separators=(",", ":")).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "body_base64" in route:
            payload = base64.b64decode(route["body_base64"])
        elif "body_bytes" in route:
            payload = route["body_bytes"]
        elif "body_file" in route:
            with open(state.relative(route["body_file"]), "rb") as f:
                payload = f.read()
        else:
            payload = str(route.get("body", "")).encode()

        if "delay" in faults:
            time.sleep(faults["delay"] / 1000.0)
        if faults.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if faults.get("stall"):
            self.close_connection = True
            self.wait_for_client_to_leave(state)
            return

        self.send_response(int(route.get("status", 200)))
        for name, value in headers.items():
            self.send_header(name, value)
        if faults.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()

        if "cut_after" in faults:
            self.wfile.write(payload[:faults["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "stall_after" in faults:
            self.wfile.write(payload[:faults["stall_after"]])
            self.wfile.flush()
            self.close_connection = True
            self.wait_for_client_to_leave(state)
            return
        if "drip" in faults:
            rate = max(1, faults["drip"])
            step = max(1, rate // 10)
            for start in range(0, len(payload), step):
                self.wfile.write(payload[start:start + step])
                self.wfile.flush()
                time.sleep(step / rate)
            return
        self.wfile.write(payload)
        self.wfile.flush()

    def wait_for_client_to_leave(self, state):
        raw = self.connection
        deadline = time.time() + 300
        while time.time() < deadline and not state.stopping.is_set():
            readable, _, _ = select.select([raw], [], [], 0.1)
            if readable:
                try:
                    if not raw.recv(4096):
                        return
                except (ssl.SSLError, OSError):
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        print("game_server: connection from %s:%d failed: %s" % (client_address + (sys.exc_info()[1],)),
              file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="HTTPS test game server")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default="")
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started the server ends (a test that dies, say under a "
                             "sanitizer, leaves no server behind holding its output open)")
    args = parser.parse_args()
    if args.exit_with_parent:
        parent = os.getppid()

        def watch_parent():
            while os.getppid() == parent:
                time.sleep(0.2)
            os._exit(0)

        threading.Thread(target=watch_parent, daemon=True).start()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler)
    # The handshake runs in each connection's own thread, so a slow client cannot hold up accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.state = State(args.scenario, args.log)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.state.stopping.set()


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
