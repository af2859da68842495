#!/usr/bin/env python3
"""A small HTTP server for the element's tests.

Serves the files of one directory on 127.0.0.1, on a port the system picks
(printed on the first line of standard output), with or without Range
requests (without: Python's own http.server, which answers every request
with the whole file and says nothing of ranges). Every request is logged to
a file, one line each: "GET /name bytes=FROM-TO" ("-" without a range).
Each answer can be delayed, as a distant server's would be. The server stops
by itself after --lifetime seconds.
"""
import argparse
import functools
import http.server
import os
import re
import sys
import threading
import time


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """Answers "Range: bytes=FROM-[TO]" with 206 and that part of the file."""

    def send_head(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return None
        size = os.path.getsize(path)
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        start, end = 0, size - 1
        if match:
            start = int(match.group(1))
            if match.group(2):
                end = min(int(match.group(2)), size - 1)
            if start >= size:
                self.send_error(416)
                return None
        f = open(path, "rb")
        f.seek(start)
        self.send_response(206 if match else 200)
        self.send_header("Content-Type", "video/x-ms-asf")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if match:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        self.remaining = end - start + 1
        return f

    def copyfile(self, source, outputfile):
        left = self.remaining
        while left > 0:
            chunk = source.read(min(65536, left))
            if not chunk:
                break
            outputfile.write(chunk)
            left -= len(chunk)


def make_handler(base, log, delay):
    class Handler(base):
        def log_message(self, fmt, *args):
            pass

        def send_head(self):
            with open(log, "a") as f:
                f.write(f"{self.command} {self.path} {self.headers.get('Range', '-')}\n")
            time.sleep(delay)
            return super().send_head()

        def copyfile(self, source, outputfile):
            try:
                super().copyfile(source, outputfile)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading: a seek, or the end

    return Handler


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("directory")
    p.add_argument("--range", action="store_true", help="answer Range requests")
    p.add_argument("--delay", type=float, default=0.0, help="seconds before each answer")
    p.add_argument("--log", required=True, help="file the requests are logged to")
    p.add_argument("--lifetime", type=float, default=60.0, help="seconds before it stops")
    a = p.parse_args()
    base = RangeHandler if a.range else http.server.SimpleHTTPRequestHandler
    handler = functools.partial(make_handler(base, a.log, a.delay), directory=a.directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Timer(a.lifetime, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
