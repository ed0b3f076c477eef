"""The differential check of the agent's masking (run by masking_diff.sh):
two sides, BASE and the working tree, each a `quarn --serve` driven through
its bridge (file preview and build log) or a measuring command, mask the same
inputs; per input it prints the lines BASE masked that now come back (each
with its file), the lines newly masked, and the costly shapes' times side by
side. It exits 1 where a line comes back that is not in the allow-list.

A measuring command reads one JSON request a line on its input,
{"tool": "preview", "path": P} or {"tool": "log", "text": T}, and answers
each with one JSON line, {"text": what the agent sees} or {"error": why
nothing is shown}.

A line comes back where the working tree's answer shows a character of the
line (a blank aside) that BASE's answer hides; it is newly masked where the
other way round. What an answer shows of a line is read by aligning it with
the line: each "[masked…]" stands for any part of it, blanks of the line may
be left out (the floor trims the text before '='), and the rest stands as
written, as early as it can."""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Host  # noqa: E402
import masking_shapes  # noqa: E402

PREVIEW_BYTES = 131072
MASK = re.compile(r"\[masked[^\]\n]*\]")


class QuarnSide:
    """A `quarn --serve` with its own HOME, its bridge started, the inputs'
    folders allowed."""

    def __init__(self, name, binary, roots, work):
        self.name = name
        home = os.path.join(work, "home-" + name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   QUARN_CODEX_ALLOWED_ROOTS=":".join(roots))
        self.proc = subprocess.Popen([binary, "--serve"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"(http://127\.0\.0\.1:\d+)/\?token=(\S+)", line)
        if not match:
            self.close()
            sys.exit(f"{binary} --serve did not start")
        host = Host(match.group(1), match.group(2))
        self.bridge = host.start_bridge()
        host.call("codex_update_active_context", context={"activeLocalPath": roots[0], "localRoots": roots})

    def preview(self, path):
        answer = self.bridge.tool("quarn_read_text_file_preview", refusals=True, path=path, maxBytes=PREVIEW_BYTES)
        return ("text", answer["preview"]) if "preview" in answer else ("error", answer.get("error", ""))

    def log(self, text):
        return ("text", self.bridge.tool("quarn_explain_build_error", body=masking_shapes.body_of(text))["maskedLog"])

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class CommandSide:
    """A measuring command, asked one request at a time."""

    def __init__(self, name, command):
        self.name = name
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(command, shell=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, request):
        with self.lock:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
            line = self.proc.stdout.readline()
        if not line:
            sys.exit(f"the {self.name} command ended")
        answer = json.loads(line)
        return ("text", answer["text"]) if "text" in answer else ("error", answer.get("error", ""))

    def preview(self, path):
        return self.ask({"tool": "preview", "path": path})

    def log(self, text):
        return self.ask({"tool": "log", "text": text})

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def side_of(name, given, roots, work):
    kind, _, what = given.partition(":")
    if kind == "quarn":
        return QuarnSide(name, what, roots, work)
    if kind == "command":
        return CommandSide(name, what)
    sys.exit(f"a side is quarn:BINARY or command:COMMAND, not {given}")


def lines_of_text(text):
    """A text's lines as the masking reads them: split at LF, a CR before it
    dropped, an LF at the end opening no further line."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def lines_of_file(data):
    """A file's lines as the preview reads them: its first 128 KiB."""
    return lines_of_text(data[:PREVIEW_BYTES].decode("utf-8", "replace"))


def lines_of_answer(answer):
    kind, text = answer
    if kind == "error":
        return None  # nothing of the text is shown
    return text.split("\n") if text else []


def kept(line, shown):
    """The places of `line` that `shown` keeps as written, or None where
    `shown` cannot be read as a masking of `line`."""
    if shown is None:
        return set()
    if shown == line:
        return set(range(len(line)))
    items = []
    at = 0
    for m in MASK.finditer(shown):
        items.extend(shown[at:m.start()])
        items.append(None)
        at = m.end()
    items.extend(shown[at:])
    n, m = len(line), len(items)
    if n * m > 4_000_000:
        return None
    blank = [c in " \t" for c in line]
    # reach[j][i]: items[j:] can stand for line[i:].
    reach = [bytearray(n + 1) for _ in range(m + 1)]
    tail = bytearray(n + 1)
    tail[n] = 1
    for i in range(n - 1, -1, -1):
        tail[i] = tail[i + 1] and blank[i]
    reach[m] = tail
    for j in range(m - 1, -1, -1):
        row, nxt, item = reach[j], reach[j + 1], items[j]
        if item is None:
            row[n] = nxt[n]
            for i in range(n - 1, -1, -1):
                row[i] = nxt[i] or row[i + 1]
        else:
            for i in range(n - 1, -1, -1):
                row[i] = (line[i] == item and nxt[i + 1]) or (blank[i] and row[i + 1])
    if not reach[0][0]:
        return None
    out, i, j = set(), 0, 0
    while j < m:
        item = items[j]
        if item is None:
            if reach[j + 1][i]:
                j += 1
            else:
                i += 1
        elif i < n and line[i] == item and reach[j + 1][i + 1]:
            out.add(i)
            i += 1
            j += 1
        else:
            i += 1  # a blank left out
    return out


def judge(line, base, head):
    """(comes back, newly masked) for one line and the two answers' lines
    (None: not shown)."""
    if base == head:
        return False, False
    kb, kh = kept(line, base), kept(line, head)
    if kb is None or kh is None:
        # Not readable as a masking of the line: judged by what each shows.
        shown_b = 0 if base is None else len(MASK.sub("", base))
        shown_h = 0 if head is None else len(MASK.sub("", head))
        return shown_h >= shown_b, shown_h < shown_b
    back = any(not line[i].isspace() for i in kh - kb)
    new = any(not line[i].isspace() for i in kb - kh)
    return back, new


class Report:
    def __init__(self, allowed, show):
        self.allowed, self.show = allowed, show
        self.rows = []
        self.unexplained = 0

    def why(self, label, line, withheld):
        """Why a line that came back is public: its own entry, or, in a file
        BASE withheld whole, the entry of the file."""
        why = self.allowed.get(line)
        if why is None and withheld:
            why = self.allowed.get("file:" + label)
        return why

    def input(self, name, what, items):
        """items: (label, original lines, base answer, head answer)."""
        back, new, lines = [], [], 0
        for label, original, base, head in items:
            bl, hl = lines_of_answer(base), lines_of_answer(head)
            for k, line in enumerate(original):
                lines += 1
                b = bl[k] if bl is not None and k < len(bl) else None
                h = hl[k] if hl is not None and k < len(hl) else None
                is_back, is_new = judge(line, b, h)
                if is_back:
                    back.append((label, k + 1, line, b, h, bl is None))
                if is_new:
                    new.append((label, k + 1, line, b, h, bl is None))
        print(f"\n== {name}: {what}, {lines} lines")

        def listing(title, found, limit, allowed_tag):
            print(f"  {title}: {len(found)}")
            for n, (label, number, line, b, h, withheld) in enumerate(found):
                if limit is not None and n >= limit:
                    print(f"    … {len(found) - n} more")
                    break
                why = self.why(label, line, withheld)
                tag = f" (allowed: {why})" if why is not None and allowed_tag else ""
                print(f"    {label}:{number}{tag}")
                print(f"      line: {line}")
                print(f"      base: {'(not shown)' if b is None else b}")
                print(f"      now:  {'(not shown)' if h is None else h}")

        listing("lines BASE masked that come back", back, None, True)
        listing("lines newly masked", new, self.show, False)
        allowed = sum(1 for label, _, line, _, _, withheld in back if self.why(label, line, withheld) is not None)
        self.unexplained += len(back) - allowed
        self.rows.append((name, lines, len(back), allowed, len(new)))


def read_allowed(path):
    """The allow-list: one line each, why it is public, a tab, the line as
    written, or "file:" and a file's path for every line of a file BASE
    withheld whole; '#' starts a comment line."""
    allowed = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for entry in f.read().split("\n"):
                if entry.startswith("#") or "\t" not in entry:
                    continue
                why, _, line = entry.partition("\t")
                allowed[line] = why
    return allowed


def ask_all(side, requests, jobs):
    """The answers of one side to (tool, argument) requests, in order."""
    def one(request):
        tool, argument = request
        return side.preview(argument) if tool == "preview" else side.log(argument)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, requests))


def write_cases(cases_file, folder):
    """The tests' cases as files to preview, each in a folder of its own
    under the name it stands in: (set, file path, text)."""
    out = []
    with open(cases_file, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    seen = set()
    for record in records:
        key = (record["file"], record["text"])
        if key in seen:
            continue
        seen.add(key)
        # The file under its own name, its folders kept (some names count by
        # their folder: ".kube/config"), in a folder of its own.
        name = os.path.normpath("/" + (record["file"] or "case.txt")).lstrip("/") or "case.txt"
        path = os.path.join(folder, str(len(out)), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as g:
            g.write(record["text"])
        out.append((record["set"], path, record["text"]))
    return out


def time_shapes(sides, size, rounds):
    shapes = masking_shapes.shapes(size)
    best = {side.name: {} for side in sides}

    def measure(names):
        for _ in range(rounds):
            for name in names:
                for side in sides:
                    start = time.monotonic()
                    side.log(shapes[name])
                    seconds = time.monotonic() - start
                    best[side.name][name] = min(best[side.name].get(name, seconds), seconds)

    measure(list(shapes))
    # A shape that seems slower is timed again (twice at most), so that a
    # busy moment of the machine is not taken for it.
    for _ in range(2):
        again = [n for n in shapes if best[sides[1].name][n] > 1.5 * best[sides[0].name][n]]
        if not again:
            break
        measure(again)
    base, head = sides
    print(f"\n== shapes: masked as a build log, about {size} bytes each, best of {rounds} (ms; each side's time "
          f"per byte against its ordinary text)")
    print(f"  {'shape':32s} {'base':>8s} {'now':>8s} {'now/base':>9s} {'base/ord':>9s} {'now/ord':>8s}")
    per_byte = {s.name: {n: best[s.name][n] / len(t) for n, t in shapes.items()} for s in sides}
    slow = []
    rows = sorted(shapes, key=lambda n: -per_byte[head.name][n])
    for name in rows:
        b, h = best[base.name][name], best[head.name][name]
        flag = ""
        if h > 1.5 * b:
            flag = "  SLOWER THAN BASE"
            slow.append(name)
        print(f"  {name:32s} {b * 1000:8.1f} {h * 1000:8.1f} {h / b:9.2f} "
              f"{per_byte[base.name][name] / per_byte[base.name]['ordinary text']:9.2f} "
              f"{per_byte[head.name][name] / per_byte[head.name]['ordinary text']:8.2f}{flag}")
    return slow


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", required=True, help="quarn:BINARY or command:COMMAND")
    parser.add_argument("--head", required=True, help="quarn:BINARY or command:COMMAND")
    parser.add_argument("--base-name", default="BASE")
    parser.add_argument("--cases", help="the tests' cases (JSON lines of file, set, text)")
    parser.add_argument("--tree", action="append", default=[], help="NAME=FILE: a tree, its files listed in FILE")
    parser.add_argument("--allowed", help="the allow-list")
    parser.add_argument("--shapes", type=int, default=0, help="time the costly shapes at this size (0: not)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--show", type=int, default=200, help="newly masked lines listed per input")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quarn-masking-diff-")
    try:
        trees = []
        for entry in args.tree:
            name, _, listing = entry.partition("=")
            with open(listing, encoding="utf-8", errors="surrogateescape") as f:
                trees.append((name, [p for p in f.read().split("\n") if p]))
        # The fewest folders that hold every input: each tree's own folder
        # (or its folders, where it has several).
        roots = {os.path.realpath(work)}
        for _, paths in trees:
            if not paths:
                continue
            common = os.path.commonpath(paths)
            if common == "/":
                roots.update(os.path.dirname(os.path.realpath(p)) for p in paths)
            else:
                roots.add(os.path.realpath(common if os.path.isdir(common) else os.path.dirname(common)))
        tops = []
        for folder in sorted(roots):
            if not tops or not (folder + "/").startswith(tops[-1].rstrip("/") + "/"):
                tops.append(folder)
        sides = [side_of("base", args.base, tops, work), side_of("head", args.head, tops, work)]
        report = Report(read_allowed(args.allowed), args.show)
        try:
            print(f"masking_diff: {args.base_name} ({args.base}) against the working tree ({args.head})")
            if args.cases:
                cases = write_cases(args.cases, os.path.join(work, "cases"))
                for tool in ("preview", "log"):
                    requests = [(tool, path if tool == "preview" else text) for _, path, text in cases]
                    answers = [ask_all(side, requests, args.jobs) for side in sides]
                    items = [(f"{case_set} {os.path.relpath(path, work)}", lines_of_text(text), b, h)
                             for (case_set, path, text), b, h in zip(cases, *answers)]
                    report.input(f"tables ({tool})", f"{len(cases)} cases of the masking tests", items)
            for name, paths in trees:
                originals = []
                for path in paths:
                    try:
                        with open(path, "rb") as f:
                            data = f.read(PREVIEW_BYTES)
                    except OSError:
                        data = None
                    originals.append(None if data is None or b"\0" in data else lines_of_file(data))
                kept_paths = [p for p, o in zip(paths, originals) if o is not None]
                requests = [("preview", p) for p in kept_paths]
                answers = [ask_all(side, requests, args.jobs) for side in sides]
                items = [(p, o, b, h) for p, o, b, h in
                         zip(kept_paths, [o for o in originals if o is not None], *answers)]
                report.input(name, f"{len(kept_paths)} files previewed", items)
            slow = time_shapes(sides, args.shapes, args.rounds) if args.shapes else []
        finally:
            for side in sides:
                side.close()
        print("\n== summary")
        print(f"  {'input':22s} {'lines':>10s} {'come back':>10s} {'allowed':>8s} {'newly masked':>13s}")
        for name, lines, back, allowed, new in report.rows:
            print(f"  {name:22s} {lines:10d} {back:10d} {allowed:8d} {new:13d}")
        if args.shapes:
            print(f"  shapes slower than {args.base_name} by more than 1.5x: {', '.join(slow) if slow else 'none'}")
        print(f"  lines that come back unexplained: {report.unexplained}")
        return 1 if report.unexplained else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
