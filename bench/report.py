"""Turns the raw results of scripts/bench.sh into tables (printed) and docs/benchmarks.md.

    report.py RESULTS_DIR MARKDOWN_FILE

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
GOAL_FRAME, GOAL_STARTUP, GOAL_EXE = 1.10, 1.05, 64 * 1024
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


WINDOW_MEASURES = (("map_ms", "ms to the map"), ("cpu_ms", "ms CPU"), ("vmhwm_kb", "MiB"))


def window_results(path):
    """measure -> program -> values from map_time lines "NAME map_ms .. cpu_ms .. vmhwm_kb .." (MiB)."""
    measures = {}
    for line in lines(path):
        words = line.split()
        for key, value in pairs(words[1:]).items():
            measures.setdefault(key, {}).setdefault(words[0], []).append(value / 1024 if key == "vmhwm_kb" else value)
    return lambda key, program: measures.get(key, {}).get(program, [])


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


def frame_section(results, facts, versions):
    wall, cpu = frame_results(results)
    label = {"limit": "limit: C loop, one ioctl per operation", "klemmbit": "Klemmbit link code",
             "cli": "klemmbit-cli play, whole program",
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
        versus = "" if program in ("limit", "klemmbit", "cli") else \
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
            f"the limit: median ratio {med(mine_wall):.2f} wall, {med(mine_cpu):.2f} CPU, at or below the goal in "
            f"{sum(r <= GOAL_FRAME for r in mine_wall)} of {len(mine_wall)} rounds (wall) and "
            f"{sum(r <= GOAL_FRAME for r in mine_cpu)} of {len(mine_cpu)} (CPU): "
            f"{met(med(mine_wall) <= GOAL_FRAME and med(mine_cpu) <= GOAL_FRAME)}.")
    cli_wall, cli_cpu = ratios("cli", wall_by_round), ratios("cli", cpu_by_round)
    if cli_wall and cli_cpu:
        notes.append(
            f"klemmbit-cli, the whole program playing a list minus a run of an empty list: median ratio to the limit "
            f"{med(cli_wall):.2f} wall, {med(cli_cpu):.2f} CPU. Goal ≤ {GOAL_FRAME:.2f}×: "
            f"{met(med(cli_wall) <= GOAL_FRAME and med(cli_cpu) <= GOAL_FRAME)}.")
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
    get = window_results(results / "startup.txt")
    label = {"klemmbit": "Klemmbit (release build)", "bare": "floor: bare GTK window",
             "controls": "floor: GTK window with the fifteen controls",
             "gtkterm": f"GtkTerm {versions.get('gtkterm', '?')}", "cutecom": f"CuteCom {versions.get('cutecom', '?')} (Qt 5)"}
    keys = [("map_ms", "wall ms to the map"), ("cpu_ms", "CPU ms at the map"), ("vmhwm_kb", "peak RSS MiB")]
    rows = []
    for program, name in label.items():
        row = [name] + [spread(get(key, program)) for key, _ in keys]
        if program in ("gtkterm", "cutecom"):
            row.append("; ".join(f"{title.split()[0]}: {verdict(get(key, 'klemmbit'), get(key, program))}"
                                 for key, title in keys))
        elif program != "klemmbit" and get("map_ms", program) and get("map_ms", "klemmbit"):
            row.append("; ".join(f"{title.split()[0]}: Klemmbit {med(get(key, 'klemmbit')) / med(get(key, program)):.2f}×"
                                 for key, title in keys))
        else:
            row.append("")
        rows.append(row)
    text = [table(["program"] + [title for _, title in keys] + ["Klemmbit against it"], rows), ""]

    notes = []
    if get("map_ms", "controls") and get("map_ms", "bare"):
        notes.append(f"The fifteen controls (controls floor minus bare floor, medians): {window_gaps(get, 'controls', 'bare')}.")
    if get("map_ms", "klemmbit") and get("map_ms", "controls"):
        notes.append(f"Klemmbit over the controls floor (medians): {window_gaps(get, 'klemmbit', 'controls')}.")
        ratio = {key: med(get(key, "klemmbit")) / med(get(key, "controls")) for key in ("cpu_ms", "vmhwm_kb")}
        rounds = {key: [mine / floor for mine, floor in zip(get(key, "klemmbit"), get(key, "controls"))]
                  for key in ratio if len(get(key, "klemmbit")) == len(get(key, "controls"))}
        per_round = "; ".join(f"per round {'CPU' if key == 'cpu_ms' else 'RSS'} {min(values):.2f}–{max(values):.2f}×"
                              for key, values in rounds.items())
        notes.append(f"Goal CPU time at the map and peak RSS ≤ {GOAL_STARTUP:.2f}× the controls floor: medians "
                     f"{ratio['cpu_ms']:.2f}× CPU, {ratio['vmhwm_kb']:.2f}× RSS ({per_round}): "
                     f"{met(max(ratio.values()) <= GOAL_STARTUP)}.")
    mine, floor = resident_by_file(results / "smaps-klemmbit.txt"), resident_by_file(results / "smaps-controls.txt")
    if mine and floor:
        differences = sorted(((mine[name] - floor[name], name) for name in set(mine) | set(floor)),
                             key=lambda item: -abs(item[0]))
        listed = ", ".join(f"{name} {kib / 1024:+.2f}" for kib, name in differences[:8] if abs(kib) >= 64)
        notes.append(f"Resident MiB by mapping, Klemmbit minus the controls floor (last round, /proc/PID/smaps), "
                     f"largest first: {listed or 'none of 64 KiB or more'}; in all "
                     f"{(sum(mine.values()) - sum(floor.values())) / 1024:+.2f} MiB.")
    return "\n".join(text) + "\n" + "\n\n".join(notes) + "\n"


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
        rows = [[key, f"{value:,}"] for key, value in origin.most_common()]
        rows.append(["PE headers and padding to the 512-byte file alignment (file size minus the above)",
                     f"{size - sum(origin.values()):,}"])
        text += ["Where the bytes come from (the link map, `build/windows/klemmbit.map`):", "",
                 table(["origin", "bytes"], rows), ""]
    get = window_results(results / "wine.txt")
    if get("map_ms", "klemmbit.exe") or get("map_ms", "win32_window.exe"):
        rows = [[name] + [spread(get(key, name)) for key, _ in WINDOW_MEASURES]
                for name in ("klemmbit.exe", "win32_window.exe")]
        text += [f"Started by wine64 ({versions.get('wine64', '?')}) directly, the prefix prepared and its "
                 "wineserver running beforehand:", "",
                 table(["program", "wall ms to the map", "CPU ms at the map (its own process)", "peak RSS MiB"], rows), "",
                 f"klemmbit.exe over the bare Win32 window (medians): {window_gaps(get, 'klemmbit.exe', 'win32_window.exe')}.\n"]
    return "\n".join(text)


def ports_section(results):
    runs = [pairs(line.split()) for line in lines(results / "ports.txt")]
    runs = [run for run in runs if "us_per_list" in run]
    if not runs:
        return ("Not measured in this run: `platform/ports.h` is not there yet, or `bench/list_ports.cpp` does not "
                "build against it (its one call is marked there).\n")
    return table(["measure", "median (min–max)"], [
        ["ports found", spread([run["ports"] for run in runs], 0)],
        ["wall µs per listing", spread([run["us_per_list"] for run in runs])],
        ["CPU µs per listing", spread([run["cpu_us_per_list"] for run in runs])]]) + "\n"


def main():
    results, markdown = Path(sys.argv[1]), Path(sys.argv[2])
    facts, versions = {}, {}
    for line in lines(results / "machine.txt"):
        key, _, value = line.partition(" ")
        if key == "version":
            package, _, version = value.partition(" ")
            versions[package] = re.sub(r"(\+dfsg)?-[^-]*$", "", version.split(":", 1)[-1])
        else:
            facts[key] = value
    sections = {
        "Frame cost": frame_section(results, facts, versions),
        "Start-up and memory": startup_section(results, versions),
        "The Windows program": windows_section(results, versions, facts),
        "Listing the serial ports": ports_section(results),
    }
    body = "\n".join(f"### {title}\n\n{text}" for title, text in sections.items())
    print(body)
    memory = int(facts.get("memory_kb", "0")) / 1024 / 1024
    glx = facts.get("glx_extensions", "?")
    run = f"""## Last run

{facts.get('date', '?')}: {facts.get('rounds', '?')} alternating rounds, {int(facts.get('frames', '0')):,} frames per
frame-cost run; {facts.get('elapsed_s', '?')} s in all, {facts.get('build_s', '?')} s of it installing and building.
Machine: {facts.get('cpu', '?')}, {facts.get('cores', '?')} cores (shared with other work; load
{facts.get('load_at_start', '?')} at the start), {memory:.1f} GiB, {facts.get('kernel', '?')}, {facts.get('os', '?')}.
Xvfb {versions.get('xvfb', '?')} with `-extension GLX` (GLX extensions the server listed: {glx}), GTK
{versions.get('libgtk-3-0', '?')}, Wine {versions.get('wine64', '?')}, strace {versions.get('strace', '?')}.

{body}"""
    document = markdown.read_text() if markdown.exists() else "# Benchmarks\n"
    head = document.split("## Last run", 1)[0].rstrip() + "\n\n"
    markdown.write_text(head + run)
    print(f"bench: {facts.get('elapsed_s', '?')} s; written to {markdown}")


if __name__ == "__main__":
    main()
