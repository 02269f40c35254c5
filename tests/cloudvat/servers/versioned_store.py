#!/usr/bin/env python3
"""Scripted object store for the download cache tests.

Listens over TLS on one free loopback port and prints "PORT <n>" once it
accepts connections. Every request is appended to --log as
"<METHOD> <path>". Objects live in memory:
  PUT /<bucket>/<key>        stores the body as the object's next version
  GET /<bucket>/<key>        the object's body (404 NoSuchKey when missing)
  GET /<bucket>/?prefix=...  a listing with Key, LastModified, ETag and Size
The bucket's name chooses how the store behaves:
  same-second-...   every version has the same LastModified second, as a
                    store that keeps whole seconds shows a replacement made
                    within the second of the cached copy
  changing-...      a PUT to "<bucket>-next/<key>" queues a replacement that
                    takes the object's place once a GET of it has been served:
                    the object changes while it is downloaded
  unlisted-...      listings are refused with AccessDenied (a key allowed to
                    read objects but not to list them); objects are served
Any other bucket gets a LastModified one second later per version.
"""
import hashlib
import http.server
import sys
import threading
import urllib.parse

import tls_loopback

lock = threading.Lock()
objects = {}  # (bucket, key) -> (body, last_modified, etag)
queued = {}   # (bucket, key) -> body that replaces the object after a GET
versions = [0]
log_name = None


def version_of(bucket, body):
    versions[0] += 1
    second = 0 if bucket.startswith("same-second") else versions[0]
    last_modified = "2026-01-02T03:04:%02d.000Z" % (second % 60)
    return (body, last_modified, hashlib.md5(body).hexdigest())


def error_body(code, message, resource):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<Resource>%s</Resource><RequestId>1</RequestId></Error>'
            % (code, message, resource)).encode()


def listing_body(bucket, prefix):
    entries = ""
    for (b, key), (body, last_modified, etag) in sorted(objects.items()):
        if b == bucket and key.startswith(prefix):
            entries += ("<Contents><Key>%s</Key><LastModified>%s</LastModified>"
                        "<ETag>&quot;%s&quot;</ETag><Size>%d</Size>"
                        "<StorageClass>STANDARD</StorageClass></Contents>"
                        % (key, last_modified, etag, len(body)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
            '<Name>%s</Name><Prefix>%s</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>'
            '<IsTruncated>false</IsTruncated>%s</ListBucketResult>'
            % (bucket, prefix, entries)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/xml", etag=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if etag:
            self.send_header("ETag", '"%s"' % etag)
        self.end_headers()
        self.wfile.write(body)

    def request_parts(self):
        parts = urllib.parse.urlsplit(self.path)
        bucket, _, key = parts.path.lstrip("/").partition("/")
        key = urllib.parse.unquote(key)
        with lock:
            with open(log_name, "a") as log:
                log.write("%s %s\n" % (self.command, parts.path))
        return parts, bucket, key

    def do_PUT(self):
        _, bucket, key = self.request_parts()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        with lock:
            if bucket.endswith("-next"):
                queued[(bucket[:-len("-next")], key)] = body
            else:
                objects[(bucket, key)] = version_of(bucket, body)
            etag = hashlib.md5(body).hexdigest()
        self.reply(200, b"", etag=etag)

    def do_GET(self):
        parts, bucket, key = self.request_parts()
        if not key:
            if bucket.startswith("unlisted"):
                self.reply(403, error_body("AccessDenied", "Access Denied", "/" + bucket))
                return
            prefix = urllib.parse.parse_qs(parts.query, keep_blank_values=True).get("prefix", [""])[0]
            with lock:
                body = listing_body(bucket, prefix)
            self.reply(200, body)
            return
        with lock:
            found = objects.get((bucket, key))
            # The replacement lands before the old body goes out: whoever
            # lists the object after this download sees the new version.
            if found is not None and (bucket, key) in queued:
                objects[(bucket, key)] = version_of(bucket, queued.pop((bucket, key)))
        if found is None:
            self.reply(404, error_body("NoSuchKey", "The specified key does not exist.",
                                       "/%s/%s" % (bucket, key)))
            return
        self.reply(200, found[0], "application/octet-stream", etag=found[2])


def main():
    global log_name
    args = tls_loopback.argument_parser().parse_args()
    log_name = args.log
    tls_loopback.serve(Handler, args.cert, args.key)


if __name__ == "__main__":
    sys.exit(main())
