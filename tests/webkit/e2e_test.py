#!/usr/bin/env python3
"""End-to-end test of the desktop window's transport.

Has WebKitGTK's WebDriver start the test program quarl_e2e_app (with
--automation) over a temporary data folder under Xvfb, and plays the page
through window.quarl: a note created and edited through the page's own
buttons and found on disk, answers and errors of commands and plugins, bytes,
the stand-in microphone, events, a scheme fetch, the link-click rule, a
native dialog answered while the loop keeps serving, a screenshot, a deep
link handed over by a second launch, and a page from another origin refused
its calls. Started without the driver, the window grants the page the
microphone and refuses it the camera, and refuses a page from elsewhere
both. Then the window is ended, by SIGTERM and by its close button, while a
task writes and a call waits on a dialog. Last, the application is started
alone and ended with SIGTERM. Everything it starts it ends; every wait has a
time-out. Uses only the standard library.
"""

import base64
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import e2e_support
from e2e_support import TIMEOUT, check

START_LINK = "voradodi://start/1"  # the link the application is started with
EXTENSION = "libquarl_page_extension.so"  # the window's module in the page's process


# Asks for the devices a[0] names; answers each track's kind and state,
# and stops them.
GET_USER_MEDIA = """
    const stream = await navigator.mediaDevices.getUserMedia(a[0]);
    const tracks = stream.getTracks().map((t) => [t.kind, t.readyState]);
    for (const t of stream.getTracks()) t.stop();
    return tracks;"""


# alert and confirm in the page, then alert, confirm and prompt in a frame,
# which has no bridge; answers what each returned and the refusals the
# page's console was told of.
ALERT_AND_CONFIRM = """
    const refusals = [], real = console.error;
    console.error = (...e) => refusals.push(e.map(String).join(' '));
    try {
      const answers = [alert('Saved.'), confirm('Delete the note?')];
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const w = frame.contentWindow;
      answers.push(w.alert('x'), w.confirm('y'), w.prompt('z', 'a default'));
      frame.remove();
      for (let i = 0; i < 100 && refusals.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
      // confirm's road, a call the page waits for, carries the page's
      // origin like any other: a granted command answers on it.
      const waited = new XMLHttpRequest();
      waited.open('POST', 'ipc://localhost/' + encodeURIComponent('plugin:window|title'), false);
      waited.send('{}');
      return {answers, refusals, waited: [waited.status, waited.responseText]};
    } finally {
      console.error = real;
    }"""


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
    notes = e2e_support.write_note_through_page(wd, "# Groceries\n\nmilk and bread")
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

    # Answers arrive whole and unchanged whatever their size: a large one
    # comes into the page beside the response, which is 202, a small one and
    # one that is no UTF-8 come in the response, decoded as they always were.
    roads = wd.run(r"""
        const piece = "a\u00e9\u2605\u2028</script>\\\"\ud834\udd1e";
        const real = window.fetch, statuses = [], same = [];
        window.fetch = (...a) => real(...a).then((r) => { statuses.push(r.status); return r; });
        try {
          for (const [repeat, broken, fromTask] of [[3, false, false], [20000, false, false],
                                                    [20000, false, true], [70000, true, false]]) {
            const got = await window.quarl.invoke('e2e_text', {repeat, broken, fromTask});
            same.push(got === (broken ? "a\ufffd" : piece).repeat(repeat));
          }
          const list = await window.quarl.invoke('e2e_text', {repeat: 20000, broken: false, fromTask: false,
                                                              list: true});
          same.push(Array.isArray(list) && list.length === 20000 && list.every((r, n) =>
            Object.keys(r).join() === "n,text,none,yes" && r.n === n && r.text === piece && r.none === null &&
            r.yes === true));
        } finally {
          window.fetch = real;
        }
        return {same, statuses};""")
    check(roads == {"ok": {"same": [True] * 5, "statuses": [200, 202, 202, 200, 202]}},
          "answers of every size arrive whole, the large ones by script: %r" % roads)
    # The large ones crossed as a sealed memory file to the window's module
    # in the page's process, and none fell back to the script's argument.
    check(EXTENSION in e2e_support.page_modules(app, env), "the page's process has the window's module")
    with open(os.path.join(out_dir, "app.log"), errors="replace") as f:
        said = f.read()
    check("by script" not in said, "no large answer fell back to the script road")

    # An event emitted from a task reaches the page before the call's answer.
    heard = wd.run("""
        const seen = [];
        const stop = window.quarl.listen('e2e://ping', (p) => seen.push(p));
        await window.quarl.invoke('e2e_emit_from_task', {event: 'e2e://ping', payload: {n: 1, text: "</script>\\u2028"}});
        stop();
        await window.quarl.invoke('e2e_emit_from_task', {event: 'e2e://ping', payload: 2});
        return seen;""")
    check(heard == {"ok": [{"n": 1, "text": "</script>\u2028"}]}, "events arrive in order and stop when unlistened")

    # The driven window has the engine's stand-in microphone. (What the
    # window refuses, the driver's session would grant: media_without_driver.)
    check(wd.run(GET_USER_MEDIA, {"audio": True}) == {"ok": [["audio", "live"]]},
          "getUserMedia({audio: true}) gives the page a live audio track")

    # The page's alert and confirm go to the dialog plugin, which the page is
    # not granted: an alert shows nothing, a confirm answers false after the
    # refusal. A frame's, and a prompt, still reach the engine's own dialogs,
    # which never show either.
    said = wd.run(ALERT_AND_CONFIRM)
    check(said == {"ok": {"answers": [None, False, None, False, None],
                          "refusals": ["Command plugin:dialog|confirm not allowed by ACL",
                                       "Command plugin:dialog|message not allowed by ACL"],
                          "waited": [200, '"Pellow.md"']}},
          "alert and confirm are refused by the access control, and no dialog answers: %r" % said)
    try:
        shown = wd.call("GET", wd.s("/alert/text"))
    except e2e_support.Failure as e:
        shown = str(e)
    check("no such alert" in shown, "no dialog is open: %r" % shown)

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
    e2e_support.check_page_drawn(wd, shot, "#notes li", "★ Groceries")

    # A second launch hands its link to the running window and ends.
    e2e_support.hand_over_link(wd, app, env, "voradodi://note/abc?x=1", "voradodi://note/abc?x=1")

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


def without_extension(desk, app, log):
    """A copy of the program with no module folder beside it: the window
    says so, and a large answer with text of every UTF-8 length still
    arrives whole, by script."""
    alone = os.path.join(desk.root, "moved")
    os.makedirs(alone)
    program = os.path.join(alone, os.path.basename(app))
    try:
        os.link(app, program)
    except OSError:
        shutil.copy2(app, program)
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, "moved-data"))
    os.makedirs(env["XDG_DATA_HOME"])
    with desk.session(program, [], log, env=env) as wd:
        wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
        check(EXTENSION not in e2e_support.page_modules(program, env), "the page's process runs without the module")
        got = wd.run(r"""
            const piece = "a\u00e9\u2605\u2028</script>\\\"\ud834\udd1e";
            const real = window.fetch, statuses = [];
            window.fetch = (...a) => real(...a).then((r) => { statuses.push(r.status); return r; });
            try {
              const got = await window.quarl.invoke('e2e_text', {repeat: 20000, broken: false, fromTask: true});
              return {same: got === piece.repeat(20000), statuses};
            } finally {
              window.fetch = real;
            }""")
        check(got == {"ok": {"same": True, "statuses": [202]}}, "the large answer arrives whole by script: %r" % got)
    log.flush()
    with open(log.name, errors="replace") as f:
        said = f.read()
    check("the page's extension was not found" in said, "the window said that the module is missing")


def media_without_driver(desk, app):
    """WebDriver's session grants every capture itself, so the window's own
    answers show only without it: started alone with the media probe, the
    page gets the microphone and is refused the camera and both at once, and
    a page from elsewhere is refused all three."""
    server = serve_remote_page()
    try:
        remote = "http://127.0.0.1:%d/" % server.server_address[1]
        env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, "media-data"))
        os.makedirs(env["XDG_DATA_HOME"])
        probe = desk.procs.start([app, "--e2e-media-probe", remote], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out, _ = probe.communicate(timeout=TIMEOUT)
    finally:
        server.shutdown()
    said = [json.loads(line.split(b"e2e app: media ", 1)[1]) for line in out.splitlines()
            if b"e2e app: media " in line]
    refused = "NotAllowedError"
    check(said == [{"page": "quarl://localhost/index.html", "audio": "audio live", "video": refused,
                    "both": refused},
                   {"page": remote, "audio": refused, "video": refused, "both": refused}]
          and probe.returncode == 0,
          "the window grants the page the microphone alone, and a page from elsewhere nothing: %r" % said)


def exit_under_load(desk, app, log, how):
    """The window ends, by SIGTERM or by its close button, while a task keeps
    rewriting a file, its call still unanswered: the process ends within its
    bound with exit code 0, and the file is whole. On SIGTERM a second call
    waits on a folder dialog too; the close button is not tried then, as a
    window under a modal dialog does not take its close (GTK's rule)."""
    name = "load-" + how
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, name))
    os.makedirs(env["XDG_DATA_HOME"])
    program, state = e2e_support.wrapped(desk.root, app, "program-" + how)
    library = os.path.join(env["XDG_DATA_HOME"], "com.orvenworks.quarl", "Library")
    size = 1 << 22
    with desk.session(program, [], log, env=env) as wd:
        wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
        wd.script("window.__answered = false; window.quarl.invoke('e2e_keep_writing', {size: arguments[0]})"
                  ".finally(() => { window.__answered = true; });"
                  "if (arguments[1]) window.quarl.invoke('e2e_pick_folder');", size, how == "sigterm")
        deadline = time.time() + TIMEOUT
        while not (os.path.exists(os.path.join(library, "load.md"))
                   and (how != "sigterm" or wd.invoke("e2e_dialog_shown")["ok"])):
            if time.time() > deadline:
                raise e2e_support.Failure("the load did not start")
            time.sleep(0.1)
        check(wd.script("return window.__answered") is False,
              "a task is writing, its call unanswered" + (", and a call waits on a dialog" if how == "sigterm" else ""))
        pid, code = state()
        check(pid is not None and code is None, "the window runs as process %s" % pid)
        if how == "sigterm":
            os.kill(pid, signal.SIGTERM)
        else:
            # Once this script has answered: the window may go before that.
            wd.script("setTimeout(() => window.quarl.invoke('e2e_close_window'), 100);")
        code = e2e_support.ended_within(state, e2e_support.EXIT_BOUND)
        check(code == 0, "%s under load ends the process within %d s with exit code 0 (%r)"
              % ("SIGTERM" if how == "sigterm" else "closing the window", e2e_support.EXIT_BOUND, code))
    with open(os.path.join(library, "load.md"), "rb") as f:
        body = f.read()
    check(len(body) == size and body == body[:1] * size, "the file the task wrote is whole (%d bytes)" % len(body))
    check(e2e_support.half_written(env["XDG_DATA_HOME"]) == [], "and no write was left half done")


def live_while_the_core_waits(desk, app, log, out_dir):
    """The window's thread never waits on the core. While the setup waits
    (as a large library's opening does) the page is there and says so;
    while a command waits (as one behind a held lock does) the window still
    answers, draws and runs the calls that are its own, and the commands
    after it keep their order."""
    setup_release = os.path.join(desk.root, "release-setup")
    hold_release = os.path.join(desk.root, "release-hold")
    with desk.session(app, ["--e2e-hold-setup", setup_release], log) as wd:
        wd.wait_for("return document.getElementById('status').textContent === arguments[0]",
                    "the word while the library opens", "Opening your library\u2026")
        check(wd.script("return document.documentElement.dataset.loaded") != "true",
              "the page waits for the setup")
        check(wd.invoke("plugin:window|title") == {"ok": "Pellow.md"}, "the window answers while the setup runs")
        e2e_support.screenshot(wd, os.path.join(out_dir, "opening.png"))
        open(setup_release, "w").close()
        wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page, once the setup has run")

        wd.script("window.__held = null; window.__after = null;"
                  "window.quarl.invoke('e2e_hold', {release: arguments[0]}).then((v) => { window.__held = v; });"
                  "window.quarl.invoke('links_take').then((v) => { window.__after = v; });", hold_release)
        for _ in range(3):
            check(wd.invoke("plugin:window|title") == {"ok": "Pellow.md"}, "the window answers while a command waits")
        e2e_support.screenshot(wd, os.path.join(out_dir, "held.png"))
        check(wd.script("return window.__held === null && window.__after === null"),
              "the waiting command, and the one after it, have not answered")
        open(hold_release, "w").close()
        wd.wait_for("return window.__held === true && Array.isArray(window.__after)",
                    "the held command's answer, then the next one's")


def run(desk, app, out_dir, log):
    env = desk.env
    with desk.session(app, [START_LINK], log) as wd:
        drive(wd, env, app, desk.root, out_dir)
    live_while_the_core_waits(desk, app, log, out_dir)
    without_extension(desk, app, log)
    media_without_driver(desk, app)
    exit_under_load(desk, app, log, "sigterm")
    exit_under_load(desk, app, log, "close")

    # Alone, the application ends on SIGTERM the way closing its window does.
    alone = desk.procs.start([app], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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


if __name__ == "__main__":
    sys.exit(e2e_support.main("app", run))
