#!/usr/bin/env python3
"""Loopback HTTP(S) server for the web downloader tests.

Serves the files under --root. Besides plain files it answers:
  /redirect/<path>   302 to /<path>
  /loop/<n>          302 to /loop/<n+1>, for ever (counted together as /loop)
  /to/<url>          302 to the percent-encoded absolute <url>
  /stall/<n>         sends headers announcing 1 MiB, then n bytes, then stalls
  /__count__/<path>  the number of GET requests seen for /<path> (query ignored)
With --require-query Q every request whose query is not exactly Q is a 403,
as a server that wants its token on every file; with --log F the target of
every request (path and query as sent) is appended to F, one a line.
Every other missing file is a 404. Listens on 127.0.0.1 on a free port (or
on --port) and prints "PORT <n>" on standard output once it accepts
connections.
"""
import argparse
import collections
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

counts = collections.Counter()
counts_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    require_query = None
    log = None

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        if self.log:
            with counts_lock, open(self.log, "a") as log:
                log.write(self.path + "\n")
        query = urllib.parse.urlsplit(self.path).query
        if self.require_query is not None and query != self.require_query:
            self.send_body(403, b"wrong query", "text/plain")
            return
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/__count__/"):
            with counts_lock:
                n = counts[path[len("/__count__"):]]
            self.send_body(200, str(n).encode(), "text/plain")
            return
        with counts_lock:
            counts[path] += 1
        if path.startswith("/redirect/"):
            return self.redirect(path[len("/redirect"):])
        if path.startswith("/loop/"):
            with counts_lock:
                counts["/loop"] += 1
            return self.redirect("/loop/%d" % (int(path[len("/loop/"):].split(".")[0]) + 1))
        if path.startswith("/to/"):
            return self.redirect(urllib.parse.unquote(path[len("/to/"):]))
        if path.startswith("/stall/"):
            n = int(path[len("/stall/"):].split(".")[0])
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.write(b"x" * n)
            self.wfile.flush()
            time.sleep(3600)
            return
        local = os.path.normpath(os.path.join(self.root, urllib.parse.unquote(path).lstrip("/")))
        if not local.startswith(os.path.abspath(self.root)) or not os.path.isfile(local):
            self.send_body(404, b"not found", "text/plain")
            return
        size = os.path.getsize(local)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(local, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--require-query")
    parser.add_argument("--log")
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    Handler.require_query = args.require_query
    Handler.log = args.log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
