"""Small HTTP(S) server for the fetch tests; prints "PORT <n>" once it listens on 127.0.0.1."""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    dropped = {}

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), reason=None):
        self.send_response_only(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/status/"):
            status = int(path.split("/")[2])
            # A reason the server makes up must not reach the caller.
            self.reply(status, b"s", reason="Made Up Reason")
        elif path.startswith("/raw/"):
            # The request target exactly as it arrived.
            self.reply(200, path.encode())
        elif path == "/headers":
            self.reply(200, b"h", [("X-Zeta", "1"), ("X-MiXeD-Case", " padded "), ("Set-Cookie", "a=1"),
                                   ("X-Alpha", "2"), ("Set-Cookie", "b=2")])
        elif path == "/binary":
            self.reply(200, bytes(range(256)) * 4, [("Content-Type", "application/octet-stream")])
        elif path == "/echo":
            got = [("X-Method", self.command),
                   ("X-Got-Custom", self.headers.get("X-Custom", "<none>")),
                   ("X-Got-Content-Type", self.headers.get("Content-Type", "<none>")),
                   ("X-Got-Empty", repr(self.headers.get("X-Empty")))]
            self.reply(200, body, got)
        elif path.startswith("/drop/"):
            # Read whole, then the connection is closed with no reply, as a service going away would.
            Handler.dropped[path] = Handler.dropped.get(path, 0) + 1
            self.close_connection = True
            self.wfile.flush()
            self.connection.shutdown(2)
        elif path.startswith("/dropped/"):
            self.reply(200, str(Handler.dropped.get("/drop/" + path[len("/dropped/"):], 0)).encode())
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/final?x=1"), ("X-Hop", "first")])
        elif path == "/redirect-303":
            self.reply(303, b"", [("Location", "/echo")])
        elif path == "/final?x=1":
            self.reply(200, b"final", [("X-Hop", "final")])
        elif path == "/redirect-ftp":
            self.reply(302, b"", [("Location", "ftp://127.0.0.1/x")])
        elif path.startswith("http://"):
            # Absolute form: this server was used as a proxy.
            self.reply(200, ("proxied " + path).encode())
        else:
            self.reply(404, b"no such route")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
