#!/usr/bin/env python3
"""Loopback web server for rowcaster's signal tests.

  /endless/<path>  streams bytes for ever, 64 KiB every 10 ms
  /stall/<path>    sends its headers, then nothing
Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it accepts
connections.
"""
import http.server
import socketserver
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # the body ends when the connection does

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.wfile.flush()
        try:
            if self.path.startswith("/endless/"):
                block = b"x" * 65536
                while True:
                    self.wfile.write(block)
                    self.wfile.flush()
                    time.sleep(0.01)
            else:
                time.sleep(3600)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
