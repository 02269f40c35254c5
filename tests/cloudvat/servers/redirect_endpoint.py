#!/usr/bin/env python3
"""Scripted object-store endpoint for the regional retry tests.

Listens over TLS on --ports loopback ports (all free ones) and prints
"PORT p0 p1 ..." once it accepts connections. Every request is appended to
--log as "<Host header> <METHOD> <path>". What it answers depends on the bucket
(the first path segment):
  redirect-<n>-ok       the first n requests to this bucket get a
                        "PermanentRedirect" error, later ones succeed: a
                        listing holds one object named by the prefix asked
                        for, a deletion answers 204
  redirect-<n>-denied   as above, but later requests get "AccessDenied"
  redirect-all          every request gets "PermanentRedirect"
  stuck-empty           listings answer "truncated" with no entry and no
                        next marker
  stuck-same            listings answer "truncated" with the same one entry
                        every time
  stall                 objects answer with headers announcing 10 bytes, then
                        nothing
  slow                  every GET answers its body one byte each 0.3 s: an
                        object of 10 bytes, or a listing
  missing               holds nothing: listings are empty, objects answer
                        404 "NoSuchKey"
"""
import collections
import re
import sys
import threading
import time
import urllib.parse

import tls_loopback

seen = collections.Counter()
lock = threading.Lock()
log_name = None

REDIRECT = (301, "PermanentRedirect",
            "The bucket you are attempting to access must be addressed using the "
            "specified endpoint. Please send all future requests to this endpoint.")
DENIED = (403, "AccessDenied", "Access Denied")
MISSING = (404, "NoSuchKey", "The specified key does not exist.")


def error_body(code, message, bucket):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<Bucket>%s</Bucket><RequestId>1</RequestId><HostId>h</HostId></Error>'
            % (code, message, bucket)).encode()


def listing_body(bucket, prefix):
    entry = ""
    if prefix and bucket != "missing":
        entry = ("<Contents><Key>%s</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
                 "<ETag>&quot;e&quot;</ETag><Size>1</Size><StorageClass>STANDARD</StorageClass>"
                 "</Contents>" % prefix)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
            '<Name>%s</Name><Prefix>%s</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>'
            '<IsTruncated>false</IsTruncated>%s</ListBucketResult>' % (bucket, prefix, entry)).encode()


def stuck_body(bucket, uploads):
    same = bucket == "stuck-same"
    if uploads:
        entry = ("<Upload><Key>k</Key><UploadId>u1</UploadId>"
                 "<Initiated>2026-01-02T03:04:05.000Z</Initiated></Upload>") if same else ""
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<ListMultipartUploadsResult>'
                '<Bucket>%s</Bucket><IsTruncated>true</IsTruncated>%s'
                '</ListMultipartUploadsResult>' % (bucket, entry)).encode()
    entry = ("<Contents><Key>a</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
             "<ETag>&quot;e&quot;</ETag><Size>1</Size></Contents>") if same else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult><Name>%s</Name>'
            '<IsTruncated>true</IsTruncated>%s</ListBucketResult>' % (bucket, entry)).encode()


class Handler(tls_loopback.AnyMethodHandler):
    def reply(self, status, body, content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def trickle(self, bucket, listing):
        body = listing_body(bucket, "") if listing else b"0123456789"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        if bucket == "stall":
            time.sleep(3600)
        try:
            for i in range(len(body)):
                time.sleep(0.3)
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
        except OSError:
            pass  # the client gave up, as it should

    def answer(self):
        parts = urllib.parse.urlsplit(self.path)
        bucket = parts.path.lstrip("/").split("/", 1)[0]
        with lock:
            with open(log_name, "a") as log:
                log.write("%s %s %s\n" % (self.headers.get("Host", ""), self.command, parts.path))
            seen[bucket] += 1
            count = seen[bucket]
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        m = re.match(r"redirect-(\d+)-(ok|denied)$", bucket)
        if bucket in ("stall", "slow") and self.command == "GET":
            return self.trickle(bucket, parts.path.endswith("/"))
        if bucket.startswith("stuck-") and self.command == "GET":
            return self.reply(200, stuck_body(bucket, "uploads" in parts.query))
        if bucket.startswith("stuck-"):
            return self.reply(204, b"")
        if bucket == "redirect-all" or (m and count <= int(m.group(1))):
            status, code, message = REDIRECT
            self.reply(status, error_body(code, message, bucket))
        elif m and m.group(2) == "denied":
            status, code, message = DENIED
            self.reply(status, error_body(code, message, bucket))
        elif bucket == "missing" and parts.path.count("/") > 1 and not parts.path.endswith("/"):
            status, code, message = MISSING
            self.reply(status, error_body(code, message, bucket))
        elif self.command == "GET":
            prefix = urllib.parse.parse_qs(parts.query, keep_blank_values=True).get("prefix", [""])[0]
            self.reply(200, listing_body(bucket, prefix))
        else:
            self.reply(204, b"")


def main():
    global log_name
    parser = tls_loopback.argument_parser()
    parser.add_argument("--ports", type=int, default=8)
    args = parser.parse_args()
    log_name = args.log
    tls_loopback.serve(Handler, args.cert, args.key, args.ports)


if __name__ == "__main__":
    sys.exit(main())
