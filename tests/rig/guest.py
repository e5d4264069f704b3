"""The rig's cases, run inside the guest as root: each emulated chip attached to vhci-hcd, the real
driver bound to it, klemmbit-cli (and the window, and the Windows program under Wine) run against
the tty it made. Writes one line per case to RESULTS: chip, case, PASS|FAIL, detail; a last line
"rig done". Cases are tables over CHIPS; a case is a function (chip name) -> list of failures.

To add a case: write `def case_NAME(name):` returning a list of failure texts (empty: passed),
add it to CASES; use attach(name, board=...) for a chip with a board, cli(...) to run the program,
dev.chip.requests / dev.chip.events for what went over USB and what reached the board."""
import glob
import json
import os
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "chips"))

from usbip import Device  # noqa: E402
import chiplist  # noqa: E402

CLI = os.environ.get("KLEMMBIT_CLI", "klemmbit-cli")
LOGS = "/tmp/logs"
os.makedirs(LOGS, exist_ok=True)
CHIPS = chiplist.CHIPS
next_index = [0]
attach_lock = threading.Lock()


def attach(name, board="", latency=0.001, serial=None):
    """Attaches a new chip `name` with `board` on its lines; returns (device, tty path)."""
    chip = CHIPS[name].make(board=board, latency=latency, serial=serial)
    with attach_lock:
        index = next_index[0] % 120
        next_index[0] += 1
        dev = Device(chip, index, os.path.join(LOGS, "%s-%d.log" % (name, next_index[0])))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        new = dev.ttys()
        if new:
            tty = new[0]
            while not os.access(tty, os.R_OK | os.W_OK) and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.05)
            return dev, tty
        time.sleep(0.02)
    raise RuntimeError("the driver made no tty for %s" % name)


def detach(dev):
    if dev.running:
        dev.detach()
    deadline = time.monotonic() + 10
    while dev.running and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.1)
    dev.chip.board.close()


def cli(*args, timeout=120, env=None):
    started = time.monotonic()
    cpu0 = os.times()
    run = subprocess.run([CLI] + list(args), capture_output=True, text=True, timeout=timeout, env=env)
    cpu1 = os.times()
    run.wall = time.monotonic() - started
    run.cpu = (cpu1.children_user - cpu0.children_user) + (cpu1.children_system - cpu0.children_system)
    return run


def said(run):
    return "exit %d, stdout %r, stderr %r" % (run.returncode, run.stdout.strip(), run.stderr.strip())


def requests_since(dev, mark):
    return [text for stamp, text in dev.chip.requests if stamp >= mark]


# --- cases -------------------------------------------------------------------------------------

CONNECTS = [  # (the port's settings before, what the chip is set to while connected)
    # Klemmbit keeps software flow control as it found it: the tty's default has IXON on, and
    # the driver then puts the chip into XON/XOFF mode (harmless: no data byte is sent).
    (["9600", "cs7", "parenb", "crtscts", "ixon"], ("300", "8N1", "xon/xoff")),
    (["9600", "cs7", "parenb", "crtscts", "-ixon", "-ixoff"], ("300", "8N1", "none")),
]


def case_connect(name):
    """300 baud 8N1, no hardware flow control while connected; the lines at rest afterwards; the
    settings the port had before put back at the end."""
    info = CHIPS[name]
    dev, tty = attach(name)
    problems = []
    try:
        for before, wanted in CONNECTS:
            subprocess.run(["stty", "-F", tty] + before, check=True)
            mark = time.monotonic()
            run = cli("-p", tty, "set", "10000001")
            if run.returncode != 0:
                problems.append("set: " + said(run))
            states = info.settings_states(requests_since(dev, mark))
            if wanted not in states:
                problems.append("found %s: the chip went through %s, never %s" % (" ".join(before), states, wanted))
            if dev.chip.dtr or dev.chip.rts or dev.chip.brk:
                problems.append("lines after the run DTR %d RTS %d break %d, wanted all off"
                                % (dev.chip.dtr, dev.chip.rts, dev.chip.brk))
            after = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout
            words = after.replace(";", " ").split()
            for word in ["9600"] + before[1:]:
                if word not in words:
                    problems.append("settings after the run lack %r: %s" % (word, " ".join(words[:12])))
    finally:
        detach(dev)
    return problems


FRAMES = [  # (arguments, the outputs latched at each latch in turn)
    (["set", "10000001"], ["10000001"]),
    (["set", "01101001"], ["01101001"]),
    (["on"], ["11111111"]),
    (["off"], ["00000000"]),
    (["walk", "-w", "0"], ["10000000", "01000000", "00100000", "00010000", "00001000", "00000100",
                           "00000010", "00000001", "00000000"]),
]


def case_frames(name):
    """Every frame bit-exact on the board, and whether a data byte reached the wire."""
    info = CHIPS[name]
    problems = []
    dev, tty = attach(name)
    try:
        for args, wanted in FRAMES:
            dev.chip.board.history.clear()
            bytes_before = dev.chip.wire_bytes
            run = cli("-p", tty, *args)
            if run.returncode != 0:
                problems.append("%s: %s" % (" ".join(args), said(run)))
                continue
            latched = list(dev.chip.board.history)
            if info.bytes_per_latch:
                # a simulated break is a NUL byte: its start bit and the break both strobe the latch
                latched = [p for i, p in enumerate(latched) if i % 2 == 0]
            if latched != wanted:
                problems.append("%s latched %s, wanted %s" % (" ".join(args), latched, wanted))
            sent = dev.chip.wire_bytes - bytes_before
            if sent != info.bytes_per_latch * len(wanted):
                problems.append("%s put %d data bytes on the wire, wanted %d"
                                % (" ".join(args), sent, info.bytes_per_latch * len(wanted)))
    finally:
        detach(dev)
    return problems


def case_check(name):
    """check finds 1, 2 and 4 registers on every input the chip reports; where it cannot report
    an input, what Klemmbit says. The four inputs side by side, each on chips of its own."""
    info = CHIPS[name]
    problems = []

    def one_line(line):
        for registers in (1, 2, 4):
            dev, tty = attach(name, board="chain=%d,answer=%s" % (registers, line))
            try:
                run = cli("-p", tty, "--answer", line, "--chain", "auto", "check")
                wanted = info.check_outcome(line, registers)
                got = (run.returncode, run.stdout.strip() if run.returncode == 0 else run.stderr.strip())
                if wanted[0] != got[0] or wanted[1] not in got[1]:
                    problems.append("check %s chain %d: %s, wanted exit %d with %r"
                                    % (line, registers, said(run), wanted[0], wanted[1]))
            finally:
                detach(dev)

    threads = [threading.Thread(target=one_line, args=(line,)) for line in ("cts", "dsr", "dcd", "ri")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return problems


VERIFIED = [  # (board, exit code, what stderr holds): the list's frames, each read back as the next shifts in
    ("", 0, ""),
    ("flip-bit=3", 10, "Muster 2 kam anders zur\u00fcck, als es gesendet wurde: gesendet 01100110, zur\u00fcck 01000110."),
]


def case_verify(name):
    """--verify passes a sound board and catches a garbled bit."""
    info = CHIPS[name]
    problems = []
    line = info.answer_lines[0]
    listing = "/tmp/verified-%s.txt" % name
    with open(listing, "w") as f:
        f.write("10000001\n01100110\n11110000\n")
    for board, wanted_exit, wanted_text in VERIFIED:
        dev, tty = attach(name, board=",".join(filter(None, ["answer=" + line, board])))
        try:
            run = cli("-p", tty, "--answer", line, "--verify", "play", listing)
            if run.returncode != wanted_exit or wanted_text not in run.stderr:
                problems.append("--verify on %r: %s, wanted exit %d with %r" % (board, said(run), wanted_exit, wanted_text))
            if dev.chip.board.history[:3] != ["10000001", "01100110", "11110000"]:
                problems.append("--verify on %r latched %s" % (board, dev.chip.board.history))
        finally:
            detach(dev)
    return problems


def case_pulled(name):
    """The cable pulled mid-walk: exit 4 with the lost-port sentence, no lock left, no process."""
    problems = []
    dev, tty = attach(name)
    base = os.path.basename(tty)
    proc = subprocess.Popen([CLI, "-p", tty, "walk", "-w", "300"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    detach(dev)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        problems.append("klemmbit-cli still ran 30 s after the cable was pulled")
    if proc.returncode != 4 or "Die Verbindung zu '%s' ist verloren gegangen." % tty not in err \
            or "Den Adapter wieder einstecken" not in err:
        problems.append("pulled mid-walk: exit %d, stderr %r" % (proc.returncode, err.strip()))
    left = [p for p in glob.glob("/run/lock/*") if base in p]
    if left:
        problems.append("left behind: %s" % left)
    return problems


def case_ports(name):
    """ports and ports --json show the driver's sysfs identity of the chip."""
    info = CHIPS[name]
    problems = []
    serial = "RIG%04d" % next_index[0]
    dev, tty = attach(name, serial=serial)
    try:
        base = os.path.basename(tty)
        run = cli("ports")
        line = [ln for ln in run.stdout.splitlines() if base in ln]
        if not line or info.product not in line[0]:
            problems.append("ports: %s" % said(run))
        run = cli("ports", "--json")
        try:
            listed = json.loads(run.stdout)
        except ValueError:
            listed = None
            problems.append("ports --json is not JSON: %s" % said(run))
        if listed is not None:
            text = json.dumps([p for p in listed if base in json.dumps(p)])
            for want in ("%04x" % info.vid, "%04x" % info.pid, info.product, serial):
                if want.lower() not in text.lower():
                    problems.append("ports --json lacks %r for %s: %s" % (want, base, text))
    finally:
        detach(dev)
    return problems


CASES = [case_connect, case_frames, case_check, case_verify, case_pulled, case_ports]


def run_chip(name, results, wanted):
    for case in CASES:
        label = case.__name__[5:]
        if wanted and not any(w in "%s/%s" % (name, label) for w in wanted.split(",")):
            continue
        started = time.monotonic()
        try:
            problems = case(name)
        except Exception:
            problems = ["raised: " + traceback.format_exc().replace("\n", " | ")]
        verdict = "FAIL" if problems else "PASS"
        detail = " || ".join(problems) if problems else "%.1f s" % (time.monotonic() - started)
        with attach_lock:
            results.write("%s\t%s\t%s\t%s\n" % (name, label, verdict, detail.replace("\t", " ").replace("\n", " ")))
            print("%s %s %s %s" % (name, label, verdict, detail), flush=True)


def main():
    """Each chip's cases in turn, the chips side by side."""
    results = open(sys.argv[1], "w", buffering=1)
    wanted = os.environ.get("KLEMMBIT_RIG_CASES", "")
    threads = [threading.Thread(target=run_chip, args=(name, results, wanted)) for name in CHIPS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.write("rig\tdone\tPASS\t\n")


if __name__ == "__main__":
    main()
