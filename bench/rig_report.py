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


def section(path, when=""):
    rows = parsed(path)
    if not rows:
        return "No rig run.\n"
    out = [f"Guest run {when}: the real drivers of the guest kernel, each chip answering every request after "
           "1 ms. Wall and CPU time of klemmbit-cli in ms, median (min–max) over the runs; the floor is the "
           "requests the chip saw for it × 1 ms.\n",
           "| chip | status read | cost | wall ms | CPU ms | requests | floor ms | wall / floor |",
           "|---|---|---|---|---|---|---|---|"]
    for chip, costs in rows.items():
        path_ = costs.get("lag", ["", "", "?"])[2]
        for what in ("frame", "check", "verified frame"):
            if what in costs:
                wall, cpu, requests, floor, ratio = costs[what][:5]
                out.append(f"| {chip} | {path_} | {what} | {wall} | {cpu} | {requests} | {floor} | {ratio} |")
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
