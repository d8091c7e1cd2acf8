#!/usr/bin/env python3
"""Writes the curl -K config of the floor: the same HTTP requests the agent makes for one
collector, in one curl process (connections reused), then the ingest post of a body of the same
size (the reference's batch).

    floor.py snipeit|vcenter|proxmox SOURCE_URL API_URL BODY_FILE ASSETS [gets|post] > curl.cfg

With `gets`, the post is left out: the source's answers alone; with `post`, only the post."""
import base64
import json
import sys
import urllib.error
import urllib.parse
import urllib.request


def get(url, headers):
    with urllib.request.urlopen(urllib.request.Request(url, headers=headers)) as answer:
        return json.loads(answer.read())


def group(urls, headers, method="GET", extra=()):
    """One curl operation: its headers apply to each of its URLs; `next` separates them."""
    lines = ["silent"]
    if method != "GET":
        lines.append(f'request = "{method}"')
    # An empty value removes a header curl would add by itself.
    lines += [f'header = "{k}: {v}"' if v else f'header = "{k}:"'
              for k, v in headers.items()] + list(extra)
    for url in urls:
        lines += [f'url = "{url}"', 'output = "/dev/null"']
    return "\n".join(lines)


def main():
    kind, source, api, body, assets = sys.argv[1:6]
    gets_only = sys.argv[6:] == ["gets"]
    post_only = sys.argv[6:] == ["post"]
    groups = []
    if post_only:
        pass
    elif kind == "snipeit":
        headers = {"authorization": "Bearer lab-snipeit-token", "accept": "application/json"}
        pages = max(1, (int(assets) + 499) // 500)
        # A curl glob, not one line per page: curl's handling of long URL lists grows
        # quadratically (10,000 listed URLs take a minute; the same as one glob, 2 s).
        groups.append(group([f"{source}/api/v1/hardware?limit=500&offset=[0-{500 * (pages - 1)}:500]&sort=id&order=asc"],
                            headers))
    elif kind == "vcenter":
        auth = {"authorization": "Basic " + base64.b64encode(
            b"administrator@vsphere.local:lab-vcenter-password").decode()}
        # The agent's session request, like all its posts, says `content-length: 0`.
        groups.append(group([f"{source}/api/session"], {**auth, "content-length": "0"}, "POST"))
        request = urllib.request.Request(f"{source}/api/session", method="POST", headers=auth)
        with urllib.request.urlopen(request) as answer:
            session = json.loads(answer.read())
        headers = {"accept": "application/json", "vmware-api-session-id": session}
        urls = [f"{source}/api/vcenter/vm"]
        host_url = f"{source}/api/vcenter/host"
        try:
            ids = [vm["vm"] for vm in get(f"{source}/api/vcenter/vm", headers)]
        except urllib.error.HTTPError as refused:
            # The list is refused as too long: the agent's requests are then the host list,
            # each host's machines, the details; the host list is not asked for again.
            if json.loads(refused.read()).get("error_type") != "UNABLE_TO_ALLOCATE_RESOURCE":
                raise
            urls.append(host_url)
            host_url = None
            ids = []
            for host in get(f"{source}/api/vcenter/host", headers):
                per_host = f"{source}/api/vcenter/vm?hosts=" + urllib.parse.quote(host["host"], safe="")
                urls.append(per_host)
                ids += [vm["vm"] for vm in get(per_host, headers)]
            ids.sort(key=lambda i: (len(i), i))  # the glob below asks in number order
        numbers = [int(i[3:]) for i in ids if i.startswith("vm-") and i[3:].isdigit()]
        if ids and len(numbers) == len(ids) and numbers == list(range(numbers[0],
                                                                        numbers[0] + len(ids))):
            urls.append(f"{source}/api/vcenter/vm/vm-[{numbers[0]}-{numbers[-1]}]")
        else:
            urls += [f"{source}/api/vcenter/vm/{urllib.parse.quote(i)}" for i in ids]
        groups.append(group(urls + ([host_url] if host_url else []), headers))
    else:
        headers = {"authorization": "PVEAPIToken=agent@pve!halvix=lab-proxmox-secret",
                   "accept": "application/json"}
        urls = [f"{source}/api2/json/nodes"]
        for node in get(f"{source}/api2/json/nodes", headers)["data"]:
            urls += [f"{source}/api2/json/nodes/{node['node']}/{guests}"
                     for guests in ("qemu", "lxc")]
        groups.append(group(urls, headers))
    if not gets_only:
        # No `Expect: 100-continue` round trip before the body: the agent sends none.
        groups.append(group([f"{api}/v1/ingest"], {"content-type": "application/json",
                                                    "expect": ""}, "POST",
                            [f'data-binary = "@{body}"']))
    print("\nnext\n".join(groups))


if __name__ == "__main__":
    main()
