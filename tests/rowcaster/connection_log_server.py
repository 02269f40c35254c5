#!/usr/bin/env python3
"""Records every connection made to a loopback port.

Each accepted connection appends the line "connection" and the request head
it sent (what arrives within two seconds, at most 64 KiB) to --log, then is
answered with a 404 and closed; the log is written before the answer, so a
client that got its answer finds its connection logged. Listens on 127.0.0.1
on a free port and prints "PORT <n>" once it accepts connections.
"""
import argparse
import socket


def read_head(connection):
    data = b""
    try:
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = connection.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        connection.settimeout(2)
        head = read_head(connection)
        with open(args.log, "ab") as log:
            log.write(b"connection\n" + head + b"\n")
        try:
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
        except OSError:
            pass
        connection.close()


if __name__ == "__main__":
    main()
