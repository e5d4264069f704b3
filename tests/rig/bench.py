"""The rig's benchmark, run inside the guest like guest.py: per chip at a latency of 1 ms a
request, the cost of a frame, of check and of a verified frame, each beside its floor (the
requests the chip saw for it times the latency), medians with min-max over KLEMMBIT_RIG_RUNS runs,
klemmbit-cli's CPU time beside the wall time; the status reads the chip was asked for in each;
bench/check_floor (KLEMMBIT_CHECK_FLOOR) timed on the same chip, making one check pass's requests
and nothing else, with check's time over it; and whether a status read right after a clock still shows the old level. Writes
BENCH (tab-separated) and prints it."""
import fcntl
import os
import random
import re
import subprocess
import statistics
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import CHIPS, attach, cli, detach  # noqa: E402

LATENCY = 0.001
RUNS = int(os.environ.get("KLEMMBIT_RIG_RUNS", "5"))
PASSES = 4  # walks of 9 frames each: a frame's cost is (walk - set) / 35, the connect and check spread thin


HERE = os.path.dirname(os.path.abspath(__file__))
FLOOR = os.environ.get("KLEMMBIT_CHECK_FLOOR", "")


def pass_clocks():
    """The clocks of one check pass without --chain: the longest chain's delay and two windows."""
    header = open(os.path.join(HERE, "..", "..", "link", "board_answer.h")).read()
    limit = {k: int(re.search(r"constexpr int %s = (\d+);" % k, header).group(1)) for k in ("MaxRegisters", "WindowBits")}
    return 8 * limit["MaxRegisters"] + 8 + 2 * limit["WindowBits"]


NOTES = []  # runs that did not end with 0: measured all the same, and told


def measured(name, args, board=""):
    """RUNS runs of klemmbit-cli on a fresh chip (or of check_floor with args ["floor"]): lists of
    wall s, CPU s, requests seen, status reads asked of the chip, latches the board took."""
    walls, cpus, requests, reads, latches = [], [], [], [], []
    dev, tty = attach(name, board=board, latency=LATENCY)
    try:
        for _ in range(RUNS):
            before, latched = len(dev.chip.requests), dev.chip.board.latches
            if args == ["floor"]:
                run = subprocess.run(guest.BEHIND_THE_CHIPS + [FLOOR, tty, str(pass_clocks())], capture_output=True,
                                     text=True, timeout=120)
                if run.returncode != 0:
                    raise RuntimeError("check_floor on %s: %s" % (name, run.stderr))
                wall, cpu = (float(x) for x in run.stdout.split())
            else:
                run = cli("-p", tty, *args)
                if run.returncode != 0:
                    NOTES.append("%s: klemmbit-cli %s ended with %d: %s" % (name, " ".join(args), run.returncode,
                                                                       " ".join(run.stderr.split())))
                wall, cpu = run.wall, run.cpu
            walls.append(wall)
            cpus.append(cpu)
            seen = dev.chip.requests[before:]
            requests.append(len(seen))
            reads.append(CHIPS[name].status_reads([text for _, text in seen]) if CHIPS[name].status_request else 0)
            latches.append(dev.chip.board.latches - latched)
    finally:
        detach(dev)
    return walls, cpus, requests, reads, latches


def spread(values):
    return "%.1f (%.1f-%.1f)" % (statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000)


def lag(name):
    """Of 64 clocks with random data, how many status reads right after the clock request
    completed still showed the level from before it, and how many 5 ms later."""
    info = CHIPS[name]
    line = info.answer_lines[0]
    bit = {"cts": 0x020, "dsr": 0x100, "dcd": 0x040, "ri": 0x080}[line]
    dev, tty = attach(name, board="chain=1,answer=" + line, latency=LATENCY)
    stale_now = stale_later = 0
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        def lines(request, which):
            fcntl.ioctl(fd, request, struct.pack("i", which))

        def status():
            return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCMGET, struct.pack("i", 0)))[0] & bit != 0

        rng = random.Random(7)
        for _ in range(64):
            lines(termios.TIOCMBIS if rng.random() < 0.5 else termios.TIOCMBIC, termios.TIOCM_DTR)
            lines(termios.TIOCMBIS, termios.TIOCM_RTS)
            truth = dev.chip.board.inputs()[line]
            stale_now += status() != truth
            time.sleep(0.005)
            stale_later += status() != truth
            lines(termios.TIOCMBIC, termios.TIOCM_RTS)
    finally:
        os.close(fd)
        detach(dev)
    return stale_now, stale_later


def bench_chip(name, out):
    info = CHIPS[name]
    line = info.answer_lines[0]
    board = "answer=" + line
    runs = {
        "floor": measured(name, ["floor"], board),
        "set": measured(name, ["set", "10110001"]),
        "walk": measured(name, ["walk", "-w", "0", "-n", str(PASSES)]),
        "check": measured(name, ["--answer", line, "check"], board),
        "vset": measured(name, ["--answer", line, "--verify", "set", "10110001"], board),
        "vwalk": measured(name, ["--answer", line, "--verify", "walk", "-w", "0", "-n", str(PASSES)], board),
    }

    def per(a, b, k, over=9 * PASSES - 1):
        return [(x - y) / over for x, y in zip(runs[a][k], runs[b][k])]

    frame = [per("walk", "set", i) for i in range(5)]
    connect = [[s - f for s, f in zip(runs["set"][i], frame[i])] for i in range(5)]
    check = [[c - k for c, k in zip(runs["check"][i], connect[i])] for i in range(5)]
    verified = [per("vwalk", "vset", i) for i in range(5)]
    stale_now, stale_later = lag(name)
    floor_wall = statistics.median(runs["floor"][0])
    for what, (wall, cpu, req, reads, latched) in (("frame", frame), ("check", check), ("verified frame", verified),
                                          ("check pass floor", runs["floor"])):
        requests = statistics.median(req)
        row = [name, what, spread(wall), spread(cpu), "%.0f" % requests, "%.1f" % (requests * LATENCY * 1000),
               "%.2f" % (statistics.median(wall) / (requests * LATENCY)) if requests else "-",
               "%.0f" % statistics.median(reads) if info.status_request else "cache",
               "%.2f" % (statistics.median(wall) / floor_wall) if what == "check" else "",
               "%.0f" % statistics.median(latched)]
        out.write("\t".join(row) + "\n")
    out.write("\t".join([name, "lag", "%d/64" % stale_now, "%d/64" % stale_later, info.status_path, "", "", "", "", ""]) + "\n")
    for note in NOTES:
        out.write("\t".join([name, "note", note, "", "", "", "", "", "", ""]) + "\n")


def main():
    if not os.access(FLOOR, os.X_OK):
        sys.exit("bench.py: KLEMMBIT_CHECK_FLOOR=%r is no program (scripts/bench.sh builds bench/check_floor)" % FLOOR)
    if len(sys.argv) > 3 and sys.argv[2] == "--chip":
        name = sys.argv[3]
        guest.port_base[0], guest.port_count[0] = 15 * list(CHIPS).index(name), 15
        with open(sys.argv[1], "w", buffering=1) as out:
            bench_chip(name, out)
        return

    names = [n for n in CHIPS if not CHIPS[n].break_refused]
    if os.environ.get("KLEMMBIT_RIG_CASES"):
        names = [n for n in names if n in os.environ["KLEMMBIT_RIG_CASES"].split(",")]
    # one chip at a time: the figures are ratios to a floor, and a loaded guest stretches both
    for name in names:
        subprocess.run([sys.executable, os.path.abspath(__file__), "/tmp/bench-%s.tsv" % name, "--chip", name])
    with open(sys.argv[1], "w") as out:
        out.write("chip\tcost\twall ms median (min-max)\tCPU ms median (min-max)\trequests\tfloor ms\twall/floor"
                  "\tstatus reads\twall/measured floor\tlatches\n")
        for name in names:
            part = "/tmp/bench-%s.tsv" % name
            if os.path.exists(part):
                out.write(open(part).read())
    print(open(sys.argv[1]).read())
    with open("/tmp/results.tsv", "w") as done:
        done.write("rig\tdone\tPASS\t\n")


if __name__ == "__main__":
    main()
