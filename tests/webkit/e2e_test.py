#!/usr/bin/env python3
"""End-to-end test of the desktop window.

Starts Xvfb and a private D-Bus session, has WebKitGTK's WebDriver start the
application (with --automation) over a temporary data folder, and plays the
page through window.quarl: a note created and edited through the page's own
buttons and found on disk, answers and errors of commands and plugins, bytes,
events, a scheme fetch, the link-click rule, a native dialog answered while
the loop keeps serving, a screenshot, a deep link handed over by a second
launch, and a page from another origin refused. Last, the application is
started alone and ended with SIGTERM. Everything it starts it ends; every
wait has a time-out. Uses only the standard library.
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TIMEOUT = 30  # seconds for any one step
START_LINK = "voradodi://start/1"  # the link the application is started with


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

    def new_session(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", START_LINK]}}}}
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


def serve_remote_page():
    """A page on 127.0.0.1 that is not the application's."""
    page = b"<!doctype html><title>elsewhere</title><p>another origin</p>"

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def drive(wd, env, app, root, out_dir):
    data_dir = env["XDG_DATA_HOME"]
    wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
    check(wd.script("return document.title") == "Pellow.md", "the window shows the embedded page")
    check(wd.script("return location.href") == "quarl://localhost/index.html", "served from the page scheme")
    wd.wait_for("return document.getElementById('links').textContent === arguments[0]",
                "the link given at start", "Opened from " + START_LINK)

    # A note made and edited through the page's own buttons.
    wd.click("#new")
    wd.wait_for("return document.getElementById('status').textContent === 'New note.'", "the new note")
    wd.type("#body", "# Groceries\n\nmilk and bread")
    wd.click("#save")
    wd.wait_for("return document.getElementById('status').textContent === 'Saved.'", "the save")
    notes = wd.invoke("list_notes")["ok"]
    check(len(notes) == 1 and notes[0]["revision"] == 2, "the save went against the revision")
    note = notes[0]
    path = os.path.join(data_dir, "com.orvenworks.quarl", "Library", note["id"] + ".md")
    with open(path, encoding="utf-8") as f:
        on_disk = f.read()
    check(on_disk == "# Groceries\n\nmilk and bread", "the note's Markdown file holds the edited text: %r" % on_disk)
    check("Groceries" in wd.script("return document.getElementById('notes').textContent"),
          "the list shows the note")
    wd.click("#star")
    wd.wait_for("return document.getElementById('notes').textContent.startsWith('★')", "the star")

    # Answers and errors, as the promise gets them.
    stale = wd.invoke("update_note", {"id": note["id"], "body": "x", "expectedRevision": 1})
    check(stale == {"err": "the note was deleted or changed"}, "a stale revision is refused")
    check(wd.invoke("no_such_command") == {"err": "Command no_such_command not found"}, "an unknown command")
    check(wd.invoke("get_note", {"id": 5}).get("err", "").startswith("invalid args `id` for command `get_note`"),
          "a malformed argument")
    check(wd.invoke("plugin:window|title") == {"ok": "Pellow.md"}, "window title")
    check(wd.invoke("plugin:window|inner_size") == {"ok": {"width": 1280, "height": 820}},
          "the window is 1280 by 820")
    check(wd.invoke("plugin:webview|webview_size") == {"ok": {"width": 1280, "height": 820}}, "the view fills it")
    check(wd.invoke("plugin:window|is_resizable") == {"ok": True}, "the window is resizable")
    rect = wd.call("GET", wd.s("/window/rect"))
    check((rect["x"], rect["y"]) == (160, 90), "the window is centred on the 1600 by 1000 screen")
    wd.call("POST", wd.s("/window/rect"), {"width": 200, "height": 200})
    check(wd.invoke("plugin:window|inner_size") == {"ok": {"width": 360, "height": 560}},
          "the window does not shrink below 360 by 560")
    wd.call("POST", wd.s("/window/rect"), {"width": 1280, "height": 820})
    position = wd.invoke("plugin:window|outer_position")["ok"]
    check(set(position) == {"x", "y"}, "the window has a position")
    check(wd.invoke("plugin:window|set_title", {"title": "x"}) ==
          {"err": "Command plugin:window|set_title not allowed by ACL"}, "an ungranted window command")
    check(wd.invoke("plugin:dialog|open") == {"err": "Command plugin:dialog|open not allowed by ACL"},
          "the dialog plugin is not the page's")
    check(wd.invoke("plugin:app|version") == {"ok": "1.15.0"}, "app version")
    check(wd.invoke("plugin:path|join", {"paths": ["a", "b", "../c"]}) == {"ok": "a/c"}, "path join")
    check(wd.invoke("plugin:haptics|impact_feedback", {"style": "light"}) == {"ok": None}, "haptics answer null")
    check(wd.invoke("plugin:opener|open_url", {"url": "geo:52.5,13.4"}) == {"ok": None}, "a geo: address opens")
    check(wd.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}) ==
          {"err": "Not allowed to open url file:///etc/passwd"}, "a file: address is refused")
    check(wd.run("return await window.quarl.invoke('e2e_bytes', new Uint8Array([1, 2, 3, 4, 5]));") ==
          {"ok": 5}, "a bytes payload")

    # An event emitted from a task reaches the page before the call's answer.
    heard = wd.run("""
        const seen = [];
        const stop = window.quarl.listen('e2e://ping', (p) => seen.push(p));
        await window.quarl.invoke('e2e_emit_from_task', {event: 'e2e://ping', payload: {n: 1, text: "</script>\\u2028"}});
        stop();
        await window.quarl.invoke('e2e_emit_from_task', {event: 'e2e://ping', payload: 2});
        return seen;""")
    check(heard == {"ok": [{"n": 1, "text": "</script>\u2028"}]}, "events arrive in order and stop when unlistened")

    # A scheme fetch.
    fetched = wd.run("""
        const base = window.quarl.origin('img');
        const ok = await fetch(base + 'dot.svg');
        const missing = await fetch(base + 'nothing.png');
        return [base, ok.status, ok.headers.get('content-type'), await ok.text(), missing.status];""")
    check(fetched["ok"][0:3] == ["img://localhost/", 200, "image/svg+xml"] and "<svg" in fetched["ok"][3]
          and fetched["ok"][4] == 404, "the img scheme answers the page")

    # The link-click rule: a new-tab http(s) link goes to the opener, others stay.
    wd.script("""
        for (const [id, href] of [['out', 'https://example.org/x'], ['ftp', 'ftp://example.org/y'],
                                  ['same', 'https://example.org/same']]) {
          const a = document.createElement('a');
          a.id = id; a.href = href; a.textContent = id;
          if (id !== 'same') a.target = '_blank';
          a.addEventListener('click', (e) => { if (id !== 'out') e.preventDefault(); });
          document.body.prepend(a);
        }""")
    for link in ("out", "ftp", "same"):
        wd.click("#" + link)
    wd.script("for (const id of ['out', 'ftp', 'same']) document.getElementById(id).remove();")
    opened = wd.invoke("e2e_opened")["ok"]
    check(opened == ["geo:52.5,13.4", "https://example.org/x"], "only the new-tab https link went to the opener")

    # A native dialog blocks its task, not the loop.
    picked_dir = os.path.join(root, "picked")
    os.makedirs(picked_dir)
    outcome = wd.run("""
        const pick = window.quarl.invoke('e2e_pick_folder');
        let answered = false;
        for (let i = 0; i < 100 && !answered; i++) {
          await new Promise((r) => setTimeout(r, 100));
          await window.quarl.invoke('list_notes');  // the loop still serves
          answered = await window.quarl.invoke('e2e_answer_dialog', {folder: a[0]});
        }
        return [answered, await pick];""", picked_dir)
    check(outcome == {"ok": [True, picked_dir]}, "the folder dialog answered its task: %r" % outcome)

    png = base64.b64decode(wd.call("GET", wd.s("/screenshot")))
    shot = os.path.join(out_dir, "window.png")
    with open(shot, "wb") as f:
        f.write(png)
    check(png.startswith(b"\x89PNG"), "screenshot saved to " + shot)

    # A second launch hands its link to the running window and ends.
    wd.script("window.__links = 0; window.quarl.listen('quarl://link', () => window.__links++);")
    second = subprocess.run([app, "voradodi://note/abc?x=1"], env=env, timeout=TIMEOUT,
                            capture_output=True, start_new_session=True)
    check(second.returncode == 0, "the second launch ended at once")
    wd.wait_for("return window.__links === 1", "quarl://link in the first instance")
    wd.wait_for("return document.getElementById('links').textContent === 'Opened from voradodi://note/abc?x=1'",
                "the page took the link")

    # A page from elsewhere has the bridge, but every call is refused.
    server = serve_remote_page()
    try:
        remote = "http://127.0.0.1:%d/" % server.server_address[1]
        wd.call("POST", wd.s("/url"), {"url": remote})
        wd.wait_for("return document.title === 'elsewhere'", "the remote page")
        check(wd.invoke("list_notes") == {"err": "Command list_notes not allowed by ACL"},
              "a page from another origin is refused a command")
        check(wd.invoke("plugin:window|title") == {"err": "Command plugin:window|title not allowed by ACL"},
              "and a plugin command")
    finally:
        server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    opts = parser.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver", "dbus-daemon"):
        if shutil.which(tool) is None:
            print("missing " + tool + " (scripts/setup installs it)")
            return 1
    os.makedirs(opts.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="quarl-e2e-")
    procs = Processes()
    status = 1
    try:
        env = dict(os.environ)
        for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config"), ("HOME", "home")):
            env[var] = os.path.join(root, sub)
            os.makedirs(env[var])
        env["NO_AT_BRIDGE"] = "1"
        env.pop("WAYLAND_DISPLAY", None)

        read_fd, write_fd = os.pipe()
        procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            display = r.readline().strip()
        if not display:
            raise Failure("Xvfb did not start")
        env["DISPLAY"] = ":" + display

        bus = procs.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()

        port = free_port()
        log = open(os.path.join(opts.out, "app.log"), "w")
        driver = procs.start(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=log,
                             stderr=subprocess.STDOUT)
        wd = WebDriver(port)
        wd.wait_ready()
        wd.new_session(opts.app)
        try:
            drive(wd, env, opts.app, root, opts.out)
        finally:
            try:
                wd.call("DELETE", wd.s(""), timeout=10)
            except (OSError, Failure):
                pass

        # Alone, the application ends on SIGTERM the way closing its window
        # does. The driven instance must be gone first, or this launch would
        # hand itself over to it: it runs in the driver's process group.
        procs.end_group(driver)
        alone = procs.start([opts.app], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        ready = threading.Event()

        def read():
            for line in alone.stdout:
                lines.append(line)
                if b"e2e app: ready" in line:
                    ready.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        check(ready.wait(TIMEOUT), "the application started alone")
        alone.send_signal(signal.SIGTERM)
        alone.wait(TIMEOUT)
        reader.join(TIMEOUT)
        check(alone.returncode == 0 and any(b"e2e app: exit event" in l for l in lines),
              "SIGTERM ends the loop through the exit path")
        status = 0
        print("e2e: every check passed")
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print("FAILED:", e)
        log_path = os.path.join(opts.out, "app.log")
        if os.path.exists(log_path):
            print("--- app.log (last lines)")
            print("".join(open(log_path, errors="replace").readlines()[-40:]))
    finally:
        procs.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
