#!/usr/bin/python3
"""A web server that answers every GET with "HTTP/1.1 200 OK", a Content-Length header and the
body "OK", sent one byte per second: a peer that keeps answering, too slowly ever to finish in
time.

  --port N        port on 127.0.0.1 (0 picks a free one)
  --interval S    seconds between two bytes (default 1)
Prints "PORT <n>" once it listens.
"""
import argparse
import socket
import sys
import threading
import time


def serve(conn, interval):
    try:
        conn.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        answer = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK"
        for i in range(len(answer)):
            conn.sendall(answer[i:i + 1])
            time.sleep(interval)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--interval", type=float, default=1.0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.interval), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
