#!/usr/bin/env python3
"""The page's calls in the real window, beside the core's side of them.

Generates a library of notes (10,000 by default) under a private desktop's
data folder and has WebKitGTK's WebDriver start the quarl executable on it
under Xvfb, as tests/webkit does. Only one process at a time may hold the
library, so the window and the in-process command seam
(quarl_command_bench) take turns, round by round, the one going first
alternating: in each round the page times window.quarl.invoke("list_notes")
to its parsed answer, its own JSON.parse of the same text, and batches of
small calls; the core times list_notes and the same small calls through the
seam. Prints the median of the rounds' ratios page / (core + parse) with
their spread, the small calls' mean and 95th percentile per call with the
list shown (and once with the page's list of notes emptied), and each
launch's time to its first rows drawn beside the core's start + list_notes
+ the page's parse.

    bench/window_bench.py [--build build/release] [--notes 10000] [--runs 9]

Installs nothing: it needs a built tree (bench/README.md) and Xvfb,
WebKitWebDriver and dbus-daemon (scripts/setup installs them).
"""

# Its rounds and what it prints, in detail: bench/window_bench.md.

import argparse
import contextlib
import datetime
import math
import os
import random
import re
import shutil
import signal
import statistics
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


TWO_FRAMES = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"

# In the page: `batches` batches of `batchCalls` awaited calls of a cheap
# command, each batch timed whole (the page's clock may count whole
# milliseconds, far more than one such call takes); perCall is each batch's
# time over its calls.
BATCHES = """
  const perCall = [];
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < batchCalls; i++) await window.quarl.invoke(cheap);
    perCall.push((performance.now() - t0) / batchCalls);
  }
"""

# Runs in the page, one round of its list calls: `calls` timed list_notes
# calls, then JSON.parse of the same answer's text `calls` times. With
# `probe`, also the least step of performance.now().
PAGE_ROUND = """
  const [calls, probe] = a;
  const median = (xs) => { const s = xs.slice().sort((x, y) => x - y); return s[s.length >> 1]; };
  const invoke = [];
  let answer = null;
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    answer = await window.quarl.invoke("list_notes");
    invoke.push(performance.now() - t0);
  }
  const text = JSON.stringify(answer);
  const parse = [];
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    const parsed = JSON.parse(text);
    parse.push(performance.now() - t0);
    if (parsed.length !== answer.length) throw "the parse lost notes";
  }
  let tick = null;
  if (probe) {
    // Right after the clock moves, its next move is one whole step.
    tick = Infinity;
    let last = performance.now();
    const until = last + 300;
    for (let steps = 0; steps < 200 && last < until;) {
      const t = performance.now();
      if (t !== last) { tick = Math.min(tick, t - last); last = t; steps++; }
    }
  }
  return {notes: answer.length, invoke: median(invoke), invokeAll: invoke, parse: median(parse), tick};
"""

# The small calls' batches with the page as a person has it: its list shown
# (rows drawn), nothing else under way. Run before the round's list calls.
SHOWN = """
  const [batches, batchCalls, cheap] = a;
  if (document.querySelectorAll("#notes li").length === 0) throw "the list shows no rows";
  """ + BATCHES + """
  return perCall;
"""


# The same batches with the page's list of notes emptied first: what the
# calls cost when they do not wait behind the page's own drawing.
EMPTIED = """
  const [batches, batchCalls, cheap] = a;
  document.getElementById("notes").replaceChildren();
  """ + TWO_FRAMES + "\n" + BATCHES + """
  return perCall;
"""


def percentile(xs, p):
    """The nearest-rank percentile, as bench/in_turn.h takes it."""
    s = sorted(xs)
    return s[min(max(math.ceil(p / 100 * len(s)), 1), len(s)) - 1]


def core_side(tool, env, calls, batch_calls):
    """One round of the core's side, through the in-process seam: the median
    of `calls` list_notes calls, and `calls` batches of `batch_calls` small
    calls. Answers {command: {"median_ms": ..., "mean_ms": ..., "p95_ms":
    ..., "bytes": ..., "first_ms": ...}}, times per call (first_ms the
    command's first call, untimed in the rest), and "start_ms": the
    application's start through its setup, which opens the library."""
    run = subprocess.run([tool, env["XDG_DATA_HOME"], env["XDG_CACHE_HOME"], str(calls), "list_notes",
                          "%s:%d" % (SMALL, batch_calls)], env=env, capture_output=True, text=True, timeout=1800)
    if run.returncode != 0:
        raise Failure("quarl_command_bench failed: " + (run.stderr.strip() or "exit %d" % run.returncode))
    found = {}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and len(parts) % 2 == 1 and parts[1] == "median_ms":
            found[parts[0]] = {k: float(v) for k, v in zip(parts[1::2], parts[2::2])}
        elif len(parts) == 2 and parts[0] == "start_ms":
            found["start_ms"] = float(parts[1])
    if "list_notes" not in found or SMALL not in found or "start_ms" not in found:
        raise Failure("quarl_command_bench printed no figure: " + run.stdout)
    return found


def started_at(app, env):
    """When the running instance of `app` on `env`'s data folder started,
    in seconds since the epoch (to the kernel's tick)."""
    return running(app, env)[1]


def running(app, env):
    """The pid of the running instance of `app` on `env`'s data folder, and
    when it started, in seconds since the epoch (to the kernel's tick)."""
    target = os.path.realpath(app)
    ticks = os.sysconf("SC_CLK_TCK")
    # A process's start is counted on the boot clock.
    boot = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != target:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("XDG_DATA_HOME=" + env["XDG_DATA_HOME"]).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # Field 22, counted after the name's closing parenthesis.
        return int(entry), boot + int(stat[stat.rindex(")") + 2:].split()[19]) / ticks
    raise Failure("the window's process is not running")


def page_rss(pid):
    """The resident memory, in bytes, of the page's process (the engine's
    web process started by `pid`), or None when none is found."""
    for page in e2e_support.page_processes(pid):
        try:
            with open("/proc/%d/status" % page) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) * 1024
        except (OSError, ValueError):
            continue
    return None


# The window's loop probe (src/framework/webkit/loop_probe.h) tells every gap
# of 15 ms or more between the turns of a 10 ms timer at the redraw's
# priority, with the wall time it ended.
PROBE_GAP = re.compile(r"\[quarl\] loop probe: gap ([0-9.]+) ms until (\d+)")
PROBE_MAPPED = re.compile(r"\[quarl\] loop probe: mapped at (\d+)")
PROBE_TOLD_MS = 15
STALL_FLOOR_MS = 50


def gaps_in(log_path, span):
    """The gaps the probe told that overlap `span` (wall seconds, from and
    to): (gap in ms, its end in seconds after the span began), longest
    first; none when every gap was under 15 ms."""
    with open(log_path, errors="replace") as f:
        text = f.read()
    begin, end = span[0] * 1000, span[1] * 1000
    found = [(float(g), (int(t) - begin) / 1000) for g, t in PROBE_GAP.findall(text)
             if int(t) >= begin and int(t) - float(g) <= end]
    return sorted(found, reverse=True)


def wait_page(wd, source, what, *args, seconds=1800):
    e2e_support.page_wait(wd, source, what, *args, seconds=seconds)


def answer_dialog(answers, text):
    with open(answers + ".tmp", "w") as f:
        f.write(text)
    os.replace(answers + ".tmp", answers)


def jobs_turn(opts, desk, library, answer_bytes):
    """The application with its dialogs answered (the long jobs' test
    program) and the loop probe on, started on the library with its index
    removed; then a move of the library to a new folder, an export and the
    speech model's download, each by the page's own buttons. Answers the
    figures: the longest gap during each, the window's mapping after the
    process's start, the page's process's memory after the first list."""
    app = os.path.join(opts.build, "quarl_jobs_e2e")
    index = os.path.join(library, ".quarl")
    shutil.rmtree(index, ignore_errors=True)
    tree = os.path.join(desk.root, "no-drives")
    os.makedirs(tree, exist_ok=True)
    answers = os.path.join(desk.root, "dialog-answer")
    # Zeros at any path, as fast as they are taken: a mirror whose file the
    # download refuses at its end (not the pinned hash), after every byte.
    hub = e2e_support.ZeroHub()
    env = dict(desk.env, QUARL_LOOP_PROBE="1", QUARL_TEST_SYSTEM_TREE=tree, QUARL_TEST_DIALOG_ANSWER=answers,
               QUARL_MODEL_HUB=hub.base, QUARL_SPEECH_MODEL_HUB=hub.base, QUARL_MODEL_SERVER=hub.base)
    log_path = os.path.join(desk.root, "jobs.log")
    found = {}
    spans = {}
    try:
        with open(log_path, "w") as log, desk.session(app, [], log, env=env) as wd:
            wd.call("POST", wd.s("/timeouts"), {"script": 600_000})
            wait_page(wd, "return /notes?\\.$/.test(document.getElementById('status').textContent)",
                      "the page's first list")
            wait_page(wd, "return performance.getEntriesByName('first-rows').length > 0", "the first rows")
            wd.run(TWO_FRAMES)
            pid, began = running(app, env)
            spans["start at %d notes, no index" % opts.notes] = (began, time.time())
            with open(log_path, errors="replace") as f:
                mapped = PROBE_MAPPED.search(f.read())
            found["mapped_ms"] = int(mapped.group(1)) - began * 1000 if mapped else None
            # The engine collects on its own timers: time for one to run.
            time.sleep(10)
            found["rss"] = page_rss(pid)
            found["answer_bytes"] = answer_bytes

            # The probe must see a loop that does not turn: the whole
            # process stopped for 300 ms.
            t0 = time.time()
            os.kill(pid, signal.SIGSTOP)
            time.sleep(0.3)
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.1)
            spans["the process stopped 300 ms on purpose"] = (t0, time.time())
            # What the loop does with nothing asked of it, on this machine
            # as loaded now: the figures below are read beside it.
            t0 = time.time()
            time.sleep(5)
            spans["the window idle, its list shown"] = (t0, time.time())

            chosen = os.path.join(desk.root, "Moved notes")
            os.makedirs(chosen)
            answer_dialog(answers, chosen)
            wd.click("#library-choose")
            wait_page(wd, "return !document.getElementById('library-offer').hidden", "the offer")

            def job(name, button, done):
                """Clicks `button`, waits for `done`, and keeps the span as `name`."""
                t0 = time.time()
                wd.click(button)
                wait_page(wd, done + " && !document.querySelector(arguments[0]).disabled", name, button)
                wd.run(TWO_FRAMES)
                spans[name] = (t0, time.time())

            job("library move", "#library-move",
                "return document.getElementById('library-status').textContent.startsWith('Moved: ')")
            answer_dialog(answers, os.path.join(desk.root, "export.zip"))
            job("export", "#export", "return document.getElementById('export-status').textContent !== ''")
            found["export said"] = e2e_support.text_of(wd, "export-status")

            size = wd.invoke("capture_model_status")["ok"]["bytes"]
            hub.anywhere = (size, None)
            t0 = time.time()
            wd.click("#fetch-speech")
            wait_page(wd, "return !document.getElementById('speech-model').textContent.startsWith('downloading')",
                      "the download")
            spans["speech model download (%.0f MB)" % (size / 1e6)] = (t0, time.time())
    finally:
        hub.close()
    found["gaps"] = [(what, gaps_in(log_path, span), span[1] - span[0]) for what, span in spans.items()]
    if opts.log:
        shutil.copy(log_path, opts.log)
    return found


def print_jobs(found):
    print("the window's loop, its longest stall (probe: a 10 ms timer at the redraw's priority) / %d ms:"
          % STALL_FLOOR_MS)
    for what, gaps, took in found["gaps"]:
        if not gaps:
            print("  %-45s under %d ms  (%.1f s)" % (what, PROBE_TOLD_MS, took))
            continue
        gap = gaps[0][0]
        over = sum(1 for g, _ in gaps if g > STALL_FLOOR_MS)
        print("  %-45s %8.1f ms  %5.2f  (%.1f s; %d gaps over %d ms; the longest ended at %s s)"
              % (what, gap, gap / STALL_FLOOR_MS, took, over, STALL_FLOOR_MS,
                 ", ".join("+%.1f" % at for _, at in gaps[:3])))
    if found["mapped_ms"] is not None:
        print("window mapped after the process's start, no index: %.0f ms / 1000 ms  %.2f (target <= 1: %s)"
              % (found["mapped_ms"], found["mapped_ms"] / 1000, "met" if found["mapped_ms"] <= 1000 else "not met"))
    if found["rss"] is not None:
        ratio = found["rss"] / found["answer_bytes"]
        print("the page's process, resident after the list: %.1f MB / the answer's %.1f MB  %.2f (target <= 1.5: %s)"
              % (found["rss"] / 1e6, found["answer_bytes"] / 1e6, ratio, "met" if ratio <= 1.5 else "not met"))


class Window:
    """The quarl window on the desktop's library, opened when the page's
    side needs it and closed (its process gone, the library let go) before
    the core's side runs."""

    def __init__(self, desk, app, log, empty_app):
        self.desk, self.app, self.log, self.empty_app = desk, app, log, empty_app
        self.stack = None
        self.wd = None
        self.opened = 0
        self.launched_ms = None  # the last opening's launch to its first rows drawn
        self.empty_ms = None  # WebKit's own start with an empty page, just before it

    def empty_start(self):
        """WebKit's own start, measured as the window's launch is: from the
        process's start to the frame the empty page first draws."""
        with self.desk.session(self.empty_app, [], self.log) as wd:
            wd.wait_for("return performance.getEntriesByName('first-rows').length > 0",
                        "the empty page's first frame")
            drawn = wd.script("return performance.timeOrigin + "
                              "performance.getEntriesByName('first-rows')[0].startTime;")
            return drawn - started_at(self.empty_app, self.desk.env) * 1000

    def page(self):
        if self.wd is None:
            self.empty_ms = self.empty_start()
            self.stack = contextlib.ExitStack()
            self.wd = self.stack.enter_context(self.desk.session(self.app, [], self.log))
            self.opened += 1
            # The page lists the notes as it loads; wait for that.
            self.wd.wait_for("return /notes?\\.$/.test(document.getElementById('status').textContent)",
                             "the page's first list")
            self.wd.call("POST", self.wd.s("/timeouts"), {"script": 600_000})
            # The page marks the frame that first shows rows; its clock's
            # origin is wall time, as the process's start is.
            self.wd.wait_for("return performance.getEntriesByName('first-rows').length > 0",
                             "the frame with the page's first rows")
            drawn = self.wd.script("return performance.timeOrigin + "
                                   "performance.getEntriesByName('first-rows')[0].startTime;")
            self.launched_ms = drawn - started_at(self.app, self.desk.env) * 1000
            # Then for the list's first layout and paint, which the page's
            # calls would otherwise queue behind: two frames drawn.
            self.wd.run(TWO_FRAMES)
        return self.wd

    def close(self):
        if self.stack is not None:
            self.stack.close()
        self.stack = self.wd = None


def in_page(window, body, *args):
    """Runs an async function body in the page (`a` its arguments) with a
    long time allowed; answers its value."""
    wd = window.page()
    page = wd.call("POST", wd.s("/execute/async"), {
        "script": "const done = arguments[arguments.length - 1];"
                  "(async (...a) => {" + body + "})(...Array.from(arguments).slice(0, -1))"
                  ".then((v) => done({ok: v}), (e) => done({err: String(e)}));",
        "args": list(args)}, timeout=900)
    if "err" in page:
        raise Failure("the page's timing failed: " + page["err"])
    return page["ok"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--notes", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=9, help="rounds, the page and the core taking turns")
    parser.add_argument("--calls", type=int, default=3, help="list_notes calls per side and round (median)")
    parser.add_argument("--batches", type=int, default=40, help="batches of small calls in the page, in all")
    parser.add_argument("--batch", type=int, default=50, help="small calls per batch")
    parser.add_argument("--log", help="with --jobs, where to keep the window's log (the probe's lines)")
    parser.add_argument("--jobs", action="store_true",
                        help="only the start without an index and the long jobs, with the loop probe on")
    opts = parser.parse_args()
    if min(opts.runs, opts.calls, opts.batches, opts.batch) < 1:
        sys.exit("window_bench: --runs, --calls, --batches and --batch take a number of at least 1")

    app = os.path.join(opts.build, "quarl")
    tool = os.path.join(opts.build, "bench", "quarl_command_bench")
    empty_app = os.path.join(opts.build, "bench", "quarl_webkit_start")
    for path in (app, tool, empty_app):
        if not os.access(path, os.X_OK):
            sys.exit("window_bench: %s is not built; build first (bench/README.md)" % path)
    for program in ("Xvfb", "WebKitWebDriver", "dbus-daemon"):
        if shutil.which(program) is None:
            sys.exit("window_bench: %s is missing; scripts/setup installs it" % program)

    rounds = []  # (page, core) of each round
    began = time.time()
    try:
        with e2e_support.Desktop() as desk:
            library = os.path.join(desk.env["XDG_DATA_HOME"], DATA, "Library")
            start = time.time()
            size = generate(library, opts.notes)
            print("%d notes, %.1f MB, generated in %.1f s" % (opts.notes, size / 1e6, time.time() - start),
                  flush=True)
            # A first run through the seam, not counted: its first call
            # builds the index, so every later opening finds it valid.
            first = core_side(tool, desk.env, 1, 1)
            if opts.jobs:
                print_jobs(jobs_turn(opts, desk, library, first["list_notes"]["bytes"]))
                print("%.0f s in all" % (time.time() - began))
                return
            with open(os.path.join(desk.root, "window.log"), "w") as log:
                window = Window(desk, app, log, empty_app)
                try:
                    for r in range(opts.runs):
                        # The page's batches shared out over the rounds.
                        batches = opts.batches // opts.runs + (r < opts.batches % opts.runs)

                        def page():
                            opened = window.opened
                            small = in_page(window, SHOWN, batches, opts.batch, SMALL)
                            p = in_page(window, PAGE_ROUND, opts.calls, r == 0)
                            p["perCall"] = small
                            p["launched"] = window.launched_ms if window.opened > opened else None
                            p["empty"] = window.empty_ms
                            return p

                        def core():
                            window.close()
                            return core_side(tool, desk.env, opts.calls, opts.batch)

                        # Core first in even rounds, the page in odd ones:
                        # the window then stays open across two rounds, and
                        # opens right after the core's side in even ones.
                        if r % 2 == 0:
                            c = core()
                            p = page()
                        else:
                            p = page()
                            c = core()
                        rounds.append((p, c))
                    emptied = in_page(window, EMPTIED, opts.batches, opts.batch, SMALL)
                finally:
                    window.close()
    except Failure as e:
        sys.exit("window_bench: " + str(e))

    ratios = [p["invoke"] / (c["list_notes"]["median_ms"] + p["parse"]) for p, c in rounds]
    page_ms = statistics.median(p["invoke"] for p, _ in rounds)
    parse_ms = statistics.median(p["parse"] for p, _ in rounds)
    core_ms = statistics.median(c["list_notes"]["median_ms"] for _, c in rounds)
    answer_bytes = rounds[0][1]["list_notes"]["bytes"]
    ratio = statistics.median(ratios)
    print("list_notes of %d notes, a %.1f MB answer; %d rounds, the page and the core in turn (window opened %d times)"
          % (rounds[0][0]["notes"], answer_bytes / 1e6, len(rounds), window.opened))
    print("  page: invoke to parsed answer  %9.1f ms   %6.1f MB/s" % (page_ms, answer_bytes / 1e3 / page_ms))
    print("  page: JSON.parse of its text   %9.1f ms" % parse_ms)
    print("  core: list_notes via the seam  %9.1f ms" % core_ms)
    print("  page / (core + parse)          %9.2f    (target <= 1.5: %s), spread %.2f-%.2f over %d rounds"
          % (ratio, "met" if ratio <= 1.5 else "not met", min(ratios), max(ratios), len(ratios)))
    print("  each round, page | core + parse, ms: " + "  ".join(
        "%.0f | %.0f" % (p["invoke"], c["list_notes"]["median_ms"] + p["parse"]) for p, c in rounds))

    per_call = [x for p, _ in rounds for x in p["perCall"]]
    mean = statistics.fmean(per_call)
    core_mean = statistics.fmean(c[SMALL]["mean_ms"] for _, c in rounds)
    print("%s (answer \"[]\"), %d batches of %d awaited calls in the page, each batch timed whole:"
          % (SMALL, len(per_call), opts.batch))
    print("  page: mean %.3f ms per call (target <= 2 ms: %s), 95th percentile %.3f ms, batches %.3f-%.3f ms"
          % (mean, "met" if mean <= 2 else "not met", percentile(per_call, 95), min(per_call), max(per_call)))
    print("  core: mean %.4f ms per call through the seam (%d batches of %d)"
          % (core_mean, len(rounds) * opts.calls, opts.batch))
    print("  page, its list of notes emptied first: mean %.3f ms per call, 95th percentile %.3f ms (%d batches)"
          % (statistics.fmean(emptied), percentile(emptied, 95), len(emptied)))
    # A launch lists once, right after the start: the core's first list.
    launches = [(p["launched"], c["start_ms"] + c["list_notes"]["first_ms"] + p["parse"])
                for p, c in rounds if p["launched"] is not None]
    spans = [a / b for a, b in launches]
    launch = statistics.median(spans)
    print("launch to the first rows drawn, %d launches, each beside its round's core:" % len(launches))
    print("  page: process start to the frame with the first rows  %9.1f ms"
          % statistics.median(a for a, _ in launches))
    print("  core: start (setup, the library opened) + its first list_notes + the page's parse  %9.1f ms"
          % statistics.median(b for _, b in launches))
    print("  launch / (start + first list_notes + parse)  %.2f    (target <= 1.5: %s), spread %.2f-%.2f"
          % (launch, "met" if launch <= 1.5 else "not met", min(spans), max(spans)))
    print("  each launch, page | core, ms: " + "  ".join("%.0f | %.0f" % l for l in launches))
    # The launch's floor with WebKit's own start in it: an empty page's
    # start, measured just before each opening, with the core's side.
    launches = [(p["launched"], p["empty"] + c["start_ms"] + c["list_notes"]["first_ms"] + p["parse"], p["empty"])
                for p, c in rounds if p["launched"] is not None]
    spans = [a / b for a, b, _ in launches]
    launch = statistics.median(spans)
    print("  WebKit's own start, an empty page to its first frame  %9.1f ms"
          % statistics.median(e for _, _, e in launches))
    print("  launch / (WebKit's start + core start + first list_notes + parse)  %.2f    (target <= 1.2: %s), "
          "spread %.2f-%.2f" % (launch, "met" if launch <= 1.2 else "not met", min(spans), max(spans)))
    print("  each launch, page | floor, ms: " + "  ".join("%.0f | %.0f" % (a, b) for a, b, _ in launches))
    tick = rounds[0][0]["tick"]
    print("  the page's clock: performance.now() steps by %s ms at least"
          % ("%.4f" % tick if tick is not None and math.isfinite(tick) else "(no step seen)"))
    print("%.0f s in all" % (time.time() - began))


if __name__ == "__main__":
    main()
