"""What the scripted object-store servers share: their command line (--cert,
--key, --log) and HTTPS servers on free loopback ports, each serving on a
thread of its own."""
import argparse
import http.server
import socketserver
import ssl
import threading


class AnyMethodHandler(http.server.BaseHTTPRequestHandler):
    """Answers every method through answer(), which a script defines, and
    logs nothing."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    do_DELETE = do_PUT = do_POST = do_HEAD = do_GET


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def argument_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    return parser


def start(handler, cert, key, count=1):
    """Starts `count` servers of `handler` and returns their ports."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    ports = []
    for _ in range(count):
        server = Server(("127.0.0.1", 0), handler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ports.append(server.server_address[1])
    return ports


def serve(handler, cert, key, count=1):
    """Prints "PORT" and the ports once they accept connections, then serves
    until the process is stopped."""
    ports = start(handler, cert, key, count)
    print("PORT " + " ".join(str(p) for p in ports), flush=True)
    threading.Event().wait()
