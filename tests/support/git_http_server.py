#!/usr/bin/env python3
"""A loopback HTTP server for the transfer tests: `git http-backend` behind Basic authentication.

Listens on 127.0.0.1 only, on a port the kernel picks; writes that port to --port-file once it
listens. Every request must carry the configured user and password. Paths under /moved/ answer a
redirect to the same path without the prefix on this host; paths under /away/ answer a redirect to
the same path on another loopback address, where a client must not follow with its credentials.
"""

import argparse
import base64
import http.server
import os
import subprocess
import sys


def read_chunked(rfile):
    body = b""
    while True:
        size_line = rfile.readline().strip()
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            while rfile.readline().strip():
                pass
            return body
        body += rfile.read(size)
        rfile.readline()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        with open(self.server.log_path, "a") as log:
            log.write("%s %s\n" % (self.command, self.path))

    def authorised(self):
        expected = base64.b64encode(("%s:%s" % (self.server.user, self.server.password)).encode()).decode()
        return self.headers.get("Authorization", "") == "Basic " + expected

    def answer(self, status, headers, body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        if self.path.startswith("/away/"):
            target = "http://127.0.0.2:%d%s" % (self.server.server_port, self.path[len("/away"):])
            self.answer(302, [("Location", target)])
            return
        if self.path.startswith("/moved/"):
            self.answer(302, [("Location", self.path[len("/moved"):])])
            return
        if not self.authorised():
            self.answer(401, [("WWW-Authenticate", 'Basic realm="brisel-test"')])
            return
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = read_chunked(self.rfile)
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        path, _, query = self.path.partition("?")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": self.server.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": path,
            "QUERY_STRING": query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_USER": self.server.user,
            "REMOTE_ADDR": "127.0.0.1",
            "GIT_CONFIG_NOSYSTEM": "1",
            "HOME": self.server.root,
        }
        if self.headers.get("Content-Encoding", "") == "gzip":
            env["HTTP_CONTENT_ENCODING"] = "gzip"
        if self.headers.get("Git-Protocol"):
            env["GIT_PROTOCOL"] = self.headers.get("Git-Protocol")
        out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = out.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.strip().split()[0])
            elif name:
                headers.append((name, value.strip()))
        self.answer(status, headers, payload)

    do_GET = handle_any
    do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    # With both, the server speaks https with this certificate (the page's forge tests clone from it).
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert and args.key:
        import ssl

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.root, server.user, server.password, server.log_path = args.root, args.user, args.password, args.log
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_port))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
