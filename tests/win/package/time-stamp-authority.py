#!/usr/bin/env python3
"""A time-stamping authority (RFC 3161) on 127.0.0.1, for the package tests.

    time-stamp-authority.py DIR LIFETIME

DIR holds tsa.cnf (openssl's [tsa] configuration), the authority's certificate and key it
names. Listens on a free port of 127.0.0.1, writes that port to DIR/port once it listens, and
answers every POSTed time-stamp query with openssl ts -reply. Ends after LIFETIME seconds
whatever happens, so that a test which fails to stop it leaves nothing running for long.
Standard library only.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading


class Authority(http.server.BaseHTTPRequestHandler):
    directory = "."

    def do_POST(self):  # noqa: N802 (the name http.server calls)
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query.tsq")
            reply_file = os.path.join(work, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(self.directory, "tsa.cnf"),
                 "-queryfile", query_file, "-out", reply_file],
                capture_output=True, timeout=30, check=False)
            if result.returncode != 0 or not os.path.isfile(reply_file):
                sys.stderr.write(result.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts could not answer")
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):  # noqa: A002 (http.server's signature)
        sys.stderr.write("time-stamp-authority: " + (format % args) + "\n")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    Authority.directory = os.path.abspath(argv[1])
    lifetime = float(argv[2])
    server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
    # The port is written whole, then renamed, so that a reader never sees half of it.
    port_file = os.path.join(Authority.directory, "port")
    with open(port_file + ".new", "w", encoding="ascii") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(port_file + ".new", port_file)
    timer = threading.Timer(lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
