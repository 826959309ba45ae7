#!/usr/bin/env python3
"""The table of bench/run.

Usage: report.py WORKDIR NAME...

Reads, for each workload NAME, the hyperfine export WORKDIR/NAME.json (command
names "TOOL@ROUND"), the step count WORKDIR/NAME.steps and the peak resident
memory of each tool WORKDIR/NAME.TOOL.rss (KiB), and prints the table of
medians, ratios evaluator/peer for both evaluators (varlok, and the reference
walk "walk"), varlok's speed in steps and the peak memory of the tools in
MEMORY_TOOLS, with a last row of the geometric mean of each ratio and a line
that says on how many workloads varlok's peak was at or below each peer's.
The table also goes to WORKDIR/results.tsv.

Where callgrind's counts WORKDIR/NAME.TOOL.insn are there (instructions
executed by one run), a second table gives them in millions, with the ratios
of varlok's count over each peer's and varlok's instructions per step; it
also goes to WORKDIR/instructions.tsv.
"""

import json
import math
import os
import statistics
import sys

TOOLS = ["varlok", "walk", "lua5.4", "luajit-joff", "luajit", "python3"]
# The evaluators measured against the peers: the fast one (varlok as it runs)
# and the reference walk.
EVALUATORS = ["varlok", "walk"]
PEERS = [t for t in TOOLS if t not in EVALUATORS]
TITLES = {
    "varlok": "varlok",
    "walk": "walk",
    "lua5.4": "lua5.4",
    "luajit-joff": "luajit -joff",
    "luajit": "luajit",
    "python3": "python3",
}
SHORT = {"varlok": "v", "walk": "w", "lua5.4": "lua5.4", "luajit-joff": "joff", "luajit": "jit", "python3": "py"}
# The tools whose peak resident memory the table shows, varlok first.
MEMORY_TOOLS = ["varlok", "lua5.4", "luajit-joff"]
MEMORY_TITLES = {"varlok": "varlok KB", "lua5.4": "lua5.4 KB", "luajit-joff": "joff KB"}


def medians(json_path):
    """Median time in seconds of each tool, over the runs of every round."""
    with open(json_path, encoding="utf-8") as f:
        results = json.load(f)["results"]
    times = {}
    for result in results:
        tool = result["command"].rsplit("@", 1)[0]
        times.setdefault(tool, []).extend(result["times"])
    return {tool: (statistics.median(t), len(t)) for tool, t in times.items()}


def read_number(path):
    try:
        with open(path, encoding="utf-8") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def report(workdir, names):
    ratios = [(e, p) for e in EVALUATORS for p in PEERS]
    header = (["workload", "Msteps", "runs"] + [TITLES[t] + " ms" for t in TOOLS] +
              [SHORT[e] + "/" + SHORT[p] for e, p in ratios] + ["Msteps/s", "ns/step"] +
              [MEMORY_TITLES[t] for t in MEMORY_TOOLS])
    rows = []
    ratio_logs = {pair: [] for pair in ratios}
    memory_wins = {tool: 0 for tool in MEMORY_TOOLS[1:]}
    for name in names:
        med = medians(os.path.join(workdir, name + ".json"))
        steps = read_number(os.path.join(workdir, name + ".steps"))
        peak = {t: read_number(os.path.join(workdir, f"{name}.{t}.rss")) for t in MEMORY_TOOLS}
        for tool in MEMORY_TOOLS[1:]:
            if peak["varlok"] is not None and peak[tool] is not None and peak["varlok"] <= peak[tool]:
                memory_wins[tool] += 1
        varlok_time = med["varlok"][0]
        row = [name, f"{steps / 1e6:.1f}" if steps else "-", str(med["varlok"][1])]
        row += [f"{med[t][0] * 1000:.1f}" if t in med else "-" for t in TOOLS]
        for pair in ratios:
            evaluator, peer = pair
            if evaluator in med and peer in med:
                ratio = med[evaluator][0] / med[peer][0]
                ratio_logs[pair].append(math.log(ratio))
                row.append(f"{ratio:.2f}")
            else:
                row.append("-")
        if steps:
            row.append(f"{steps / varlok_time / 1e6:.0f}")
            row.append(f"{varlok_time * 1e9 / steps:.2f}")
        else:
            row += ["-", "-"]
        row += [str(peak[t]) if peak[t] is not None else "-" for t in MEMORY_TOOLS]
        rows.append(row)
    if len(rows) > 1:
        geo = ["geomean", "", ""] + [""] * len(TOOLS)
        for pair in ratios:
            logs = ratio_logs[pair]
            geo.append(f"{math.exp(sum(logs) / len(logs)):.2f}" if logs else "-")
        geo += [""] * (2 + len(MEMORY_TOOLS))
        rows.append(geo)

    print_table(header, rows)
    print("varlok's peak memory at or below the peer's on " +
          ", ".join(f"{memory_wins[t]}/{len(names)} workloads ({TITLES[t]})" for t in MEMORY_TOOLS[1:]))
    write_tsv(os.path.join(workdir, "results.tsv"), header, rows)
    instructions(workdir, names)


def print_table(header, rows):
    widths = [max(len(r[k]) for r in [header] + rows) for k in range(len(header))]

    def line(cells):
        return "  ".join(c.ljust(w) if k == 0 else c.rjust(w)
                         for k, (c, w) in enumerate(zip(cells, widths)))

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))


def write_tsv(path, header, rows):
    with open(path, "w", encoding="utf-8") as f:
        for row in [header] + rows:
            f.write("\t".join(row) + "\n")


def instructions(workdir, names):
    """The table of callgrind's counts, when bench/run made them."""
    counted = [t for t in TOOLS
               if any(os.path.exists(os.path.join(workdir, f"{n}.{t}.insn")) for n in names)]
    if "varlok" not in counted:
        return
    peers = [t for t in counted if t != "varlok"]
    header = (["workload"] + [TITLES[t] + " Minsn" for t in counted] +
              ["v/" + SHORT[t] for t in peers] + ["insn/step"])
    rows = []
    logs = {t: [] for t in peers}
    for name in names:
        count = {t: read_number(os.path.join(workdir, f"{name}.{t}.insn")) for t in counted}
        steps = read_number(os.path.join(workdir, name + ".steps"))
        row = [name] + [f"{count[t] / 1e6:.0f}" if count[t] else "-" for t in counted]
        for tool in peers:
            if count["varlok"] and count[tool]:
                ratio = count["varlok"] / count[tool]
                logs[tool].append(math.log(ratio))
                row.append(f"{ratio:.2f}")
            else:
                row.append("-")
        row.append(f"{count['varlok'] / steps:.2f}" if count["varlok"] and steps else "-")
        rows.append(row)
    if len(rows) > 1:
        rows.append(["geomean"] + [""] * len(counted) +
                    [f"{math.exp(sum(logs[t]) / len(logs[t])):.2f}" if logs[t] else "-"
                     for t in peers] + [""])
    print("instructions executed by one run (callgrind), in millions; v/PEER is varlok's count"
          " over the peer's")
    print_table(header, rows)
    write_tsv(os.path.join(workdir, "instructions.tsv"), header, rows)


def main():
    if len(sys.argv) >= 3:
        report(sys.argv[1], sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
