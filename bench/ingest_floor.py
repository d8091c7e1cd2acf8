#!/usr/bin/env python3
"""The floor's ingest server: nginx on loopback, answering POST /v1/ingest with an ingest
acknowledgement only after it has read the whole body (the echo module's
echo_read_request_body), keeping the body in memory. Nothing of it is owned by root or
lives outside the folder given.

    ingest_floor.py config FOLDER PORT   writes FOLDER/nginx.conf
    ingest_floor.py check URL            shows that an answer waits for the whole body

`check` sends the head and half of a body, waits a second for an answer that must not come,
sends the rest and reads the acknowledgement; it exits non-zero when the server answered
early, so a floor that only pretends to read cannot pass for one."""
import os
import select
import socket
import sys
import urllib.parse

ACK = '{"batchId":"floor-batch","status":"accepted","normalisedCount":0}'
MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"


# The ingest endpoint inside a server block: the whole body in memory (the floor measures the
# network, not a disk), the acknowledgement only once all of it has been read.
INGEST = f"""    client_max_body_size 0;
    client_body_buffer_size 2048m;
    location = /v1/ingest {{
      echo_read_request_body;
      default_type application/json;
      echo_status 202;
      echo -n '{ACK}';
    }}"""


def preamble(folder, connections):
    """nginx's process settings and the http block's opening, for one unprivileged process
    whose every file stays in `folder`; the caller adds its log format and servers."""
    temp = "\n".join(f"  {kind}_temp_path {folder}/{kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""load_module {MODULE};
daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections {connections}; }}
http {{
{temp}
"""


def config(folder, port):
    folder = os.path.abspath(folder)
    text = preamble(folder, 64) + f"""  log_format ingest '$request_length $status $request_time';
  access_log {folder}/access.log ingest;
  server {{
    listen 127.0.0.1:{port};
    keepalive_requests 100000;
{INGEST}
  }}
}}
"""
    with open(os.path.join(folder, "nginx.conf"), "w") as out:
        out.write(text)


def check(url):
    parts = urllib.parse.urlsplit(url)
    size = 8 << 20
    with socket.create_connection((parts.hostname, parts.port), timeout=10) as peer:
        head = (f"POST /v1/ingest HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {size}\r\n\r\n")
        peer.sendall(head.encode() + b" " * (size // 2))
        early, _, _ = select.select([peer], [], [], 1.0)
        if early:
            print(f"the ingest floor answered before the whole body: {peer.recv(200)!r}")
            return 1
        peer.sendall(b" " * (size - size // 2))
        answer = b""
        while ACK.encode() not in answer:
            chunk = peer.recv(4096)
            if not chunk:
                break
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 202") or ACK.encode() not in answer:
        print(f"the ingest floor did not acknowledge: {answer[:200]!r}")
        return 1
    print("answers only after the whole body")
    return 0


def main():
    if sys.argv[1:2] == ["config"] and len(sys.argv) == 4:
        config(sys.argv[2], int(sys.argv[3]))
        return 0
    if sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        return check(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
