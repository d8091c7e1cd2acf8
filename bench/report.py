#!/usr/bin/env python3
"""Turns bench/run.sh's measurements into the RESULTS.md table, with each target's verdict.

    report.py RESULTS_TSV IDLE_TSV REPS [MACHINE_TXT [DEPLOYED_TSV]]"""
import sys

MB = 1 << 20


def verdict(ok):
    return "holds" if ok else "FAILS"


def main():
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
            name, assets, wall, cpu, rss, floor, gets, ref, body = line.rstrip("\n").split("\t")
            rows[name] = dict(assets=int(assets), wall=float(wall), cpu=float(cpu),
                              rss_kb=int(rss), floor=float(floor), gets=float(gets),
                              ref=None if ref == "-" else float(ref), body=int(body))
    out = ["# Benchmark results", "",
           f"Medians of {reps} runs, same lab servers for all three sides. Agent = one "
           "collection cycle through `halvix-bench` (wall of the cycle, CPU and peak RSS of the "
           "process). Floor = curl, same requests, one process, connections reused, then the "
           "ingest post of a body of the same size. GETs = the floor without the post. "
           "Reference = bench/reference.py (Python standard library, whole job).", ""]
    if machine:
        out += [f"Machine: {machine.get('cores', '?')} cores ({machine.get('cpu', '?')}), shared "
                f"with other work; load average (1, 5, 15 min) {machine.get('load_before', '?')} "
                f"before and {machine.get('load_after', '?')} after the run, which took "
                f"{machine.get('seconds', '?')} s (scenarios: {machine.get('scenarios', '?')}).",
                ""]
    out += [
           "| scenario | agent wall s | agent CPU s | agent peak RSS MB | floor s | GETs s | "
           "reference s | batch MB | agent/floor | reference/agent |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for name, r in rows.items():
        ref = "-" if r["ref"] is None else f"{r['ref']:.2f}"
        speedup = "-" if r["ref"] is None else f"{r['ref'] / r['wall']:.1f}x"
        out.append(f"| {name} | {r['wall']:.2f} | {r['cpu']:.2f} | {r['rss_kb'] / 1024:.0f} | "
                   f"{r['floor']:.2f} | {r['gets']:.2f} | {ref} | {r['body'] / MB:.0f} | "
                   f"{r['wall'] / r['floor']:.2f} | {speedup} |")
    checks = []
    s = rows.get("snipeit-100k")
    if s:
        checks.append(("snipeit-100k wall <= 2x floor", s["wall"] <= 2 * s["floor"],
                       f"{s['wall'] / s['floor']:.2f}x"))
        checks.append(("snipeit-100k >= 5x faster than the reference",
                       s["ref"] / s["wall"] >= 5, f"{s['ref'] / s['wall']:.1f}x"))
        limit = 1.5 * s["body"] / MB + 16
        checks.append(("snipeit-100k peak RSS <= 1.5 x batch + 16 MB",
                       s["rss_kb"] / 1024 <= limit,
                       f"{s['rss_kb'] / 1024:.0f} MB of {limit:.0f} MB"))
    for name in ("vcenter-10k", "proxmox-200", "vcenter-10k-deployed"):
        r = rows.get(name)
        if r:
            checks.append((f"{name} wall <= 1.3x floor", r["wall"] <= 1.3 * r["floor"],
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
    if len(sys.argv) > 5:
        with open(sys.argv[5]) as lines:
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
    out += ["", "| target | verdict | measured |", "|---|---|---|"]
    out += [f"| {name} | {verdict(ok)} | {got} |" for name, ok, got in checks]
    print("\n".join(out))


if __name__ == "__main__":
    main()
