"""A strict version-2 signature checker for the object-store client's tests.

Serves HTTPS on a free loopback port and prints "PORT <n>" once it listens.
For every request it rebuilds the string to sign from the raw request line
and headers, computes the HMAC-SHA1 with the secret it was given and compares
it with the Authorization header: a mismatch is answered 403 with an XML
SignatureDoesNotMatch error. Every request's header lines, in the order they
arrived, are appended to the capture file as one JSON line.

usage: sig_verifier.py CERT KEY ACCESS_KEY SECRET_KEY CAPTURE_FILE
"""
import base64
import hashlib
import hmac
import http.server
import json
import ssl
import sys
import urllib.parse

CERT, KEY, ACCESS_KEY, SECRET, CAPTURE = sys.argv[1:6]
SUBRESOURCES = {"acl", "lifecycle", "location", "logging", "notification", "partNumber",
                "policy", "requestPayment", "torrent", "uploadId", "uploads", "versionId",
                "versioning", "versions", "website"}


def string_to_sign(method, raw_path, headers):
    path, _, query = raw_path.partition("?")
    signed = []
    for part in query.split("&") if query else []:
        name = part.split("=", 1)[0]
        if name in SUBRESOURCES:
            signed.append(part)
    resource = path + ("?" + "&".join(sorted(signed)) if signed else "")
    amz = sorted((k.lower(), v.strip()) for k, v in headers if k.lower().startswith("x-amz-"))
    lines = [method, header(headers, "Content-MD5"), header(headers, "Content-Type"),
             header(headers, "Date")]
    lines += ["%s:%s" % kv for kv in amz]
    return "\n".join(lines) + "\n" + resource


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v.strip()
    return ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        headers = list(self.headers.items())
        length = int(header(headers, "Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(CAPTURE, "a") as f:
            f.write(json.dumps({"request": self.requestline, "headers": headers,
                                "body": len(body), "port": self.client_address[1]}) + "\n")
        expected = base64.b64encode(hmac.new(
            SECRET.encode(), string_to_sign(self.command, self.path, headers).encode(),
            hashlib.sha1).digest()).decode()
        auth = header(headers, "Authorization")
        if auth != "AWS %s:%s" % (ACCESS_KEY, expected):
            return self.reply(403, b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>"
                              b"<Code>SignatureDoesNotMatch</Code><Message>The request signature "
                              b"we calculated does not match the signature you provided."
                              b"</Message><RequestId>verifier</RequestId></Error>",
                              "application/xml")
        path = urllib.parse.urlsplit(self.path).path
        if self.command == "GET" and path.endswith("/"):
            return self.reply(200, b"<ListBucketResult><IsTruncated>false</IsTruncated>"
                              b"</ListBucketResult>", "application/xml")
        if self.command == "POST":
            return self.reply(200, b"<InitiateMultipartUploadResult><UploadId>U1</UploadId>"
                              b"</InitiateMultipartUploadResult>", "application/xml")
        if self.command == "DELETE":
            return self.reply(204, b"", None)
        return self.reply(200, b"verified" if self.command == "GET" else b"", "text/plain")

    def reply(self, code, body, content_type):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("ETag", "\"0123\"")
        if code != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
