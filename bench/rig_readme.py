"""The README's Linux adapter table and the sentences under it, from the rig's benchmark table.

    rig_readme.py BENCH_TSV LOAD_TXT WHEN README

Rewrites the rows between the table's header and the passage on refused breaks; every figure and
every comparison comes from BENCH_TSV (tests/rig/bench.py) and the rig's lines of LOAD_TXT."""
import sys
from pathlib import Path

import rig_report

# What the rig shows of each chip beyond its figures, and what Klemmbit does with it.
CHIPS = {
    "ft232r": ("FTDI FT232R (`ftdi_sio`)", "from the chip, one request per read (GET_MODEM_STATUS)", "held",
               "everything; reads taken as fresh: one pass, no hold, no wait before a read"),
    "cp2102": ("Silicon Labs CP2102 (`cp210x`)", "from the chip, one request per read (GET_MDMSTS)", "held",
               "everything; reads taken as fresh: one pass, no hold, no wait before a read"),
    "ch340": ("CH340 (`ch341`)", "from a cache the interrupt endpoint refreshes", "held",
              "everything; the check learns the lag (a 200 ms hold and two timed edges after its pass)"),
    "ch340-nobreak": ("older CH340 without a break (`ch341`)", "as CH340",
                      "simulated: one NUL byte at 46 Bd (a data byte reaches TXD), about 0.24 s a latch",
                      "everything, as CH340; the simulated break is said once a run on stderr with its cost per "
                      "latch and kept in the record (`simulated_break_ms`)"),
    "pl2303": ("Prolific PL2303 HX (`pl2303`)", "from a cache the interrupt endpoint refreshes", "held",
               "everything; the check learns the lag, as on CH340"),
    "cdc-acm": ("CDC-ACM with break support (`cdc_acm`: CH343, CH9102, microcontrollers)",
                "from SERIAL_STATE notifications: DCD, DSR, RI; **CTS always on**", "held",
                "`--answer cts` with `check`, `--verify` or `--chain auto` refused before the port is opened "
                "(exit 2, \"Die Antwort der Platine kann an '/dev/ttyACM0' nicht auf CTS gelesen werden: der "
                "Adapter ist ein CDC-Gerät (Treiber cdc_acm) …\"); with `--answer dsr`, `dcd` or `ri` everything, "
                "the lag learned as on CH340"),
}
REFUSED = {
    "pl2303": "| PL2303 clone whose break request stalls (`pl2303`) | as PL2303 | as PL2303 | refused (EPIPE): the "
              "connect fails with exit 3, \"Der Adapter an '/dev/ttyUSB0' kann keinen Break auf TXD halten (Broken "
              "pipe); …\" | – | – | – | the port refused at the connect in both programs, naming the adapter's "
              "limit and the families that hold a break |",
    "cdc-acm": "| CDC-ACM without break support (`cdc_acm`) | as CDC-ACM | as CDC-ACM | refused (EOPNOTSUPP): the "
               "connect fails with exit 3, \"… (Operation not supported); …\" | – | – | – | as the PL2303 clone |",
}
HEADER = ("| adapter (driver) | status inputs read | reads right after a clock | the break | a frame | `check` "
          "| a verified frame | what Klemmbit does |\n|---|---|---|---|---|---|---|---|\n")
START = "| adapter (driver) | status inputs read"
END = "driver refuses the break, Klemmbit refuses the port before any frame"


def reads(row):
    return "" if row[5] == "cache" else f", {row[5]} status read" + ("" if row[5] == "1" else "s")


def row_of(chip, v):
    m = rig_report.median
    f, c, vf, fl, lag = v["frame"], v["check"], v["verified frame"], v["check pass floor"], v["lag"]
    now, later = lag[0].split("/")[0], lag[1].split("/")[0]
    seen = "current (0 of 64 old)" if now == "0" else \
        f"lag ({now} of 64 old; {later if later != '0' else 'none'} 5 ms later)"
    name, path, brk, does = CHIPS[chip]
    return (f"| {name} | {path} | {seen} | {brk} | {m(f[0]):.0f} ms, {f[2]} requests{reads(f)} | "
            f"{m(c[0]) / 1000:.1f} s, {c[2]} requests; {c[6]} × its pass floor ({m(fl[0]) / 1000:.1f} s, "
            f"{fl[2]} requests) | {m(vf[0]):.0f} ms, {vf[2]} requests{reads(vf)} | {does} |")


def load_sentence(load_txt):
    """The machine's load over the rig part, from the lines bench.sh took before and after it."""
    seen = {}
    for line in Path(load_txt).read_text().splitlines() if Path(load_txt).exists() else []:
        cells = line.split()
        if len(cells) == 7 and cells[0] == "rig":
            seen[cells[1]] = cells
    if "before" not in seen or "after" not in seen:
        return ""
    b, a = seen["before"], seen["after"]
    busy = (int(a[5]) - int(b[5])) / max(1, int(a[6]) - int(b[6]))
    return (f" Over the rig part the machine's one-minute load went from {b[2]} to {a[2]}, with "
            f"{busy * 100:.0f} % of all its cores busy (everything running on it): times in another run differ, "
            "the ratios to a floor of the same run compare.")


def main(tsv, load_txt, when, readme):
    rows = rig_report.parsed(tsv)
    m = rig_report.median
    known = [c for c in CHIPS if c in rows and all(k in rows[c] for k in
                                                    ("frame", "check", "verified frame", "check pass floor", "lag"))]
    if not known:
        sys.exit(f"rig_readme: no chip with all its rows in {tsv}")
    body = ""
    for chip in CHIPS:
        if chip in known:
            body += row_of(chip, rows[chip]) + "\n"
        if chip in REFUSED:
            body += REFUSED[chip] + "\n"
    per_frame = {c: m(rows[c]["check"][0]) / m(rows[c]["frame"][0]) for c in known}
    over = {c: float(rows[c]["check"][6]) for c in known}
    fresh = [c for c in known if rows[c]["check"][5] != "cache"]
    cached = [c for c in known if rows[c]["check"][5] == "cache"]
    extra = {c: float(rows[c]["verified frame"][2]) - float(rows[c]["frame"][2]) for c in known}
    dear = max(per_frame, key=lambda c: m(rows[c]["frame"][0]))
    rest = [per_frame[c] for c in per_frame if c != dear] or [per_frame[dear]]
    text = (f"In this run ({when}) the check costs as much as {min(rest):.0f} to {max(rest):.0f} frames "
            f"(on {dear}, whose frames are dearest, {per_frame[dear]:.0f}).")
    if fresh:
        text += (f" Against its pass floor (`bench/check_floor`: one check pass's requests and nothing else, on the "
                 f"same chip in the same run) it takes {min(over[c] for c in fresh):.2f} to "
                 f"{max(over[c] for c in fresh):.2f} times as long where each read asks the chip "
                 f"({', '.join(fresh)}: one pass, no hold, no wait)")
    if cached:
        text += (f", and {min(over[c] for c in cached):.2f} to {max(over[c] for c in cached):.2f} times where reads "
                 f"come from a cache ({', '.join(cached)}: the pass, then the hold and the timed edges that learn "
                 "the lag, whose reads cost no request)")
    text += "."
    if fresh:
        text += (f" A verified frame takes {', '.join('%.0f' % extra[c] for c in fresh)} requests more than a plain "
                 f"one on {', '.join(fresh)}, and {', '.join(rows[c]['verified frame'][5] for c in fresh)} "
                 "status reads")
    if cached:
        text += (f"; on the cached chips {', '.join('%.0f' % extra[c] for c in cached)} more "
                 f"({', '.join(cached)}: their reads ask nothing, and the medians of two rows may differ by one)")
    text += "."
    text += load_sentence(load_txt)
    plain = {c: rows[c]["frame"][5] for c in fresh}
    latches = {c: rows[c]["frame"][7] if len(rows[c]["frame"]) > 7 else "" for c in fresh}
    one_a_latch = [c for c in fresh if plain[c] != "0" and plain[c] == latches[c]]
    text += (" A plain frame makes " + ", ".join(f"{v} status request{'s' if v != '1' else ''} on {c}"
                                                 for c, v in plain.items()) + " (Klemmbit reads nothing for it")
    if one_a_latch:
        text += (f"; on {', '.join(one_a_latch)} as many as the frame has latches: the driver asks the chip whether "
                 "its transmitter is empty before it holds a break, which the rig's frame case pins as the driver's own")
    text += "). Where the\n"
    s = Path(readme).read_text()
    start, end = s.index(START), s.index(END)
    Path(readme).write_text(s[:start] + HEADER + body + "\n" + text + s[end:])


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
