#!/usr/bin/env python3
"""End-to-end test of the application itself, the quarl executable.

Under Xvfb with a private D-Bus session and temporary folders: a start whose
data folder cannot be made ends with exit code 101 and says why; started by
WebKitGTK's WebDriver with a link, the application shows the embedded page,
hands the start link to links_take once, raises quarl://link for a link a
second launch brings, and starts over with reset_local_data; last, started
alone, it ends on SIGTERM with exit code 0. Everything it starts it ends;
every wait has a time-out. Uses only the standard library.
"""

import json
import os
import signal
import subprocess
import sys
import time

import e2e_support
from e2e_support import TIMEOUT, Failure, check

START_LINK = "voradodi://start/1"
DATA = "com.orvenworks.quarl"


def unmakeable_data_folder(app, env, root):
    blocker = os.path.join(root, "a-file")
    with open(blocker, "w") as f:
        f.write("not a folder")
    bad = dict(env, XDG_DATA_HOME=blocker)
    run = subprocess.run([app], env=bad, timeout=TIMEOUT, capture_output=True, start_new_session=True)
    said = run.stderr.decode(errors="replace")
    check(run.returncode == 101, "a data folder that cannot be made ends start-up with 101 (%d)" % run.returncode)
    expected = ("[quarl] the application could not start: cannot create %s: Not a directory (os error 20)"
                % os.path.join(blocker, DATA))
    check(expected in said, "and says why: %r" % said.strip())


def drive(wd, env, app, root):
    data_dir = os.path.join(env["XDG_DATA_HOME"], DATA)
    wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
    check(wd.script("return document.title") == "Pellow.md", "the window shows the embedded page")
    check(os.path.isdir(data_dir), "setup made the data folder")

    # The start link waits until the page takes it, once.
    check(wd.invoke("links_take") == {"ok": [START_LINK]}, "links_take answers the start link")
    check(wd.invoke("links_take") == {"ok": []}, "and then none")

    # A second launch hands its link over; the page hears quarl://link and
    # takes the link in its normal form.
    e2e_support.hand_over_link(wd, app, env, "VORADODI://note/abc/../x?y=1", "voradodi://note/x?y=1")

    # Starting over forgets a chosen folder, keeping its notes, and removes
    # the recordings; the models stay unless asked for.
    chosen = os.path.join(root, "chosen")
    os.makedirs(os.path.join(chosen, "Inbox"))
    with open(os.path.join(chosen, "Inbox", "Mine.md"), "w") as f:
        f.write("mine")
    with open(os.path.join(data_dir, "library-root.json"), "w") as f:
        json.dump({"kind": "folder", "path": chosen}, f)
    for name in ("recordings", "models"):
        os.makedirs(os.path.join(data_dir, name))
        open(os.path.join(data_dir, name, "x"), "w").close()
    check(wd.invoke("reset_local_data", {"models": False}) == {"ok": None}, "reset_local_data answers null")
    check(not os.path.exists(os.path.join(data_dir, "library-root.json"))
          and not os.path.exists(os.path.join(data_dir, "recordings"))
          and os.path.exists(os.path.join(data_dir, "models", "x"))
          and os.path.exists(os.path.join(chosen, "Inbox", "Mine.md")),
          "the choice and the recordings are gone, the models and the chosen folder's notes stay")
    check(wd.invoke("reset_local_data", {"models": True}) == {"ok": None}
          and not os.path.exists(os.path.join(data_dir, "models")), "a second run takes the models too")


def alone_ends_on_sigterm(desk, app):
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, "alone"))
    os.makedirs(env["XDG_DATA_HOME"])
    alone = desk.procs.start([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The data folder is made by setup, after the window: then the loop runs.
    deadline = time.time() + TIMEOUT
    while not os.path.isdir(os.path.join(env["XDG_DATA_HOME"], DATA)) and time.time() < deadline:
        if alone.poll() is not None:
            raise Failure("the application ended at start: " + alone.stderr.read().decode(errors="replace"))
        time.sleep(0.1)
    check(alone.poll() is None, "the application started alone")
    alone.send_signal(signal.SIGTERM)
    alone.wait(TIMEOUT)
    check(alone.returncode == 0, "SIGTERM ends it with exit code 0 (%d)" % alone.returncode)


def run(desk, app, out_dir, log):
    unmakeable_data_folder(app, desk.env, desk.root)
    with desk.session(app, [START_LINK], log) as wd:
        drive(wd, desk.env, app, desk.root)
    alone_ends_on_sigterm(desk, app)


if __name__ == "__main__":
    sys.exit(e2e_support.main("quarl", run))
