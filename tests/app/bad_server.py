#!/usr/bin/python3
"""A web server for the tests that misbehaves on purpose.

    bad_server.py ROOT LOG

Listens on a free port of 127.0.0.1 and prints it as the first line on
standard output. Serves the files under ROOT as /CASE/PATH, ranges honoured,
until GET /_arm: from then on, and until GET /_heal, each CASE answers
wrongly its own way (range requests, or any request where that is what the
case is about). Each request is logged to LOG as "CASE STATUS RANGE PATH".
"""

import http.server
import os
import re
import socket
import struct
import sys
import threading
import time

ROOT = os.path.abspath(sys.argv[1])
LOG = open(sys.argv[2], "a", buffering=1)
lock = threading.Lock()
state = {"armed": False}


def log(case, status, rng, path):
    with lock:
        LOG.write("%s %s %s %s\n" % (case, status, rng or "-", path))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, headers, body, case, rng):
        log(case, status, rng, self.path)
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("?")[0].lstrip("/").split("/", 1)
        if parts[0] in ("_arm", "_heal"):
            state["armed"] = parts[0] == "_arm"
            self.reply(200, [], b"ok\n", parts[0], None)
            return
        case = parts[0]
        path = os.path.normpath(os.path.join(ROOT, parts[1] if len(parts) > 1 else ""))
        rng = self.headers.get("Range")
        if not path.startswith(os.path.abspath(ROOT)) or not os.path.isfile(path):
            self.reply(404, [], b"no such file\n", case, rng)
            return
        with open(path, "rb") as f:
            data = f.read()
        total = len(data)
        start, end = 0, total - 1
        ranged = False
        m = re.match(r"bytes=(\d+)-(\d*)$", rng or "")
        if m:
            ranged = True
            start = int(m.group(1))
            end = min(int(m.group(2)) if m.group(2) else total - 1, total - 1)
        kind = "image/png" if path.endswith(".png") else "image/tiff"
        body = data[start:end + 1]
        status = 206 if ranged else 200
        headers = [("Content-Type", kind), ("Accept-Ranges", "bytes")]
        bad = state["armed"] and case != "good"
        if not bad:
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            self.reply(status, headers, body, case, rng)
            return

        if case == "wrongrange" and ranged:
            # Another piece of the file, and says so.
            shift = min(1000, total - 1 - end) if end + 1000 < total else -min(1000, start)
            s, e = start + shift, end + shift
            headers.append(("Content-Range", "bytes %d-%d/%d" % (s, e, total)))
            self.reply(206, headers, data[s:e + 1], case, rng)
        elif case == "whole" and ranged:
            # The whole file where a piece was asked for.
            self.reply(200, headers, data, case, rng)
        elif case == "short":
            # Promises the whole body, sends half and hangs up.
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            log(case, status, rng, self.path)
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif case == "corrupt":
            # The right length, the bytes after the first few scrambled.
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            keep = min(24, len(body))
            spoilt = body[:keep] + bytes((b * 7 + i) & 0xFF for i, b in enumerate(body[keep:]))
            self.reply(status, headers, spoilt, case, rng)
        elif case == "e500":
            self.reply(500, [("Content-Type", "text/plain")], b"internal error\n", case, rng)
        elif case == "e503":
            self.reply(503, [("Content-Type", "text/plain"), ("Retry-After", "1")], b"busy\n", case, rng)
        elif case == "loop":
            self.reply(302, [("Location", self.path)], b"", case, rng)
        elif case == "drip":
            # A few bytes a second, until the client gives up.
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            log(case, status, rng, self.path)
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for i in range(0, len(body), 2):
                    self.wfile.write(body[i:i + 2])
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            self.close_connection = True
        elif case == "reset":
            # Half the body, then a reset instead of the rest.
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            log(case, status, rng, self.path)
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
        else:
            if ranged:
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
            self.reply(status, headers, body, case, rng)

    def do_HEAD(self):
        parts = self.path.split("?")[0].lstrip("/").split("/", 1)
        path = os.path.normpath(os.path.join(ROOT, parts[1] if len(parts) > 1 else ""))
        log(parts[0], "HEAD", None, self.path)
        if not path.startswith(os.path.abspath(ROOT)) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up or reset are part of the game.
        pass


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
