"""What the end-to-end tests of the desktop window share: a private X
display and D-Bus session over temporary folders, the processes they start,
and a small WebDriver client. Uses only the standard library.
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

TIMEOUT = 30  # seconds for any one step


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
    def session(self, app, args, log):
        """A WebKitWebDriver session on `app` started with `args`. When it
        ends the driven instance is gone too, so a later launch of `app`
        does not hand itself over to it: it runs in the driver's process
        group."""
        port = free_port()
        driver = self.procs.start(["WebKitWebDriver", "--port=%d" % port], env=self.env, stdout=log,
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


def main(name, body):
    """Reads --app and --out, runs body(desktop, app, out_dir, log) on a fresh
    desktop, with the driver's and the application's output going to
    <out>/<name>.log, and answers the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    opts = parser.parse_args()
    os.makedirs(opts.out, exist_ok=True)
    log_path = os.path.join(opts.out, name + ".log")
    try:
        with Desktop() as desk, open(log_path, "w") as log:
            body(desk, opts.app, opts.out, log)
        print(name + ": every check passed")
        return 0
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print("FAILED:", e)
        if os.path.exists(log_path):
            print("--- " + os.path.basename(log_path) + " (last lines)")
            print("".join(open(log_path, errors="replace").readlines()[-40:]))
        return 1
