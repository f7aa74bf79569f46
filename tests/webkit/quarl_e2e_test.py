#!/usr/bin/env python3
"""End-to-end test of the application itself, the quarl executable.

Under Xvfb with a private D-Bus session and temporary folders: a start whose
data folder cannot be made, and one without a display, end with exit code
101 and say why (the first in a message on the screen too); started by
WebKitGTK's WebDriver with a link, the application shows the embedded page,
hands the start link to links_take once, raises quarl://link for a link a
second launch brings, keeps a note made and edited through the page as a
Markdown file in its library, starts over with reset_local_data, and
shows the speech model's download from a loopback mirror with its
progress, failing on a file that is not the pinned one. It dictates: with
the padded tiny speech model in its models folder, audio pushed through
the page as raw bytes and as base64 comes back as a phrase and is kept as
a recording, and the page's Dictate and Stop take WebKit's mock microphone
into the open note and its recording. The page's Tidy runs the smallest
catalogue model, a padded tiny model in its place, on the note, shows its
progress and keeps its output. A film of more than 8 MiB and its poster,
made with gst-launch-1.0 and kept with save_video, come to the page
through the img and vid schemes, the film in Range requests up to its
last second, and so does a recording through rec. Under a window manager,
the page's Export… and Choose a folder…, clicked on the screen, open file
dialogs that the screen shows drawn, and Escape answers null. Last,
started alone, it ends on SIGTERM with exit code 0. Everything it starts it ends;
every wait has a time-out. Uses only the standard library.
"""

import hashlib
import http.server
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import wave

import e2e_support
from e2e_support import TIMEOUT, Failure, check, rect, told

START_LINK = "voradodi://start/1"
DATA = "com.orvenworks.quarl"


def windows_named(env, name):
    """The X windows on the display whose name holds `name`."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, timeout=TIMEOUT)
    return [line for line in tree.stdout.decode(errors="replace").splitlines() if name in line]


def unmakeable_data_folder(app, env, root):
    """A start that fails once the window is there says why on the screen,
    in a message over the window, as well as on standard error, and ends
    with 101 once the message is closed (here by SIGTERM)."""
    blocker = os.path.join(root, "a-file")
    with open(blocker, "w") as f:
        f.write("not a folder")
    bad = dict(env, XDG_DATA_HOME=blocker)
    errors = os.path.join(root, "unmakeable.stderr")
    with open(errors, "wb") as err:
        run = subprocess.Popen([app], env=bad, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        try:
            deadline = time.time() + TIMEOUT
            while not windows_named(env, "Pellow.md could not start"):
                check(run.poll() is None, "the failed start waits for its message to be read (%s)" % run.poll())
                if time.time() > deadline:
                    raise Failure("no message on the screen for a start that failed")
                time.sleep(0.2)
            run.send_signal(signal.SIGTERM)
            run.wait(TIMEOUT)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
    with open(errors, encoding="utf-8", errors="replace") as f:
        said = f.read()
    check(run.returncode == 101, "a data folder that cannot be made ends start-up with 101 (%d)" % run.returncode)
    expected = ("[quarl] the application could not start: cannot create %s: Not a directory (os error 20)"
                % os.path.join(blocker, DATA))
    check(expected in said, "and says why: %r" % said.strip())


def no_display(app, env, root):
    """Started where no display can be opened (no X, no Wayland, not even a
    default Wayland socket), the application ends at once with 101, says
    so, and has made nothing: setup never ran."""
    runtime = os.path.join(root, "no-display-runtime")
    os.makedirs(runtime, mode=0o700)
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
    bare.update(XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(root, "no-display-data"))
    run = subprocess.run([app], env=bare, timeout=TIMEOUT, capture_output=True, start_new_session=True)
    said = run.stderr.decode(errors="replace")
    check(run.returncode == 101, "a start without a display ends with 101 (%d)" % run.returncode)
    check("[quarl] the application could not start: cannot open the display" in said,
          "and says why: %r" % said.strip())
    check(not os.path.exists(bare["XDG_DATA_HOME"]), "and has made no data folder")


def note_files(library):
    """The Markdown files of the library, hidden folders left out, by path."""
    found = {}
    for folder, dirs, files in os.walk(library):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.endswith(".md"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    found[os.path.relpath(path, library)] = f.read()
    return found


def drive(wd, env, app, root, out_dir, padded_whisper, padded_llama, model_server):
    data_dir = os.path.join(env["XDG_DATA_HOME"], DATA)
    library = os.path.join(data_dir, "Library")
    wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
    check(wd.script("return document.title") == "Pellow.md", "the window shows the embedded page")
    check(os.path.isdir(library), "setup opened the library in the app's own folder")

    # The page takes the start link once it has listed the notes; after
    # that none waits.
    wd.wait_for("return document.getElementById('links').textContent === arguments[0]",
                "the page to take the start link", "Opened from " + START_LINK)
    check(wd.invoke("links_take") == {"ok": []}, "links_take answers no link after the page took it")

    # A note made and edited through the page's own buttons lands in the
    # library as a Markdown file with front matter.
    notes = e2e_support.write_note_through_page(wd, "# Groceries\n\nmilk and bread")
    check(len(notes) == 1 and notes[0]["revision"] == 2 and notes[0]["body"] == "# Groceries\n\nmilk and bread",
          "the note was created and saved against its revision")
    note = notes[0]
    files = note_files(library)
    check(list(files) == [note["path"]] and note["path"].startswith("Inbox" + os.sep),
          "one Markdown file, in the inbox: %r" % list(files))
    text = files[note["path"]]
    check(text.startswith("---\n") and text.endswith("# Groceries\n\nmilk and bread"),
          "it holds front matter and the edited text: %r" % text)
    wd.click("#star")
    wd.wait_for("return document.getElementById('notes').textContent.startsWith('★')", "the star")
    stale = wd.invoke("update_note", {"id": note["id"], "body": "x", "expectedRevision": 1})
    check(stale == {"err": "the note was deleted or changed"}, "a stale revision is refused")
    # The window drew the page: the note's title is on screen in its list.
    e2e_support.check_page_drawn(wd, os.path.join(out_dir, "quarl.png"), "#notes li", "★ Groceries")

    # A second launch hands its link over, in its normal form.
    e2e_support.hand_over_link(wd, app, env, "VORADODI://note/abc/../x?y=1", "voradodi://note/x?y=1")

    # Starting over empties the library and removes the recordings; the
    # models stay unless asked for.
    for name in ("recordings", "models"):
        os.makedirs(os.path.join(data_dir, name))
        open(os.path.join(data_dir, name, "x"), "w").close()
    check(wd.invoke("reset_local_data", {"models": False}) == {"ok": None}, "reset_local_data answers null")
    check(note_files(library) == {} and wd.invoke("list_notes") == {"ok": []},
          "the note and its file are gone")
    check(not os.path.exists(os.path.join(data_dir, "recordings"))
          and os.path.exists(os.path.join(data_dir, "models", "x")),
          "the recordings are gone, the models stay")
    check(wd.invoke("reset_local_data", {"models": True}) == {"ok": None}
          and not os.path.exists(os.path.join(data_dir, "models")), "a second run takes the models too")

    speech_download_through_page(wd, data_dir, model_server, out_dir)
    capture_through_page(wd, data_dir, padded_whisper)
    tidy_through_page(wd, library, padded_llama, out_dir)
    microphone_failures_through_page(wd)
    dictate_through_page(wd, library, data_dir)
    media_through_page(wd, env, data_dir)


# Capture audio at 16 kHz: levels the speech detector hears as quiet and as
# speech, for so many milliseconds.
QUIET, SPEECH = 0.001, 0.1
TAKE = ((QUIET, 500), (SPEECH, 2000), (QUIET, 1500))
RECORD_AS = "5f0c2a8e-0d3b-4c1e-9a55-2b7f3c9d1e20"

# Pushes the take in 100 ms pieces, one after the other as the page must,
# every other one as raw f32 bytes and the rest as {pcm: base64}; answers
# how many went each way.
PUSH_TAKE = """
    const take = new Float32Array(a[0].reduce((n, [, ms]) => n + ms * 16, 0));
    let at = 0;
    for (const [level, ms] of a[0]) { take.fill(level, at, at + ms * 16); at += ms * 16; }
    const sent = {raw: 0, base64: 0};
    for (let i = 0; i * 1600 < take.length; i++) {
      const piece = take.slice(i * 1600, (i + 1) * 1600);
      if (i % 2 === 0) {
        await window.quarl.invoke('capture_push', piece);
        sent.raw++;
      } else {
        let text = '';
        for (const b of new Uint8Array(piece.buffer)) text += String.fromCharCode(b);
        await window.quarl.invoke('capture_push', {pcm: btoa(text)});
        sent.base64++;
      }
    }
    return sent;"""


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def pcm16(value):
    # The take's conversion for samples in [0, 1]: nearest, halves up.
    return int(f32(value) * 32767 + 0.5)


def capture_through_page(wd, data_dir, padded_whisper):
    """The page dictates into a note: the live model in place, a capture
    started, the take pushed, and the capture stopped as a recording."""
    status = wd.invoke("capture_model_status")
    check("ok" in status and status["ok"]["present"] is False, "no live model yet: %r" % status)
    models = os.path.join(data_dir, "models")
    os.makedirs(models, exist_ok=True)
    subprocess.run([padded_whisper, os.path.join(models, "ggml-base.en-q5_1.bin")], check=True,
                   timeout=TIMEOUT)
    status = wd.invoke("capture_model_status")["ok"]
    check(status["present"] is True and status["name"] == "ggml-base.en-q5_1.bin"
          and status["path"] == os.path.join(models, "ggml-base.en-q5_1.bin"),
          "the live model is present where the status looks: %r" % status)

    wd.script("window.__segments = [];"
              "window.quarl.listen('capture://segment', (p) => window.__segments.push(p));")
    started = wd.invoke("capture_start")
    check(started == {"ok": None}, "capture_start answers null: %r" % started)
    sent = wd.run(PUSH_TAKE, [list(level) for level in TAKE])
    check(sent == {"ok": {"raw": 20, "base64": 20}}, "the page pushed 4 s in 40 pieces: %r" % sent)
    stopped = wd.invoke("capture_stop", {"recordAs": RECORD_AS})
    check(stopped == {"ok": {"transcript": "x", "recordedMs": 4000}},
          "capture_stop answers the transcript and the recording's length: %r" % stopped)
    wd.wait_for("return window.__segments.length > 0", "capture://segment")
    segments = wd.script("return window.__segments")
    check(segments == [{"text": "x", "startMs": 0, "endMs": 2800}],
          "one capture://segment with the phrase and its times: %r" % segments)

    wav = os.path.join(data_dir, "recordings", RECORD_AS + ".wav")
    check(os.path.isfile(wav), "the take is kept as " + wav)
    with open(wav, "rb") as f:
        data = f.read()
    check(len(data) == 128044, "the recording holds 4 s of 16-bit mono (%d bytes)" % len(data))
    check(data[0:4] == b"RIFF" and data[8:12] == b"WAVE" and data[36:40] == b"data"
          and struct.unpack("<I", data[40:44])[0] == 128000, "a WAV file with one data chunk")
    expected = []
    for level, ms in TAKE:
        expected += [pcm16(level)] * (ms * 16)
    check(list(struct.unpack("<64000h", data[44:])) == expected,
          "its samples are the pushed audio, raw and base64 alike")
    check(wd.invoke("capture_stop") == {"err": "No capture is running."}, "and the capture is over")


# Keeps every text the element `arguments[0]` shows from now on, in
# window.__seen[arguments[0]].
WATCH_TEXT = """
    const id = arguments[0], el = document.getElementById(id);
    window.__seen = window.__seen || {};
    const seen = window.__seen[id] = [el.textContent];
    new MutationObserver(() => seen.push(el.textContent))
        .observe(el, {childList: true, characterData: true, subtree: true});"""


def open_note(wd):
    """The note the page has open, as get_note answers it."""
    chosen = wd.script("return document.querySelector('#notes li.selected').dataset.id")
    return wd.invoke("get_note", {"id": chosen})["ok"]


def text_of(wd, element_id):
    return wd.script("return document.getElementById(arguments[0]).textContent", element_id)


def shown(wd, element_id):
    return wd.script("return !document.getElementById(arguments[0]).hidden", element_id)


def page_wait(wd, source, what, *args, seconds=TIMEOUT):
    """wait_for over `seconds`, saying on a time-out what the page's status
    lines showed."""
    deadline = time.time() + seconds
    while not wd.script(source, *args):
        if time.time() > deadline:
            lines = {i: text_of(wd, i) for i in ("status", "speech-model", "ai-models", "tidy-progress", "committed")}
            raise Failure("timed out waiting for %s; the page showed %r" % (what, lines))
        time.sleep(0.1)


def wait_status(wd, start, what):
    page_wait(wd, "return document.getElementById('status').textContent.startsWith(arguments[0])", what, start)
    return text_of(wd, "status")


class ModelServer:
    """Serves the files of a folder over HTTP on 127.0.0.1, as a model
    mirror, and keeps the paths asked for."""

    def __init__(self, folder):
        served = self.asked = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def do_GET(self):
                served.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.folder = folder
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


def speech_download_through_page(wd, data_dir, server, out_dir):
    """The page's Download button fetches the live model from the mirror
    with the progress its events report; the mirror's file is not the one
    pinned, so the download fails in words and the model stays absent."""
    wd.script("window.dispatchEvent(new Event('focus'))")
    wd.wait_for("return document.getElementById('speech-model').textContent === arguments[0]",
                "the page to show the absent speech model", "not downloaded (59.7 MB)")
    check(shown(wd, "fetch-speech"), "the page offers the speech model's download")
    check(text_of(wd, "refine-model-what") == "It makes a second, slower pass over a dictation for better words.",
          "the better-words model's line says what it is for")
    subprocess.run([server.padded_whisper, os.path.join(server.folder, "ggml-base.en-q5_1.bin")], check=True,
                   timeout=TIMEOUT)
    # Where the controls are before a long failure comes to the header.
    before = [rect(wd, css) for css in ("header", "#export", "#new")]
    wd.script(WATCH_TEXT, "speech-model")
    wd.click("#fetch-speech")
    wait_status(wd, "The file the server sent", "the download's end")
    lead, detail = told(wd, "status")
    check(lead == "The file the server sent is not the right one, so it was not kept."
          and detail.startswith("could not download ggml-base.en-q5_1.bin. " + server.base
                                + "/ggml-base.en-q5_1.bin: SHA-256 "),
          "a file that is not the pinned one is told in plain words, the core's sentence under it: %r" % [lead, detail])
    after = [rect(wd, css) for css in ("header", "#export", "#new")]
    check(after == before, "the long failure moved no control: %r, then %r" % (before, after))
    check(server.asked == ["/ggml-base.en-q5_1.bin"], "one request, to the loopback mirror: %r" % server.asked)
    seen = wd.script("return window.__seen['speech-model']")
    steps = [re.fullmatch(r"downloading, ([0-9.]+) MB of 59\.7 MB", t) for t in seen if t.startswith("downloading, ")]
    got = [float(m.group(1)) for m in steps if m]
    check(len(got) >= 2 and len(got) == len(steps) and got == sorted(got) and got[-1] > 50,
          "the page showed the download's progress as it came: %r" % got[-3:])
    wd.wait_for("return document.getElementById('speech-model').textContent === arguments[0]",
                "the status again", "not downloaded (59.7 MB)")
    check(shown(wd, "fetch-speech") and not shown(wd, "speech-progress"), "and offers the download again")
    check(not os.path.exists(os.path.join(data_dir, "models", "ggml-base.en-q5_1.bin"))
          and os.listdir(os.path.join(data_dir, "models")) == [], "no model and no part file is left")

    # No connection: the mirror's port is closed now.
    server.close()
    wd.click("#fetch-speech")
    page_wait(wd, "return document.getElementById('status').textContent.startsWith(arguments[0])",
              "the failure without a connection", "No connection", seconds=4 * TIMEOUT)
    lead, detail = told(wd, "status")
    check(lead == "No connection to the model's server."
          and re.fullmatch(re.escape("could not download ggml-base.en-q5_1.bin. %s/ggml-base.en-q5_1.bin: "
                                     "error sending request" % server.base) + r": .+ \(tried 2 times\)", detail),
          "a mirror that cannot be reached is told as no connection, the core's sentence under it: %r"
          % [lead, detail])
    check([rect(wd, css) for css in ("header", "#export", "#new")] == before, "and no control moved")
    e2e_support.screenshot(wd, os.path.join(out_dir, "quarl-no-connection.png"))
    check(wd.script("return document.getElementById('status').title") == lead + "\n" + detail,
          "the whole sentence is in the line's tooltip")


# The engine's answers when the microphone cannot be had, stood in for in
# the page (the driven window always has the engine's stand-in microphone):
# the error getUserMedia throws, the devices enumerateDevices lists, and
# what the page then says.
MICROPHONE_FAILURES = (
    ("NotFoundError", [], "No microphone was found."),
    ("OverconstrainedError", [], "No microphone was found."),
    ("NotAllowedError", [{"kind": "audioinput"}], "Pellow.md is not allowed to use the microphone."),
    ("NotReadableError", [{"kind": "audioinput"}],
     "The microphone could not be opened: another program may be using it."),
)
REFUSE_MICROPHONE = """
    const devices = navigator.mediaDevices;
    devices.getUserMedia = () => Promise.reject(new DOMException('Invalid constraint', arguments[0]));
    devices.enumerateDevices = () => Promise.resolve(arguments[1]);"""


def microphone_failures_through_page(wd):
    """Dictate where the microphone cannot be opened: the page says what
    that means, and no dictation is left running."""
    e2e_support.write_note_through_page(wd, "# No microphone\n\nwords")
    for error, devices, lead in MICROPHONE_FAILURES:
        wd.script(REFUSE_MICROPHONE, error, devices)
        wd.click("#dictate")
        page_wait(wd, "return document.getElementById('status').textContent.startsWith(arguments[0])",
                  "the page's words for " + error, lead)
        said = told(wd, "status")
        check(said[0] == lead and (said[1] == "") == lead.startswith("No microphone")
              and text_of(wd, "dictate") == "Dictate",
              "%s with %d devices: %r, and Dictate again" % (error, len(devices), said))
    wd.script("delete navigator.mediaDevices.getUserMedia; delete navigator.mediaDevices.enumerateDevices;")


def dictate_through_page(wd, library, data_dir):
    """Dictate and Stop on an open note: the mock microphone's sound at
    16 kHz through the page's worklet, its phrase shown, the transcript
    appended to the note and saved, and the take kept as its recording."""
    e2e_support.write_note_through_page(wd, "# Voice\n\nfirst words")
    note = open_note(wd)
    began = time.time()
    wd.click("#dictate")
    wait_status(wd, "Dictating", "the dictation to start")
    check(text_of(wd, "speech-model") == "ready", "the page shows the speech model ready")
    check(text_of(wd, "dictate") == "Stop", "Dictate became Stop")
    # Enough of the mock microphone's sound for a phrase.
    time.sleep(3)
    wd.click("#dictate")
    said = wait_status(wd, "Dictated and saved", "the dictation's end")
    took = time.time() - began
    check(text_of(wd, "dictate") == "Dictate", "Stop became Dictate: %r" % said)
    page_wait(wd, "return document.getElementById('committed').textContent !== ''", "the committed phrases")
    phrases = text_of(wd, "committed")
    check(re.fullmatch("x( x)*", phrases) is not None, "the page showed the committed phrases: %r" % phrases)
    kept = wd.invoke("get_note", {"id": note["id"]})["ok"]
    check(kept["body"] == "# Voice\n\nfirst words\n\n" + phrases and kept["revision"] == note["revision"] + 1,
          "the transcript was appended to the note and saved: %r" % kept["body"])
    check(note_files(library)[kept["path"]].endswith("first words\n\n" + phrases), "the note's file holds it")
    check(kept["recordingMs"] is not None and " ".join(p["text"] for p in kept["segments"]) == phrases
          and all(p["startMs"] <= p["endMs"] <= kept["recordingMs"] for p in kept["segments"]),
          "the note keeps the take's length and its phrases: %r, %r" % (kept["recordingMs"], kept["segments"]))
    check(wd.script("return !document.getElementById('refine').hidden"),
          "the note with a recording offers the better-words pass")
    wav = os.path.join(data_dir, "recordings", note["id"] + ".wav")
    check(os.path.isfile(wav), "the take is kept as the note's recording")
    with open(wav, "rb") as f:
        data = f.read()
    samples = struct.unpack("<I", data[40:44])[0] // 2
    check(data[0:4] == b"RIFF" and len(data) == 44 + 2 * samples, "a WAV file of %d samples" % samples)
    # Pieces at another rate than 16 kHz would make the take longer or
    # shorter than the time it took.
    check(2 <= samples / 16000.0 <= took + 0.5,
          "at 16 kHz: %.2f s of audio in the %.2f s from Dictate to Stop's end" % (samples / 16000.0, took))
    loudest = max(abs(v) for v in struct.unpack("<%dh" % samples, data[44:]))
    check(loudest > 1000, "it holds the microphone's sound (peak %d)" % loudest)
    told = re.fullmatch(r"Dictated and saved; the recording is ([0-9.]+) s long\.", said)
    check(told is not None and abs(float(told.group(1)) - samples / 16000.0) <= 0.1,
          "the page says how long: %r" % said)
    check(kept["recordingMs"] == samples * 1000 // 16000, "the kept length is the take's: %r" % kept["recordingMs"])


def tidy_through_page(wd, library, padded_llama, out_dir):
    """Tidy on the open note with the smallest catalogue model, a tiny
    model padded to its size in its place: the run's progress shown, its
    output offered, and kept in place of the note."""
    e2e_support.write_note_through_page(wd, "# Tidy\n\nsome words")
    first = wd.invoke("ai_models")["ok"][0]
    check(first["present"] is False, "no language model yet: %r" % first)
    subprocess.run([padded_llama, first["path"], str(first["bytes"])], check=True, timeout=TIMEOUT)
    wd.script(WATCH_TEXT, "tidy-progress")
    wd.click("#tidy")
    # The tiny model writes to its token limit; a machine busy with other
    # work runs its threads slowly.
    # Ended with its output offered: the offer shown, the button back to
    # "Tidy" and Keep shown. Keep alone would not do: its own flag is clear
    # before the first tidy, while the offer around it is hidden.
    page_wait(wd, "const $ = (i) => document.getElementById(i);"
              " return !$('tidy-offer').hidden && $('tidy').textContent === 'Tidy' && !$('tidy-keep').hidden",
              "the tidy's output", seconds=180)
    check(wd.script("return document.getElementById('ai-model').value") == first["id"]
          and text_of(wd, "ai-models") == "", "the page shows the installed model")
    output = wd.script("return document.getElementById('tidy-output').value")
    check(re.fullmatch("(hi)+", output) is not None, "the model's output is offered: %r" % output[:40])
    seen = wd.script("return window.__seen['tidy-progress']")
    check("Loading the model…" in seen and any(t.startswith("Writing: ") for t in seen),
          "the page showed the run's progress: %r" % seen[:6])
    check(text_of(wd, "tidy-progress").startswith("Tidied in "), "and its end: %r" % text_of(wd, "tidy-progress"))
    e2e_support.screenshot(wd, os.path.join(out_dir, "quarl-tidy.png"))
    wd.click("#tidy-keep")
    wait_status(wd, "Kept the tidied text.", "the kept output")
    kept = open_note(wd)
    check(kept["body"] == output and note_files(library)[kept["path"]].endswith(output),
          "the output took the note's place and was saved")
    check(not shown(wd, "tidy-offer"), "the offer is closed")


# Fetches from a scheme's address as the page's player would, with an
# optional Range; answers the status and the body's length and SHA-256.
FETCH_PIECE = """
    const [url, range] = a;
    const r = await fetch(url, range ? {headers: {Range: range}} : {});
    const body = await r.arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
    return {status: r.status, length: body.byteLength,
            sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};"""

SHOW_PICTURE = """
    const img = document.createElement('img');
    const loaded = new Promise((done, fail) => { img.onload = done; img.onerror = () => fail(new Error('error')); });
    img.src = a[0];
    document.body.appendChild(img);
    await loaded;
    return img.naturalWidth;"""

# Plays a muted <video> or <audio> from an address until it can show its
# present frame, then seeks to `back` seconds before its end and waits for
# "seeked" and the frame there. Fails on the element's first "error".
PLAY_AND_SEEK = """
    const [tag, url, back] = a;
    const media = document.createElement(tag);
    media.muted = true;
    media.preload = 'auto';
    let failed = null, seeked = false;
    media.addEventListener('error', () => {
        failed = media.error ? media.error.code + ' ' + media.error.message : 'error'; });
    media.addEventListener('seeked', () => { seeked = true; });
    const until = (test, what) => new Promise((done, fail) => {
        const look = () => {
            if (failed !== null) fail(new Error(what + ': ' + failed));
            else if (test()) done();
            else setTimeout(look, 20);
        };
        look();
    });
    media.src = url;
    document.body.appendChild(media);
    await until(() => media.readyState >= 2, 'loading');
    const duration = media.duration;
    media.currentTime = duration - back;
    await until(() => seeked && media.readyState >= 2, 'seeking');
    const result = {duration: duration, at: media.currentTime, readyState: media.readyState,
                    error: failed};
    media.remove();
    return result;"""

FILM_BYTES = 8388608
RECORDING_BYTES = 2097152
RECORDING_ID = "media-e2e-1"


def piece(path, first, last):
    with open(path, "rb") as f:
        f.seek(first)
        data = f.read(last - first + 1)
    return {"status": 206, "length": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def media_through_page(wd, env, data_dir):
    """A film over the whole-file limit and its poster, picked and kept
    through save_video; the poster shows through img, and the film is
    fetched by the page through vid as a player asks for it: refused whole,
    answered in 4 MiB ranges, its last second by a range of its own. A
    recording over the open-range span is fetched through rec the same way.
    Both play muted and seek to their last second in the page's own <video>
    and <audio>, whose player reads them through the window."""
    picked = os.path.join(env["XDG_CACHE_HOME"], DATA, "picked")
    os.makedirs(picked, exist_ok=True)
    film = os.path.join(picked, "film.webm")
    poster = os.path.join(picked, "poster.png")
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=120", "pattern=snow", "!",
                    "video/x-raw,width=640,height=360,framerate=30/1", "!",
                    "vp8enc", "target-bitrate=24000000", "deadline=1", "!", "webmmux", "!",
                    "filesink", "location=" + film], check=True, timeout=120, stdout=subprocess.DEVNULL)
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1", "!",
                    "video/x-raw,width=320,height=180", "!", "pngenc", "!", "filesink", "location=" + poster],
                   check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL)
    size = os.path.getsize(film)
    check(size > FILM_BYTES, "the film is longer than the whole-file limit (%d bytes)" % size)

    kept = wd.invoke("save_video", {"path": film, "poster": poster})
    check("ok" in kept, "save_video keeps the picked film and poster: %r" % kept)
    video, picture = kept["ok"]["video"], kept["ok"]["poster"]
    film = os.path.join(data_dir, "video", video)
    check(os.path.getsize(film) == size, "the film is in the films folder")

    width = wd.run(SHOW_PICTURE, wd.script("return window.quarl.origin('img')") + picture)
    check(width == {"ok": 320}, "the poster shows through img: %r" % width)

    url = wd.script("return window.quarl.origin('vid')") + video
    whole = wd.run(FETCH_PIECE, url, None)
    check(whole.get("ok", {}).get("status") == 416, "the film is never answered whole: %r" % whole)
    first = wd.run(FETCH_PIECE, url, "bytes=0-")
    check(first == {"ok": piece(film, 0, 4194303)}, "bytes=0- is its first 4 MiB: %r" % first)
    # The last second of 4 s at a near-constant rate lies past that answer.
    last = size * 3 // 4
    tail = wd.run(FETCH_PIECE, url, "bytes=%d-" % last)
    check(tail == {"ok": piece(film, last, size - 1)}, "its last second comes in a range of its own: %r" % tail)
    played = wd.run(PLAY_AND_SEEK, "video", url, 1)
    check("ok" in played and 3.5 < played["ok"]["duration"] < 4.5 and played["ok"]["at"] >= 2.5
          and played["ok"]["error"] is None,
          "the film plays in a <video> and seeks to its last second: %r" % played)

    # 16 kHz mono 16-bit, a square tone, 80 s: more than one open-range span.
    recordings = os.path.join(data_dir, "recordings")
    os.makedirs(recordings, exist_ok=True)
    wav_path = os.path.join(recordings, RECORDING_ID + ".wav")
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes((struct.pack("<h", 8000) * 20 + struct.pack("<h", -8000) * 20) * 400 * 80)
    size = os.path.getsize(wav_path)
    check(size > RECORDING_BYTES, "the recording is longer than one open range (%d bytes)" % size)
    url = wd.script("return window.quarl.origin('rec')") + RECORDING_ID + ".wav"
    first = wd.run(FETCH_PIECE, url, "bytes=0-")
    check(first == {"ok": piece(wav_path, 0, RECORDING_BYTES - 1)}, "bytes=0- is its first 2 MiB: %r" % first)
    last = size - 32000
    tail = wd.run(FETCH_PIECE, url, "bytes=%d-" % last)
    check(tail == {"ok": piece(wav_path, last, size - 1)}, "its last second comes in a range: %r" % tail)
    played = wd.run(PLAY_AND_SEEK, "audio", url, 1)
    check("ok" in played and 79.5 < played["ok"]["duration"] < 80.5 and played["ok"]["at"] >= 78.5
          and played["ok"]["error"] is None,
          "the recording plays in an <audio> and seeks near its end: %r" % played)
    # A refusal of the handler reaches the element as its "error".
    missing = wd.run(PLAY_AND_SEEK, "audio", url.replace(RECORDING_ID, "missing-1"), 1)
    check(missing.get("err", "").startswith("Error: loading: "),
          "a recording that is not there fails in its <audio>: %r" % missing)


LARGE = 10_000

# Watches the list: which rows' texts change and whether rows come or go,
# in window.__rows ({changed: [ids], added, removed}).
WATCH_ROWS = """
    const list = document.getElementById('notes');
    window.__rows = {changed: [], added: 0, removed: 0};
    new MutationObserver((records) => {
      const rows = window.__rows;
      for (const r of records) {
        const item = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        if (item === list) {
          rows.added += r.addedNodes.length;
          rows.removed += r.removedNodes.length;
        } else if (!rows.changed.includes(item.dataset.id)) {
          rows.changed.push(item.dataset.id);
        }
      }
    }).observe(list, {childList: true, characterData: true, subtree: true});"""

# The rows drawn, in order, and whether each lies within the list's view.
ROWS = """
    const view = document.getElementById('list').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#notes li'), (li) => {
      const r = li.getBoundingClientRect();
      return [li.dataset.id, li.textContent, r.top >= view.top - 1 && r.bottom <= view.bottom + 1];
    });"""


def large_library(desk, app, log):
    """A library of 10,000 notes: the page draws only the rows in view, the
    first and the last note are reached by scrolling, a click opens a note,
    a star and a save change its row alone, an archive and a delete take it
    out of the list, and small calls are answered while the list is
    shown."""
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, "large"))
    library = os.path.join(env["XDG_DATA_HOME"], DATA, "Library")
    os.makedirs(os.path.join(library, "Inbox"))
    # Note i was changed i seconds after the first: the list, newest
    # first, opens with the last one written and ends with note 00000.
    base = 1_700_000_000
    for i in range(LARGE):
        path = os.path.join(library, "Inbox", "Note %05d.md" % i)
        with open(path, "w") as f:
            f.write("---\nid: n%05d\ncreated: 2024-01-01T00:00:00.000Z\n---\n# Note %05d\n\nbody %d\n" % (i, i, i))
        os.utime(path, (base + i, base + i))
    with desk.session(app, [], log, env=env) as wd:
        page_wait(wd, "return document.getElementById('status').textContent === arguments[0]",
                  "the list of %d notes" % LARGE, "%d notes." % LARGE, seconds=4 * TIMEOUT)
        rows = wd.script(ROWS)
        check(0 < len(rows) < 200, "only the rows in view are drawn (%d of %d)" % (len(rows), LARGE))
        check(rows[0][:2] == ["n%05d" % (LARGE - 1), "Note %05d" % (LARGE - 1)] and rows[0][2],
              "the newest note is the first row, in view: %r" % rows[0])
        calls = wd.run("const got = []; for (let i = 0; i < 20; i++) got.push(await window.quarl.invoke('links_take'));"
                       "return got;")
        check(calls == {"ok": [[]] * 20}, "small calls are answered while the list is shown")

        wd.script("const l = document.getElementById('list'); l.scrollTop = l.scrollHeight;")
        wd.wait_for("return Array.from(document.querySelectorAll('#notes li')).some("
                    "(li) => li.dataset.id === 'n00000')", "the last row after scrolling to the end")
        last = [r for r in wd.script(ROWS) if r[0] == "n00000"]
        check(last == [["n00000", "Note 00000", True]], "the oldest note is the last row, in view: %r" % last)

        wd.script(WATCH_ROWS)
        wd.click("#notes li[data-id='n00000']")
        page_wait(wd, "return document.getElementById('body').value === arguments[0]", "the note opened by a click",
                  "# Note 00000\n\nbody 0\n")
        check(open_note(wd)["id"] == "n00000", "the clicked row is the one selected")

        def one_row_changed(what, text):
            page_wait(wd, "return document.querySelector(\"#notes li[data-id='n00000']\").textContent === arguments[0]",
                      what, text)
            changes = wd.script("const r = window.__rows; window.__rows = {changed: [], added: 0, removed: 0};"
                                "return r;")
            check(changes == {"changed": ["n00000"], "added": 0, "removed": 0},
                  "%s changed that row alone: %r" % (what, changes))

        wd.click("#star")
        one_row_changed("the star", "★ Note 00000")
        wd.script("document.getElementById('body').value = '';")
        wd.type("#body", "# Renamed\n\nmore")
        wd.click("#save")
        one_row_changed("the save", "★ Renamed")
        note = wd.invoke("get_note", {"id": "n00000"})["ok"]
        check(note["starred"] and note["body"] == "# Renamed\n\nmore" and note["revision"] == 2,
              "the core holds the starred, saved note")

        wd.click("#archive")
        page_wait(wd, "return !document.querySelector(\"#notes li[data-id='n00000']\")", "the archived row to go")
        check(wd.script(ROWS)[-1][:2] == ["n00001", "Note 00001"], "the row before it is now the last")
        wd.click("#show-archived")
        page_wait(wd, "return !!document.querySelector(\"#notes li[data-id='n00000']\")",
                  "the archived row with the archived shown")
        # Delete asks first, in the page: Keep leaves the note, Delete
        # deletes it.
        for answer in ("Keep", "Delete"):
            wd.click("#delete")
            page_wait(wd, "return !document.getElementById('ask').hidden", "the question before the delete")
            check(text_of(wd, "ask-question") == "Delete this note?"
                  and wd.script("return Array.from(document.querySelectorAll('#ask button'), (b) => b.textContent)")
                  == ["Delete", "Keep"], "the page asks before deleting, with Delete and Keep")
            wd.script("Array.from(document.querySelectorAll('#ask button'))"
                      ".find((b) => b.textContent === arguments[0]).id = 'ask-answer';", answer)
            wd.click("#ask-answer")
            page_wait(wd, "return document.getElementById('ask').hidden", "the question to close")
            if answer == "Keep":
                check(wd.invoke("get_note", {"id": "n00000"})["ok"] is not None
                      and wd.script("return !!document.querySelector(\"#notes li[data-id='n00000']\")"),
                      "Keep leaves the note and its row")
        wait_status(wd, "Deleted.", "the delete")
        check(not wd.script("return !!document.querySelector(\"#notes li[data-id='n00000']\")")
              and wd.invoke("get_note", {"id": "n00000"}) == {"ok": None}, "the deleted note left the list")
        wd.script("document.getElementById('list').scrollTop = 0;")
        wd.wait_for("return document.querySelector('#notes li').dataset.id === arguments[0]",
                    "the first row again", "n%05d" % (LARGE - 1))


# The page's buttons that open a file dialog, the dialog's title, and how
# the page shows that the command answered null once the dialog was closed
# without a choice: the export says so, the folder choice offers nothing,
# shows no error and gives its button back.
DIALOGS = (
    ("export", "Export everything",
     "return document.getElementById('export-status').textContent === 'Nothing was exported.'"
     " && !document.getElementById('export').disabled"),
    ("library-choose", "Choose a folder for your notes",
     "return document.getElementById('library-offer').hidden"
     " && document.getElementById('library-status').textContent === ''"
     " && !document.getElementById('library-choose').disabled"),
)
# The part of a dialog looked at: its top left, where the name, the places
# and the path's buttons are.
DIALOG_CORNER = (400, 300)


def xdotool(env, *args):
    """Runs xdotool; answers the words it printed (window ids for a search)."""
    run = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=TIMEOUT)
    return run.stdout.split()


def visible_window(env, title):
    found = xdotool(env, "search", "--onlyvisible", "--name", "^%s$" % re.escape(title))
    return found[0] if found else None


def window_pixels(env, window, size, path):
    """What the screen shows of the X window `window`: its top-left `size`,
    as a screen capture (not the window's own drawing) sees it."""
    subprocess.run(["gst-launch-1.0", "-q", "ximagesrc", "xid=%s" % window, "num-buffers=1", "use-damage=false",
                    "endx=%d" % (size[0] - 1), "endy=%d" % (size[1] - 1), "!", "videoconvert", "!",
                    "video/x-raw,format=RGB", "!", "pngenc", "!", "filesink", "location=" + path],
                   env=env, check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return e2e_support.Png(f.read())


def dialogs_drawn(desk, app, out_dir, log):
    """Under a window manager, as on a desktop, a click on the screen on the
    page's Export… and Choose a folder… opens GTK's file dialog over the
    window, and the screen shows it drawn (a dialog that never paints stays
    one colour); Escape closes it, and the command answers null."""
    for tool in ("openbox", "xdotool"):
        if shutil.which(tool) is None:
            raise Failure("missing " + tool + " (scripts/setup installs it)")
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, "dialogs"))
    os.makedirs(env["XDG_DATA_HOME"])
    manager = desk.procs.start(["openbox"], env=env, stdout=log, stderr=subprocess.STDOUT)
    with desk.session(app, [], log, env=env) as wd:
        wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
        main = visible_window(env, "Pellow.md")
        check(main is not None, "the window is on the screen")
        for button, title, answered_null in DIALOGS:
            at = wd.script("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                           "const s = window.devicePixelRatio;"
                           "return [Math.round((r.left + r.width / 2) * s), Math.round((r.top + r.height / 2) * s)];",
                           button)
            xdotool(env, "mousemove", "--window", main, str(at[0]), str(at[1]), "click", "1")
            deadline = time.time() + TIMEOUT
            dialog = visible_window(env, title)
            while dialog is None and time.time() < deadline:
                time.sleep(0.1)
                dialog = visible_window(env, title)
            check(dialog is not None, "%s opens the dialog %r" % (button, title))
            # Drawn: many colours and lines, where a dialog that never
            # painted is one colour. Polled, with room for a busy machine.
            path = os.path.join(out_dir, "quarl-dialog-%s.png" % button)
            deadline = time.time() + 2 * TIMEOUT
            while True:
                shot = window_pixels(env, dialog, DIALOG_CORNER, path)
                colours, ink = len(shot.colours()), shot.ink((0, 0, shot.width, shot.height))
                if (colours > 16 and ink > 1000) or time.time() > deadline:
                    break
                time.sleep(0.2)
            check(colours > 16 and ink > 1000,
                  "the screen shows the dialog drawn (%d colours, %d inked pixels, in %s)" % (colours, ink, path))
            xdotool(env, "windowfocus", dialog, "key", "Escape")
            deadline = time.time() + TIMEOUT
            while visible_window(env, title) is not None and time.time() < deadline:
                time.sleep(0.1)
            check(visible_window(env, title) is None, "Escape closes it")
            page_wait(wd, answered_null, "the page to take the null answer of " + button)
            check(wd.script(answered_null), "and its command answered null")
    check(manager.poll() is None, "the window manager ran throughout")
    desk.procs.end_group(manager)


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


def exit_under_load(desk, app, log, how):
    """The application ends, by SIGTERM or by its window closing, while the
    page keeps saving notes and has a call out: it ends within its bound with
    exit code 0, and every note file in the library is whole."""
    name = "load-" + how
    env = dict(desk.env, XDG_DATA_HOME=os.path.join(desk.root, name))
    os.makedirs(env["XDG_DATA_HOME"])
    program, state = e2e_support.wrapped(desk.root, app, "program-" + how)
    library = os.path.join(env["XDG_DATA_HOME"], DATA, "Library")
    filler = "x" * (1 << 18)
    with desk.session(program, [], log, env=env) as wd:
        wd.wait_for("return document.documentElement.dataset.loaded === 'true'", "the page to load")
        # Saves note after note, each call out as the last one is answered;
        # an async command goes out beside them.
        wd.script("""
            const filler = arguments[0];
            window.__saved = 0;
            window.__async = window.quarl.invoke('backup_drives').catch(() => null);
            (async () => {
              for (let i = 0; ; i++) {
                await window.quarl.invoke('create_note', {id: crypto.randomUUID(),
                                                          body: '# Load ' + i + '\\n\\n' + filler, source: 'editor'});
                window.__saved = i + 1;
              }
            })();""", filler)
        wd.wait_for("return window.__saved >= 5", "the page to save notes")
        pid, code = state()
        check(pid is not None and code is None, "the application runs as process %s" % pid)
        if how == "sigterm":
            os.kill(pid, signal.SIGTERM)
        else:
            wd.call("DELETE", wd.s("/window"))
        code = e2e_support.ended_within(state, e2e_support.EXIT_BOUND)
        check(code == 0, "%s while saving ends the application within %d s with exit code 0 (%r)"
              % ("SIGTERM" if how == "sigterm" else "closing the window", e2e_support.EXIT_BOUND, code))
    files = note_files(library)
    check(len(files) >= 5, "the notes saved before the end are there (%d)" % len(files))
    broken = [p for p, text in files.items()
              if not (text.startswith("---\n") and "# Load " in text and text.endswith("\n\n" + filler))]
    check(broken == [], "every note file is whole: %r" % broken[:3])
    check(e2e_support.half_written(env["XDG_DATA_HOME"]) == [], "and no write was left half done")


def run(desk, app, out_dir, log):
    unmakeable_data_folder(app, desk.env, desk.root)
    no_display(app, desk.env, desk.root)
    served = os.path.join(desk.root, "mirror")
    os.makedirs(served)
    server = ModelServer(served)
    server.padded_whisper = desk.tools["padded-whisper"]
    # The one mirror of the speech model is the loopback one.
    env = dict(desk.env, QUARL_MODEL_SERVER=server.base, QUARL_SPEECH_MODEL_HUB=server.base)
    try:
        with desk.session(app, [START_LINK], log, env=env) as wd:
            drive(wd, env, app, desk.root, out_dir, desk.tools["padded-whisper"], desk.tools["padded-llama"],
                  server)
    finally:
        server.close()
    large_library(desk, app, log)
    dialogs_drawn(desk, app, out_dir, log)
    exit_under_load(desk, app, log, "sigterm")
    exit_under_load(desk, app, log, "close")
    alone_ends_on_sigterm(desk, app)


if __name__ == "__main__":
    sys.exit(e2e_support.main("quarl", run, tools=("padded-whisper", "padded-llama")))
