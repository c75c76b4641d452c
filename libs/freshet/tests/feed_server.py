#!/usr/bin/env python3
"""The update site for the libfreshet tests: serves the files of a folder over plain HTTP (or
HTTPS with --cert and --key) on 127.0.0.1, on a free port that it prints as its first line of
output.

Besides plain files it answers two kinds of address that a real site would only produce by
accident:
  /truncated/<name>   announces the file's full length, sends half of it and hangs up;
  /to-http/<name>     redirects to http://127.0.0.1:<port>/<name> (a redirect away from HTTPS);
  /stall/<name>       announces the file and sends nothing until the client hangs up (at most
                      20 seconds), then logs "HUNG-UP <path>";
  /half/<name>        the same after sending the first half of the file.

Every request is appended to the log file as "<method> <path>". The server ends by itself after
--max-requests requests or --lifetime seconds, whichever comes first; the tests stop it earlier
by its pid.
"""
import argparse
import http.server
import os
import select
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--max-requests", type=int, default=1000)
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def do_GET(self):
            self.server.served += 1
            with open(args.log, "a") as log:
                log.write("GET %s\n" % self.path)
            path = self.path.split("?", 1)[0]
            truncated = path.startswith("/truncated/")
            if truncated:
                path = path[len("/truncated"):]
            stalled = path.startswith("/stall/")
            if stalled:
                path = path[len("/stall"):]
            half = path.startswith("/half/")
            if half:
                path = path[len("/half"):]
                stalled = True
            if path.startswith("/to-http/"):
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d%s" % (
                    self.server.server_address[1], path[len("/to-http"):]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            local = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not local.startswith(root + os.sep) or not os.path.isfile(local):
                self.send_error(404)
                return
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if stalled:
                if half:
                    self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                give_up = time.monotonic() + 20
                while time.monotonic() < give_up:
                    readable, _, _ = select.select([self.connection], [], [], 0.1)
                    if readable and not self.connection.recv(1):
                        with open(args.log, "a") as log:
                            log.write("HUNG-UP %s\n" % self.path)
                        break
                return
            if truncated:
                body = body[: len(body) // 2]
            try:
                for start in range(0, len(body), 65536):
                    self.wfile.write(body[start:start + 65536])
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading: a cancelled download

    class Server(http.server.HTTPServer):
        def handle_error(self, request, client_address):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    server.served = 0
    server.timeout = 0.5
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # A client that refuses the certificate fails the handshake in accept(); the server
        # drops that connection and goes on.
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    deadline = time.monotonic() + args.lifetime
    while server.served < args.max_requests and time.monotonic() < deadline:
        server.handle_request()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
