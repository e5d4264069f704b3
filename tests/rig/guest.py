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
port_base, port_count = [0], [120]  # the vhci ports this process may use
attach_lock = threading.Lock()


def attach(name, board="", latency=0.001, serial=None):
    """Attaches a new chip `name` with `board` on its lines; returns (device, tty path)."""
    chip = CHIPS[name].make(board=board, latency=latency, serial=serial)
    with attach_lock:
        index = port_base[0] + next_index[0] % port_count[0]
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
    print("worst %s %.1f ms %s" % (type(dev.chip).__name__, dev.worst[0] * 1000, dev.worst[1]), flush=True)
    dev.chip.board.close()


# A chip must answer within its driver's time-out (pl2303 gives a control request 100 ms): in a
# busy guest the programs under test wait for the emulated chips, never the other way round. They
# are lowered by nice(1), not in a preexec_fn: that makes Python fork the whole emulator with its
# interpreter lock held, which in the emulated guest stalls every chip of the process for as long
# as the copy takes; without one it starts the program by vfork.
BEHIND_THE_CHIPS = ["nice", "-n", "10"]


def cli(*args, timeout=120, env=None):
    started = time.monotonic()
    cpu0 = os.times()
    run = subprocess.run(BEHIND_THE_CHIPS + [CLI] + list(args), capture_output=True, text=True, timeout=timeout,
                         env=env)
    cpu1 = os.times()
    run.wall = time.monotonic() - started
    run.cpu = (cpu1.children_user - cpu0.children_user) + (cpu1.children_system - cpu0.children_system)
    return run


def said(run):
    return "exit %d, stdout %r, stderr %r" % (run.returncode, run.stdout.strip(), run.stderr.strip())


BREAK_REFUSED = ("Der Adapter an '%s' kann keinen Break auf TXD halten (%s); ohne ihn \u00fcbernimmt die Platine die "
                 "Bits nicht auf ihre Ausg\u00e4nge (Latch). Einen Adapter verwenden, der einen Break halten kann: FTDI, "
                 "CP210x, CH340 mit Break oder einen originalen PL2303; CDC-Ger\u00e4te ohne Break und viele "
                 "PL2303-Nachbauten k\u00f6nnen es nicht.")
SIMULATED = ("Der Adapter an '%s' (Treiber ch341-uart) kann keinen Break auf TXD halten; der Treiber bildet ihn nach und "
             "sendet daf\u00fcr ein Nullbyte mit seiner kleinsten Baudrate: jedes Latch dauert so etwa ")


def refusal_problems(info, run, tty, dev, what):
    """Where the driver refuses the break, Klemmbit refuses the port at the connect (exit 3, the
    sentence naming the break, the driver's reason and the families that can hold one; the
    window's message says the same), and nothing reaches the board."""
    wanted = BREAK_REFUSED % (tty, info.break_refused)
    problems = []
    if run.returncode != 3 or "Keine Verbindung mit '%s'." % tty not in run.stderr or wanted not in run.stderr:
        problems.append("%s: %s, wanted exit 3 with %r" % (what, said(run), wanted))
    if dev.chip.board.latches or dev.chip.wire_bytes:
        problems.append("%s: %d latches and %d data bytes reached the board" % (what, dev.chip.board.latches, dev.chip.wire_bytes))
    return problems


def requests_since(dev, mark):
    return [text for stamp, text in dev.chip.requests if stamp >= mark]


def record_of(path):
    """The last record of a --result file, or None."""
    try:
        with open(path) as f:
            return json.loads(f.read().splitlines()[-1])
    except (OSError, ValueError, IndexError):
        return None


# --- cases -------------------------------------------------------------------------------------

CONNECTS = [  # (the port's settings before, what the chip is set to while connected)
    # Klemmbit keeps software flow control as it found it: the tty's default has IXON on, and
    # the driver then puts the chip into XON/XOFF mode (harmless: no data byte is sent).
    (["9600", "cs7", "parenb", "crtscts", "ixon"], ("300", "8N1", "xon/xoff")),  # "none" where not told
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
            if info.break_refused:
                problems += refusal_problems(info, run, tty, dev, "set")
            elif run.returncode != 0:
                problems.append("set: " + said(run))
            states = info.settings_states(requests_since(dev, mark))
            if not info.xon_told:
                wanted = wanted[:2] + ("none",)
            if wanted not in states and not info.break_refused:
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


def record_problems(info, run, tty, dev, mark, record, what):
    """The record names the driver; a simulated break is said once on stderr, with its cost, and
    the record keeps the first latch's cost as the chip saw it (the baud rate away and back)."""
    if record is None:
        return ["%s: no record" % what]
    problems = []
    if record.get("driver") != info.driver:
        problems.append("%s: the record's driver is %r, wanted %r" % (what, record.get("driver"), info.driver))
    cost = record.get("simulated_break_ms")
    if not info.simulated_break:
        if cost is not None or (not info.break_refused and run.stderr):
            problems.append("%s: simulated_break_ms %r, %s, wanted null and nothing said" % (what, cost, said(run)))
        return problems
    notes = run.stderr.count(SIMULATED % tty)
    spans = [(start, end) for start, end in info.simulated_latches(dev.chip.requests) if start >= mark]
    if notes != 1 or not run.stderr.startswith("klemmbit-cli: " + SIMULATED % tty):
        problems.append("%s: the simulated break said %d times: %s" % (what, notes, said(run)))
    if not spans or cost is None:
        problems.append("%s: simulated_break_ms %r, the chip saw %d simulated breaks" % (what, cost, len(spans)))
    else:
        seen = (spans[0][1] - spans[0][0]) * 1000
        if abs(cost - seen) > 20 + seen / 10:
            problems.append("%s: simulated_break_ms %r, the chip saw the first take %.0f ms" % (what, cost, seen))
    return problems


def case_frames(name):
    """Every frame bit-exact on the board, and whether a data byte reached the wire."""
    info = CHIPS[name]
    problems = []
    dev, tty = attach(name)
    record = "/tmp/frames-%s.jsonl" % name
    try:
        for args, wanted in FRAMES:
            dev.chip.board.history.clear()
            bytes_before = dev.chip.wire_bytes
            mark = time.monotonic()
            if os.path.exists(record):
                os.unlink(record)
            run = cli("-p", tty, "--result", record, *args)
            problems += record_problems(info, run, tty, dev, mark, record_of(record), " ".join(args))
            if info.break_refused:
                problems += refusal_problems(info, run, tty, dev, " ".join(args))
                continue
            if run.returncode != 0:
                problems.append("%s: %s" % (" ".join(args), said(run)))
                continue
            latched = list(dev.chip.board.history)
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
        # 1, 2 and 4 registers on the first input the chip reports, one on each other input
        for registers in ((1, 2, 4) if line == info.answer_lines[0] else (1,)):
            dev, tty = attach(name, board="chain=%d,answer=%s" % (registers, line))
            try:
                mark = time.monotonic()
                run = cli("-p", tty, "--answer", line, "--chain", "auto", "check")
                wanted = info.check_outcome(line, registers, tty)
                if wanted[0] == 2:  # said before the port is opened: not a request beyond the enumeration
                    touched = requests_since(dev, mark)
                    if (run.returncode, run.stdout, run.stderr) != (2, "", wanted[1]) or touched:
                        problems.append("check %s: %s and %d requests, wanted exit 2 with %r and none"
                                        % (line, said(run), len(touched), wanted[1]))
                    continue
                if info.break_refused:
                    problems.extend(refusal_problems(info, run, tty, dev, "check %s chain %d" % (line, registers)))
                    continue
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


VERIFIED = [  # (board, exit code, what stderr holds, what the board latched): each frame is read back as the next shifts in
    ("", 0, "", ["10000001", "01100110", "11110000"]),
    ("flip-bit=3", 10, "Muster 2 kam anders zur\u00fcck, als es gesendet wurde: gesendet 01100110, zur\u00fcck 01000110.",
     ["10000001", "01000110", "11110000"]),
]


def case_verify(name):
    """--verify passes a sound board and catches a garbled bit."""
    info = CHIPS[name]
    problems = []
    line = info.answer_lines[0]
    listing = "/tmp/verified-%s.txt" % name
    with open(listing, "w") as f:
        f.write("10000001\n01100110\n11110000\n")
    for board, wanted_exit, wanted_text, latched in VERIFIED:
        dev, tty = attach(name, board=",".join(filter(None, ["answer=" + line, board])))
        try:
            run = cli("-p", tty, "--answer", line, "--verify", "play", listing)
            if info.break_refused:
                problems += refusal_problems(info, run, tty, dev, "--verify")
                continue
            if run.returncode != wanted_exit or wanted_text not in run.stderr:
                problems.append("--verify on %r: %s, wanted exit %d with %r" % (board, said(run), wanted_exit, wanted_text))
            if dev.chip.board.history[:3] != latched:
                problems.append("--verify on %r latched %s" % (board, dev.chip.board.history))
        finally:
            detach(dev)
    return problems


ONE_PASS = 96  # the status reads of one pass of the check on one register
READS = [  # (what, arguments after --answer LINE, the reads on a driver that reads afresh, latches)
    ("a plain frame", ["--chain", "1", "set", "10000001"], 0, 1),
    ("check", ["--chain", "1", "check"], ONE_PASS, 0),
    # a frame is read back as the next shifts in, the last one by eight clocks more
    ("a verified frame", ["--chain", "1", "--verify", "set", "10000001"], ONE_PASS + 8 + 8, 1),
    ("two verified frames", ["--chain", "1", "--verify", "play", "/tmp/two-frames-{chip}.txt"], ONE_PASS + 2 * 8 + 8, 2),
]


def case_reads(name):
    """The status reads a run costs: a driver that asks the chip afresh for each read (ftdi_sio,
    cp210x) gets one pass of the check, and a verified frame reads once per bit; one that answers
    from a cache gets more (the check waits out a lag). Counted as the chip's status requests where
    there are any, and as the run log's reads."""
    info = CHIPS[name]
    problems = []
    line = info.answer_lines[0]
    log = "/tmp/reads-%s.log" % name
    with open("/tmp/two-frames-%s.txt" % name, "w") as f:
        f.write("10000001\n01100110\n")
    dev, tty = attach(name, board="chain=1,answer=" + line)
    try:
        for what, args, fresh, latches in READS:
            if os.path.exists(log):
                os.unlink(log)
            mark = time.monotonic()
            run = cli("-p", tty, "--answer", line, "--log", log, *[a.format(chip=name) for a in args])
            if info.break_refused:
                problems += refusal_problems(info, run, tty, dev, what)
                continue
            if run.returncode != 0:
                problems.append("%s: %s" % (what, said(run)))
                continue
            with open(log) as f:
                logged = sum(1 for entry in f if entry.split()[1:2] == [line.upper()])
            asked = info.status_reads(requests_since(dev, mark))
            # ftdi_sio's own: one before each break and one at the close
            own = latches + 1 if info.drain_reads else 0
            if info.status_request and (logged, asked) != (fresh, fresh + own):
                problems.append("%s: %d status requests and %d reads logged, wanted %d and %d"
                                % (what, asked, logged, fresh + own, fresh))
            elif not info.status_request and (logged <= fresh if fresh else logged != 0):
                problems.append("%s: %d reads logged on a cached driver, wanted %s"
                                % (what, logged, "more than %d" % fresh if fresh else "none"))
    finally:
        detach(dev)
    return problems


def case_pulled(name):
    """The cable pulled mid-walk: exit 4 with the lost-port sentence, no lock left, no process.
    (Where the break is refused the walk never starts: the refusal at the connect.)"""
    info = CHIPS[name]
    problems = []
    dev, tty = attach(name)
    if info.break_refused:
        try:
            return refusal_problems(info, cli("-p", tty, "walk", "-w", "300"), tty, dev, "walk")
        finally:
            detach(dev)
    base = os.path.basename(tty)
    proc = subprocess.Popen(BEHIND_THE_CHIPS + [CLI, "-p", tty, "walk", "-w", "300"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    # Pulled in the wait after the third frame, once its last request is done: a pull during a
    # transfer is another matter (the driver then reports the request timed out, not the device gone).
    wait_for(lambda: len(dev.chip.board.history) >= 3, 60)
    wait_for(lambda: dev.chip.requests and time.monotonic() - dev.chip.requests[-1][0] > 0.03, 10)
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
        if not line or info.product not in line[0] or line[0].split("\t")[3:] != [info.driver]:
            problems.append("ports: %s, wanted the driver %s last" % (said(run), info.driver))
        run = cli("ports", "--json")
        try:
            listed = json.loads(run.stdout)
        except ValueError:
            listed = None
            problems.append("ports --json is not JSON: %s" % said(run))
        if listed is not None:
            drivers = [p.get("driver") for p in listed if p.get("device") == tty]
            if drivers != [info.driver]:
                problems.append("ports --json gives %s the driver %s, wanted %r" % (tty, drivers, info.driver))
            text = json.dumps([p for p in listed if base in json.dumps(p)])
            for want in ["%04x" % info.vid, "%04x" % info.pid, info.product] + ([serial] if info.cls.serial else []):
                if want.lower() not in text.lower():
                    problems.append("ports --json lacks %r for %s: %s" % (want, base, text))
    finally:
        detach(dev)
    return problems


def case_sixteen():
    """Sixteen adapters of four kinds at once, each with its own board, driven by sixteen
    concurrent runs: every board shows its own pattern and nothing else."""
    # Not PL2303: pl2303 gives each control request 100 ms, which one emulator process serving
    # sixteen chips in the emulated guest does not always keep (the driver then reports EIO);
    # its own cases run it on a process of its own.
    usable = [n for n in CHIPS if not CHIPS[n].break_refused and not n.startswith("pl2303")]
    attached = []
    problems = []
    try:
        for i in range(16):
            name = usable[i % len(usable)]
            dev, tty = attach(name, serial="SIX%02d" % i)
            attached.append((name, dev, tty, format(0x5A ^ (i * 37 & 0xFF), "08b")))
        runs = [(name, dev, tty, pattern, subprocess.Popen(BEHIND_THE_CHIPS + [CLI, "-p", tty, "set", pattern],
                                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for name, dev, tty, pattern in attached]
        for name, dev, tty, pattern, proc in runs:
            out, err = proc.communicate(timeout=120)
            if proc.returncode != 0:
                problems.append("%s on %s: exit %d, %r" % (name, tty, proc.returncode, err.strip()))
            if dev.chip.board.history != [pattern]:
                problems.append("%s on %s latched %s, wanted [%s]" % (name, tty, dev.chip.board.history, pattern))
    finally:
        for _, dev, _, _ in attached:
            detach(dev)
    return problems


def xdotool(*args, env):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, env=env, timeout=60).stdout.split()


def wait_for(what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if what():
            return True
        time.sleep(0.1)
    return False


def case_window():
    """The Linux program's window under Xvfb on an FT232R: the port typed in, connect, Bit1 and
    Bit8 ticked and applied, then the cable pulled and "Übernehmen" pressed: a message window. Clicks at the
    controls' centres (client pixels, no window manager); a screenshot of each step in logs/."""
    build = os.environ.get("KLEMMBIT_BUILD", os.path.dirname(CLI))
    program = os.path.join(build, "klemmbit")
    if not os.access(program, os.X_OK):
        return ["no %s (the build has no window)" % program]
    problems = []
    display_pipe = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_pipe[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(display_pipe[1],), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(display_pipe[1])
    display = os.read(display_pipe[0], 16).decode().strip()
    env = dict(os.environ, DISPLAY=":" + display, NO_AT_BRIDGE="1", XDG_RUNTIME_DIR="/run")
    dev, tty = attach("ft232r")
    window = None

    def shot(name):
        subprocess.run(["import", "-window", "root", os.path.join(LOGS, "window-%s.png" % name)], env=env,
                       capture_output=True, timeout=60)

    try:
        window = subprocess.Popen([program], env=env, stdout=open(os.path.join(LOGS, "window.out"), "w"),
                                  stderr=subprocess.STDOUT)
        shown = []
        if not wait_for(lambda: shown.extend(xdotool("search", "--onlyvisible", "--pid", str(window.pid), env=env)) or shown, 240):
            shot("not-shown")
            return ["the window did not show within 240 s (exit %s)" % window.poll()]
        win = shown[0]

        def click(x, y):
            xdotool("mousemove", "--window", win, str(x), str(y), "click", "1", env=env)

        xdotool("windowfocus", "--sync", win, env=env)
        click(145, 190)
        xdotool("key", "ctrl+a", env=env)
        xdotool("type", "--delay", "30", tty, env=env)
        click(92, 220)
        if not wait_for(lambda: CHIPS["ft232r"].settings_seen(requests_since(dev, 0)) == ("300", "8N1", "xon/xoff")):
            problems.append("the connect never set the chip to 300 baud 8N1")
        shot("connected")
        click(30, 20)
        click(30, 160)
        click(120, 120)
        if not wait_for(lambda: dev.chip.board.history[-1:] == ["10000001"], 30):
            problems.append("applying Bit1 and Bit8 latched %s" % dev.chip.board.history)
        shot("applied")
        dev.detach()
        time.sleep(1)
        click(120, 120)  # the loss is found by the next frame
        told = wait_for(lambda: len(xdotool("search", "--onlyvisible", "--pid", str(window.pid), env=env)) > 1, 60)
        shot("pulled")
        if not told:
            problems.append("no message window after the cable was pulled")
    finally:
        if window:
            window.kill()
            window.wait()
        xvfb.kill()
        xvfb.wait()
        detach(dev)
    return problems


WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")
WINE_LINK = "/run/klemmbit-com7"  # the host-made prefix maps COM7 here; the case points it at the tty


class Skipped(Exception):
    """A case that cannot run here, with the reason: a skip, never a pass."""


def wine_prefix():
    """A writable copy of the prefix rig.sh made on the host (read-only here over 9p), in the
    guest's tmpfs: its folders made anew, its files linked (Wine only reads its DLLs), the registry
    and the session's files copied, since Wine rewrites them. A wineboot under TCG takes far longer."""
    source = os.environ.get("KLEMMBIT_RIG_WINEPREFIX", "")
    prefix = "/run/wine/prefix"
    if not os.path.isdir(prefix):
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        subprocess.run(["cp", "-as", source, prefix], check=True)
        for entry in os.listdir(source):
            path = os.path.join(source, entry)
            if os.path.isfile(path) and not os.path.islink(path):
                subprocess.run(["cp", "--remove-destination", path, os.path.join(prefix, entry)], check=True)
    # The wineserver's socket wants a file system that has sockets: Debian's Wine puts it under
    # /run/user/UID where that exists (a tmpfs here), else under /tmp (the job folder, 9p).
    os.makedirs("/run/user/%d" % os.getuid(), mode=0o700, exist_ok=True)
    return prefix


def wine_cli(prefix, *args, timeout=600):
    """klemmbit-cli.exe under Wine (scripts/wine-run.sh, the prefix's session lock and all)."""
    started = time.monotonic()
    cpu0 = os.times()
    run = subprocess.run(BEHIND_THE_CHIPS + ["bash", WINE_RUN, os.environ["KLEMMBIT_WINDOWS_CLI"]] + list(args),
                         capture_output=True,
                         text=True, timeout=timeout, env=dict(os.environ, KLEMMBIT_WINEPREFIX=prefix))
    cpu1 = os.times()
    run.wall = time.monotonic() - started
    run.cpu = (cpu1.children_user - cpu0.children_user) + (cpu1.children_system - cpu0.children_system)
    return run


WINE_RUNS = [  # (board, arguments, exit code, what stdout or stderr holds, the outputs latched in turn)
    ("answer=cts", ["set", "10000001"], 0, "", ["10000001"]),
    ("answer=cts", ["walk", "-w", "0"], 0, "", FRAMES[-1][1]),
    ("answer=cts", ["--chain", "auto", "check"], 0, "antwortet auf CTS: 1 Register in der Kette", []),
    # the second frame garbled on its way back: the first and the third pass
    ("answer=cts,flip-bit=3", ["--verify", "play", "Z:/tmp/verified-wine.txt"]) + VERIFIED[1][1:],
]


def case_wine(name):
    """klemmbit-cli.exe under Wine on the real driver, COM7 mapped to the tty it made: every frame
    bit-exact on the board, check's finding, --verify passing a sound board and catching a
    garbled bit, the exit codes, no data byte on the wire, and the lines as found after each run."""
    exe = os.environ.get("KLEMMBIT_WINDOWS_CLI", "")
    missing = None
    if not os.path.isfile(exe):
        missing = "no Windows console program %r (cmake --preset windows && cmake --build --preset windows)" % exe
    elif not os.path.isdir(os.environ.get("KLEMMBIT_RIG_WINEPREFIX", "")):
        missing = "rig.sh made no Wine prefix on the host (see its output; bash scripts/deps.sh test installs Wine)"
    if missing:
        if os.environ.get("KLEMMBIT_REQUIRE_RIG") == "1":
            return [missing + ", and KLEMMBIT_REQUIRE_RIG=1"]
        raise Skipped(missing)
    prefix = wine_prefix()
    with open("/tmp/verified-wine.txt", "w") as f:
        f.write("10000001\n01100110\n11110000\n")
    problems = []
    dev = board = None
    try:
        for wanted_board, args, wanted_exit, wanted_text, latched in WINE_RUNS:
            if wanted_board != board:
                if dev:
                    detach(dev)
                dev, tty = attach(name, board=wanted_board)
                board = wanted_board
                if os.path.lexists(WINE_LINK):
                    os.unlink(WINE_LINK)
                os.symlink(tty, WINE_LINK)
            dev.chip.board.history.clear()
            bytes_before = dev.chip.wire_bytes
            run = wine_cli(prefix, "-p", "COM7", *args)
            what = "%s on %r (%.0f s)" % (" ".join(args), wanted_board, run.wall)
            print("wine: " + what, flush=True)
            text = run.stdout if wanted_exit == 0 else run.stderr
            if run.returncode != wanted_exit or wanted_text not in text:
                problems.append("%s: %s, wanted exit %d with %r" % (what, said(run), wanted_exit, wanted_text))
            got = list(dev.chip.board.history)
            # --verify's frames are read back as the next shifts in: the frames first, as in case_verify
            if (got[:len(latched)] if "--verify" in args else got) != latched:
                problems.append("%s latched %s, wanted %s" % (what, got, latched))
            if dev.chip.wire_bytes != bytes_before:
                problems.append("%s put %d data bytes on the wire" % (what, dev.chip.wire_bytes - bytes_before))
            # The port left as it was found: Wine raises DTR and RTS when it opens the port (as
            # Windows does), and the program puts back the settings it found at the close.
            if (dev.chip.dtr, dev.chip.rts, dev.chip.brk) != (1, 1, 0):
                problems.append("%s left DTR %d RTS %d break %d, wanted DTR and RTS on as found, no break"
                                % (what, dev.chip.dtr, dev.chip.rts, dev.chip.brk))
    finally:
        if dev:
            detach(dev)
    return problems


CASES = [case_connect, case_frames, case_check, case_verify, case_reads, case_pulled, case_ports]
# Cases on one chip alone, each its own ctest result (rig_RESULT): (case, chip, RESULT)
ONE_CHIP = [(case_wine, "ft232r", "wine")]
MANY = [case_sixteen, case_window]  # cases over many chips at once: functions () -> failures


def run_chip(name, results, wanted):
    for case in CASES:
        label = case.__name__[5:]
        if wanted and not any(w in "%s/%s" % (name, label) for w in wanted.split(",")):
            continue
        run_case(name, label, lambda: case(name), results, chip=name)
    for case, chip, row in ONE_CHIP:
        if chip == name and (not wanted or any(w in "%s/%s" % (row, chip) for w in wanted.split(","))):
            run_case(row, chip, lambda: case(name), results, chip=name)


def driver_timeouts(chip=None):
    """The kernel's lines of a driver whose request the emulated chip answered too late (-110);
    with `chip`, only those of that chip's driver (the other chips' processes run beside it)."""
    log = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    driver = CHIPS[chip].driver.split("-")[0] if chip else ""  # ch341-uart logs as ch341
    return [line for line in log.splitlines()
            if line.rstrip().endswith(": -110") and line.split("]", 1)[-1].lstrip().startswith(driver)]


def run_case(name, label, body, results, chip=None):
    started = time.monotonic()
    late_before = len(driver_timeouts(chip))
    skipped = None
    try:
        problems = body()
    except Skipped as why:
        problems, skipped = [], str(why)
    except Exception:
        problems = ["raised: " + traceback.format_exc().replace("\n", " | ")]
        raised = True
    else:
        raised = False
    verdict = "FAIL" if problems else "PASS"
    # A failure while the emulator missed a time-out of the case's own driver is the rig's, not the
    # program's: said as such (LATE, which result.sh reports as a skip with its reason), never as a
    # pass. A case that raised is the case's own fault, whatever the kernel said meanwhile.
    late = driver_timeouts(chip)[late_before:]
    if problems and late and not raised:
        verdict = "LATE"
        problems = ["the emulated chip answered after the driver's time-out (%s), so the driver "
                    "reported the port lost: %s" % (late[0].strip(), problems[0])]
    detail = " || ".join(problems) if problems else "%.1f s" % (time.monotonic() - started)
    if skipped:  # said with its reason (result.sh: a skip), never as a pass
        verdict, detail = "SKIP", skipped
    with attach_lock:
        results.write("%s\t%s\t%s\t%s\n" % (name, label, verdict, detail.replace("\t", " ").replace("\n", " ")))
        print("%s %s %s %s" % (name, label, verdict, detail), flush=True)


def main():
    """Each chip's cases in a process of its own (an emulator's requests must not wait for another
    chip's), a few chips at a time, each on a controller of its own; then the cases over many
    chips at once, on every port."""
    if len(sys.argv) > 3 and sys.argv[2] == "--chip":
        name = sys.argv[3]
        port_base[0], port_count[0] = 15 * list(CHIPS).index(name), 15
        with open(sys.argv[1], "w", buffering=1) as results:
            run_chip(name, results, os.environ.get("KLEMMBIT_RIG_CASES", ""))
        return
    jobs = int(os.environ.get("KLEMMBIT_RIG_JOBS", "4"))
    waiting, running = list(CHIPS), []
    while waiting or running:
        while waiting and len(running) < jobs:
            name = waiting.pop(0)
            running.append((name, subprocess.Popen([sys.executable, os.path.abspath(__file__),
                                                    "/tmp/results-%s.tsv" % name, "--chip", name])))
        time.sleep(0.2)
        running = [(n, p) for n, p in running if p.poll() is None]
    with open(sys.argv[1], "w", buffering=1) as results:
        for name in CHIPS:
            part = "/tmp/results-%s.tsv" % name
            if os.path.exists(part):
                results.write(open(part).read())
        wanted = os.environ.get("KLEMMBIT_RIG_CASES", "")
        for case in MANY:
            label = case.__name__[5:]
            if not wanted or any(label in w for w in wanted.split(",")):
                run_case("many", label, case, results)
        results.write("rig\tdone\tPASS\t\n")


if __name__ == "__main__":
    main()
