"""What the end-to-end tests of the desktop window share: a private X
display and D-Bus session over temporary folders, the processes they start,
and a small WebDriver client. Uses only the standard library.
"""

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

    def start_driver(self, log):
        """A WebKitWebDriver on a free port, ready for a session."""
        port = free_port()
        driver = self.procs.start(["WebKitWebDriver", "--port=%d" % port], env=self.env, stdout=log,
                                  stderr=subprocess.STDOUT)
        wd = WebDriver(port)
        wd.wait_ready()
        return driver, wd

    def __exit__(self, *exc):
        self.procs.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def print_log_tail(path):
    if os.path.exists(path):
        print("--- " + os.path.basename(path) + " (last lines)")
        print("".join(open(path, errors="replace").readlines()[-40:]))
