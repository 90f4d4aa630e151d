#!/usr/bin/env python3
"""A download host that misbehaves on purpose, for the download engine's tests.

    server.py --port 0 --dir DIR --size N [--bind 127.0.0.1]

Serves one file of N bytes (written to DIR/a.bin, so that tests can take its digest) under
/<mode>/<any name>, prints "PORT <n>" and writes the port to DIR/port once it listens, and answers
every request by the rule of its mode. Requests whose range begins at byte 0 and ends at byte 0 or 1 (the engine's probes) are
answered correctly (but by "huge", "neglen" and "startotal"), so that the engine learns the size and range support first. Every connection
may carry several requests (HTTP/1.1 keep-alive) unless the mode closes it.

Modes:
  ok        206 with the asked range
  grown     pieces come from another, longer file (N + 4096 bytes, DIR/grown.bin), with a
            Content-Range naming its size
  extra     Content-Length 64 more than the range; 64 stray bytes follow the range
  headin    Content-Length half the range (rounded up); a second response head follows inside the
            body, then the rest of the range
  short     half the range (rounded up), then the connection closes
  chunked   206 with "Transfer-Encoding: chunked" (HTTP/1.1); a plain 206 to HTTP/1.0
  whole     200 with the whole file
  r416      416 Range Not Satisfiable
  driphead  the head of a piece's answer, five bytes a second, never ending
  dripbody  a piece's body, one byte a second
  longhead  a piece's answer head that never ends (header lines as fast as they are read)
  flaky     every other connection is closed at once
  huge      the probes name a file of 2^63 - 1 bytes
  startotal the probes' Content-Range names no total ("bytes 0-0/*"); a HEAD names the length
  neglen    every answer a 200 with "Content-Length: -5" and the whole file, then the connection closes
  stallswap the first answer that carries the file's last byte, of a range too short to be split
            (under 100 KiB), sends 4096 right bytes, then most of the rest of its range from another
            version of the file (DIR/b.bin: a.bin with every byte inverted), then stalls until the
            client goes (DIR/stalled tells it did); every other answer is correct
"""

import argparse
import os
import random
import socket
import sys
import threading
import time

ARGS = None
A = b""
B = b""
GROWN = b""
LOCK = threading.Lock()
STATE = {"connections": 0, "stalled": False}


def read_head(conn, rest):
    data = rest
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def parse(head):
    lines = head.split("\r\n")
    method, path, version = (lines[0].split(" ") + ["", "", ""])[:3]
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    first, last = 0, None
    rng = headers.get("range", "")
    if rng.startswith("bytes="):
        a, _, b = rng[6:].partition("-")
        first = int(a)
        last = int(b) if b else None
    return method, path, version, headers, first, last


def send(conn, data):
    conn.sendall(data)


def head206(first, last, total, extra=""):
    return ("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
            "Content-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n%s\r\n"
            % (first, last, total, last - first + 1, extra)).encode()


def answer(conn, mode, method, version, first, last):
    """Answers one request; False when the connection is to be closed."""
    size = len(A)
    if last is None or last >= size:
        last = size - 1
    if first > last:
        send(conn, b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n")
        return True
    probe = first == 0 and last <= 1
    body = A[first:last + 1]
    if mode == "huge" and probe:
        total = (1 << 63) - 1
        send(conn, head206(first, last, total) + body)
        return True
    if mode == "startotal" and probe and method == "GET":
        send(conn, ("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/*\r\nContent-Length: %d\r\n\r\n"
                    % (first, last, last - first + 1)).encode() + body)
        return True
    if mode == "neglen":
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\nConnection: close\r\n\r\n" + A)
        return False
    if method == "HEAD":
        send(conn, ("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size).encode())
        return True
    if probe or mode in ("ok", "flaky", "startotal"):
        send(conn, head206(first, last, size) + body)
        return True
    span = last - first + 1
    if mode == "grown":
        total = len(GROWN)
        send(conn, head206(first, last, total) + GROWN[first:last + 1])
        return True
    if mode == "extra":
        send(conn, ("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n\r\n"
                    % (first, last, size, span + 64)).encode() + body + b"HTTP/1.1 206 stray" + b"x" * 46)
        return True
    if mode == "headin":
        half = (span + 1) // 2
        fake = head206(first + half, last, size)
        send(conn, ("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n\r\n"
                    % (first, last, size, half)).encode() + body[:half] + fake + body[half:])
        return True
    if mode == "short":
        send(conn, head206(first, last, size) + body[:(span + 1) // 2])
        return False
    if mode == "chunked":
        if version == "HTTP/1.0":
            send(conn, ("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n\r\n"
                        % (first, last, size)).encode() + body)
            return False
        out = [("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                "Transfer-Encoding: chunked\r\n\r\n" % (first, last, size)).encode()]
        for i in range(0, span, 8192):
            piece = body[i:i + 8192]
            out.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
        out.append(b"0\r\n\r\n")
        send(conn, b"".join(out))
        return True
    if mode == "whole":
        send(conn, ("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size).encode() + A)
        return True
    if mode == "r416":
        send(conn, ("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                    "Content-Length: 0\r\n\r\n" % size).encode())
        return True
    if mode == "driphead":
        for c in b"HTTP/1.1 206 Partial Content\r\nX-Drip: ":
            send(conn, bytes([c]))
            time.sleep(0.2)
        while True:
            send(conn, b"y")
            time.sleep(0.2)
    if mode == "dripbody":
        send(conn, head206(first, last, size))
        for i in range(span):
            send(conn, body[i:i + 1])
            time.sleep(1)
        return True
    if mode == "longhead":
        send(conn, b"HTTP/1.1 206 Partial Content\r\n")
        n = 0
        while True:
            send(conn, b"X-Filler-%d: %s\r\n" % (n, b"y" * 200))
            n += 1
    if mode == "stallswap":
        with LOCK:
            mine = last == size - 1 and span < 100 * 1024 and not STATE["stalled"]
            if mine:
                STATE["stalled"] = True
        if mine:
            open(os.path.join(ARGS.dir, "stalled"), "w").close()
            # The first bytes are the right ones (they are written at once); the rest waits in the
            # client's buffer when the stall begins.
            send(conn, head206(first, last, size) + A[first:first + 4096])
            time.sleep(0.3)
            send(conn, B[first + 4096:first + min(span - 1, 150 * 1024)])
            conn.settimeout(30)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            return False
        send(conn, head206(first, last, size) + body)
        return True
    send(conn, b"HTTP/1.1 500 Unknown mode\r\nContent-Length: 0\r\n\r\n")
    return True


def serve(conn):
    try:
        with LOCK:
            STATE["connections"] += 1
            n = STATE["connections"]
        rest = b""
        while True:
            head, rest = read_head(conn, rest)
            if head is None:
                return
            method, path, version, headers, first, last = parse(head)
            parts = path.split("/")
            mode = parts[1] if len(parts) > 2 else "ok"
            if mode == "flaky" and n % 2 == 0:
                return
            if not answer(conn, mode, method, version, first, last):
                return
            if version == "HTTP/1.0" or headers.get("connection", "").lower() == "close":
                return
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    global ARGS, A, B, GROWN
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--dir", required=True)
    p.add_argument("--size", type=int, required=True)
    ARGS = p.parse_args()
    rnd = random.Random(7)
    A = rnd.randbytes(ARGS.size)
    B = bytes(255 - x for x in A)
    GROWN = rnd.randbytes(ARGS.size + 4096)
    for name, data in (("a.bin", A), ("b.bin", B), ("grown.bin", GROWN)):
        with open(os.path.join(ARGS.dir, name), "wb") as f:
            f.write(data)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((ARGS.bind, ARGS.port))
    srv.listen(128)
    port = srv.getsockname()[1]
    with open(os.path.join(ARGS.dir, "port.new"), "w") as f:
        f.write("%d\n" % port)
    os.replace(os.path.join(ARGS.dir, "port.new"), os.path.join(ARGS.dir, "port"))
    print("PORT %d" % port, flush=True)
    while True:
        conn, _ = srv.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
