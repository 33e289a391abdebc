#!/usr/bin/python3
"""Runs the cycle bench (build/bench/cycle_bench) and a Python watcher built on lxml over the same
pages, and prints a table of milliseconds per cycle and the ratio (lxml time / this program's time).

The watcher does what one cycle of the program does with the bench's task: parse the page, take
every link (XPath), the key of each row (SHA-1 of its line, lower case), compare with the history of
the cycle before, check "link contains .html", build the records of the new rows and their SHA-1.
Modes as in the bench: seen (every row seen before), first (history empty), new (every row new).

Each page and mode runs in a bench process of its own, followed at once by the watcher on the same
page and mode. Each side gives its median: the bench over --bench-repeat runs of the benchmark
(each of them cycles of a warmed worker), the watcher over --repeat cycles. The list runs --rounds
times; the table gives the medians over the rounds, the median ratio and the lowest ratio.

Within a round the pages of one mode run one after another, so that the growth from one page to the
next is measured at one time; it is given per round (median over the rounds) and from the medians.
At the end the bench's BM_Growth runs (workers on the three generated pages taking their cycles in
turn, so that the pages meet the machine at the same times) and its growth per doubling is printed.
With --cpu N the bench and the watcher both run on processor N only: on a machine whose processors
run at different speeds (a virtual machine sharing its cores), both sides and every page then meet
the same processor.

Usage: bench/cycle_watcher.py [path/to/cycle_bench] [--filter REGEX] [--repeat N] [--bench-repeat N]
                              [--rounds N] [--cpu N]
Needs python3-lxml (scripts/debian-packages.txt).
"""
import argparse
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import lxml.html
except ImportError:  # pragma: no cover
    sys.exit("cycle_watcher: python3-lxml is not installed (sh scripts/install-deps.sh)")


def sha1(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


class Watcher:
    def __init__(self):
        self.history = set()

    def cycle(self, page):
        doc = lxml.html.fromstring(page)
        first = not self.history
        keys = []
        collected = []
        for a in doc.xpath("//a[@href]"):
            link = a.get("href")
            text = a.text_content()
            line = "link=" + link + "\t| text=" + text
            key = sha1(line.lower())
            keys.append(key)
            if first or key in self.history:
                continue
            if ".html" not in link:
                continue
            record = "link=" + link + "\r\ntext=" + text
            sha1(record)
            collected.append(record)
        if keys:
            self.history = set(keys)
        return len(keys), len(collected)


def time_watcher(page_a, page_b, mode, repeat):
    times = []
    w = Watcher()
    if mode == "seen":
        w.cycle(page_a)
    elif mode == "new":
        w.cycle(page_b)
    flip = False
    for _ in range(repeat):
        if mode == "first":
            w = Watcher()
        page = page_b if (mode == "new" and flip) else page_a
        flip = not flip
        t0 = time.perf_counter()
        w.cycle(page)
        times.append((time.perf_counter() - t0) * 1000.0)
    return min(times), statistics.median(times)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("bench", nargs="?", default=os.path.join(here, "..", "build", "bench", "cycle_bench"))
    parser.add_argument("--filter", default=".")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--bench-repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=-1)
    args = parser.parse_args()
    if args.cpu >= 0:
        os.sched_setaffinity(0, {args.cpu})  # the bench processes inherit it

    # One bench process per page and mode, the watcher on the same page and mode right after it:
    # both sides meet the same machine (other work on it comes and goes) and every benchmark
    # starts from a fresh heap. The whole list runs --rounds times; each round gives one ratio
    # per page and mode from two measurements taken side by side, and the table shows the
    # medians over the rounds (and the lowest ratio of any round).
    listed = subprocess.run([args.bench, "--benchmark_list_tests", "--benchmark_filter=" + args.filter],
                            check=True, capture_output=True, text=True).stdout.split()
    tests = []
    for test in listed:
        m = re.match(r"BM_Cycle/([^/]+)/([^/_]+)", test)
        if m:
            tests.append((test,) + m.groups())
    modes = ["seen", "first", "new"]
    order = sorted(tests, key=lambda t: (modes.index(t[2]) if t[2] in modes else 9, tests.index(t)))
    per_round = {}  # (round, name, mode) -> ms
    measured = {}  # (name, mode) -> [(ms, lxml ms)]
    info = {}      # (name, mode) -> (size, rows)
    with tempfile.TemporaryDirectory() as pages:
        env = dict(os.environ, TUVREL_CYCLE_PAGES=pages)
        for round_number in range(1, args.rounds + 1):
            for test, name, mode in order:
                out = subprocess.run(
                    [args.bench, "--benchmark_format=json", "--benchmark_filter=^" + re.escape(test) + "$",
                     "--benchmark_repetitions=%d" % args.bench_repeat, "--benchmark_report_aggregates_only=true"],
                    env=env, check=True, capture_output=True, text=True).stdout
                found = [b for b in json.loads(out)["benchmarks"]
                         if b.get("run_type") != "aggregate" or b.get("aggregate_name") == "median"]
                if not found:
                    continue
                b = found[0]
                ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
                with open(os.path.join(pages, name + "-a.html"), "rb") as f:
                    page_a = f.read()
                with open(os.path.join(pages, name + "-b.html"), "rb") as f:
                    page_b = f.read()
                best, median = time_watcher(page_a, page_b, mode, args.repeat)
                measured.setdefault((name, mode), []).append((ms, median))
                per_round[(round_number, name, mode)] = ms
                info[(name, mode)] = (len(page_a), int(b.get("rows", 0)))
                print("round %d %s/%s: %.1f ms, lxml %.1f ms, x%.1f (load %.1f)" %
                      (round_number, name, mode, ms, median, median / ms, os.getloadavg()[0]),
                      file=sys.stderr, flush=True)

    rows = []
    for test, name, mode in tests:
        pairs = measured.get((name, mode))
        if not pairs:
            continue
        size, nrows = info[(name, mode)]
        ratios = [lx / ms for ms, lx in pairs]
        rows.append((name, mode, size, statistics.median(p[0] for p in pairs), nrows,
                     statistics.median(p[1] for p in pairs), statistics.median(ratios), min(ratios)))

    print("| page | size | mode | rows | this program | MB/s | lxml watcher | ratio | lowest ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, mode, size, ms, nrows, lx, ratio, lowest in rows:
        print("| %s | %.2f MB | %s | %d | %.1f ms | %.0f | %.1f ms | %.1f× | %.1f× |" %
              (name, size / 1e6, mode, nrows, ms, size / 1e6 / (ms / 1000.0), lx, ratio, lowest))
    # Growth per doubling over the generated pages (1x -> 4x -> 16x is two doublings a step).
    by = {(n, m): ms for n, m, _, ms, _, _, _, _ in rows}
    for mode in modes:
        steps = []
        for small, large in (("generated1x", "generated4x"), ("generated4x", "generated16x")):
            if (small, mode) in by and (large, mode) in by:
                rounds = [(per_round[(r, large, mode)] / per_round[(r, small, mode)]) ** 0.5
                          for r in range(1, args.rounds + 1)
                          if (r, large, mode) in per_round and (r, small, mode) in per_round]
                steps.append("%s -> %s: x%.2f per doubling (rounds x%s; from the medians x%.2f)" % (
                    small, large, statistics.median(rounds), ", x".join("%.2f" % g for g in rounds),
                    (by[(large, mode)] / by[(small, mode)]) ** 0.5))
        if steps:
            print("%s: %s" % (mode, "; ".join(steps)))
    out = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_filter=^BM_Growth/"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        mode = b["name"].split("/")[1]
        print("%s, cycles in turn: 1x %.1f ms, 4x %.1f ms, 16x %.1f ms; x%.2f and x%.2f per doubling" % (
            mode, b["ms1x"], b["ms4x"], b["ms16x"], b["growth1x4x"], b["growth4x16x"]))


if __name__ == "__main__":
    main()
