#!/usr/bin/env python3
"""Holds eight API uploads of one account open, then times other requests while they stall.

One account holds at most 4 request permits: its uploads beyond 4 are answered 503 at once,
and another account's requests (OTHER_TOKEN) are still served.
Usage: team_server_uploads.py PORT TOKEN OTHER_TOKEN"""
import socket
import sys
import time

port, token, other = int(sys.argv[1]), sys.argv[2], sys.argv[3]
host = f"127.0.0.1:{port}"


def ask(path, auth):
    s = socket.create_connection(("127.0.0.1", port))
    header = f"Authorization: Bearer {auth}\r\n" if auth else ""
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
refused = 0
for s in uploads:
    s.setblocking(False)
    try:
        if s.recv(65536).startswith(b"HTTP/1.1 503"):
            refused += 1
    except BlockingIOError:
        pass
print(f"of the 8 uploads, {refused} were answered 503 at once, {8 - refused} stall")
for path, auth, whose in (("/api/me", token, "the same account"),
                          ("/api/me", other, "another account"),
                          ("/api/users", token, "the same account"), ("/", None, ""),
                          ("/health", None, "")):
    status, ms, retry = ask(path, auth)
    extra = " retry-after: 1" if retry else ""
    by = f" by {whose}" if whose else ""
    print(f"with the uploads stalled: GET {path}{by} -> {status}{extra} in {ms:.1f} ms")
for s in uploads:
    s.close()
time.sleep(0.5)
status, ms, _ = ask("/api/me", token)
print(f"after the uploads closed: GET /api/me -> {status} in {ms:.1f} ms")
