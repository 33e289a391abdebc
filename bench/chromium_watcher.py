#!/usr/bin/python3
"""A watcher of N pages built on headless Chromium and lxml, for comparison with the program's
runner tabs: one browser, one tab per task, driven through the DevTools protocol, each tab by a process
of its own on a connection of its own; each tab cycles
as a worker does (source asked for 3/4 into the refresh interval, the page's HTML with absolute
URLs in one script call, cut with lxml as bench/cycle_watcher.py does, the interval run out, then a
reload, the wait for its load and the same 2.1 s settle). Prints one JSON object: seconds per
cycle (the mean time from a tab's cycle to its next), missed and late cycles per tab, load times, and the memory of the browser's process tree
and this process (Pss and Rss summed from /proc/<pid>/smaps_rollup, sampled over the window).

A cycle is missed when a whole period of refresh + settle + the tab's own mean load time passes
beyond the one a cycle takes (a gap G between two cycles misses floor(G / period) - 1); it is late
when a gap is longer than 1.25 periods. Both as app_heavy_bench counts them for the program.

Usage: bench/chromium_watcher.py --url URL [--url URL ...] [--seconds 45] [--refresh-ms 5000]
Needs chromium, python3-websocket and python3-lxml (scripts/debian-packages.txt).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import multiprocessing
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from cycle_watcher import Watcher  # noqa: E402

try:
    import websocket
except ImportError:  # pragma: no cover
    sys.exit("chromium_watcher: python3-websocket is not installed")

SETTLE_MS = 2100

# The page's HTML with absolute link and image URLs, built in an inert copy (nothing is fetched).
ABSOLUTE_HTML = r"""(() => {
  const copy = document.implementation.createHTMLDocument('');
  const root = copy.importNode(document.documentElement, true);
  const base = document.baseURI;
  for (const e of root.querySelectorAll('[href]')) {
    try { e.setAttribute('href', new URL(e.getAttribute('href'), base).href); } catch (x) {}
  }
  for (const e of root.querySelectorAll('[src]')) {
    try { e.setAttribute('src', new URL(e.getAttribute('src'), base).href); } catch (x) {}
  }
  return root.outerHTML;
})()"""


def tree_pids(root):
    """root and every descendant, from /proc/<pid>/task/*/children."""
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def rollup(pid):
    pss = rss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1]) * 1024
                elif line.startswith("Rss:"):
                    rss = int(line.split()[1]) * 1024
    except OSError:
        pass
    return pss, rss


class Tab:
    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=60)
        self.next_id = 0
        self.loaded = False

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("method") == "Page.loadEventFired":
                self.loaded = True
            if msg.get("id") == ident:
                return msg.get("result", {})

    def wait_load(self, timeout):
        end = time.monotonic() + timeout
        while not self.loaded and time.monotonic() < end:
            self.ws.settimeout(max(0.05, end - time.monotonic()))
            try:
                msg = json.loads(self.ws.recv())
            except websocket.WebSocketTimeoutException:
                break
            if msg.get("method") == "Page.loadEventFired":
                self.loaded = True
        self.ws.settimeout(60)


def sleep_until(t):
    d = t - time.monotonic()
    if d > 0:
        time.sleep(d)


def run_tab(ws_url, url, refresh, stop, cycled, out):
    """One tab in a process of its own, on its own connection: a slow page holds back no other tab
    (neither through the connection nor through the interpreter's lock)."""
    cycles, loads, errors = [], [], []
    reads_of_loading = timed_out = 0
    try:
        tab = Tab(ws_url)
        watcher = Watcher()
        lead = 0.75 * refresh if 0.75 * refresh >= 1.0 else 0.0
        tab.call("Page.enable")
        tab.loaded = False
        tab.call("Page.navigate", url=url)
        tab.wait_load(30)
        first = True
        while not stop.is_set():
            start = time.monotonic()
            if first:
                start -= lead
            sleep_until(start + lead)
            if not tab.loaded:
                reads_of_loading += 1
            html = tab.call("Runtime.evaluate", expression=ABSOLUTE_HTML, returnByValue=True)
            page = html.get("result", {}).get("value", "")
            if page:
                watcher.cycle(page)
            sleep_until(start + refresh)
            cycles.append(time.monotonic())
            cycled.set()
            t0 = time.monotonic()
            tab.loaded = False
            tab.call("Page.reload")
            tab.wait_load(30)
            if not tab.loaded:
                timed_out += 1
            loads.append((time.monotonic(), time.monotonic() - t0))
            time.sleep(SETTLE_MS / 1000.0)
            first = False
    except Exception as e:  # pragma: no cover
        errors.append(repr(e))
    out.put({"cycles": cycles, "loads": loads, "errors": errors, "reads_of_loading": reads_of_loading,
             "timed_out": timed_out})


def missed_and_late(times, start, end, period):
    missed = late = 0
    last = start
    for t in [c for c in times if start <= c <= end] + [end]:
        gap = t - last
        slots = int(gap // period)
        if slots > 1:
            missed += slots - 1
        if t != end and gap > 1.25 * period:
            late += 1
        last = t
    return missed, late


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", action="append", required=True)
    parser.add_argument("--seconds", type=float, default=45)
    parser.add_argument("--refresh-ms", type=float, default=5000)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    args = parser.parse_args()
    refresh = args.refresh_ms / 1000.0

    profile = tempfile.mkdtemp(prefix="chromium-watcher-")
    browser = subprocess.Popen(
        [args.chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--remote-debugging-port=0", "--remote-allow-origins=*",
         "--user-data-dir=" + profile, "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().count("\n") >= 1:
                break
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        tabs = []
        for _ in args.url:
            req = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % port, method="PUT")
            info = json.loads(urllib.request.urlopen(req).read())
            tabs.append(info["webSocketDebuggerUrl"])

        stop = multiprocessing.Event()
        first_cycle = [multiprocessing.Event() for _ in tabs]
        queues = [multiprocessing.Queue() for _ in tabs]
        workers = [multiprocessing.Process(target=run_tab, args=(t, u, refresh, stop, c, q), daemon=True)
                   for t, u, c, q in zip(tabs, args.url, first_cycle, queues)]
        for w in workers:
            w.start()
        # The window starts once every tab has finished its first cycle, and 3 s more.
        t_up = time.monotonic()
        while not all(c.is_set() for c in first_cycle) and time.monotonic() - t_up < 180:
            time.sleep(0.1)
        time.sleep(3)
        start = time.monotonic()
        samples = []
        next_sample = start
        while time.monotonic() - start < args.seconds:
            if time.monotonic() >= next_sample:
                pss = rss = 0
                for pid in tree_pids(browser.pid) + tree_pids(os.getpid()):
                    p, r = rollup(pid)
                    pss += p
                    rss += r
                top = rollup(browser.pid)
                own = (sum(rollup(p)[0] for p in tree_pids(os.getpid())), 0)
                samples.append((pss, rss, len(tree_pids(browser.pid)) + 1, own[0], top[0]))
                next_sample += 5
            time.sleep(0.05)
        end = time.monotonic()
        stop.set()
        results = [q.get(timeout=120) for q in queues]
        for w in workers:
            w.join(10)
        cycles = [r["cycles"] for r in results]
        loads = [r["loads"] for r in results]
        errors = [e for r in results for e in r["errors"]]

        n = len(tabs)
        per_tab = []
        for i in range(n):
            window_loads = [d for (t, d) in loads[i] if start - 15 <= t <= end] or [d for (_, d) in loads[i]] or [0]
            load = sum(window_loads) / len(window_loads)
            period = refresh + SETTLE_MS / 1000.0 + load
            m, l = missed_and_late(cycles[i], start, end, period)
            count = len([c for c in cycles[i] if start <= c <= end])
            per_tab.append({"cycles": count, "missed": m, "late": l, "load_s": load})
        gaps = []
        for c in cycles:
            inside = [t for t in c if start <= t <= end]
            gaps.extend(b - a for a, b in zip(inside, inside[1:]))
        pss = sorted(s[0] for s in samples)
        rss = sorted(s[1] for s in samples)
        mb = 1048576.0
        print(json.dumps({
            "tasks": n,
            "seconds": end - start,
            "cycle_s": sum(gaps) / len(gaps) if gaps else end - start,
            "missed": sum(t["missed"] for t in per_tab),
            "missed_max_per_tab": max(t["missed"] for t in per_tab),
            "late": sum(t["late"] for t in per_tab),
            "load_s": sum(t["load_s"] for t in per_tab) / n,
            "processes": samples[-1][2] if samples else 0,
            "pss_mb_per_task": pss[len(pss) // 2] / mb / n if pss else 0,
            "rss_mb_per_task": rss[len(rss) // 2] / mb / n if rss else 0,
            "watcher_pss_mb": sorted(s[3] for s in samples)[len(samples) // 2] / mb if samples else 0,
            "browser_pss_mb": sorted(s[4] for s in samples)[len(samples) // 2] / mb if samples else 0,
            "reads_of_loading_pages": sum(r["reads_of_loading"] for r in results),
            "loads_timed_out": sum(r["timed_out"] for r in results),
            "errors": errors[:3],
        }))
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
