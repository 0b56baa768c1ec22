#!/usr/bin/env python3
"""A stand-in IP camera for trying the IP HTTP source: answers every GET with the multipart
stream such cameras send, a JPEG picture and a tenth of a second of G.711 mu-law audio (a 440 Hz
tone, 8 kHz) ten times a second.

  multipart_camera.py [--port 8081] [--seconds 30] picture.jpg

It returns once it listens on 127.0.0.1 and serves in the background, then stops by itself after
the given number of seconds.
"""
import argparse
import http.server
import math
import os
import socketserver
import sys
import threading
import time


def mu_law(x):
    sample = max(-32635, min(32635, int(x * 32767)))
    sign = 0x80 if sample < 0 else 0
    magnitude = abs(sample) + 0x84
    exponent = 7
    while exponent and not magnitude & (0x4000 >> (7 - exponent)):
        exponent -= 1
    return ~(sign | exponent << 4 | (magnitude >> (exponent + 3)) & 0x0F) & 0xFF


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8081)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("picture")
    args = parser.parse_args()
    picture = open(args.picture, "rb").read()
    tone = bytes(mu_law(0.5 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(800))
    parts = [(b"image/jpeg", picture), (b"audio/PCMU", tone)]

    class Camera(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace;boundary=frame")
            self.end_headers()
            try:
                while True:
                    for kind, body in parts:
                        self.wfile.write(b"--frame\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s\r\n"
                                         % (kind, len(body), body))
                    time.sleep(0.1)
            except OSError:
                pass  # the client went away

        def log_message(self, *_):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", args.port), Camera)
    # Listening now: the caller goes on while the camera serves from a process of its own.
    if os.fork():
        return 0
    os.setsid()
    quiet = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(quiet, fd)
    threading.Timer(args.seconds, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
