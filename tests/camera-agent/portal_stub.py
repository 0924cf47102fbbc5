#!/usr/bin/python3
"""Loopback stand-in for the camera-cloud portal (and a plain HTTP server for the curl requests).

CheckBootstrap.php answers by --check: "digest" gives "1" when BOOTSTRAP_MD5 is the digest of the
--bootstrap file, else "0"; "newline" gives "1\\n" instead of "1"; "never" always "0".
GetBootstrap.php serves the --bootstrap file byte for byte (404 when it is missing).
/ok answers 200 with "hello\\n"; anything else 404.
Every request line ("GET /path?query") is appended to --log. The bound port goes to --port-file.
"""
import argparse
import hashlib
import http.server
import os
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bootstrap", required=True)
    parser.add_argument("--check", choices=["digest", "newline", "never"], default="digest")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def answer(self, status, body, send_body=True):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)

        def handle_any(self, send_body):
            with open(args.log, "a") as log:
                log.write("%s %s\n" % (self.command, self.path))
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            try:
                with open(args.bootstrap, "rb") as f:
                    program = f.read()
            except OSError:
                program = None
            if url.path == "/CheckBootstrap.php":
                current = program is not None and query.get("BOOTSTRAP_MD5", [""])[0] == hashlib.md5(program).hexdigest()
                yes = b"1\n" if args.check == "newline" else b"1"
                self.answer(200, yes if current and args.check != "never" else b"0", send_body)
            elif url.path == "/GetBootstrap.php" and program is not None:
                self.answer(200, program, send_body)
            elif url.path == "/ok":
                self.answer(200, b"hello\n", send_body)
            else:
                self.answer(404, b"not found\n", send_body)

        def do_GET(self):
            self.handle_any(True)

        def do_HEAD(self):
            self.handle_any(False)

    server = http.server.HTTPServer((args.bind, 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
