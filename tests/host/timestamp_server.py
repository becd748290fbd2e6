#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on loopback for the signing tests.

Usage: timestamp_server.py DIR PORT_FILE

DIR holds tsa.cnf, tsa_key.pem and tsa_cert.pem; each POSTed query is
answered by `openssl ts -reply` with them. The port it listens on is written
to PORT_FILE once it listens. It stops by itself after 300 seconds, so a
test that dies cannot leave it running.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

directory, port_file = sys.argv[1], sys.argv[2]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=directory) as work:
            with open(os.path.join(work, "query.tsq"), "wb") as out:
                out.write(query)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(directory, "tsa.cnf"),
                 "-queryfile", os.path.join(work, "query.tsq"),
                 "-inkey", os.path.join(directory, "tsa_key.pem"),
                 "-signer", os.path.join(directory, "tsa_cert.pem"),
                 "-out", os.path.join(work, "reply.tsr")],
                capture_output=True, cwd=directory, timeout=30)
            if made.returncode != 0:
                self.send_error(500)
                return
            with open(os.path.join(work, "reply.tsr"), "rb") as reply_file:
                reply = reply_file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimestampHandler)
threading.Timer(300, server.shutdown).start()
with open(port_file + ".partial", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".partial", port_file)
server.serve_forever()
