#!/usr/bin/env python3
"""check_lag: what `klemmbit-cli check` costs as the adapter's status reads lag.

    check_lag.py KLEMMBIT-CLI MODEM-LINES-PRELOAD [RUNS]

Runs `klemmbit-cli -p PTY check` RUNS times (5) on the test board (a pseudo-terminal that the
preloaded library gives modem lines and a two-register chain) for each adapter below, and prints
one row each: the wall time's median with min-max, the CPU time's median (user + system, the
program and all it waited for), and the status reads and line requests per check. The floor row is
the reads one pass of the check takes and nothing else: what an adapter whose reads are known to
be fresh costs.
"""
import os
import pty
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ADAPTERS = [
    ("no lag", ""),
    ("lag 250 us", "lag-us=250"),
    ("lag 1 ms, requests 1 ms", "lag-us=1000,request-us=1000"),
    ("lag 5 ms", "lag-us=5000"),
    ("lag 16.2 ms", "lag-us=16200"),
    ("refresh every 16 ms", "refresh-ms=16"),
    ("lag 50 ms", "lag-us=50000"),
    ("lag 100 ms", "lag-us=100000"),
    ("lag 150 ms (beyond the bound)", "lag-us=150000"),
]
FLOOR_READS = 264 + 2 * 40  # one pass: a full chain and one register more, and two windows


def one_check(cli, preload, board, slave, log):
    if os.path.exists(log):
        os.unlink(log)
    env = dict(os.environ, LD_PRELOAD=preload, KLEMMBIT_BOARD=board, KLEMMBIT_LINE_LOG=log)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run([cli, "-p", slave, "check"], env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    reads = requests = 0
    with open(log, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("ioctl TIOCMGET"):
                reads += 1
            elif line.startswith("ioctl "):
                requests += 1
    return done.returncode, wall, cpu, reads, requests


def main():
    cli, preload = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    master, slave_fd = pty.openpty()
    slave = os.ttyname(slave_fd)
    log = tempfile.mktemp(prefix="klemmbit-check-lag-")
    print(f"{'adapter':32} {'exit':>4} {'wall_s median (min-max)':>26} {'cpu_s':>7} {'reads':>6} {'requests':>8}")
    print(f"{'floor: one pass, fresh reads':32} {'':>4} {'':>26} {'':>7} {FLOOR_READS:>6} {'':>8}")
    try:
        for name, personality in ADAPTERS:
            board = "chain=2" + ("," + personality if personality else "")
            rows = [one_check(cli, preload, board, slave, log) for _ in range(runs)]
            codes = sorted({row[0] for row in rows})
            walls = [row[1] for row in rows]
            cpus = [row[2] for row in rows]
            reads = statistics.median(row[3] for row in rows)
            requests = statistics.median(row[4] for row in rows)
            wall = f"{statistics.median(walls):.2f} ({min(walls):.2f}-{max(walls):.2f})"
            print(f"{name:32} {','.join(map(str, codes)):>4} {wall:>26} {statistics.median(cpus):7.2f} "
                  f"{reads:6.0f} {requests:8.0f}", flush=True)
    finally:
        if os.path.exists(log):
            os.unlink(log)
        os.close(slave_fd)
        os.close(master)


if __name__ == "__main__":
    main()
