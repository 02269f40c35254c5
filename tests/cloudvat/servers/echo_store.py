#!/usr/bin/env python3
"""Object-store endpoint that repeats each request's headers in its answer,
as a careless store or a proxy before it may: the Authorization header (key
id and signature) goes into the reason phrase of the status line and into
the Message of the XML error. Listens over TLS on a free loopback port and
prints "PORT <n>" once it accepts connections. Every Authorization header
received is appended to --log, one a line.

What it answers depends on the bucket (the first path segment):
  xml-<status>-<code>   the status and an XML error with that Code
  xml-<status>-echo     the status and an XML error whose Code is the
                        Authorization header too
  xml-<status>-keyid    ... whose Code is the key id of that header
  xml-<status>-sigrun   ... whose Code is the longest run of letters and
                        digits in its signature
  xml-<status>-sigletters  ... the longest run of letters alone in it
  status-<status>       the status line and no body
"""
import re
import sys
import threading
import urllib.parse
from xml.sax.saxutils import escape

import tls_loopback

log_name = None
lock = threading.Lock()


class Handler(tls_loopback.AnyMethodHandler):
    def answer(self):
        authorization = self.headers.get("Authorization", "")
        with lock:
            with open(log_name, "a") as log:
                log.write(authorization + "\n")
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        echoed = "; ".join("%s: %s" % (k, v) for k, v in self.headers.items())
        bucket = urllib.parse.urlsplit(self.path).path.lstrip("/").split("/", 1)[0]
        kind, status, code = (bucket.split("-", 2) + ["", ""])[:3]
        body = b""
        if kind == "xml":
            credential = authorization.partition(" ")[2]
            key_id, _, signature = credential.partition(":")
            runs = {"sigrun": r"[A-Za-z0-9]+", "sigletters": r"[A-Za-z]+"}
            if code == "echo":
                code = "Authorization: " + authorization
            elif code == "keyid":
                code = key_id
            elif code in runs:
                code = max(re.findall(runs[code], signature) or [""], key=len)
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code>'
                    '<Message>%s</Message><RequestId>%s</RequestId><HostId>%s</HostId></Error>'
                    % (escape(code), escape(echoed), escape(authorization),
                       escape(authorization))).encode()
        self.send_response(int(status), "Authorization: " + authorization)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


def main():
    global log_name
    args = tls_loopback.argument_parser().parse_args()
    log_name = args.log
    tls_loopback.serve(Handler, args.cert, args.key)


if __name__ == "__main__":
    sys.exit(main())
