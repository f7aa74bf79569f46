#!/usr/bin/env python3
"""End-to-end test of the page's updates, in the real window.

Under Xvfb with a private D-Bus session and temporary folders, the test
source program (--ota-source) serves signed bundles over HTTPS on
127.0.0.1 with a certificate and a key pair of its own, and logs every
request. The test build of the application (--app) trusts that key and
that certificate, and QUARL_OTA_SOURCES points it at the source. Driven by
WebKitGTK's WebDriver:

1. the first start shows the embedded page;
2. ota_check, called by the page, installs a bundle from the source; its
   stylesheet is the embedded page's own, so it is copied, never fetched;
3. after a restart the window runs that bundle: its mark is drawn
   (screenshot kept), ota_status names it as running, and the stake is
   gone from state.json once it mounted;
4. a newer bundle whose script throws as it starts is installed; at the
   next start the same launch gives it up and shows the embedded page, the
   build is quarantined and the first bundle is active again.

Everything it starts it ends; every wait has a time-out. Uses only the
standard library.
"""

import json
import os
import shutil
import subprocess
import sys
import threading
import time

import e2e_support
from e2e_support import TIMEOUT, Failure, check

DATA = "com.orvenworks.quarl"
HERE = os.path.dirname(os.path.abspath(__file__))
FIRST, BROKEN = "20270101000000", "20270202000000"


class Source:
    """The test source program, spoken to a JSON line at a time: it says
    where it serves and whom to trust when it starts, publishes a folder as
    a signed bundle, and answers its request log."""

    def __init__(self, procs, program, log):
        self.proc = procs.start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.hello = self._read()
        for key in ("base", "root", "key"):
            if not isinstance(self.hello.get(key), str):
                raise Failure("the source did not say its %s: %r" % (key, self.hello))

    def _read(self):
        answer = {}
        done = threading.Event()

        def read():
            answer["line"] = self.proc.stdout.readline()
            done.set()

        threading.Thread(target=read, daemon=True).start()
        if not done.wait(TIMEOUT) or not answer["line"]:
            raise Failure("the source did not answer")
        try:
            return json.loads(answer["line"])
        except ValueError:
            raise Failure("the source answered no JSON line: %r" % answer["line"])

    def ask(self, request):
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        answer = self._read()
        if "error" in answer:
            raise Failure("the source refused %r: %s" % (request, answer["error"]))
        return answer

    def publish(self, folder, build, version, entry, styles):
        answer = self.ask({"publish": folder, "build": build, "version": version,
                           "entry": entry, "styles": styles})
        check(answer == {"published": build}, "the source publishes %s" % build)

    def close(self):
        """Ends the source by ending its input; it must end cleanly."""
        self.proc.stdin.close()
        check(self.proc.wait(TIMEOUT) == 0, "the source ended cleanly")

    def requests(self):
        """The paths of the GETs since the last call."""
        return [r["path"] for r in self.ask({"log": True})["log"] if r["method"] == "GET"]


def bundle(root, name, build, embedded, page_dir, script):
    """A bundle folder: the embedded page's first stylesheet, unchanged at
    its own path, and `script` (test data) as its entry, with the build
    written in. Answers the folder, its entry and its styles."""
    folder = os.path.join(root, name)
    style = embedded["styles"][0]
    os.makedirs(os.path.dirname(os.path.join(folder, style)), exist_ok=True)
    shutil.copyfile(os.path.join(page_dir, style), os.path.join(folder, style))
    entry = "assets/" + name + ".js"
    with open(os.path.join(HERE, "ota_bundles", script)) as f:
        text = f.read().replace("@BUILD@", build)
    with open(os.path.join(folder, entry), "w") as f:
        f.write(text)
    return folder, entry, [style]


def read_json(path):
    with open(path) as f:
        return json.load(f)


def wait_until(what, test):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if test():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def answer(wd, command, args=None):
    """The command's answer through the page; its refusal fails the test."""
    got = wd.invoke(command, args)
    if "ok" not in got:
        raise Failure("%s was refused: %r" % (command, got))
    return got["ok"]


MOUNTED = "return document.documentElement.dataset.loaded === 'true'"
MARK = "return document.getElementById('ota-mark') ? document.getElementById('ota-mark').textContent : null"


def installs(wd, source, build, version, fetched, reused):
    """ota_check through the page installs `build` from the source: the
    answer, and the request log that shows `fetched` downloaded and every
    path of `reused` copied instead."""
    checked = wd.invoke("ota_check")
    check(checked == {"ok": {"web": "installed", "webBuild": build, "webVersion": version, "apk": None,
                             "error": None, "source": source.hello["base"]}},
          "ota_check installs %s from the loopback source: %r" % (build, checked))
    got = source.requests()
    check("/ota.json" in got and "/ota.json.sig" in got, "the manifest and its signature were fetched: %r" % got)
    check(all(path in got for path in fetched), "the changed file was downloaded: %r" % got)
    check(not any(path in got for path in reused), "the unchanged stylesheet was reused, not fetched: %r" % got)


def run(desk, app, out_dir, log):
    embedded = read_json(desk.tools["embedded"])
    page_dir = desk.tools["page"]
    source = Source(desk.procs, desk.tools["ota-source"], log)
    keys, root_pem = os.path.join(desk.root, "keys.txt"), os.path.join(desk.root, "root.pem")
    with open(keys, "w") as f:
        f.write(source.hello["key"] + "\n")
    with open(root_pem, "w") as f:
        f.write(source.hello["root"])
    env = dict(desk.env, QUARL_TEST_OTA_KEYS=keys, QUARL_TEST_TLS_ROOT=root_pem,
               QUARL_OTA_SOURCES=source.hello["base"])
    ota = os.path.join(env["XDG_DATA_HOME"], DATA, "ota")
    state_file = os.path.join(ota, "state.json")

    first, first_entry, styles = bundle(desk.root, "first", FIRST, embedded, page_dir, "mark.js")
    broken, broken_entry, _ = bundle(desk.root, "broken", BROKEN, embedded, page_dir, "throws.js")
    reused = ["/" + style for style in styles]
    source.publish(first, FIRST, "1.16.0", first_entry, styles)

    # 1. The first start runs the embedded page.
    with desk.session(app, [], log, env=env) as wd:
        wd.wait_for(MOUNTED, "the page to load")
        check(wd.script("return document.title") == "Pellow.md" and wd.script(MARK) is None,
              "the first start shows the embedded page")
        status = answer(wd, "ota_status")
        check(status["embeddedBuild"] == embedded["build"] and status["activeBuild"] is None
              and status["runningBuild"] is None, "nothing is installed or running yet: %r" % status)

        # 2. The page asks for an update.
        installs(wd, source, FIRST, "1.16.0", ["/" + first_entry], reused)
        state = read_json(state_file)
        check(state["active"] == FIRST and state["strikes"] == 0, "state.json makes it active: %r" % state)

    # 3. The next start runs the bundle.
    with desk.session(app, [], log, env=env) as wd:
        wd.wait_for(MOUNTED, "the bundle to mount")
        check(wd.script(MARK) == "Updated page " + FIRST, "the window runs the installed bundle")
        # Its stylesheet, the one copied at the install, came from the ota
        # scheme and lays the page out.
        sheets = wd.script("return [window.quarl.origin('ota'), Array.from(document.styleSheets, (s) => s.href),"
                           " getComputedStyle(document.body).display]")
        check(sheets == [sheets[0], [sheets[0] + style for style in styles], "grid"],
              "the bundle's stylesheet is served by the ota scheme and applied: %r" % sheets)
        e2e_support.check_page_drawn(wd, os.path.join(out_dir, "ota-bundle.png"), "#ota-mark",
                                     "Updated page " + FIRST)
        status = answer(wd, "ota_status")
        check(status["runningBuild"] == FIRST and status["activeBuild"] == FIRST
              and status["activeVersion"] == "1.16.0", "ota_status names the running bundle: %r" % status)
        wait_until("the good start to clear the stake", lambda: read_json(state_file)["pending"] is None)
        state = read_json(state_file)
        check(state["active"] == FIRST and state["pending"] is None and state["strikes"] == 0,
              "state.json holds no stake once the bundle mounted: %r" % state)

        # 4. A newer bundle that breaks as it starts is installed from the
        # running bundle; the stylesheet is now the active bundle's.
        source.publish(broken, BROKEN, "1.17.0", broken_entry, styles)
        installs(wd, source, BROKEN, "1.17.0", ["/" + broken_entry], reused)

    with desk.session(app, [], log, env=env) as wd:
        wd.wait_for(MOUNTED, "a page to mount")
        wait_until("the broken bundle to be given up",
                   lambda: BROKEN in answer(wd, "ota_status")["quarantined"])
        wd.wait_for("return document.getElementById('status').textContent === '0 notes.'", "the embedded page")
        check(wd.script(MARK) is None and wd.script("return document.title") == "Pellow.md",
              "the same launch shows the embedded page")
        status = answer(wd, "ota_status")
        check(status["quarantined"] == [BROKEN] and status["activeBuild"] == FIRST
              and status["runningBuild"] is None,
              "the broken build is quarantined and the first bundle is active again: %r" % status)
        state = read_json(state_file)
        check(state["active"] == FIRST and state["pending"] is None and state["quarantined"] == [BROKEN],
              "state.json agrees: %r" % state)
        check(not os.path.exists(os.path.join(ota, BROKEN)) and os.path.isdir(os.path.join(ota, FIRST)),
              "the broken bundle's folder is gone, the first one's kept")
    source.close()


if __name__ == "__main__":
    sys.exit(e2e_support.main("ota", run, tools=("ota-source", "embedded", "page")))
