#!/usr/bin/env python3
"""The whole job in Python's standard library, for comparison: page or list the source, parse
every answer, build one record per object (payload = canonical JSON text), post the batch.

    reference.py snipeit|vcenter|proxmox SOURCE_URL API_URL BODY_OUT

Writes the batch body it posted to BODY_OUT (the floor posts the same bytes)."""
import base64
import http.client
import json
import sys
import urllib.parse


class Peer:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.conn = http.client.HTTPConnection(parts.hostname, parts.port)

    def request(self, method, path, headers, body=None):
        self.conn.request(method, path, body=body, headers=headers)
        answer = self.conn.getresponse()
        return answer.status, answer.read()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def snipeit(peer):
    headers = {"authorization": "Bearer lab-snipeit-token", "accept": "application/json"}
    records, offset = [], 0
    while True:
        _, body = peer.request("GET", f"/api/v1/hardware?limit=500&offset={offset}&sort=id&order=asc", headers)
        page = json.loads(body)
        for row in page["rows"]:
            rid = row.get("id")
            rid = str(rid) if isinstance(rid, int) and rid >= 0 else "0"
            records.append((rid, "hardware", canonical(row)))
        offset += len(page["rows"])
        if not page["rows"] or len(records) >= page["total"]:
            return records


def vcenter(peer):
    auth = base64.b64encode(b"administrator@vsphere.local:lab-vcenter-password").decode()
    _, body = peer.request("POST", "/api/session", {"authorization": "Basic " + auth})
    headers = {"accept": "application/json", "vmware-api-session-id": json.loads(body)}
    status, body = peer.request("GET", "/api/vcenter/vm", headers)
    hosts = None
    if status >= 400:
        # Too many machines for one list: list them host by host, as the agent does.
        if json.loads(body).get("error_type") != "UNABLE_TO_ALLOCATE_RESOURCE":
            sys.exit(f"machine list answered {status}")
        _, body = peer.request("GET", "/api/vcenter/host", headers)
        hosts = json.loads(body)
        machines, seen = [], set()
        for host in hosts:
            query = urllib.parse.quote(host["host"], safe="")
            _, part = peer.request("GET", "/api/vcenter/vm?hosts=" + query, headers)
            for vm in json.loads(part):
                if vm.get("vm") not in seen:
                    seen.add(vm.get("vm"))
                    machines.append(vm)
    else:
        machines = json.loads(body)
    records = []
    for vm in machines:
        vid = vm.get("vm", "unknown")
        _, detail = peer.request("GET", "/api/vcenter/vm/" + urllib.parse.quote(vid), headers)
        records.append((vid, "vm", canonical(json.loads(detail))))
    if hosts is None:
        _, body = peer.request("GET", "/api/vcenter/host", headers)
        hosts = json.loads(body)
    for host in hosts:
        records.append((host.get("host", "unknown"), "host", canonical(host)))
    return records


def proxmox(peer):
    headers = {"authorization": "PVEAPIToken=agent@pve!halvix=lab-proxmox-secret",
               "accept": "application/json"}
    _, body = peer.request("GET", "/api2/json/nodes", headers)
    records = []
    for entry in json.loads(body)["data"]:
        node = entry["node"]
        records.append(("node/" + node, "node", canonical(entry)))
        for kind in ("qemu", "lxc"):
            _, body = peer.request("GET", f"/api2/json/nodes/{node}/{kind}", headers)
            for guest in json.loads(body)["data"]:
                records.append((f"{node}/{kind}/{guest.get('vmid', 0)}", kind, canonical(guest)))
    return records


def main():
    kind, source, api, body_out = sys.argv[1:5]
    records = {"snipeit": snipeit, "vcenter": vcenter, "proxmox": proxmox}[kind](Peer(source))
    parts = [json.dumps({"sourceRecordId": rid, "recordType": rtype})[:-1] + ',"payload":' +
             payload + "}" for rid, rtype, payload in records]
    head = json.dumps({"agentId": "00000000-0000-0000-0000-000000000000",
                       "tenantId": "0f8fad5b-d9cb-469f-a165-70867728950e",
                       "sourceType": kind, "sourceInstance": "default", "schemaVersion": 1,
                       "collectedAt": "2024-01-01T00:00:00+00:00"}, separators=(",", ":"))
    batch = (head[:-1] + ',"records":[' + ",".join(parts) + "]}").encode()
    status, _ = Peer(api).request("POST", "/v1/ingest", {"content-type": "application/json"},
                                  batch)
    if status >= 300:
        sys.exit(f"ingest answered {status}")
    with open(body_out, "wb") as out:
        out.write(batch)


if __name__ == "__main__":
    main()
