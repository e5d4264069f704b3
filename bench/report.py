"""Turns the raw results of scripts/bench.sh into tables (printed) and docs/benchmarks.md.

    report.py RESULTS_DIR MARKDOWN_FILE
    report.py --only windows RESULTS_DIR     the Windows part alone, printed (KLEMMBIT_BENCH_ONLY=windows)

Every measure is lower-is-better. Klemmbit is "ahead" of a peer only when its worst round beats
the peer's best, "behind" when the peer's worst round beats Klemmbit's best, and otherwise the two
are "within noise". Every sentence about where time or memory goes is computed from this run.
"""
import re
import statistics
import sys
from collections import Counter
from pathlib import Path

OPS = 34  # all on: 8 x (data up, clock up, clock down, data down) + latch up, latch down
GOAL_FRAME, GOAL_STARTUP, GOAL_EXE, GOAL_WINE = 1.10, 1.05, 64 * 1024, 1.10
SYSTEM_DLLS = r"(?i)^(KERNEL32|USER32|GDI32|COMCTL32|ADVAPI32|SETUPAPI|OLEACC|OLE32|msvcrt|api-ms-win-.*)\.dll$"


def lines(path):
    return path.read_text().splitlines() if path.exists() else []


def pairs(words):
    """'map_ms 12 cpu_ms 3' -> {'map_ms': 12.0, 'cpu_ms': 3.0}; words that are no number are left out."""
    found = {}
    for key, value in zip(words, words[1:]):
        try:
            found[key] = float(value)
        except ValueError:
            pass
    return found


def med(values):
    return statistics.median(values)


def spread(values, digits=1):
    if not values:
        return "no result"
    return f"{med(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def verdict(mine, theirs):
    if not mine or not theirs:
        return "no result"
    if max(mine) < min(theirs):
        return "Klemmbit ahead"
    if max(theirs) < min(mine):
        return "Klemmbit behind"
    return "within noise"


def difference(high, low, unit, digits=1, scale=1.0):
    """Median of HIGH minus median of LOW (times SCALE), and whether the rounds' ranges keep the two apart."""
    apart = max(high) < min(low) or max(low) < min(high)
    return f"{(med(high) - med(low)) * scale:+.{digits}f} {unit} ({'beyond' if apart else 'within'} noise)"


WINDOW_MEASURES = (("map_ms", "ms to the map"), ("cpu_ms", "ms CPU at the map"), ("idle_cpu_ms", "ms CPU to idle"),
                   ("vmhwm_kb", "MiB"))


def window_results(path):
    """From map_time lines "ROUND NAME map_ms .. cpu_ms .. idle_cpu_ms .. vmhwm_kb ..": a function
    (measure, program) -> values in round order, and one (measure, program) -> {round: value}. MiB
    for vmhwm_kb; a measure of -1 (not reached) is left out."""
    measures = {}
    for line in lines(path):
        words = line.split()
        if len(words) < 2:
            continue
        for key, value in pairs(words[2:]).items():
            if value >= 0:
                measures.setdefault(key, {}).setdefault(words[1], {})[words[0]] = \
                    value / 1024 if key == "vmhwm_kb" else value
    by_round = lambda key, program: measures.get(key, {}).get(program, {})
    return (lambda key, program: list(by_round(key, program).values())), by_round


def paired_ratios(by_round, key, mine, theirs):
    """MINE ÷ THEIRS per round, for the rounds both have: the rounds ran side by side, so each
    ratio shares that round's load."""
    a, b = by_round(key, mine), by_round(key, theirs)
    return [a[r] / b[r] for r in a if r in b and b[r] > 0]


def window_gaps(get, high, low):
    return ", ".join(difference(get(key, high), get(key, low), unit) for key, unit in WINDOW_MEASURES
                     if get(key, high) and get(key, low))


def met(ok):
    return "**met**" if ok else "**not met**"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(out)


# ---- frame cost ----------------------------------------------------------------------------------

def frame_results(results):
    """Per program, by round: wall µs per frame (the loop's own clock) and CPU µs per frame (user+sys
    of the run minus that of the run without frames that follows it)."""
    wall, cpu, last = {}, {}, {}
    for line in lines(results / "frames.txt"):
        words = line.split()
        round_, program, count, values = words[0], words[1], int(words[2]), pairs(words[3:])
        if "cpu_s" not in values:
            continue
        if count > 0 and "us_per_frame" in values:
            wall.setdefault(program, {})[round_] = values["us_per_frame"]
            last[program] = (count, values["cpu_s"])
        elif count == 0 and program in last:
            frames, spent = last.pop(program)
            cpu.setdefault(program, {})[round_] = (spent - values["cpu_s"]) * 1e6 / frames
    return wall, cpu


def strace_calls(path):
    """Calls per syscall from `strace -c` output (the calls column is the fourth)."""
    counts = {}
    for line in lines(path):
        words = line.split()
        if len(words) >= 5 and words[3].isdigit() and words[-1] != "total":
            counts[words[-1]] = int(words[3])
    return counts


def ioctl_requests(path):
    requests = Counter()
    for line in lines(path):
        match = re.search(r"ioctl\(\d+, ([A-Za-z0-9_ ]+?)(?:,|\))", line)
        if match:
            requests[match.group(1).split(" or ")[-1].strip()] += 1
    return requests


# Klemmbit's own rows: compared with the limit, never ranked against the peers.
OWN = ("limit", "klemmbit", "cli", "cli_verify")


def frame_section(results, facts, versions):
    wall, cpu = frame_results(results)
    label = {"limit": "limit: C loop, one ioctl per operation", "klemmbit": "Klemmbit link code",
             "cli": "klemmbit-cli play, whole program",
             "cli_verify": "klemmbit-cli --verify play, whole program",
             "pyserial": f"pyserial {versions.get('python3-serial', '?')}",
             "serialport": f"libserialport {versions.get('libserialport0', '?')}"}
    per_op, frame_ioctls = {}, {}
    for program in label:
        full, none = strace_calls(results / f"strace-{program}-1000.txt"), strace_calls(results / f"strace-{program}-0.txt")
        if full and none:
            per_op[program] = sum(full.values()) - sum(none.values())
        frame_ioctls[program] = ioctl_requests(results / f"ioctls-{program}-1.txt") - ioctl_requests(
            results / f"ioctls-{program}-0.txt")
    per_op = {program: calls / (1000 * OPS) for program, calls in per_op.items()}

    def ratios(program, values):  # per-round ratio to the limit of the same round
        mine, limit = values.get(program, {}), values.get("limit", {})
        return [mine[round_] / limit[round_] for round_ in mine if round_ in limit]

    wall_by_round, cpu_by_round = wall, cpu
    wall = {program: list(values.values()) for program, values in wall_by_round.items()}
    cpu = {program: list(values.values()) for program, values in cpu_by_round.items()}

    rows = []
    for program, name in label.items():
        wall_ratio, cpu_ratio = ratios(program, wall_by_round), ratios(program, cpu_by_round)
        versus = "" if program in OWN else \
            f"wall: {verdict(wall.get('klemmbit'), wall.get(program))}; CPU: {verdict(cpu.get('klemmbit'), cpu.get(program))}"
        rows.append([name, spread(wall.get(program, [])), spread(cpu.get(program, [])),
                     spread(wall_ratio, 2), spread(cpu_ratio, 2),
                     f"{per_op[program]:.2f}" if program in per_op else "no result", versus])
    text = [table(["program", "wall µs per frame", "CPU µs per frame", "wall ÷ limit", "CPU ÷ limit",
                   "syscalls per line operation", "Klemmbit against it"], rows), ""]

    notes = []
    if wall.get("limit") and wall.get("limit_alone") and cpu.get("limit_alone"):
        notes.append(
            f"The modem-line library itself, in every row above: the limit without it took "
            f"{spread(wall['limit_alone'])} µs wall and {spread(cpu['limit_alone'])} µs CPU per frame; with it, per "
            f"line operation: {difference(wall['limit'], wall['limit_alone'], 'µs wall', 2, 1 / OPS)} and "
            f"{difference(cpu['limit'], cpu['limit_alone'], 'µs CPU', 2, 1 / OPS)}, that is "
            f"{100 * (med(cpu['limit']) - med(cpu['limit_alone'])) / med(cpu['limit']):.0f} % of the limit's CPU time.")
    mine_wall, mine_cpu = ratios("klemmbit", wall_by_round), ratios("klemmbit", cpu_by_round)
    if mine_wall and mine_cpu:
        notes.append(
            f"Klemmbit's link code over the limit, per frame: {difference(wall['klemmbit'], wall['limit'], 'µs wall')} "
            f"and {difference(cpu['klemmbit'], cpu['limit'], 'µs CPU')}. Goal ≤ {GOAL_FRAME:.2f}× "
            f"the limit: median ratio {med(mine_wall):.3f} wall, {med(mine_cpu):.3f} CPU, at or below the goal in "
            f"{sum(r <= GOAL_FRAME for r in mine_wall)} of {len(mine_wall)} rounds (wall) and "
            f"{sum(r <= GOAL_FRAME for r in mine_cpu)} of {len(mine_cpu)} (CPU): "
            f"{met(med(mine_wall) <= GOAL_FRAME and med(mine_cpu) <= GOAL_FRAME)}.")
    cli_wall, cli_cpu = ratios("cli", wall_by_round), ratios("cli", cpu_by_round)
    if cli_wall and cli_cpu:
        notes.append(
            f"klemmbit-cli, the whole program playing a list minus a run of a list of one frame: median ratio to the limit "
            f"{med(cli_wall):.2f} wall, {med(cli_cpu):.2f} CPU. Goal ≤ {GOAL_FRAME:.2f}×: "
            f"{met(med(cli_wall) <= GOAL_FRAME and med(cli_cpu) <= GOAL_FRAME)}.")
    verify_wall, verify_cpu = ratios("cli_verify", wall_by_round), ratios("cli_verify", cpu_by_round)
    if verify_wall and verify_cpu and wall.get("cli") and cpu.get("cli"):
        reads = frame_ioctls.get("cli_verify", Counter()).get("TIOCMGET", 0)
        notes.append(
            f"klemmbit-cli --verify, each frame read back while the next goes in (the check before the first "
            f"and the pass after the last left out): {spread(wall['cli_verify'])} µs wall and "
            f"{spread(cpu['cli_verify'])} µs CPU per frame, over the same program without it "
            f"{difference(wall['cli_verify'], wall['cli'], 'µs wall')} and {difference(cpu['cli_verify'], cpu['cli'], 'µs CPU')}; "
            f"per status read (of {reads} in a frame): "
            f"{(med(wall['cli_verify']) - med(wall['cli'])) / reads if reads else 0:.2f} µs wall. Median ratio to the "
            f"limit {med(verify_wall):.2f} wall, {med(verify_cpu):.2f} CPU.")
    # Without the modem-line library on either side: its cost in a round is the limit with it
    # minus the limit without it (limit_alone), taken off Klemmbit's time and the limit's alike.
    alone_ratio = {}
    for kind, values in (("wall", wall_by_round), ("CPU", cpu_by_round)):
        mine, limit, alone = values.get("klemmbit", {}), values.get("limit", {}), values.get("limit_alone", {})
        alone_ratio[kind] = [(mine[r] - limit[r] + alone[r]) / alone[r] for r in mine
                             if r in limit and r in alone and alone[r] > 0]
    if all(alone_ratio.values()):
        notes.append(
            f"The same without the modem-line library's cost on both sides (per round, Klemmbit minus the "
            f"library's cost of that round, over the limit without the library): "
            f"{spread(alone_ratio['wall'], 3)} wall, {spread(alone_ratio['CPU'], 3)} CPU: "
            f"{met(med(alone_ratio['wall']) <= GOAL_FRAME and med(alone_ratio['CPU']) <= GOAL_FRAME)}.")
    # A peer's ratio is (one syscall + its own work per line operation) ÷ one syscall: it moves
    # with the kernel's syscall cost, so the peers are compared by their own added time instead.
    if cpu.get("limit"):
        syscall = med(cpu["limit"]) / OPS
        added = [f"{label[program]} {(med(cpu[program]) - med(cpu['limit'])) / OPS:+.2f} µs"
                 for program in label if program not in OWN and cpu.get(program)]
        notes.append(
            f"What the ratios to the limit rest on: one line operation's syscall took {syscall:.2f} µs CPU "
            f"here ({facts.get('kernel', '?')}, {facts.get('cpu', '?')}). A peer's ratio is that plus its own work "
            f"per line operation, over that, so it moves with the kernel's syscall cost, which differs from machine "
            f"to machine, and the peers are not ranked by it. Their own work per "
            f"line operation over the limit, in CPU (medians): {'; '.join(added) or 'no result'}; Klemmbit "
            f"against each is the rule's verdict in the table, per measure.")
    if "klemmbit" in per_op:
        notes.append(f"Goal exactly one syscall per line operation: {per_op['klemmbit']:.2f}: "
                     f"{met(abs(per_op['klemmbit'] - 1) < 0.005)}.")
    for program, requests in frame_ioctls.items():
        if requests:
            listed = ", ".join(f"{name} {count}" for name, count in requests.most_common())
            notes.append(f"{label[program]}: {sum(requests.values())} ioctls in one frame ({listed}).")
    return "\n".join(text) + "\n" + "\n\n".join(notes) + "\n"


# ---- start-up ------------------------------------------------------------------------------------

def resident_by_file(path):
    """Resident KiB per mapped file (basename) or [heap]/[stack]/[anon] from a copy of /proc/PID/smaps."""
    kib, name = Counter(), None
    for line in lines(path):
        words = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            name = words[5].rsplit("/", 1)[-1] if len(words) > 5 else "[anon]"
        elif words and words[0] == "Rss:" and name:
            kib[name] += int(words[1])
    return kib


def startup_section(results, versions):
    get, by_round = window_results(results / "startup.txt")
    label = {"klemmbit": "Klemmbit (release build)", "bare": "floor: bare GTK window",
             "controls": "floor: GTK window with the fifteen controls",
             "gtkterm": f"GtkTerm {versions.get('gtkterm', '?')}", "cutecom": f"CuteCom {versions.get('cutecom', '?')} (Qt 5)"}
    keys = [("map_ms", "wall ms to the map"), ("cpu_ms", "CPU ms at the map"),
            ("idle_cpu_ms", "CPU ms to idle"), ("vmhwm_kb", "peak RSS MiB")]
    short = {"map_ms": "wall", "cpu_ms": "CPU at map", "idle_cpu_ms": "CPU to idle", "vmhwm_kb": "RSS"}
    rows = []
    for program, name in label.items():
        row = [name] + [spread(get(key, program)) for key, _ in keys]
        if program in ("gtkterm", "cutecom"):
            row.append("; ".join(f"{short[key]}: {verdict(get(key, 'klemmbit'), get(key, program))}" for key, _ in keys))
        elif program != "klemmbit":
            row.append("; ".join(f"{short[key]} {spread(paired_ratios(by_round, key, 'klemmbit', program), 2)}×"
                                 for key, _ in keys if paired_ratios(by_round, key, "klemmbit", program)))
        else:
            row.append("")
        rows.append(row)
    text = [table(["program"] + [title for _, title in keys] + ["Klemmbit against it"], rows), ""]

    notes = ["Against the floors: Klemmbit's value ÷ the floor's in the same round, median (min–max) over the rounds. "
             "Against GtkTerm and CuteCom: the verdict of the rule above, per measure."]
    if get("map_ms", "controls") and get("map_ms", "bare"):
        notes.append(f"The fifteen controls (controls floor minus bare floor, medians): {window_gaps(get, 'controls', 'bare')}.")
    if get("map_ms", "klemmbit") and get("map_ms", "controls"):
        notes.append(f"Klemmbit over the controls floor (medians): {window_gaps(get, 'klemmbit', 'controls')}.")
        ratios = {key: paired_ratios(by_round, key, "klemmbit", "controls") for key in ("cpu_ms", "vmhwm_kb")}
        if all(ratios.values()):
            stated = "; ".join(
                f"{'CPU at the map' if key == 'cpu_ms' else 'peak RSS'} {spread(values, 3)}×, at or below "
                f"{GOAL_STARTUP:.2f}× in {sum(r <= GOAL_STARTUP for r in values)} of {len(values)} rounds"
                for key, values in ratios.items())
            reached = all(med(values) <= GOAL_STARTUP for values in ratios.values())
            needed = [line.split(" ", 1)[1] for line in lines(results / "installed.txt") if line.startswith("needed ")]
            runtime = "loaded as shared libraries" if any(re.match(r"lib(stdc\+\+|gcc_s)", n) for n in needed) \
                else "linked into the program"
            notes.append(f"Goal CPU time at the map and peak RSS each ≤ {GOAL_STARTUP:.2f}× the controls floor, "
                         f"median of the per-round ratios: {stated}: {met(reached)}"
                         + ("." if reached else f" (in this build the C++ runtime is {runtime}; what Klemmbit still "
                                                f"holds over the floor, by mapping, is listed next)."))
    mine, floor = resident_by_file(results / "smaps-klemmbit.txt"), resident_by_file(results / "smaps-controls.txt")
    if mine and floor:
        differences = sorted(((mine[name] - floor[name], name) for name in set(mine) | set(floor)),
                             key=lambda item: -abs(item[0]))
        listed = ", ".join(f"{name} {kib / 1024:+.2f}" for kib, name in differences[:8] if abs(kib) >= 64)
        notes.append(f"Resident MiB by mapping, Klemmbit minus the controls floor (last round, /proc/PID/smaps), "
                     f"largest first: {listed or 'none of 64 KiB or more'}; in all "
                     f"{(sum(mine.values()) - sum(floor.values())) / 1024:+.2f} MiB.")
    return "\n".join(text) + "\n" + "\n\n".join(notes) + "\n"


def installed_section(results):
    facts = {}
    for line in lines(results / "installed.txt"):
        key, _, value = line.partition(" ")
        facts.setdefault(key, []).append(value)
    if "program" not in facts:
        return "Not measured in this run.\n"
    program, everything = int(facts["program"][0]), int(facts["all"][0])
    runtime = [name for name in facts.get("needed", []) if re.match(r"lib(stdc\+\+|gcc_s)", name)]
    return (f"The release build installed with `cmake --install --strip`: the program `bin/klemmbit` "
            f"{program:,} bytes ({program / 1024:.0f} KiB), all {facts['files'][0]} files (icons, desktop file, "
            f"metainfo, manual page) {everything:,} bytes ({everything / 1024:.0f} KiB). The program loads "
            f"{', '.join(facts.get('needed', []))} (readelf -d); "
            + (f"the C++ runtime as shared libraries: {', '.join(runtime)}." if runtime else
               "the C++ runtime is linked in, only the parts it uses.") + "\n")


# ---- the Windows program -------------------------------------------------------------------------

def bytes_by_origin(path):
    """Bytes of the linked input sections in the link map, summed by where they come from."""
    origin, pending, out = Counter(), None, ""
    text = path.read_text().split("Linker script and memory map", 1)[-1] if path.exists() else ""
    for line in text.splitlines():
        top = re.match(r"^(\.\S+)\s", line)
        if top:
            out = top.group(1)
            continue
        alone = re.match(r"^ (\.\S+|COMMON)\s*$", line)
        if alone:
            pending = alone.group(1)
            continue
        part = re.match(r"^ (\.\S+|COMMON)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if not part or int(part.group(2), 16) == 0:
            continue
        pending, size, source = None, int(part.group(3), 16), part.group(4)
        library = re.search(r"([^/]+\.a)\(", source)
        name = library.group(1) if library else source.rsplit("/", 1)[-1]
        if out == ".idata" or re.match(r"lib(kernel32|user32|gdi32|comctl32|advapi32|setupapi|oleacc)\.a$", name):
            key = "import tables and call stubs"
        elif "ltrans" in name or name.endswith(".obj"):
            key = "the program's code, with the library templates it uses (link-time optimised)"
        elif name.endswith(".res"):
            key = "resources: icon, manifest"
        elif re.match(r"libstdc\+\+|libsupc\+\+", name):
            key = f"C++ runtime ({name})"
        elif re.match(r"libwinpthread|libpthread", name):
            key = f"threads library ({name})"
        elif re.match(r"crt|libmingw|libgcc|libmsvcrt|libmoldname", name):
            key = "C runtime start-up and helpers (mingw-w64 CRT, libgcc)"
        elif name == "dll stuff" or name.startswith("LONG "):
            key = "made by the linker: relocations, list ends"
        else:
            key = f"other ({name})"
        origin[key] += size
    return origin


def resources_in(path):
    """The resources of a PE file, read from its resource directory: [(what, bytes)], each icon image
    with its size in pixels and format, the icon's directory, the manifest, the version information."""
    if not path.exists():
        return []
    data = path.read_bytes()
    u16 = lambda at: int.from_bytes(data[at:at + 2], "little")
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    pe = u32(0x3C)
    sections, optional = u16(pe + 6), pe + 24
    directory = optional + (112 if u16(optional) == 0x20B else 96)  # PE32+ or PE32
    base = u32(directory + 2 * 8)  # the resource table is data directory 2
    table = optional + u16(pe + 20)

    def offset(rva):
        for n in range(sections):
            at = table + 40 * n
            start, length, raw = u32(at + 12), max(u32(at + 8), u32(at + 16)), u32(at + 20)
            if start <= rva < start + length:
                return rva - start + raw
        raise ValueError(f"RVA {rva:#x} outside every section")

    root = offset(base) if base else None

    def entries(at):  # (id, offset of the entry's target, is a directory) for one directory level
        for n in range(u16(at + 12) + u16(at + 14)):
            name, target = u32(at + 16 + 8 * n), u32(at + 20 + 8 * n)
            yield name & 0x7FFFFFFF, root + (target & 0x7FFFFFFF), bool(target & 0x80000000)

    found = []  # (type, id, bytes, file offset)
    for kind, by_kind, _ in entries(root) if root is not None else []:
        for ident, by_id, _ in entries(by_kind):
            for _, leaf, _ in entries(by_id):
                found.append((kind, ident, u32(leaf + 4), offset(u32(leaf))))
    sizes = {}  # icon image id -> pixels, from the group icon directory
    for kind, _, size, at in found:
        if kind == 14:
            for n in range(u16(at + 4)):
                entry = at + 6 + 14 * n
                sizes[u16(entry + 12)] = data[entry] or 256
    names = {14: "icon directory (which image is which size)", 16: "version information (Explorer's Details tab)",
             24: "manifest"}
    out = []
    for kind, ident, size, at in sorted(found, key=lambda item: (item[0] != 3, sizes.get(item[1], 0), item[0])):
        if kind == 3:
            pixels = sizes.get(ident, "?")
            kind_of = "PNG" if data[at:at + 4] == b"\x89PNG" else "bitmap"
            out.append((f"icon {pixels} × {pixels} px ({kind_of})", size))
        elif kind == 24:  # what the manifest asks for, read from it
            blob = data[at:at + size]
            asks = [what for marker, what in ((b"Common-Controls", "common controls 6"), (b"dpiAware", "DPI awareness"),
                                              (b"supportedOS", "Windows versions"), (b"activeCodePage", "code page"))
                    if marker in blob]
            out.append((f"manifest ({', '.join(asks) or 'nothing the report knows'})", size))
        else:
            out.append((names.get(kind, f"resource type {kind}"), size))
    return out


def windows_section(results, versions, facts):
    exe = {}
    for line in lines(results / "windows-exe.txt"):
        key, _, value = line.partition(" ")
        exe.setdefault(key, []).append(value)
    if "size" not in exe:
        return "`build/windows/klemmbit.exe` was not built in this run.\n"
    size, dlls = int(exe["size"][0]), exe.get("dll", [])
    foreign = [dll for dll in dlls if not re.match(SYSTEM_DLLS, dll, re.I)]
    text = [f"`build/windows/klemmbit.exe`: {size:,} bytes ({size / 1024:.1f} KiB), importing {', '.join(dlls)} "
            f"(read from the file with objdump -p). Goal ≤ 64 KiB and system DLLs only: "
            f"{met(size <= GOAL_EXE and not foreign)}" + (f" (not system DLLs: {', '.join(foreign)})" if foreign else "")
            + f". Compiler: {facts.get('windows_compiler', '?')}. The bare Win32 window built the same way: "
              f"{int(exe.get('floor_size', ['0'])[0]):,} bytes.", ""]
    origin = bytes_by_origin(results / "klemmbit.map")
    if origin:
        resources = resources_in(results / "klemmbit.exe")
        rows = []
        for key, value in origin.most_common():
            if key.startswith("resources") and resources:
                # The compiled resources, each by what it holds (read from the exe's resource directory).
                rows += [[f"resources: {what}", f"{bytes_:,}"] for what, bytes_ in resources]
                rows.append(["resources: directory tables and alignment",
                             f"{value - sum(bytes_ for _, bytes_ in resources):,}"])
            else:
                rows.append([key, f"{value:,}"])
        rows.append(["PE headers and padding to the 512-byte file alignment (file size minus the above)",
                     f"{size - sum(origin.values()):,}"])
        text += ["Where the bytes come from (the link map, `build/windows/klemmbit.map`; the resources each by "
                 "what it holds, from the file's resource directory):", "",
                 table(["origin", "bytes"], rows), ""]
    text[0] += f" The Win32 window with the fifteen controls built the same way: {int(exe.get('controls_floor_size', ['0'])[0]):,} bytes."
    text += wine_rows(results, versions)
    return "\n".join(text)


WINE_PROGRAMS = {"klemmbit.exe": "klemmbit.exe (the Windows build)",
                 "win32_controls.exe": "floor: Win32 window with the fifteen controls",
                 "win32_controls+dlls": "the floor loading the DLLs klemmbit.exe maps beyond it",
                 "win32_window.exe": "bare Win32 window"}


def wine_rows(results, versions):
    """klemmbit.exe's start under Wine against its floor (the same controls, font and manifest) and a
    bare window: the table, the per-round ratios to the floor, the goal, and what the rest is made of."""
    get, by_round = window_results(results / "wine.txt")
    if not any(get("map_ms", name) for name in WINE_PROGRAMS):
        return []
    extra = " ".join(lines(results / "wine-dlls.txt")).split()
    ratio = lambda key, floor: paired_ratios(by_round, key, "klemmbit.exe", floor)
    rows = []
    for name, title in WINE_PROGRAMS.items():
        against = "" if name == "klemmbit.exe" else "; ".join(
            f"{'CPU to idle' if key == 'idle_cpu_ms' else 'peak RSS'} {spread(ratio(key, name), 2)}×"
            for key in ("idle_cpu_ms", "vmhwm_kb") if ratio(key, name))
        rows.append([title] + [spread(get(key, name)) for key, _ in WINDOW_MEASURES] + [against])
    text = [f"Started by wine64 ({versions.get('wine64', '?')}) directly, the prefix prepared and its "
            "wineserver running beforehand; klemmbit.exe ÷ each other program in the same round, median (min–max) "
            "over the rounds:", "",
            table(["program", "wall ms to the map", "CPU ms at the map (its own process)",
                   "CPU ms to idle (its own process)", "peak RSS MiB", "klemmbit.exe against it"], rows), ""]
    notes = []
    if get("map_ms", "win32_controls.exe") and get("map_ms", "win32_window.exe"):
        notes.append(f"The fifteen controls, font and manifest (controls floor minus bare window, medians): "
                     f"{window_gaps(get, 'win32_controls.exe', 'win32_window.exe')}.")
    ratios = {key: ratio(key, "win32_controls.exe") for key in ("idle_cpu_ms", "vmhwm_kb")}
    if all(ratios.values()):
        notes.append(f"klemmbit.exe over the controls floor (medians): {window_gaps(get, 'klemmbit.exe', 'win32_controls.exe')}.")
        if get("map_ms", "win32_controls+dlls"):
            notes.append(f"Of that, the DLLs klemmbit.exe maps and the floor does not ({', '.join(extra) or 'none'}; from "
                         f"the first, uncounted round's /proc/PID/smaps), loaded by the floor itself before its window "
                         f"(the floor loading them minus the floor, medians): "
                         f"{window_gaps(get, 'win32_controls+dlls', 'win32_controls.exe')}; and the rest, klemmbit.exe's "
                         f"own work beyond the floor and those DLLs (klemmbit.exe minus the floor loading them, medians): "
                         f"{window_gaps(get, 'klemmbit.exe', 'win32_controls+dlls')}.")
        stated = "; ".join(
            f"{'CPU to idle' if key == 'idle_cpu_ms' else 'peak RSS'} {spread(values, 3)}×, at or below "
            f"{GOAL_WINE:.2f}× in {sum(r <= GOAL_WINE for r in values)} of {len(values)} rounds"
            for key, values in ratios.items())
        reached = all(med(values) <= GOAL_WINE for values in ratios.values())
        notes.append(f"Goal CPU time to idle and peak RSS each ≤ {GOAL_WINE:.2f}× the controls floor, median of "
                     f"the per-round ratios: {stated}: {met(reached)}.")
    mine, floor = resident_by_file(results / "smaps-klemmbit.exe.txt"), resident_by_file(results / "smaps-win32_controls.exe.txt")
    if mine and floor:
        differences = sorted(((mine[name] - floor[name], name) for name in set(mine) | set(floor)),
                             key=lambda item: -abs(item[0]))
        listed = ", ".join(f"{name} {kib / 1024:+.2f}" for kib, name in differences[:8] if abs(kib) >= 64)
        only_mine = sorted(name for name in set(mine) - set(floor) if name.lower().endswith((".dll", ".so")))
        notes.append(f"Resident MiB by mapping, klemmbit.exe minus the controls floor (last round, the Wine "
                     f"process's /proc/PID/smaps), largest first: {listed or 'none of 64 KiB or more'}; in all "
                     f"{(sum(mine.values()) - sum(floor.values())) / 1024:+.2f} MiB. Mapped by klemmbit.exe and not by "
                     f"the floor: {', '.join(only_mine) or 'nothing'}.")
    return text + ["\n\n".join(notes) + "\n"]


def ports_section(results):
    runs = [pairs(line.split()) for line in lines(results / "ports.txt")]
    runs = [run for run in runs if "us_per_list" in run]
    if not runs:
        return ("Not measured in this run: `platform/ports/ports.h` is not there yet, or `bench/list_ports.cpp` does not "
                "build against it (its one call is marked there).\n")
    return table(["measure", "median (min–max)"], [
        ["ports found", spread([run["ports"] for run in runs], 0)],
        ["wall µs per listing", spread([run["us_per_list"] for run in runs])],
        ["CPU µs per listing", spread([run["cpu_us_per_list"] for run in runs])]]) + "\n"


def load_section(results):
    """The machine's load before and after each phase, and how busy its cores were in between."""
    marks = {}
    for line in lines(results / "load.txt"):
        words = line.split()
        if len(words) == 7:
            marks.setdefault(words[0], {})[words[1]] = words[2:]
    rows = []
    for phase, when in marks.items():
        if "before" not in when or "after" not in when:
            continue
        before, after = when["before"], when["after"]
        busy, total = int(after[3]) - int(before[3]), int(after[4]) - int(before[4])
        rows.append([phase, " ".join(before[:3]), " ".join(after[:3]),
                     f"{100 * busy / total:.0f} %" if total > 0 else "?"])
    if not rows:
        return "The load was not recorded in this run.\n"
    return ("The machine's load, taken where each phase begins and ends: the run-queue averages over 1, 5 and 15 "
            "minutes (`/proc/loadavg`; the benchmark's own processes count too), and the share of all cores busy "
            "during the phase (`/proc/stat`, everything running on the machine, this benchmark included):\n\n"
            + table(["phase", "load before", "load after", "cores busy during it"], rows) + "\n")


def main():
    if sys.argv[1] == "--only":
        results, markdown = Path(sys.argv[3]), None
    else:
        results, markdown = Path(sys.argv[1]), Path(sys.argv[2])
    facts, versions = {}, {}
    for line in lines(results / "machine.txt"):
        key, _, value = line.partition(" ")
        if key == "version":
            package, _, version = value.partition(" ")
            versions[package] = re.sub(r"(\+dfsg)?-[^-]*$", "", version.split(":", 1)[-1])
        else:
            facts[key] = value
    if markdown is None:  # the Windows part alone: printed, no page written
        print(f"### The Windows program\n\n{windows_section(results, versions, facts)}")
        print(load_section(results))
        print(f"bench: {facts.get('date', '?')}, {facts.get('rounds', '?')} rounds, {facts.get('elapsed_s', '?')} s; "
              "docs/benchmarks.md is written by a full run only")
        return
    sections = {
        "Frame cost": frame_section(results, facts, versions),
        "Start-up and memory": startup_section(results, versions),
        "Installed size": installed_section(results),
        "The Windows program": windows_section(results, versions, facts),
        "Listing the serial ports": ports_section(results),
    }
    if (results / "rig" / "bench.tsv").exists():
        import rig_report
        sections["The real drivers (rig)"] = rig_report.section(results / "rig" / "bench.tsv", facts.get("date", ""))
    body = "\n".join(f"### {title}\n\n{text}" for title, text in sections.items())
    print(body)
    memory = int(facts.get("memory_kb", "0")) / 1024 / 1024
    glx = facts.get("glx_extensions", "?")
    run = f"""## Last run

{facts.get('date', '?')}: {facts.get('rounds', '?')} alternating rounds, {int(facts.get('frames', '0')):,} frames per
frame-cost run; {facts.get('elapsed_s', '?')} s in all, {facts.get('build_s', '?')} s of it installing and building.
Machine: {facts.get('cpu', '?')}, {facts.get('cores', '?')} cores, shared with other work, {memory:.1f} GiB,
{facts.get('kernel', '?')}, {facts.get('os', '?')}. Xvfb {versions.get('xvfb', '?')} with `-extension GLX` (GLX
extensions the server listed: {glx}), GTK {versions.get('libgtk-3-0', '?')}, Wine {versions.get('wine64', '?')},
strace {versions.get('strace', '?')}.

{load_section(results)}
{body}"""
    document = markdown.read_text() if markdown.exists() else "# Benchmarks\n"
    head = document.split("## Last run", 1)[0].rstrip() + "\n\n"
    markdown.write_text(head + run)
    print(f"bench: {facts.get('elapsed_s', '?')} s; written to {markdown}")


if __name__ == "__main__":
    main()
