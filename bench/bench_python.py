"""The Python module against the subprocess route a rig takes without it,
side by side in one run: lines a second through inst.events() beside
brenvoctl events read through a pipe with readline(), a request's round
trip beside brenvoctl send started per request, the memory a connected
instance costs beside a brenvoctl process, and (with valgrind) the
instructions a line costs in the Python process.

Prints the benchmarks' ROW lines (scripts/bench makes the table).
Usage: bench_python.py BRENVO_PEER BRENVOCTL [--instructions]
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import warnings

import brenvo

warnings.simplefilter("ignore", brenvo.DroppedWarning)

PEER, CTL = sys.argv[1], sys.argv[2]
ROUNDS = 5


def start_peer(*options):
    log = tempfile.NamedTemporaryFile("w+", suffix=".log")
    process = subprocess.Popen([PEER, "--command-port", "0", "--event-port", "0", "--quiet", *options],
                               stdout=log, stderr=subprocess.STDOUT)
    for _ in range(500):
        log.seek(0)
        found = re.search(r"Kommando-Port (\d+), Ereignis-Port (\d+)", log.read())
        if found:
            return process, int(found[1]), int(found[2]), log
        time.sleep(0.01)
    raise RuntimeError("brenvo-peer did not start")


def median_spread(values):
    m = statistics.median(values)
    return m, (max(values) - min(values)) / 2 / m * 100 if m else 0


def row(case, ours, unit, baseline, base, base_unit, ratios):
    o, os_ = median_spread(ours)
    b, bs = median_spread(base)
    print(f"ROW\t{case}\t{o:.4g} {unit} (±{os_:.0f} %)\t{baseline}\t{b:.4g} {base_unit} (±{bs:.0f} %)\t"
          f"{statistics.median(ratios):.3f}", flush=True)


def lines_per_second(lines):
    ours, base, ratios, dropped = [], [], [], []
    for _ in range(ROUNDS):
        peer, cport, eport, _log = start_peer("--event-interval", "0", "--event-count", str(lines),
                                              "--no-command-events")
        try:
            # A flood faster than Python takes it fills the buffer, and its
            # oldest lines are dropped (and counted): the figure is the lines
            # taken until the last one, over that time.
            began = time.perf_counter()
            with brenvo.connect("127.0.0.1", cport, eport) as inst:
                n = 0
                last = began
                for _ev in inst.events(timeout=2, count=lines):
                    n += 1
                    if n % 1024 == 0:
                        last = time.perf_counter()
                last = time.perf_counter() if n == lines else last
                dropped.append(inst.dropped)
            ours.append(n / (last - began))
        finally:
            peer.kill()
            peer.wait()
        peer, cport, eport, _log = start_peer("--event-interval", "0", "--event-count", str(lines),
                                              "--no-command-events")
        try:
            began = time.perf_counter()
            ctl = subprocess.Popen([CTL, "-p", str(cport), "-e", str(eport), "events", "--count", str(lines)],
                                   stdout=subprocess.PIPE)
            n = 0
            for _line in iter(ctl.stdout.readline, b""):
                n += 1
            ctl.wait()
            base.append(n / (time.perf_counter() - began))
        finally:
            peer.kill()
            peer.wait()
        ratios.append(ours[-1] / base[-1])
    row(f"Python: {lines} lines through inst.events() (dropped from the full buffer: "
        f"median {statistics.median(dropped):.0f})", [x / 1e3 for x in ours], "k lines/s",
        "brenvoctl events | readline()", [x / 1e3 for x in base], "k lines/s", ratios)


def round_trip():
    peer, cport, eport, _log = start_peer("--event-interval", "1000")
    try:
        ours, base, ratios = [], [], []
        with brenvo.connect("127.0.0.1", cport, eport) as inst:
            for _ in range(ROUNDS):
                began = time.perf_counter()
                for _ in range(2000):
                    inst.send(1, "x", timeout=5)
                ours.append((time.perf_counter() - began) / 2000 * 1e6)
                began = time.perf_counter()
                for _ in range(20):
                    subprocess.run([CTL, "-p", str(cport), "-e", str(eport), "send", "1", "x"],
                                   stdout=subprocess.DEVNULL, check=True)
                base.append((time.perf_counter() - began) / 20 * 1e6)
                ratios.append(ours[-1] / base[-1])
        row("Python: a request's round trip, inst.send()", ours, "µs", "brenvoctl send per request", base, "µs",
            ratios)
    finally:
        peer.kill()
        peer.wait()


def rss_kib(pid="self"):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read())[1])


def memory_per_instance():
    peer, cport, eport, _log = start_peer("--event-interval", "100")
    try:
        ours, base, ratios = [], [], []
        for _ in range(ROUNDS):
            count = 100
            before = rss_kib()
            instances = [brenvo.connect("127.0.0.1", cport, eport) for _ in range(count)]
            time.sleep(0.5)
            ours.append((rss_kib() - before) / count)
            for i in instances:
                i.close()
            del instances
            ctl = subprocess.Popen([CTL, "-p", str(cport), "-e", str(eport), "events"], stdout=subprocess.DEVNULL)
            time.sleep(0.5)
            base.append(rss_kib(ctl.pid))
            ctl.kill()
            ctl.wait()
            ratios.append(ours[-1] / base[-1])
        row("Python: memory a connected instance costs", ours, "KiB", "a brenvoctl events process (VmRSS)", base,
            "KiB", ratios)
    finally:
        peer.kill()
        peer.wait()


def instructions_per_line():
    """The instructions of a Python process taking N lines, at two N: the
    difference over the lines between is what a line costs."""
    def count(lines):
        peer, cport, eport, _log = start_peer("--event-interval", "0", "--event-count", str(lines),
                                              "--no-command-events")
        try:
            with tempfile.TemporaryDirectory() as d:
                script = ("import brenvo,sys\n"
                          f"inst=brenvo.connect('127.0.0.1',{cport},{eport})\n"
                          f"n=sum(1 for _ in inst.events(timeout=30,count={lines}))\n"
                          f"assert n=={lines}\n")
                subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={d}/out", sys.executable,
                                "-c", script], check=True, stderr=subprocess.DEVNULL, env=dict(os.environ))
                with open(f"{d}/out") as f:
                    return int(re.search(r"^summary: (\d+)", f.read(), re.M)[1])
        finally:
            peer.kill()
            peer.wait()

    low, high = 50000, 150000
    per_line = (count(high) - count(low)) / (high - low)
    print(f"ROW\tPython: instructions a line through inst.events() (callgrind)\t{per_line:.0f} instructions\t-\t-\t-",
          flush=True)


lines_per_second(300000)
round_trip()
memory_per_instance()
if "--instructions" in sys.argv[3:]:
    instructions_per_line()
