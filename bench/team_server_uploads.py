#!/usr/bin/env python3
"""Holds eight API uploads open, then times other requests while they stall."""
import socket
import sys
import time

port, token = int(sys.argv[1]), sys.argv[2]
host = f"127.0.0.1:{port}"


def ask(path, auth):
    s = socket.create_connection(("127.0.0.1", port))
    header = f"Authorization: Bearer {token}\r\n" if auth else ""
    began = time.monotonic()
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{header}Connection: close\r\n\r\n".encode())
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    s.close()
    status = reply.split(b" ", 2)[1].decode() if reply else "none"
    retry = "retry-after: 1" in reply.decode(errors="replace").lower()
    return status, (time.monotonic() - began) * 1000, retry


uploads = []
for _ in range(8):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((f"POST /api/users HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer {token}\r\n"
               "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{").encode())
    uploads.append(s)
time.sleep(0.5)
for path, auth in (("/api/me", True), ("/api/users", True), ("/", False), ("/health", False)):
    status, ms, retry = ask(path, auth)
    extra = " retry-after: 1" if retry else ""
    print(f"with 8 stalled uploads: GET {path} -> {status}{extra} in {ms:.1f} ms")
for s in uploads:
    s.close()
time.sleep(0.5)
status, ms, _ = ask("/api/me", True)
print(f"after the uploads closed: GET /api/me -> {status} in {ms:.1f} ms")
