"""A server on 127.0.0.1 for the exchange tests: it echoes what it received,
redirects, serves gzip bodies, reads slowly, breaks replies on purpose, and
holds replies until told to let them go.

  http_wire_server.py [--cert CERT --key KEY] [--ipv6]
prints its port on the first line of standard output and serves until its
standard input is closed; on 127.0.0.1, or on ::1 with --ipv6.

Routes (any method):
  /echo...             200, a JSON record of the request; X-Method and X-Path
                       headers carry the method and path (also for HEAD)
  /redirect/S?to=L     status S with Location L (none when "to" is absent)
  /chain/N             302 to /chain/N-1; /chain/0 answers 200 "end"
  /gzip/N              N zero bytes, gzip encoded
  /plain/N             N bytes of 'a'
  /slow                4000 bytes in 4 pieces, a short pause before each
  /hold/K              answers "held K" once /release/K has been asked
  /release/K           lets /hold/K answer
  /stall               headers, then nothing until the client goes
  /cut                 promises 1000 bytes, sends 100, closes
  /badstatus           an unparsable status line
  /badheader           a header line without a colon
  /close               closes without a reply
"""

import gzip
import io
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no cache folder in the source tree
import test_time  # noqa: E402 (this folder's)


_gzip_cache = {}
_gzip_lock = threading.Lock()
_holds = {}
_holds_lock = threading.Lock()


def gzip_zeros(size):
    with _gzip_lock:
        if size not in _gzip_cache:
            out = io.BytesIO()
            compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
            chunk = bytes(1 << 20)
            left = size
            while left > 0:
                piece = chunk if left >= len(chunk) else bytes(left)
                out.write(compressor.compress(piece))
                left -= len(piece)
            out.write(compressor.flush())
            _gzip_cache[size] = out.getvalue()
        return _gzip_cache[size]


def hold_event(key):
    with _holds_lock:
        return _holds.setdefault(key, threading.Event())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        route = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        query = urllib.parse.parse_qs(url.query)
        marks = [("X-Method", self.command), ("X-Path", self.path)]
        if route == "echo":
            record = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.reply(200, json.dumps(record).encode(), marks + [("Content-Type", "application/json")])
        elif route == "redirect":
            headers = list(marks)
            if "to" in query:
                headers.append(("Location", query["to"][0]))
            self.reply(int(arg), b"moved", headers)
        elif route == "chain":
            n = int(arg)
            if n > 0:
                self.reply(302, b"", marks + [("Location", "/chain/%d" % (n - 1))])
            else:
                self.reply(200, b"end", marks)
        elif route == "gzip":
            self.reply(200, gzip_zeros(int(arg)), marks + [("Content-Encoding", "gzip")])
        elif route == "plain":
            self.reply(200, b"a" * int(arg), marks)
        elif route == "slow":
            self.send_response(200)
            self.send_header("Content-Length", "4000")
            self.end_headers()
            for _ in range(4):
                self.wfile.flush()
                time.sleep(0.05)
                self.wfile.write(b"s" * 1000)
        elif route == "hold":
            hold_event(arg).wait(60)
            self.reply(200, ("held " + arg).encode(), marks)
        elif route == "release":
            hold_event(arg).set()
            self.reply(200, b"released", marks)
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            self.connection.settimeout(test_time.seconds_left())
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
        elif route == "cut":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"c" * 100)
        elif route == "badstatus":
            self.raw(b"HTP/1.1 two hundred\r\n\r\n")
        elif route == "badheader":
            self.raw(b"HTTP/1.1 200 OK\r\nthis line has no colon\r\nContent-Length: 2\r\n\r\nok")
        elif route == "close":
            self.close_connection = True
        else:
            self.reply(404, b"no such route", marks)

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


def serve_until_stdin_closes(server, args):
    """Serves `server` on its own thread, over TLS when args name --cert and
    --key; prints the port, and stops when standard input closes."""
    server.daemon_threads = True
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


class Ipv6Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    if "--ipv6" in sys.argv:
        server = Ipv6Server(("::1", 0), Handler)
    else:
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serve_until_stdin_closes(server, sys.argv[1:])


if __name__ == "__main__":
    main()
