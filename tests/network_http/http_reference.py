"""Python's own readings of the inputs that the Http library's text utilities
read, for the comparison tests.

  http_reference.py quote FILE   hex lines in; per line "quote-hex unquote-hex" out
  http_reference.py parse FILE   a raw reply; JSON of http.client's reading out
  http_reference.py serve      serves canned raw replies on 127.0.0.1; prints the port
"""

import http.client
import io
import json
import socket
import sys
import urllib.parse

sys.dont_write_bytecode = True  # no cache folder in the source tree
import test_time  # noqa: E402 (this folder's)


def quote_lines(path):
    for line in open(path, encoding="ascii"):
        text = line.strip()
        data = b"" if text == "-" else bytes.fromhex(text)
        quoted = urllib.parse.quote(data, safe="-._~").encode("ascii")
        unquoted = urllib.parse.unquote_to_bytes(data)
        print(quoted.hex() or "-", unquoted.hex() or "-")


class _Reply:
    def __init__(self, raw):
        self._raw = raw

    def makefile(self, mode):
        return io.BytesIO(self._raw)


def parse_reply(path):
    with open(path, "rb") as f:
        raw = f.read()
    response = http.client.HTTPResponse(_Reply(raw))
    response.begin()
    print(json.dumps({
        "major": response.version // 10,
        "minor": response.version % 10,
        "status": response.status,
        "reason": response.reason,
        "headers": [[k, v] for k, v in response.msg.items()],
    }))


# Replies in the shapes that servers send: odd letter case, bare line feeds,
# folded and repeated fields, values with trailing blanks.
CANNED = {
    b"/odd": b"HTTP/1.1 200 Fine Day\r\nX-Odd-CASE: Value\r\ncontent-TYPE: text/plain\r\n"
             b"Content-Length: 2\r\n\r\nok",
    b"/bare": b"HTTP/1.0 404 Not Found\nServer: tiny\nX-Trailing: t  \nContent-Length: 0\n\n",
    b"/folded": b"HTTP/1.1 503 Busy Now\r\nRetry-After: 5\r\nX-Folded: one\r\n two\r\n\tthree\r\n"
                b"Dup: 1\r\ndup: 2\r\nContent-Length: 0\r\n\r\n",
    b"/nophrase": b"HTTP/1.1 204\r\nX-Empty:\r\nX-A: b\r\n\r\n",
}


def serve(_unused=None):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(test_time.seconds_left())
    print(listener.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            parts = request.split(b" ")
            path = parts[1] if len(parts) > 1 else b"/"
            if path == b"/quit":
                return
            conn.sendall(CANNED.get(path, b"HTTP/1.1 400 Bad Request\r\n\r\n"))


if __name__ == "__main__":
    {"quote": quote_lines, "parse": parse_reply, "serve": serve}[sys.argv[1]](*sys.argv[2:])
