#!/usr/bin/env python3
"""The page's calls in the real window, beside the core's side of them.

Generates a library of notes (10,000 by default) under a private desktop's
data folder, times list_notes through the in-process command seam
(quarl_command_bench), then has WebKitGTK's WebDriver start the quarl
executable on the same folder under Xvfb, as tests/webkit does, and times in
the page: window.quarl.invoke("list_notes") to its parsed answer, the page's
own JSON.parse of the same text, and 200 small calls; last, the seam once
more with the window gone. Prints medians and the ratio page / (core +
parse), with the quicker of the two core figures.

    bench/window_bench.py [--build build/release] [--notes 10000] [--runs 9]

Installs nothing: it needs a built tree (bench/README.md) and Xvfb,
WebKitWebDriver and dbus-daemon (scripts/setup installs them).
"""

import argparse
import datetime
import math
import os
import random
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "webkit"))

import e2e_support  # noqa: E402
from e2e_support import Failure  # noqa: E402

DATA = "com.orvenworks.quarl"
SMALL = "links_take"  # a cheap command with a tiny answer ("[]")
WORDS = ["meeting", "idea", "the", "and", "project", "call", "draft", "notes", "of", "review", "plan", "to",
         "follow", "up", "budget", "with", "team", "next", "week", "list", "reading", "a", "garden", "trip"]


def body_of(rng, size):
    out = ["# Note about %s\n\n" % rng.choice(WORDS)]
    length = len(out[0])
    while length < size:
        kind = rng.randrange(10)
        line = ""
        if kind == 0:
            line += "\n## %s\n" % rng.choice(WORDS)
        if kind == 1:
            line += "- "
        line += " ".join(rng.choice(WORDS) for _ in range(6 + rng.randrange(20))) + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out)


def generate(library, count):
    """Notes as bench/quarl_bench makes them: front matter with id and
    created, a Markdown body of log-normal size (median about 1.5 KB), spread
    over INBOX and workspace folders two levels deep. Answers the bytes."""
    rng = random.Random(count)
    folders = [os.path.join(library, "INBOX")]
    for a in range(12):
        top = os.path.join(library, "Workspace %d" % a)
        folders.append(top)
        folders += [os.path.join(top, "Topic %d" % b) for b in range(4)]
    for f in folders:
        os.makedirs(f, exist_ok=True)
    base = 1_700_000_000_000
    total = 0
    for i in range(count):
        created = base + rng.randrange(30_000_000_000)
        when = datetime.datetime.fromtimestamp(created / 1000, datetime.timezone.utc)
        text = "---\nid: %032x\ncreated: %s.%03dZ\n" % (rng.getrandbits(128), when.strftime("%Y-%m-%dT%H:%M:%S"),
                                                     created % 1000)
        if rng.randrange(3) == 0:
            text += "source: capture\n"
        if rng.randrange(10) == 0:
            text += "tags: [work, later]\n"
        size = int(min(max(rng.lognormvariate(7.3, 1.0), 200), 40000))
        text += "---\n" + body_of(rng, size)
        data = text.encode()
        with open(os.path.join(rng.choice(folders), "note %d.md" % i), "wb") as f:
            f.write(data)
        total += len(data)
    return total


# Runs in the page: `runs` timed list_notes calls, then JSON.parse of the
# same answer's text `runs` times, then `small` calls of a cheap command.
# Each figure is from performance.now() in the page.
PAGE_TIMING = """
  const [runs, small, cheap] = a;
  const median = (xs) => { const s = xs.slice().sort((x, y) => x - y); return s[s.length >> 1]; };
  const invoke = [];
  let answer = null;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    answer = await window.quarl.invoke("list_notes");
    invoke.push(performance.now() - t0);
  }
  const text = JSON.stringify(answer);
  const parse = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const parsed = JSON.parse(text);
    parse.push(performance.now() - t0);
    if (parsed.length !== answer.length) throw "the parse lost notes";
  }
  // The page's clock may be coarse (a millisecond in WebKit): the mean of
  // the same calls is printed beside their median.
  const calls = [];
  const all0 = performance.now();
  for (let i = 0; i < small; i++) {
    const t0 = performance.now();
    await window.quarl.invoke(cheap);
    calls.push(performance.now() - t0);
  }
  return {notes: answer.length, invoke: median(invoke), invokeAll: invoke, parse: median(parse),
          small: median(calls), smallMean: (performance.now() - all0) / small};
"""


def core_side(tool, env, runs):
    """list_notes and the small command through the in-process seam:
    {command: (median ms, answer bytes)}."""
    run = subprocess.run([tool, env["XDG_DATA_HOME"], env["XDG_CACHE_HOME"], str(runs), "list_notes", SMALL],
                         env=env, capture_output=True, text=True, timeout=1800)
    if run.returncode != 0:
        raise Failure("quarl_command_bench failed: " + (run.stderr.strip() or "exit %d" % run.returncode))
    found = {}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[1] == "median_ms":
            found[parts[0]] = (float(parts[2]), int(parts[4]))
    if "list_notes" not in found:
        raise Failure("quarl_command_bench printed no figure: " + run.stdout)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--notes", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=9, help="timed list_notes calls (median)")
    parser.add_argument("--small", type=int, default=200, help="timed small calls (median)")
    opts = parser.parse_args()

    app = os.path.join(opts.build, "quarl")
    tool = os.path.join(opts.build, "bench", "quarl_command_bench")
    for path in (app, tool):
        if not os.access(path, os.X_OK):
            sys.exit("window_bench: %s is not built; build first (bench/README.md)" % path)
    for program in ("Xvfb", "WebKitWebDriver", "dbus-daemon"):
        if shutil.which(program) is None:
            sys.exit("window_bench: %s is missing; scripts/setup installs it" % program)

    try:
        with e2e_support.Desktop() as desk:
            library = os.path.join(desk.env["XDG_DATA_HOME"], DATA, "Library")
            start = time.time()
            size = generate(library, opts.notes)
            print("%d notes, %.1f MB, generated in %.1f s" % (opts.notes, size / 1e6, time.time() - start),
                  flush=True)
            # First through the seam: its first call builds the index, so
            # the window then opens a library whose index is valid.
            core = [core_side(tool, desk.env, opts.runs)]
            log_path = os.path.join(desk.root, "window.log")
            with open(log_path, "w") as log, desk.session(app, [], log) as wd:
                # The page lists the notes as it loads; wait for that.
                wd.wait_for("return /notes?\\.$/.test(document.getElementById('status').textContent)",
                            "the page's first list")
                wd.call("POST", wd.s("/timeouts"), {"script": 600_000})
                page = wd.call("POST", wd.s("/execute/async"), {
                    "script": "const done = arguments[arguments.length - 1];"
                              "(async (...a) => {" + PAGE_TIMING + "})(...Array.from(arguments).slice(0, -1))"
                              ".then((v) => done({ok: v}), (e) => done({err: String(e)}));",
                    "args": [opts.runs, opts.small, SMALL]}, timeout=900)
            if "err" in page:
                raise Failure("the page's timing failed: " + page["err"])
            page = page["ok"]
            # Once more with the window gone: on a busy machine one run of
            # the core alone can be far off; the quicker of the two counts.
            core.append(core_side(tool, desk.env, opts.runs))
    except Failure as e:
        sys.exit("window_bench: " + str(e))

    cxx, cxx_bytes = min(c["list_notes"] for c in core)
    small_core = min(c.get(SMALL, (math.nan,))[0] for c in core)
    invoke, parse = page["invoke"], page["parse"]
    print("list_notes of %d notes, a %.1f MB answer" % (page["notes"], cxx_bytes / 1e6))
    print("  page: invoke to parsed answer  %9.1f ms   %6.1f MB/s" % (invoke, cxx_bytes / 1e3 / invoke))
    print("  page: JSON.parse of its text   %9.1f ms" % parse)
    print("  core: list_notes via the seam  %9.1f ms   (runs before and after: %s ms)"
          % (cxx, ", ".join("%.1f" % c["list_notes"][0] for c in core)))
    ratio = invoke / (cxx + parse)
    print("  page / (core + parse)          %9.2f    (target <= 1.5)" % ratio)
    print("  every invoke, ms: " + " ".join("%.0f" % x for x in page["invokeAll"]))
    print("%s, %d small calls in the page: median %.2f ms (target <= 2), mean %.3f ms; core %.3f ms"
          % (SMALL, opts.small, page["small"], page["smallMean"], small_core))


if __name__ == "__main__":
    main()
