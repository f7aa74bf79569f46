"""What the end-to-end tests of the desktop window share: a private X
display and D-Bus session over temporary folders, the processes they start,
and a small WebDriver client. Uses only the standard library.
"""

import argparse
import base64
import contextlib
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import struct
import urllib.error
import urllib.request
import zlib

TIMEOUT = 30  # seconds for any one step
# How long an application may take to end once asked: the exit's wait for
# long work (2 s), the runtime's grace for its tasks (5 s), and the window's
# own teardown.
EXIT_BOUND = 10


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """Everything started here, ended in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        p = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(p)
        return p

    def end_group(self, p):
        """Ends `p` and everything in its process group, and waits for them."""
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        p.wait(TIMEOUT)
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            try:
                os.killpg(p.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        os.killpg(p.pid, signal.SIGKILL)

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.time() + 10
        for p in reversed(self.started):
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=TIMEOUT):
        url = self.base + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise Failure("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def wait_ready(self):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            try:
                return self.call("GET", "/status", timeout=2)
            except (OSError, Failure):
                time.sleep(0.2)
        raise Failure("the WebDriver did not start")

    def new_session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"] + list(args)}}}}
        value = self.call("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def script(self, source, *args):
        return self.call("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def run(self, body, *args):
        """Runs an async function body; `arguments[0..]` are `args`. Answers
        {"ok": value} or {"err": text}."""
        source = ("const done = arguments[arguments.length - 1];"
                  "(async (...a) => {" + body + "})(...Array.from(arguments).slice(0, -1))"
                  ".then((v) => done({ok: v === undefined ? null : v}), (e) => done({err: String(e)}));")
        self.call("POST", self.s("/timeouts"), {"script": TIMEOUT * 1000})
        return self.call("POST", self.s("/execute/async"), {"script": source, "args": list(args)})

    def invoke(self, command, args=None):
        return self.run("return await window.quarl.invoke(a[0], a[1]);", command, args or {})

    def element(self, css):
        value = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self.call("POST", self.s("/element/%s/click" % self.element(css)), {})

    def type(self, css, text):
        # A new line is typed as the Enter key.
        self.call("POST", self.s("/element/%s/value" % self.element(css)), {"text": text.replace("\n", "\ue007")})

    def wait_for(self, source, what, *args):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if self.script(source, *args):
                return
            time.sleep(0.1)
        raise Failure("timed out waiting for " + what)



class Png:
    """The pixels of a screenshot: an 8-bit RGB or RGBA PNG, not interlaced,
    as WebDriver answers them."""

    def __init__(self, data):
        if not data.startswith(b"\x89PNG\r\n\x1a\n"):
            raise Failure("the screenshot is no PNG")
        at, idat = 8, b""
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or color not in (2, 6) or interlace:
                    raise Failure("an unexpected PNG form: depth %d, colour type %d" % (depth, color))
                self.channels = 3 if color == 2 else 4
            elif kind == b"IDAT":
                idat += body
            at += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * self.channels
        self.rows = []
        prior = bytearray(stride)
        n = self.channels
        for y in range(self.height):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            for i in range(stride):
                a = line[i - n] if i >= n else 0
                b = prior[i]
                c = prior[i - n] if i >= n else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + b) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif kind == 4:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            self.rows.append(bytes(line))
            prior = line

    def pixel(self, x, y):
        at = x * self.channels
        return tuple(self.rows[y][at:at + 3])

    def colours(self, box=None):
        """The distinct colours in `box` (x, y, width, height), or in all."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        found = set()
        for y in range(max(0, y0), min(self.height, y0 + h)):
            for x in range(max(0, x0), min(self.width, x0 + w)):
                found.add(self.pixel(x, y))
        return found

    def ink(self, box):
        """How many pixels in `box` stand out from its most common colour."""
        x0, y0, w, h = box
        counts = {}
        for y in range(max(0, y0), min(self.height, y0 + h)):
            for x in range(max(0, x0), min(self.width, x0 + w)):
                p = self.pixel(x, y)
                counts[p] = counts.get(p, 0) + 1
        if not counts:
            return 0
        ground = max(counts, key=counts.get)
        return sum(k for p, k in counts.items() if sum(abs(p[i] - ground[i]) for i in range(3)) > 96)


def screenshot(wd, path):
    """Saves the window's screenshot at `path` once two frames have been
    painted, and answers its pixels."""
    wd.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
    data = base64.b64decode(wd.call("GET", wd.s("/screenshot")))
    with open(path, "wb") as f:
        f.write(data)
    print("screenshot:", path)
    return Png(data)


# The box of the text of the first element `css` selects, in the
# screenshot's pixels.
TEXT_BOX = """
    const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const range = document.createRange();
    range.selectNodeContents(el);
    const r = range.getBoundingClientRect();
    const s = window.devicePixelRatio;
    return [Math.floor(r.left * s), Math.floor(r.top * s), Math.ceil(r.width * s), Math.ceil(r.height * s)];"""


def check_page_drawn(wd, path, css, text):
    """The screenshot shows a page that drew: more than a few colours, and
    the text `text` of `css` inked where the page put it, which is blank once
    that text is taken away."""
    check(wd.script("return document.querySelector(arguments[0]).textContent", css) == text,
          "the page shows %r in %s" % (text, css))
    box = wd.script(TEXT_BOX, css)
    check(box is not None and box[2] > 0 and box[3] > 0, "the text has a place on the page: %r" % box)
    shot = screenshot(wd, path)
    size = wd.script("return [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)]")
    check([shot.width, shot.height] == size, "the screenshot is of the whole view (%dx%d)" % (shot.width, shot.height))
    check(len(shot.colours()) > 8, "the screenshot is not blank")
    drawn = shot.ink(box)
    check(drawn > 20, "the text is drawn where the page put it (%d inked pixels)" % drawn)
    wd.script("const el = document.querySelector(arguments[0]); el.dataset.text = el.textContent;"
              "el.textContent = '\u00a0';", css)
    without = screenshot(wd, path + ".without.png").ink(box)
    wd.script("const el = document.querySelector(arguments[0]); el.textContent = el.dataset.text;", css)
    os.remove(path + ".without.png")
    check(without * 4 < drawn, "and that place is blank without it (%d inked pixels)" % without)


def wrapped(root, app, name):
    """A program that runs `app` with its arguments and keeps its pid and,
    once it ended, its exit code, for a driver that starts it itself: answers
    the program's path and a function that answers (pid, code or None)."""
    pid_file, code_file = os.path.join(root, name + ".pid"), os.path.join(root, name + ".code")
    script = os.path.join(root, name)
    with open(script, "w") as f:
        f.write('#!/bin/sh\n"$0.app" "$@" &\nchild=$!\necho $child > "%s"\nwait $child\n'
                'echo $? > "%s.tmp" && mv "%s.tmp" "%s"\n' % (pid_file, code_file, code_file, code_file))
    os.chmod(script, 0o755)
    os.symlink(os.path.abspath(app), script + ".app")

    def state():
        pid = int(open(pid_file).read()) if os.path.exists(pid_file) else None
        code = int(open(code_file).read()) if os.path.exists(code_file) else None
        return pid, code
    return script, state


def processes():
    """Every process as (pid, parent pid), read from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            found.append((int(entry), int(stat[stat.rindex(")") + 2:].split()[1])))
        except (OSError, ValueError):
            continue
    return found


def page_processes(parent, every=None):
    """The engine's page processes (WebKitWebProcess) that `parent` started,
    from `every` (processes() when None)."""
    found = []
    for pid, of in processes() if every is None else every:
        if of != parent:
            continue
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            continue
    return found


def page_modules(app, env):
    """The file names of the modules mapped into the page's processes of the
    instance of `app` that runs on `env`'s data folder: the processes the
    engine started for it, found by their parent."""
    target = os.path.realpath(app)
    every = processes()
    owners = set()
    for pid, _ in every:
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == target:
                with open("/proc/%d/environ" % pid, "rb") as f:
                    if ("XDG_DATA_HOME=" + env["XDG_DATA_HOME"]).encode() in f.read().split(b"\0"):
                        owners.add(pid)
        except OSError:
            continue
    found = set()
    for owner in owners:
        for pid in page_processes(owner, every):
            try:
                with open("/proc/%d/maps" % pid) as f:
                    found.update(os.path.basename(line.split()[-1]) for line in f if "/" in line)
            except OSError:
                continue
    return found


class ZeroHub(http.server.ThreadingHTTPServer):
    """Serves files of zeros on 127.0.0.1, a stand-in model mirror: at each
    path of `files` (path: (size, pace)) its size in bytes, at its pace in
    bytes a second (None: as fast as the client takes them), and at any
    other path `anywhere` when set; keeps the paths asked for."""

    def __init__(self):
        self.files, self.asked, self.anywhere = {}, [], None
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hub.asked.append(self.path)
                served = hub.files.get(self.path, hub.anywhere)
                if served is None:
                    self.send_error(404)
                    return
                size, pace = served
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.send_header("Content-Type", "application/octet-stream")
                self.end_headers()
                piece, sent, began = b"\0" * (1 << 20), 0, time.time()
                try:
                    while sent < size:
                        n = min(len(piece), size - sent)
                        self.wfile.write(piece[:n])
                        sent += n
                        ahead = sent / pace - (time.time() - began) if pace else 0
                        if ahead > 0:
                            time.sleep(ahead)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


def ended_within(state, bound):
    """Waits at most `bound` seconds for the wrapped program to end; answers
    its exit code, or None when it is still running."""
    deadline = time.time() + bound
    while time.time() < deadline:
        code = state()[1]
        if code is not None:
            return code
        time.sleep(0.05)
    return None


def half_written(folder):
    """The temporary files a write left behind under `folder`."""
    found = []
    for at, _, files in os.walk(folder):
        found += [os.path.join(at, n) for n in files if n.startswith(".") and n.endswith(".tmp")]
    return found


class Desktop:
    """Xvfb, a D-Bus session and XDG folders under a temporary root, and the
    environment that points at them. Everything started is ended on exit."""

    def __enter__(self):
        for tool in ("Xvfb", "WebKitWebDriver", "dbus-daemon"):
            if shutil.which(tool) is None:
                raise Failure("missing " + tool + " (scripts/setup installs it)")
        self.root = tempfile.mkdtemp(prefix="quarl-e2e-")
        self.procs = Processes()
        try:
            self.env = dict(os.environ)
            for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                             ("XDG_CONFIG_HOME", "config"), ("HOME", "home")):
                self.env[var] = os.path.join(self.root, sub)
                os.makedirs(self.env[var])
            self.env["NO_AT_BRIDGE"] = "1"
            self.env.pop("WAYLAND_DISPLAY", None)

            read_fd, write_fd = os.pipe()
            self.procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                              "-nolisten", "tcp"],
                             pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as r:
                display = r.readline().strip()
            if not display:
                raise Failure("Xvfb did not start")
            self.env["DISPLAY"] = ":" + display

            bus = self.procs.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    @contextlib.contextmanager
    def session(self, app, args, log, env=None):
        """A WebKitWebDriver session on `app` started with `args` (and
        `env`, the desktop's by default). When it ends the driven instance is
        gone too, so a later launch of `app` does not hand itself over to it:
        it runs in the driver's process group."""
        port = free_port()
        driver = self.procs.start(["WebKitWebDriver", "--port=%d" % port], env=env or self.env, stdout=log,
                                  stderr=subprocess.STDOUT)
        wd = WebDriver(port)
        wd.wait_ready()
        wd.new_session(app, args)
        try:
            yield wd
        finally:
            try:
                wd.call("DELETE", wd.s(""), timeout=10)
            except (OSError, Failure):
                pass
            self.procs.end_group(driver)

    def __exit__(self, *exc):
        self.procs.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def text_of(wd, element_id):
    return wd.script("return document.getElementById(arguments[0]).textContent", element_id)


def shown(wd, element_id):
    return wd.script("return !document.getElementById(arguments[0]).hidden", element_id)


def told(wd, element_id):
    """A status line as the page tells it: [its lead, the detail under it
    ("" when none)]."""
    return wd.script("const line = document.getElementById(arguments[0]), small = line.querySelector('.detail');"
                     "return [Array.from(line.childNodes).filter((n) => n.nodeType === 3)"
                     ".map((n) => n.textContent).join(''), small ? small.textContent : ''];", element_id)


def rect(wd, css):
    """Where the element is drawn: [left, top, width, height] in CSS pixels."""
    return wd.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "return [r.left, r.top, r.width, r.height];", css)


def page_wait(wd, source, what, *args, seconds=TIMEOUT, report=()):
    """wait_for over `seconds`; on a time-out says what the elements whose
    ids are in `report` showed."""
    deadline = time.time() + seconds
    while not wd.script(source, *args):
        if time.time() > deadline:
            lines = {i: text_of(wd, i) for i in report}
            raise Failure("timed out waiting for %s; the page showed %r" % (what, lines))
        time.sleep(0.1)


def write_note_through_page(wd, body):
    """Makes a note with the page's own buttons: New note, `body` typed in,
    Save. Answers list_notes after it."""
    wd.click("#new")
    wd.wait_for("return document.getElementById('status').textContent === 'New note.'", "the new note")
    wd.type("#body", body)
    wd.click("#save")
    wd.wait_for("return document.getElementById('status').textContent === 'Saved.'", "the save")
    return wd.invoke("list_notes")["ok"]


def hand_over_link(wd, app, env, link, taken):
    """Launches `app` again with `link`: the second launch hands the link to
    the driven instance and ends, which raises quarl://link in the page, and
    the page shows the link it took as `taken`."""
    wd.script("window.__links = 0; window.quarl.listen('quarl://link', () => window.__links++);")
    second = subprocess.run([app, link], env=env, timeout=TIMEOUT, capture_output=True,
                            start_new_session=True)
    check(second.returncode == 0, "the second launch ended at once")
    wd.wait_for("return window.__links === 1", "quarl://link in the first instance")
    wd.wait_for("return document.getElementById('links').textContent === arguments[0]",
                "the page took the link", "Opened from " + taken)


def main(name, body, tools=()):
    """Reads --app and --out, and --<tool> for each of `tools` (programs the
    test runs, kept by name in desktop.tools), runs body(desktop, app,
    out_dir, log) on a fresh desktop, with the driver's and the application's
    output going to <out>/<name>.log, and answers the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    for tool in tools:
        parser.add_argument("--" + tool, required=True)
    opts = parser.parse_args()
    os.makedirs(opts.out, exist_ok=True)
    log_path = os.path.join(opts.out, name + ".log")
    try:
        with Desktop() as desk, open(log_path, "w") as log:
            desk.tools = {tool: getattr(opts, tool.replace("-", "_")) for tool in tools}
            body(desk, opts.app, opts.out, log)
        print(name + ": every check passed")
        return 0
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print("FAILED:", e)
        if os.path.exists(log_path):
            print("--- " + os.path.basename(log_path) + " (last lines)")
            print("".join(open(log_path, errors="replace").readlines()[-40:]))
        return 1
