#!/usr/bin/env python3
"""A fake forge for the tests: HTTPS on 127.0.0.1 with a certificate from the test run's own CA.

Answers GET requests from a routes file (JSON, re-read on every request so a test can change it):
{"token": "...", "routes": [{"host": "...", "path": "/api/v4/user", "status": 200,
"body": <JSON value>, "text": "raw body", "file": "/path/of/raw/bytes", "cut": N,
"headers": {"Location": "..."}, "hold": true}]}. A route with "cut" announces the whole body but
sends only its first N bytes and then drops the connection; one with "hold" answers nothing until
the client goes away (a forge that hangs). A request without a route answers 404. Every request is
logged as one JSON line: host, path, the header names in the order they came, whether the
authentication header carried the expected token (the token itself is never written), and whether
the body was sent compressed.
"""
import gzip
import os
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_path, log_path, port_path = sys.argv[1:6]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(routes_path, encoding="utf-8") as f:
            config = json.load(f)
        token = config.get("token", "")
        host = (self.headers.get("Host") or "").split(":")[0]
        route = None
        for r in config.get("routes", []):
            if r["path"] == self.path and r.get("host", host) == host:
                route = r
                break
        auth = "none"
        for name in ("Authorization", "PRIVATE-TOKEN"):
            value = self.headers.get(name)
            if value is not None:
                auth = "token" if token and token in value else "other"
        accepts_gzip = "gzip" in (self.headers.get("Accept-Encoding") or "")
        entry = {"host": host, "path": self.path, "headers": list(self.headers.keys()), "auth": auth,
                 "gzip": accepts_gzip}
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        if route is None:
            route = {"status": 404, "body": {"message": "404 Not Found"}}
        if route.get("hold"):
            # Reads until the client closes the connection: nothing is ever answered.
            while self.rfile.read(1):
                pass
            self.close_connection = True
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        elif "text" in route:
            body = route["text"].encode("utf-8")
        else:
            body = json.dumps(route.get("body")).encode("utf-8")
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if accepts_gzip and "file" not in route:
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Type", "application/octet-stream" if "file" in route else "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut" in route:
            self.wfile.write(body[: route["cut"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
