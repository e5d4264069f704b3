"""The rig's rows of the benchmark page, from tests/rig/bench.py's table (RESULTS/rig/bench.tsv).

    rig_report.py BENCH_TSV [MARKDOWN_FILE]    prints the section; with a file, puts it there
                                               in place of its "### The real drivers (rig)"

Every sentence is computed from the figures of the same guest run."""
import re
import sys
from pathlib import Path

TITLE = "### The real drivers (rig)"


def parsed(path):
    rows = {}
    for line in Path(path).read_text().splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) >= 5:
            rows.setdefault(cells[0], {})[cells[1]] = cells[2:]
    return rows


def median(cell):
    return float(cell.split()[0])


def goals(rows):
    """Sentences on the goals, from the figures: check within 1.5 times its pass floor where each
    status read asks the chip, within 3 times where the driver answers from a cache; a verified
    frame's requests beyond a frame's just its 8 reads on the former; no status read in a frame."""
    said = []
    for chip, v in rows.items():
        if "check" not in v or len(v["check"]) < 7 or not v["check"][6]:
            continue
        fresh = v["check"][5] != "cache"
        limit = 1.5 if fresh else 3.0
        over = float(v["check"][6])
        said.append(f"On {chip} check takes {over:.2f} times its pass floor "
                    f"({median(v['check'][0]):.0f} ms against {median(v['check pass floor'][0]):.0f} ms; "
                    f"goal at most {limit:g} times where {'each status read asks the chip' if fresh else 'reads come from a cache'}: "
                    f"{'met' if over <= limit else 'missed'}).")
        if fresh and "frame" in v and "verified frame" in v:
            extra = float(v["verified frame"][2]) - float(v["frame"][2])
            reads = float(v["verified frame"][5]) - float(v["frame"][5])
            said.append(f"A verified frame on {chip} takes {extra:.0f} requests more than a plain one, {reads:.0f} "
                        f"of them status reads (goal: its 8 reads and nothing more: "
                        f"{'met' if extra == 8 and reads == 8 else 'missed'}); a plain frame asks the chip for "
                        f"{v['frame'][5]} status reads" + (
                            f", as many as it has latches ({v['frame'][7]})" if len(v["frame"]) > 7 and
                            v["frame"][5] == v["frame"][7] and v["frame"][5] != "0" else "") + ".")
    return said


def section(path, when=""):
    rows = parsed(path)
    if not rows:
        return "No rig run.\n"
    out = [f"Guest run {when}: the real drivers of the guest kernel, each chip answering every request after "
           "1 ms. Wall and CPU time in ms, median (min–max) over the runs; the floor is the requests the chip "
           "saw for it × 1 ms. Status reads: those the chip was asked for (\"cache\": the driver answers from "
           "what the chip last sent, and a read asks nothing). The check pass floor is bench/check_floor (C) making one "
           "check pass's requests and nothing else on the same chip; check / pass floor is check's wall time "
           "over its.\n",
           "| chip | status read | cost | wall ms | CPU ms | requests | status reads | floor ms | wall / floor "
           "| check / pass floor |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for chip, costs in rows.items():
        path_ = costs.get("lag", ["", "", "?"])[2]
        for what in ("frame", "check", "verified frame", "check pass floor"):
            if what in costs:
                wall, cpu, requests, floor, ratio = costs[what][:5]
                reads, over = (costs[what][5:7] + ["", ""])[:2]
                out.append(f"| {chip} | {path_} | {what} | {wall} | {cpu} | {requests} | {reads or '-'} | {floor} "
                           f"| {ratio} | {over} |")
    out.append("")
    out.append("| chip | status read | reads right after a clock showing the old level | 5 ms later |")
    out.append("|---|---|---|---|")
    for chip, costs in rows.items():
        if "lag" in costs:
            now, later, path_ = costs["lag"][:3]
            out.append(f"| {chip} | {path_} | {now} | {later} |")
    out.append("")
    frames = {c: median(v["frame"][0]) for c, v in rows.items() if "frame" in v}
    if frames:
        cheap = min(frames, key=frames.get)
        dear = max(frames, key=frames.get)
        out.append(f"A frame costs least on {cheap} ({frames[cheap]:.1f} ms) and most on {dear} "
                   f"({frames[dear]:.1f} ms, {frames[dear] / frames[cheap]:.1f} times as much).")
        for chip, v in rows.items():
            if "frame" not in v:
                continue
            excess = median(v["frame"][0]) - float(v["frame"][3])
            requests = float(v["frame"][2])
            out.append(f"On {chip} a frame takes {requests:.0f} requests; the time beyond their floor is "
                       f"{excess:.1f} ms, {excess / requests:.2f} ms a request" + (
                           f" (the frame is {median(v['frame'][0]) / frames[cheap]:.1f} times the cheapest)"
                           if chip != cheap else "") + ".")
    out.extend(goals(rows))
    for chip, costs in rows.items():
        if "note" in costs:
            out.append(f"On {chip} a run did not end with 0 (measured all the same): {costs['note'][0]}")
    lagging = [c for c, v in rows.items() if "lag" in v and int(v["lag"][0].split("/")[0]) > 0]
    fresh = [c for c, v in rows.items() if "lag" in v and int(v["lag"][0].split("/")[0]) == 0]
    if lagging:
        out.append("Reads right after a clock showed the old level on " + ", ".join(lagging) +
                   "; never on " + (", ".join(fresh) or "none") + ".")
    out.append("")
    return "\n".join(out)


def main():
    text = section(sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else "")
    print(text)
    if len(sys.argv) > 2:
        markdown = Path(sys.argv[2])
        document = markdown.read_text()
        block = f"{TITLE}\n\n{text}"
        if TITLE in document:
            document = re.sub(re.escape(TITLE) + r"\n.*?(?=\n### |\Z)", lambda _: block.rstrip("\n"), document, flags=re.S)
        else:
            document = document.rstrip("\n") + "\n\n" + block
        markdown.write_text(document.rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
