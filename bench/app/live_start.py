#!/usr/bin/env python3
"""The live start-up bench: the program with the test hook on made-up homes, side by side with
the bare floor (a GTK + WebKitGTK window with the program's WebKit settings loading an empty
local page), alternating, under a virtual display. The figure of record for start-up.

  tests/xvfb-wrap.sh python3 bench/app/live_start.py BUILD_DIR[,OTHER_BUILD...] [--tracks 10000,100000]
      [--runs 5]

Several builds (a build folder, or a folder laid out as one: src/app/vantrel with its page beside
it, tools/fixture/vantrel-fixture, bench/app/vantrel-bare-floor) run in turn, round by round, so a
busy machine weighs on each alike.

Per run of the program, from launch (the wall clock just before the program is started):
  view     the library grouped and drawn in the page, marked after the first paint of it
  search   the search index made on the whole library
  call     the first page call that delivers the library (from VANTREL_PAGE_LOG)
  block    the longest the page could not answer from its start until the search works and the
           store is written (the hook's watcher, a timer chain from document start)
  mem      peak resident memory (VmHWM) of the program plus its web processes, MB
Per run of the floor: launch to its page's first script.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

MEASURE = ("[window.UI && UI.viewAt || 0, window.UI && UI.searchAt || 0, performance.timeOrigin,"
           " window.__vantrelBlock ? __vantrelBlock.max : -1,"
           " window.__vantrelBlock ? __vantrelBlock.gaps : [], window.UI && UI.saved === true,"
           " window.S ? S.lib.n : 0]")


def hook_eval(hook, script, timeout=2.0):
    result = os.path.join(hook, "result.json")
    try:
        os.remove(result)
    except FileNotFoundError:
        pass
    with open(os.path.join(hook, "eval.tmp"), "w") as f:
        f.write(script)
    os.rename(os.path.join(hook, "eval.tmp"), os.path.join(hook, "eval.js"))
    until = time.time() + timeout
    while time.time() < until:
        if os.path.exists(result):
            try:
                with open(result) as f:
                    return json.load(f).get("value")
            except (ValueError, OSError):
                pass
        time.sleep(0.01)
    return None


def peak_mb(pid):
    """VmHWM of pid and of its children named WebKitWebProcess, in MB."""
    def hwm(p):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0
    app = hwm(pid)
    web = 0.0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        if ppid == pid and name.startswith("WebKitWebProces"):
            web += hwm(int(entry))
    return app, web


def run_floor(build, work):
    start = time.time()
    out = subprocess.run([os.path.join(build, "bench/app/vantrel-bare-floor"), work],
                         capture_output=True, text=True, timeout=60)
    return float(out.stdout.strip()) - start


def run_app(build, home, work, i):
    hook = os.path.join(work, f"hook-{i}")
    os.mkdir(hook, 0o700)  # the hook takes only a folder nobody else can write
    log = os.path.join(work, f"page-{i}.log")
    open(log, "w").close()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(work, f"config-{i}"),
               XDG_CACHE_HOME=os.path.join(work, f"cache-{i}"),
               XDG_DATA_HOME=os.path.join(work, f"data-{i}"), VANTREL_TEST_HOOK=hook,
               VANTREL_PAGE_LOG=log)
    start = time.time()
    proc = subprocess.Popen([os.path.join(build, "src/app/vantrel")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    value, searched = None, 0.0
    until = time.time() + 120
    while time.time() < until:
        time.sleep(0.1)
        v = hook_eval(hook, MEASURE)
        if not v or not v[0] or not v[1]:
            continue
        value = v
        searched = searched or time.time()
        # The store is written after the search index; its blocks count too (5 s at most).
        if v[5] or time.time() - searched > 5:
            break
    app_mb, web_mb = peak_mb(proc.pid)
    proc.terminate()
    proc.wait(timeout=30)
    first = None
    with open(log) as f:
        for line in f:
            if "libraryFromMac(" in line or "libraryAt(" in line:
                first = float(line.split(" ", 1)[0])
                break
    if not value:
        return None
    return {"view": value[0] / 1000 - start, "search": value[1] / 1000 - start,
            "call": (first - start) if first else float("nan"), "block": value[3],
            "gaps": value[4], "mem": app_mb + web_mb, "app_mb": app_mb, "web_mb": web_mb,
            "n": value[6]}


def summary(values):
    values = [v for v in values if v == v]
    if not values:
        return "-"
    return f"{min(values):.3f} / {statistics.median(values):.3f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--tracks", default="10000,100000,400000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    builds = [os.path.abspath(b) for b in args.build.split(",")]
    build = builds[0]
    work = tempfile.mkdtemp(prefix="vantrel-live-")
    sizes = [int(t) for t in args.tracks.split(",")]
    homes = {}
    for n in sizes:
        homes[n] = os.path.join(work, f"home-{n}")
        subprocess.run([os.path.join(build, "tools/fixture/vantrel-fixture"), "--home", homes[n],
                        "--tracks", str(n)], check=True, stdout=subprocess.DEVNULL)
    with open("/proc/loadavg") as f:
        print(f"work {work}; load before: {' '.join(f.read().split()[:3])} on {os.cpu_count()} cores")
    floors, runs = [], {(b, n): [] for b in builds for n in sizes}
    k = 0
    for r in range(args.runs):
        for n in sizes:
            for b in builds:
                floors.append(run_floor(build, work))
                k += 1
                res = run_app(b, homes[n], work, k)
                name = os.path.basename(b)
                if res:
                    runs[(b, n)].append(res)
                    print(f"round {r + 1} {name} {n}: floor {floors[-1]:.3f} s, view {res['view']:.3f} s,"
                          f" search {res['search']:.3f} s, call {res['call']:.3f} s,"
                          f" block {res['block']:.0f} ms, mem {res['app_mb']:.0f}+{res['web_mb']:.0f} MB",
                          flush=True)
                else:
                    print(f"round {r + 1} {name} {n}: no view", flush=True)
    with open("/proc/loadavg") as f:
        print(f"load after: {' '.join(f.read().split()[:3])}")
    print(f"floor (launch to first script): min / median {summary(floors)} s over {len(floors)}")
    for (b, n), rs in runs.items():
        print(f"{b}: {n} tracks, {len(rs)} runs (min / median):")
        print(f"  launch -> view (after paint) {summary([x['view'] for x in rs])} s;"
              f" over the floor {summary([x['view'] - statistics.median(floors) for x in rs])} s")
        print(f"  launch -> search working    {summary([x['search'] for x in rs])} s")
        print(f"  first library call -> search {summary([x['search'] - x['call'] for x in rs])} s")
        print(f"  longest page block           {summary([x['block'] for x in rs])} ms")
        print(f"  peak memory app + web        {summary([x['mem'] for x in rs])} MB"
              f" (app {summary([x['app_mb'] for x in rs])}, web {summary([x['web_mb'] for x in rs])})")
    if not args.keep:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
