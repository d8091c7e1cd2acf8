#!/usr/bin/env python3
"""TLS as deployed: nginx on loopback terminating TLS in front of the lab's servers and of an
ingest floor like bench/ingest_floor.py's, and the count of the TLS handshakes it made.

    tls_front.py config FOLDER CERT KEY STATUS_PORT NAME=PORT[/PLAIN_PORT][=UPSTREAM]...
        writes FOLDER/nginx.conf: one TLS server per NAME on 127.0.0.1:PORT (and the same
        server in plain HTTP on PLAIN_PORT, so that TLS is the one difference between two runs),
        proxying to the plain server at UPSTREAM (host:port), or, without UPSTREAM, answering
        POST /v1/ingest as the ingest floor does; and nginx's connection counters on
        STATUS_PORT (plain HTTP)
    tls_front.py accepted STATUS_URL
        prints how many connections nginx has accepted so far, this query's own included
    tls_front.py count ACCESS_LOG FIRST_LINE NAME=PORT...
        prints "NAME=connections,resumed ..." for the log's lines from FIRST_LINE (1-based) on

Each TLS connection makes exactly one handshake: nginx refuses a client's renegotiation and TLS
1.3 has none, so the handshakes of a run are its connections. The access log names each
request's connection by nginx's serial number; a connection that shook hands and then sent no
request leaves no line there, which is why the bench also takes the difference of nginx's own
counter of accepted connections around each run."""
import os
import sys
import urllib.request

from ingest_floor import INGEST, preamble


def config(folder, cert, key, status_port, servers):
    folder = os.path.abspath(folder)
    blocks = []
    for name, port, upstream in servers:
        if upstream:
            # Kept-alive HTTP/1.1 to the lab; a page is held in memory, never in a file.
            body = f"""    location / {{
      proxy_pass http://{name};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_buffers 64 64k;
      proxy_busy_buffers_size 1m;
      proxy_max_temp_file_size 0;
    }}"""
            blocks.append(f"  upstream {name} {{\n    server {upstream};\n    keepalive 8;\n  }}")
        else:
            body = f"""{INGEST}
    # A small answer of the server's own, for halvix-roots-bench.
    location = /ping {{
      default_type text/plain;
      return 200 'ok';
    }}"""
        tls_port, _, plain_port = port.partition("/")
        listen = f"    listen 127.0.0.1:{tls_port} ssl;\n"
        if plain_port:
            listen += f"    listen 127.0.0.1:{plain_port};\n"
        blocks.append(f"  server {{\n{listen}{body}\n  }}")
    text = preamble(folder, 256) + f"""  log_format tls '$server_port $connection $ssl_session_reused $ssl_protocol $status';
  access_log {folder}/access.log tls;
  ssl_certificate {os.path.abspath(cert)};
  ssl_certificate_key {os.path.abspath(key)};
  ssl_protocols TLSv1.2 TLSv1.3;
  # The server never ends a kept-alive connection on its own during a run: what is counted is
  # the client's choice to open one.
  keepalive_requests 1000000;
  keepalive_timeout 300s;
{chr(10).join(blocks)}
  server {{
    listen 127.0.0.1:{status_port};
    access_log off;
    location = /status {{ stub_status; }}
  }}
}}
"""
    with open(os.path.join(folder, "nginx.conf"), "w") as out:
        out.write(text)


def accepted(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        # "Active connections: N \nserver accepts handled requests\n A H R \n..."
        lines = answer.read().decode().splitlines()
    return int(lines[2].split()[0])


def count(log, first_line, servers):
    seen = {port: {} for _, port in servers}
    with open(log) as lines:
        for number, line in enumerate(lines, 1):
            if number < first_line:
                continue
            fields = line.split()
            if len(fields) >= 3 and fields[0] in seen:
                seen[fields[0]].setdefault(fields[1], fields[2] == "r")
    return " ".join(f"{name}={len(seen[port])},{sum(seen[port].values())}"
                    for name, port in servers)


def main():
    args = sys.argv[1:]
    if args[:1] == ["config"] and len(args) >= 6:
        servers = []
        for item in args[5:]:
            name, port, *upstream = item.split("=")
            servers.append((name, port, upstream[0] if upstream else None))
        config(args[1], args[2], args[3], args[4], servers)
        return 0
    if args[:1] == ["accepted"] and len(args) == 2:
        print(accepted(args[1]))
        return 0
    if args[:1] == ["count"] and len(args) >= 4:
        print(count(args[1], int(args[2]), [tuple(item.split("=")) for item in args[3:]]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
