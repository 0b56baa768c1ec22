#!/usr/bin/env python3
"""An IP camera that wants HTTP Digest authentication (RFC 7616, MD5, qop=auth; Basic offered
too, as cameras do) and then streams one JPEG file as multipart/x-mixed-replace.

usage: digest_camera.py JPEG USER PASSWORD
Prints the port it listens on (127.0.0.1), then serves until killed.
"""
import hashlib
import http.server
import os
import re
import sys
import time

JPEG, USER, PASSWORD = sys.argv[1], sys.argv[2], sys.argv[3]
REALM = "camera"
with open(JPEG, "rb") as f:
    PICTURE = f.read()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def fields(header):
    return {k.lower(): v1 if v1 else v2 for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header)}


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    nonces = set()

    def log_message(self, *args):
        pass

    def authorised(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        f = fields(header[7:])
        if f.get("nonce") not in Camera.nonces or f.get("username") != USER or f.get("qop") != "auth":
            return False
        if f.get("uri") != self.path:
            return False
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"GET:{f['uri']}")
        expected = md5(f"{ha1}:{f['nonce']}:{f.get('nc')}:{f.get('cnonce')}:auth:{ha2}")
        return f.get("response") == expected

    def do_GET(self):
        if not self.authorised():
            nonce = os.urandom(12).hex()
            Camera.nonces.add(nonce)
            body = b"authorisation required"
            self.send_response(401)
            self.send_header("WWW-Authenticate", f'Basic realm="{REALM}"')
            self.send_header("WWW-Authenticate", f'Digest realm="{REALM}", qop="auth", algorithm=MD5, nonce="{nonce}"')
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace;boundary=camframe")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"--camframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(PICTURE))
                self.wfile.write(PICTURE + b"\r\n")
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Camera)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
