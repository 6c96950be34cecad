#!/usr/bin/env python3
"""A web server that misbehaves on purpose, for the http source's tests.

fault_server.py ROOT PORT_FILE LOG_FILE

Serves the files under ROOT on a free port of 127.0.0.1, written to
PORT_FILE once it listens, and logs one line per request (path, Range and
Authorization headers) to LOG_FILE. The first element of the path says how
to misbehave:

  /status/CODE/...      answers CODE with a short body
  /stall/...            takes the request and never answers
  /stallbody/N/NAME     the same, but stalls at byte N
  /cut/N/NAME           serves NAME, ranges too, but a response holding
                        byte N of the file closes its connection there
  /short/N/NAME         ignores Range: the whole of NAME announced, N bytes
                        sent, closed
  /norange/NAME         ignores Range: always 200 and the whole file
  /redirect/K/NAME      K redirects (302) before NAME
  /loop/...             redirects to itself for ever
  /auth/USER/PASS/NAME  NAME only with Basic credentials USER:PASS, else 401
  /plain/NAME           NAME, ranges honoured
  /drop/K/N/NAME        NAME, ranges honoured; the first K responses holding
                        byte N close their connection there, later ones do not
  /shortonce/NAME       NAME, ranges honoured; the first response sends three
                        quarters of the body it announces and closes
  /stallonce/S/N/NAME   NAME, ranges honoured; the first response holding byte
                        N stalls there for S seconds and closes, later ones do
                        not
  /changed/N/NAME/OTHER NAME until a response holding byte N closes there,
                        then OTHER (its own ETag and length) under this path
  /norangedrop/N/NAME   ignores Range: always 200 and the whole file; the first
                        response closes at byte N

Files go out with an ETag and a Last-Modified of their own, and a Range with
an If-Range that names another is answered with the whole file (200). The
faults that happen once count per path, query included, so each case of a
test gives its address a query of its own.
"""
import base64
import email.utils
import os
import re
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

ROOT = os.path.abspath(sys.argv[1])
PORT_FILE = sys.argv[2]
LOG_FILE = sys.argv[3]
STALL_SECONDS = 60
log_lock = threading.Lock()
faults_lock = threading.Lock()
faults_done = {}  # path with query -> faults done on it so far


def take_fault(key, limit):
    """True while the faults done on key are fewer than limit; counts one."""
    with faults_lock:
        done = faults_done.get(key, 0)
        if done >= limit:
            return False
        faults_done[key] = done + 1
        return True


def faults_taken(key):
    with faults_lock:
        return faults_done.get(key, 0)


def log(line):
    with log_lock:
        with open(LOG_FILE, "a") as f:
            f.write(line + "\n")


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        # The clips are links out of ROOT: the name itself must stay inside.
        path = os.path.normpath(os.path.join(ROOT, name))
        if not path.startswith(ROOT + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        mtime = int(os.stat(path).st_mtime)
        self.etag = '"%x-%x"' % (mtime, len(data))
        self.last_modified = email.utils.formatdate(mtime, usegmt=True)
        return data

    def plain_status(self, code):
        body = ("status %d\n" % code).encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def requested_range(self, size):
        m = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if not m:
            return None
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else size - 1
        return first, min(last, size - 1)

    def serve(self, data, ranges=True, cut_at=None, stall=False, short=False, fault_key=None, fault_limit=None,
              stall_seconds=STALL_SECONDS):
        size = len(data)
        span = self.requested_range(size) if ranges else None
        if_range = self.headers.get("If-Range")
        if span and if_range and if_range not in (self.etag, self.last_modified):
            span = None
        if span and span[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if span:
            first, last = span
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        else:
            first, last = 0, size - 1
            self.send_response(200)
            if ranges:
                self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("ETag", self.etag)
        self.send_header("Last-Modified", self.last_modified)
        self.end_headers()
        end = last + 1
        if short and (fault_key is None or take_fault(fault_key, fault_limit)):
            cut_at = first + (end - first) * 3 // 4
        elif cut_at is not None and not (first <= cut_at < end):
            cut_at = None
        elif cut_at is not None and fault_key is not None and not take_fault(fault_key, fault_limit):
            cut_at = None
        if cut_at is not None:
            if cut_at > first:
                self.wfile.write(data[first:cut_at])
            self.wfile.flush()
            if stall:
                return self.stall(stall_seconds)
            self.close_connection = True
            return
        self.wfile.write(data[first:end])

    def stall(self, seconds=STALL_SECONDS):
        time.sleep(seconds)
        self.close_connection = True

    def do_GET(self):
        log("%s range=%s auth=%s if-range=%s" % (self.path, self.headers.get("Range", "-"),
                                                 self.headers.get("Authorization", "-"),
                                                 self.headers.get("If-Range", "-")))
        parts = self.path.split("?")[0].lstrip("/").split("/")
        kind = parts[0]
        try:
            if kind == "status":
                return self.plain_status(int(parts[1]))
            if kind == "stall":
                return self.stall()
            if kind == "loop":
                self.send_response(302)
                self.send_header("Location", self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if kind == "redirect":
                count = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/redirect/%d/%s" % (count - 1, rest) if count > 1 else "/plain/" + rest
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if kind == "auth":
                want = "Basic " + base64.b64encode(("%s:%s" % (parts[1], parts[2])).encode()).decode()
                if self.headers.get("Authorization") != want:
                    return self.plain_status(401)
                parts = ["plain"] + parts[3:]
                kind = "plain"
            from urllib.parse import unquote
            key = self.path
            if kind == "drop":
                return self.serve_file("/".join(parts[3:]), cut_at=int(parts[2]), fault_key=key,
                                       fault_limit=int(parts[1]))
            if kind == "shortonce":
                return self.serve_file("/".join(parts[1:]), short=True, fault_key=key, fault_limit=1)
            if kind == "stallonce":
                return self.serve_file("/".join(parts[3:]), cut_at=int(parts[2]), stall=True, fault_key=key,
                                       fault_limit=1, stall_seconds=int(parts[1]))
            if kind == "norangedrop":
                return self.serve_file("/".join(parts[2:]), ranges=False, cut_at=int(parts[1]), fault_key=key,
                                       fault_limit=1)
            if kind == "changed":
                # The first file until its connection has been closed once.
                if faults_taken(key) == 0:
                    return self.serve_file(parts[2], cut_at=int(parts[1]), fault_key=key, fault_limit=1)
                return self.serve_file(parts[3])
            name = "/".join(parts[2:] if kind in ("cut", "short", "stallbody") else parts[1:])
            data = self.file_bytes(unquote(name))
            if data is None:
                return self.plain_status(404)
            if kind == "plain":
                return self.serve(data)
            if kind == "norange":
                return self.serve(data, ranges=False)
            if kind == "cut":
                return self.serve(data, cut_at=int(parts[1]))
            if kind == "short":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:int(parts[1])])
                self.wfile.flush()
                self.close_connection = True
                return
            if kind == "stallbody":
                return self.serve(data, cut_at=int(parts[1]), stall=True)
            return self.plain_status(404)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def serve_file(self, name, **how):
        from urllib.parse import unquote
        data = self.file_bytes(unquote(name))
        if data is None:
            return self.plain_status(404)
        return self.serve(data, **how)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    tmp = PORT_FILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
