#!/usr/bin/env python3
"""Turns bench/run.sh's measurements into the RESULTS.md table, with each target's verdict.

    report.py RESULTS_TSV IDLE_TSV REPS [MACHINE_TXT [READER_TSV [DEPLOYED_TSV]]] [--tls TLS_TSV --tls-refusal FILE]
              [--windows WINDOWS_TSV]"""
import os
import sys

MB = 1 << 20


def verdict(ok):
    return "holds" if ok else "FAILS"


def hostile_memory(path, out):
    """The hostile-page memory lines (bench/run.sh hostile_memory): a table into `out`, and the
    check that each page's peak stays within 3 x its size + 32 MiB. The poisoned pages (one
    number that underflows) and the pages read as a declined page is read are held to the same
    bound as the others."""
    try:
        with open(path) as lines:
            pages = [line.rstrip("\n").split("\t") for line in lines if line.strip()]
    except OSError:
        return []
    if not pages:
        return []
    out += ["", "Hostile-page memory (halvix-reader-bench --memory: one page read and kept as "
            "the Snipe-IT collector does, in a process of its own; growth of the peak RSS from "
            "before the page was loaded)", "",
            "| page | MiB | read | peak growth MiB | bound MiB |", "|---|---|---|---|---|"]
    worst, ok = None, True
    for name, facts in pages:
        f = dict(item.split("=") for item in facts.split())
        size, growth = int(f["bytes"]) / MB, int(f["growth_kb"]) / 1024
        bound = 3 * size + 32
        out.append(f"| {name} | {size:.0f} | {f['read']} | {growth:.0f} | {bound:.0f} |")
        ok = ok and growth <= bound
        if worst is None or growth / bound > worst[0] / worst[1]:
            worst = (growth, bound, name)
    return [("hostile-page memory: peak <= 3 x page + 32 MiB", ok,
             f"worst {worst[2]}: {worst[0]:.0f} MiB of {worst[1]:.0f} MiB")]


def take_option(name):
    """Removes `name VALUE` from the command line and returns VALUE (None when absent)."""
    if name not in sys.argv:
        return None
    at = sys.argv.index(name)
    value = sys.argv[at + 1]
    del sys.argv[at:at + 2]
    return value


def tls_section(path, refusal_path):
    """The TLS scenarios' table and their targets: (lines, checks)."""
    rows = []
    with open(path) as lines:
        for line in lines:
            if line.strip():
                rows.append(line.rstrip("\n").split("\t"))
    if not rows:
        return [], []
    out = ["", "TLS as deployed: nginx terminates TLS (the bench's own throw-away authority and "
           "certificate, RSA 2048) in front of the lab's servers and of an ingest floor like "
           "the one above; the agent (a bench-only build whose built-in roots are the public "
           "bundle plus that authority) and curl (the same requests through the same nginx, "
           "trusting the same roots) each run the whole cycle. CPU and peak RSS are each "
           "process's own; handshakes are the TLS connections nginx accepted during each run "
           "(every run listed), per server from its access log as connections,resumed.", "",
           "| scenario | servers | TLS | agent wall s | agent CPU s | agent peak RSS MB | "
           "curl wall s | curl CPU s | curl peak RSS MB | agent/curl CPU | agent handshakes | "
           "curl handshakes | agent per server | curl per server |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    checks = []
    tls_costs = []
    try:
        with open(refusal_path) as refusal:
            verdict_text = refusal.read().strip()
        checks.append(("the product's own roots refuse the bench's certificate",
                       verdict_text.startswith("refused"), verdict_text))
    except (OSError, TypeError):
        checks.append(("the product's own roots refuse the bench's certificate", False,
                       "not checked"))
    for (name, servers, a_wall, a_cpu, a_rss, a_hs, a_per, f_wall, f_cpu, f_rss, f_hs, f_per,
         protocol, a_plain, f_plain) in rows:
        ratio = float(a_cpu) / float(f_cpu) if float(f_cpu) > 0 else float("inf")
        out.append(f"| {name} | {servers} | {protocol} | {float(a_wall):.2f} | "
                   f"{float(a_cpu):.3f} | {int(a_rss) / 1024:.0f} | {float(f_wall):.2f} | "
                   f"{float(f_cpu):.3f} | {int(f_rss) / 1024:.0f} | {ratio:.2f} | {a_hs} | "
                   f"{f_hs} | {a_per.replace(';', ' ')} | {f_per.replace(';', ' ')} |")
        checks.append((f"{name} agent CPU <= 1.2x curl's CPU", ratio <= 1.2,
                       f"{ratio:.2f}x ({float(a_cpu):.3f} s against {float(f_cpu):.3f} s)"))
        tls_costs.append(f"| {name} | {float(a_plain):.3f} | {float(a_cpu) - float(a_plain):+.3f} | "
                         f"{float(f_plain):.3f} | {float(f_cpu) - float(f_plain):+.3f} |")
        counts = a_hs.split(",")
        checks.append((f"{name} agent handshakes = servers contacted ({servers})",
                       all(c == servers for c in counts), f"{a_hs} (runs)"))
    out += ["", "What TLS itself adds: the same runs through the same nginx in plain HTTP (medians; "
            "curl's plain CPU is what it spends without any JSON work, the agent's includes "
            "reading every page and writing the batch).", "",
            "| scenario | agent CPU s, plain | agent, TLS adds s | curl CPU s, plain | "
            "curl, TLS adds s |", "|---|---|---|---|---|"] + tls_costs
    return out, checks


def windows_section(path):
    """The Windows build under Wine beside the Linux build: (lines, checks)."""
    rows = []
    with open(path) as lines:
        rows = [line.rstrip("\n").split("\t") for line in lines if line.strip()]
    if not rows:
        return [], []
    out = ["", "The Windows build (cross-built with mingw-w64 from the same sources, libcurl "
           "7.88 on Schannel) under Wine 8, beside the Linux build at the same moment. CPU-bound "
           "work compares fairly; a whole cycle under Wine mostly waits on Wine's socket layer "
           "(its server process), so its figures are reported, not judged."]
    checks = []
    for row in rows:
        if row[0] == "missing":
            checks.append((f"Windows bench executables built", False, f"no {row[1]}.exe"))
    readers = [r for r in rows if r[0] == "reader"]
    for _, size, linux, windows in readers:
        linux, windows = float(linux), float(windows)
        out += ["", "| page reader, 200 PHP-escaped pages | MB | CPU s | MB/s |", "|---|---|---|---|",
                f"| Linux | {int(size) / 1e6:.0f} | {linux:.3f} | {int(size) / 1e6 / linux:.0f} |",
                f"| Windows under Wine | {int(size) / 1e6:.0f} | {windows:.3f} | "
                f"{int(size) / 1e6 / windows:.0f} |" if windows > 0 else
                "| Windows under Wine | - | failed | - |"]
        ratio = windows / linux if windows > 0 else float("inf")
        checks.append(("Windows page reader CPU within 1.25x of Linux's", ratio <= 1.25,
                       f"{ratio:.2f}x ({windows:.3f} s against {linux:.3f} s)"))
    cycles = [r for r in rows if r[0] == "cycle"]
    if cycles:
        out += ["", "| cycle | Linux wall s | Linux CPU s | Linux peak RSS MB | Wine wall s | "
                "Wine CPU s | Wine peak RSS MB | Wine/Linux wall |", "|---|---|---|---|---|---|---|---|"]
    for _, name, l_wall, l_cpu, l_rss, w_wall, w_cpu, w_rss, done in cycles:
        slower = float(w_wall) / float(l_wall) if float(l_wall) > 0 else 0
        out.append(f"| {name} | {float(l_wall):.2f} | {float(l_cpu):.2f} | {int(l_rss) / 1024:.0f} | "
                   f"{float(w_wall):.2f} | {float(w_cpu):.2f} | {int(w_rss) / 1024:.0f} | "
                   f"{slower:.1f}x |")
        checks.append((f"{name} cycle completes under Wine (figures reported, not judged)",
                       done != "0", f"{float(w_wall):.2f} s wall, {float(w_cpu):.2f} s CPU"))
    roots = {r[1]: r[2:] for r in rows if r[0] == "roots"}
    if "windows" in roots and len(roots["windows"]) == 6:
        small_bytes, small_us, small_faults, large_bytes, large_us, large_faults = roots["windows"]
        extra = float(large_us) - float(small_us)
        vcenter = 10052  # vcenter-10k's requests: session, list, 10,000 details, hosts, post
        out += ["", "What the roots cost each request (halvix-roots-bench: the agent's HTTP client, "
                "GET of a small answer over one kept-alive TLS connection, the two bundles in "
                "alternating rounds, CPU of the sending thread, page faults of the process): "
                "libcurl copies the blob Schannel is handed into each transfer's connection "
                "settings (the proxy's settings get their own copy only when a proxy setting is an "
                "https URL; none is here), and compares it whole against the kept connection's "
                "before reusing it. The copy goes into a block the Windows build keeps from the "
                "last request, so that it costs no fresh pages.", "",
                "| build | roots bytes | CPU us per request | page faults per request | roots bytes "
                "| CPU us per request | page faults per request |",
                "|---|---|---|---|---|---|---|",
                f"| Windows under Wine | {small_bytes} | {small_us} | {small_faults} | {large_bytes} "
                f"| {large_us} | {large_faults} |"]
        if "linux" in roots and len(roots["linux"]) == 6:
            out.append("| Linux (roots parsed once, no blob) | " + " | ".join(roots["linux"]) + " |")
        out += ["", f"The product's bundle costs {extra:.0f} us more per request than a 1 KB one "
                f"under Wine: {extra * vcenter / 1e6:.2f} s of CPU over a 10,000-machine vCenter "
                f"cycle ({vcenter:,} requests)."]
        checks.append(("Schannel roots cost per request negligible (<= 10 us, 0.1 s a vcenter-10k "
                       "cycle)", extra <= 10,
                       f"{extra:.0f} us per request, {extra * vcenter / 1e6:.2f} s a cycle"))
    return out, checks


def main():
    windows_path = take_option("--windows")
    tls_path = take_option("--tls")
    refusal_path = take_option("--tls-refusal")
    results_path, idle_path, reps = sys.argv[1:4]
    machine = {}
    if len(sys.argv) > 4:
        with open(sys.argv[4]) as lines:
            for line in lines:
                key, _, value = line.rstrip("\n").partition(" ")
                machine[key] = value
    rows = {}
    with open(results_path) as results:
        for line in results:
            name, assets, wall, cpu, rss, floor, gets, ref, body, post = \
                line.rstrip("\n").split("\t")
            rows[name] = dict(assets=int(assets), wall=float(wall), cpu=float(cpu),
                              rss_kb=int(rss), floor=float(floor), gets=float(gets),
                              ref=None if ref == "-" else float(ref), body=int(body),
                              post=float(post))
    readers = {}
    if len(sys.argv) > 5:
        with open(sys.argv[5]) as lines:
            for line in lines:
                name, _, facts = line.rstrip("\n").partition("\t")
                readers[name] = dict(item.split("=") for item in facts.split())
    out = ["# Benchmark results", "",
           f"Medians of {reps} runs. The lab serves the pages to all three sides; their batches "
           "go to nginx on loopback (bench/ingest_floor.py: the body read whole, in memory, "
           "before the acknowledgement). Agent = one collection cycle through `halvix-bench` "
           "(wall of the cycle, CPU and peak RSS of the process). Floor = curl, same requests, "
           "one process, connections reused, then the ingest post of a body of the same size. "
           "GETs = the floor without the post; post = the post alone. Reference = "
           "bench/reference.py (Python standard library, whole job). snipeit-100k is served "
           "as Snipe-IT serves it (PHP's json_encode: `\\/` and `\\uXXXX` escapes), "
           "snipeit-100k-plain as compact UTF-8 JSON.", ""]
    if machine:
        out += [f"Machine: {machine.get('cores', '?')} cores ({machine.get('cpu', '?')}), shared "
                f"with other work; load average (1, 5, 15 min) {machine.get('load_before', '?')} "
                f"before and {machine.get('load_after', '?')} after the run, which took "
                f"{machine.get('seconds', '?')} s (scenarios: {machine.get('scenarios', '?')}).",
                ""]
        if "ingest_floor" in machine:
            out += [f"Ingest floor: {machine['ingest_floor']}.", ""]
    out += [
           "| scenario | agent wall s | agent CPU s | agent peak RSS MB | floor s | GETs s | "
           "post s | reference s | batch MB | agent/floor | reference/agent |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, r in rows.items():
        ref = "-" if r["ref"] is None else f"{r['ref']:.2f}"
        speedup = "-" if r["ref"] is None else f"{r['ref'] / r['wall']:.1f}x"
        out.append(f"| {name} | {r['wall']:.2f} | {r['cpu']:.2f} | {r['rss_kb'] / 1024:.0f} | "
                   f"{r['floor']:.2f} | {r['gets']:.2f} | {r['post']:.2f} | {ref} | "
                   f"{r['body'] / MB:.0f} | {r['wall'] / r['floor']:.2f} | {speedup} |")
    if rows:
        out += ["", "The ingest post alone: " + "; ".join(
            f"{name} {r['body'] / MB:.0f} MB in {r['post']:.2f} s" +
            (f" ({r['body'] / r['post'] / 1e9:.1f} GB/s)" if r['body'] > 10 * MB else "")
            for name, r in rows.items()) + "."]
    if readers:
        out += ["", "The page reader alone (halvix-reader-bench: the 200 pages saved from the "
                "lab, read as the collector reads them; CPU of one pass: the median of 5 passes, "
                f"in the run with the median of {reps} runs)", "",
                "| pages | MB | rows | CPU s | MB/s |", "|---|---|---|---|---|"]
        for name, r in readers.items():
            out.append(f"| {name} | {int(r['bytes']) / 1e6:.0f} | {r['rows']} | "
                       f"{float(r['cpu_s']):.3f} | {r['mb_per_s']} |")
    checks = []
    for name in ("snipeit-100k", "snipeit-100k-plain"):
        r = rows.get(name)
        if r:
            checks.append((f"{name} wall <= 1.5x floor", r["wall"] <= 1.5 * r["floor"],
                           f"{r['wall'] / r['floor']:.2f}x"))
    s = rows.get("snipeit-100k")
    if s:
        checks.append(("snipeit-100k >= 5x faster than the reference",
                       s["ref"] / s["wall"] >= 5, f"{s['ref'] / s['wall']:.1f}x"))
        limit = 1.2 * s["body"] / MB + 16
        checks.append(("snipeit-100k peak RSS <= 1.2 x batch + 16 MiB",
                       s["rss_kb"] / 1024 <= limit,
                       f"{s['rss_kb'] / 1024:.0f} MiB of {limit:.0f} MiB"))
    r = readers.get("snipeit-100k")
    if r:
        checks.append(("snipeit-100k pages read in <= 0.25 s of CPU",
                       float(r["cpu_s"]) <= 0.25, f"{float(r['cpu_s']):.3f} s"))
        checks.append(("snipeit-100k pages read at >= 450 MB/s", float(r["mb_per_s"]) >= 450,
                       f"{r['mb_per_s']} MB/s"))
        checks.append(("snipeit-100k PHP-escaped pages read at >= 1 GB/s",
                       float(r["mb_per_s"]) >= 1000, f"{r['mb_per_s']} MB/s"))
    for name, bound in (("vcenter-10k", 1.1), ("proxmox-200", 1.2), ("vcenter-10k-deployed", 1.3)):
        r = rows.get(name)
        if r:
            checks.append((f"{name} wall <= {bound}x floor", r["wall"] <= bound * r["floor"],
                           f"{r['wall'] / r['floor']:.2f}x"))
    scale = [rows[n] for n in ("snipeit-10k", "snipeit-100k", "snipeit-300k") if n in rows]
    if len(scale) == 3:
        out += ["", "Scaling (Snipe-IT): per 1,000 assets",
                "", "| assets | wall ms | CPU ms | RSS MB | floor ms |", "|---|---|---|---|---|"]
        for r in scale:
            k = r["assets"] / 1000
            out.append(f"| {r['assets']} | {1000 * r['wall'] / k:.1f} | "
                       f"{1000 * r['cpu'] / k:.1f} | {r['rss_kb'] / 1024 / k:.2f} | "
                       f"{1000 * r['floor'] / k:.1f} |")
        per_asset = [r["cpu"] / r["assets"] for r in scale[1:]]
        wall_per = [r["wall"] / r["assets"] for r in scale[1:]]
        rss_per = [r["rss_kb"] / r["assets"] for r in scale[1:]]
        checks.append(("wall time grows linearly (per asset, 300k within 1.5x of 100k)",
                       wall_per[1] <= 1.5 * wall_per[0], f"{wall_per[1] / wall_per[0]:.2f}"))
        checks.append(("CPU time grows linearly (per asset, 300k within 1.5x of 100k)",
                       per_asset[1] <= 1.5 * per_asset[0],
                       f"{per_asset[1] / per_asset[0]:.2f}"))
        checks.append(("memory grows linearly (per asset, 300k within 1.5x of 100k)",
                       rss_per[1] <= 1.5 * rss_per[0], f"{rss_per[1] / rss_per[0]:.2f}"))
    try:
        with open(idle_path) as idle:
            _, seconds, cpu, rss, beats, anon, pss = idle.read().split()
        out += ["", f"Idle: {seconds} s, heartbeat every second ({beats} sent): "
                f"CPU {cpu} % of one core, peak RSS {int(rss) / 1024:.1f} MB, of which "
                f"{int(anon) / 1024:.1f} MB the agent's own (anonymous) memory and the rest "
                f"pages of the binary and shared libraries; PSS {int(pss) / 1024:.1f} MB"]
        checks.append(("idle CPU <= 0.1 % of one core", float(cpu) <= 0.1, f"{cpu} %"))
        checks.append(("idle RSS <= 10 MB", int(rss) / 1024 <= 10, f"{int(rss) / 1024:.1f} MB"))
    except (OSError, ValueError):
        out += ["", "Idle: not measured"]
    deployed_rows = []
    if len(sys.argv) > 6:
        with open(sys.argv[6]) as lines:
            deployed_rows = [line.rstrip("\n").split("\t") for line in lines if line.strip()]
    if deployed_rows or "vcenter-10k-deployed" in rows:
        out += ["", "As deployed (the lab's defaults: Snipe-IT throttled to 120 requests a minute "
                "per token, vCenter's machine list capped at 4,000): vcenter-10k-deployed is in "
                "the table above (10,000 machines on 50 hosts, listed host by host; the floor "
                "makes the same requests)."]
    for name, assets, wall, cpu, rss, waits, failed, runs in deployed_rows:
        out += ["", f"{name}: one whole cycle of {int(assets):,} assets, median of {runs} "
                f"run(s): {float(wall):.1f} s wall, {float(cpu):.2f} s CPU, peak RSS "
                f"{int(rss) / 1024:.0f} MB, {waits} wait(s) asked for by the throttle, "
                f"{failed} failed cycle(s)."]
        checks.append((f"{name} completes under the throttle", failed == "0",
                       f"{float(wall):.1f} s, {waits} wait(s)"))
    if tls_path:
        tls_lines, tls_checks = tls_section(tls_path, refusal_path)
        out += tls_lines
        checks += tls_checks
    if windows_path:
        windows_lines, windows_checks = windows_section(windows_path)
        out += windows_lines
        checks += windows_checks
    checks += hostile_memory(os.path.join(os.path.dirname(results_path), "hostile.tsv"), out)
    out += ["", "| target | verdict | measured |", "|---|---|---|"]
    out += [f"| {name} | {verdict(ok)} | {got} |" for name, ok, got in checks]
    # What was tried to get here, with its own figures, kept beside the script.
    tried = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tried.md")
    if os.path.exists(tried):
        with open(tried) as notes:
            out += ["", notes.read().rstrip("\n")]
    print("\n".join(out))


if __name__ == "__main__":
    main()
