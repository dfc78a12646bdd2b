"""A fake of the online service's web API on 127.0.0.1 for the summon route
tests: it records every request and answers summon paths as a script says.

  fake_webapi.py RECORD SCRIPT [--cert CERT --key KEY]
prints its port on the first line of standard output and serves (over TLS
with --cert and --key) until its standard input is closed.

RECORD gets one JSON object per request (appended, flushed before the reply):
  {"line": request line, "method", "path", "headers": [[name, value], ...],
   "body": the body as Latin-1 text}
SCRIPT, read again for every request whose path holds "/summon_messenger/",
is a JSON object (a missing or empty file is {}):
  {"header_line": a raw header line added to the reply (any case, any blanks),
   "body": the reply's body, "status": the reply's status (200)}
Other paths answer 200 "not a summon".
"""

import json
import os
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from http_wire_server import serve_until_stdin_closes

RECORD = sys.argv[1]
SCRIPT = sys.argv[2]
_lock = threading.Lock()


def load_script():
    try:
        with open(SCRIPT, "r", encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    return json.loads(text) if text.strip() else {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        entry = {
            "line": self.requestline,
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        with _lock:
            with open(RECORD, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()
                os.fsync(f.fileno())
        status = 200
        extra = None
        reply = b"not a summon"
        if "/summon_messenger/" in self.path:
            script = load_script()
            status = int(script.get("status", 200))
            extra = script.get("header_line")
            reply = script.get("body", "").encode("latin-1")
        head = "HTTP/1.1 %d Scripted\r\n" % status
        head += "Content-Type: application/json\r\n"
        head += "Content-Length: %d\r\n" % len(reply)
        head += "Connection: close\r\n"
        if extra is not None:
            head += extra + "\r\n"
        head += "\r\n"
        self.wfile.write(head.encode("latin-1") + reply)
        self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = handle_any


def main():
    serve_until_stdin_closes(ThreadingHTTPServer(("127.0.0.1", 0), Handler), sys.argv[3:])


if __name__ == "__main__":
    main()
