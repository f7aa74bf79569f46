#!/usr/bin/env python3
"""End-to-end test of the page's long jobs, each started by a click as a
person would start it, on the application itself (quarl_jobs_e2e: the
executable with a stand-in removable drive and its dialogs answered).

Under Xvfb with a private D-Bus session and temporary folders: an export
through the save dialog, with its progress, into a ZIP that holds the notes,
and one cancelled while it runs; a backup to the stand-in drive with its
progress, its unplug sentence and the drive's last backup; the library
moved to a folder chosen in the folder dialog, shown in a stand-in file
manager, and moved back; a language model's download from a loopback hub
with its progress, refused for its digest, and a model deleted; the
better-words model's download the same way, and the pass on a recorded
note that rewrites its passage. A screenshot is kept mid-export and
mid-backup. Every wait has a time-out. Uses only the standard library.
"""

import datetime
import json
import os
import re
import struct
import subprocess
import sys
import time
import urllib.parse
import zipfile

import e2e_support
from e2e_support import TIMEOUT, Failure, check, page_wait, shown, text_of, told

DATA = "com.orvenworks.quarl"
# Long jobs on a machine busy with other work: many times a quiet run.
LONG = 10 * TIMEOUT
# What the page's lines showed, told on a time-out.
LINES = ("status", "export-status", "export-count", "backup-status", "backup-last", "backup-unplug",
         "library-root", "library-status", "ai-status", "refine-model", "refine-status")

# Recordings that the test program reads at READ_RATE, so an export and a
# backup of them take a few seconds; a backup tells its progress file by
# file, so there are a few.
FILLERS = ["0b7a4c1e-5d2f-4e3a-9c81-6f0e2d4b7a1%d" % i for i in range(4)]
FILLER_BYTES = 16 << 20
READ_RATE = 16 << 20
DRIVE_LABEL = "QUARL STICK"

# The smallest catalogue model and the better-words model, as the core pins
# them.
LANGUAGE_MODEL = ("qwen3.5-2b", "Qwen3.5-2B-Q4_K_M.gguf", 1_280_835_840,
                  "/unsloth/Qwen3.5-2B-GGUF/resolve/f6d5376be1edb4d416d56da11e5397a961aca8ae/")
REFINE_MODEL = ("ggml-small.en-q5_1.bin", 190_098_681)

NOTES = ("# Groceries\n\nmilk and bread", "# Plans\n\nthe trip in May", "# Reading\n\nthree books")


def wait(wd, source, what, *args, seconds=LONG):
    page_wait(wd, source, what, *args, seconds=seconds, report=LINES)


def wait_text(wd, element_id, start, what, seconds=LONG):
    wait(wd, "return document.getElementById(arguments[0]).textContent.trim().startsWith(arguments[1])", what,
         element_id, start, seconds=seconds)
    return text_of(wd, element_id).strip()


# Keeps every state of the progress bars the selector finds from now on in
# window.__bars[key]: [hidden, value, max] at each change of theirs.
WATCH_BARS = """
    const [key, css, root] = arguments;
    window.__bars = window.__bars || {};
    const seen = window.__bars[key] = [];
    const look = () => { for (const b of document.querySelectorAll(css)) seen.push([b.hidden, b.value, b.max]); };
    new MutationObserver(look).observe(document.querySelector(root),
        {attributes: true, childList: true, subtree: true});"""


# Keeps every text the element arguments[0] shows from now on, with whether
# the element arguments[1] is hidden then, in window.__texts[arguments[0]].
WATCH_TEXTS = """
    const [id, other] = arguments, el = document.getElementById(id);
    window.__texts = window.__texts || {};
    const seen = window.__texts[id] = [];
    const look = () => seen.push([el.textContent, other ? document.getElementById(other).hidden : null]);
    new MutationObserver(look).observe(el, {childList: true, characterData: true, subtree: true});"""


def texts(wd, element_id):
    return wd.script("return window.__texts[arguments[0]]", element_id)


def bars(wd, key):
    return wd.script("return window.__bars[arguments[0]]", key)


def moving(seen):
    """The values a shown bar went through, in order, repeats left out."""
    values = []
    for hidden, value, _ in seen:
        if not hidden and value > 0 and (not values or values[-1] != value):
            values.append(value)
    return values


def stand_in_drive(root):
    """A system tree as the kernel and udev lay it out with one USB stick,
    labelled, whose partition is mounted at a folder of the test's, beside
    the fixed disk that holds "/": answers the tree and the drive's
    folder."""
    tree, drive = os.path.join(root, "system"), os.path.join(root, "media", "STICK")
    os.makedirs(drive)

    def write(path, text):
        os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
        with open(os.path.join(tree, path), "w") as f:
            f.write(text)

    for number, disk, removable in (("8:1", "sda", "0"), ("8:17", "sdb", "1")):
        write("sys/devices/platform/%s/removable" % disk, removable + "\n")
        write("sys/devices/platform/%s/%s1/partition" % (disk, disk), "1\n")
        os.makedirs(os.path.join(tree, "sys/dev/block"), exist_ok=True)
        os.symlink("../../devices/platform/%s/%s1" % (disk, disk), os.path.join(tree, "sys/dev/block", number))
    write("dev/sdb1", "")
    os.makedirs(os.path.join(tree, "dev/disk/by-label"))
    os.symlink("../../sdb1", os.path.join(tree, "dev/disk/by-label", DRIVE_LABEL.replace(" ", "\\x20")))
    write("proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "31 22 8:17 / %s rw,nosuid shared:6 - vfat /dev/sdb1 rw\n" % drive.replace(" ", "\\040"))
    return tree, drive


def stand_in_file_manager(env, root):
    """The desktop's handler of folders: a program that writes down what it
    was asked to show. Answers the file it writes to."""
    said = os.path.join(root, "file-manager.txt")
    program = os.path.join(root, "file-manager")
    with open(program, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % said)
    os.chmod(program, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "quarl-e2e-files.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Files\nExec=%s %%u\nMimeType=inode/directory;\n"
                "NoDisplay=true\n" % program)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=quarl-e2e-files.desktop\n")
    return said


def wav_header(samples):
    return (b"RIFF" + struct.pack("<I", 36 + 2 * samples) + b"WAVEfmt "
            + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16)
            + b"data" + struct.pack("<I", 2 * samples))


def write_fillers(data_dir):
    """The recordings of FILLER_BYTES each, silence left as a hole of the
    file."""
    recordings = os.path.join(data_dir, "recordings")
    os.makedirs(recordings, exist_ok=True)
    for name in FILLERS:
        with open(os.path.join(recordings, name + ".wav"), "wb") as f:
            f.write(wav_header((FILLER_BYTES - 44) // 2))
            f.truncate(FILLER_BYTES)


def write_speech(path):
    """4 s at 16 kHz: quiet, 2 s of a loud square tone as the speech
    detector hears speech, quiet again."""
    tone = (struct.pack("<h", 3000) * 20 + struct.pack("<h", -3000) * 20) * 800
    quiet = struct.pack("<h", 30) * 8000
    body = quiet + tone + quiet * 3
    with open(path, "wb") as f:
        f.write(wav_header(len(body) // 2) + body)


def answer_dialog(answers, text):
    """The answer the next file dialog takes; the program removes it once
    used."""
    with open(answers + ".tmp", "w") as f:
        f.write(text)
    os.replace(answers + ".tmp", answers)


def check_mid_job(wd, path, bar_id, what):
    """A screenshot while the job runs: of the whole view, not blank, and
    its progress bar drawn; the job still runs once it is taken."""
    box = wd.script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect(), s = devicePixelRatio;"
        "return [Math.floor(r.left * s), Math.floor(r.top * s), Math.ceil(r.width * s), Math.ceil(r.height * s)];",
        bar_id)
    shot = e2e_support.screenshot(wd, path)
    still = shown(wd, bar_id)
    size = wd.script("return [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)]")
    check([shot.width, shot.height] == size, "the screenshot %s is of the whole view" % os.path.basename(path))
    check(len(shot.colours()) > 8, "and not blank (%d colours)" % len(shot.colours()))
    check(box[2] > 0 and box[3] > 0 and shot.ink(box) > 20,
          "it shows %s's progress bar drawn (%d inked pixels in %r)" % (what, shot.ink(box), box))
    check(still, "and %s was still running once it was taken" % what)


def root_of(names):
    """The one folder at the top of a ZIP's entries."""
    tops = {n.split("/")[0] for n in names}
    return tops.pop() if len(tops) == 1 else None


def note_files(folder):
    found = {}
    for at, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.endswith(".md"):
                found[os.path.relpath(os.path.join(at, name), folder)] = open(os.path.join(at, name)).read()
    return found


def reload_page(wd):
    wd.script("document.documentElement.dataset.loaded = ''; location.reload();")
    wait(wd, "return document.documentElement.dataset.loaded === 'true'", "the page to load again")


def seen_running(wd, job, start, files, out_dir):
    """A click on the job's start button: its bar moving and its files
    counted while it runs, the button disabled meanwhile, and the
    screenshot jobs-<job>.png taken then."""
    wd.script(WATCH_BARS, job, "#%s-progress" % job, "#tools")
    wd.click("#" + start)
    wait(wd, "const b = document.getElementById(arguments[0]); return !b.hidden && b.value > 0",
         "the %s's progress" % job, job + "-progress")
    check(wd.script("return document.getElementById(arguments[0]).disabled", start),
          "the %s cannot be started twice while it runs" % job)
    count = text_of(wd, job + "-count")
    check(re.fullmatch(r"\d+ of %d files" % files, count) is not None, "the files are counted: %r" % count)
    check_mid_job(wd, os.path.join(out_dir, "jobs-%s.png" % job), job + "-progress", "the " + job)


def export_completes(wd, root, notes, out_dir):
    """Export…, the save dialog answered with a path: the progress shown
    while it runs, the outcome in words, and the ZIP holds every note."""
    chosen = os.path.join(root, "exports", "notes.zip")
    os.makedirs(os.path.dirname(chosen))
    answer_dialog(wd.answers, chosen)
    wd.script(WATCH_TEXTS, "export-count", "export-progress")
    wd.script(WATCH_TEXTS, "export-status")
    seen_running(wd, "export", "export", 8, out_dir)
    said = wait_text(wd, "export-status", "Exported ", "the export's end")
    counts = []
    for t, _ in texts(wd, "export-count"):
        if t != "" and counts[-1:] != [t]:
            counts.append(t)
    check(counts[-1:] == ["Finishing the archive…"] and len(counts) >= 2
          and all(re.fullmatch(r"\d+ of 8 files", t) for t in counts[:-1]),
          "once the last file is in, the page says the archive is being finished: %r" % counts[-3:])
    check([t for t, _ in texts(wd, "export-status") if t != ""] == [said], "and then the outcome alone")
    told = re.fullmatch(r"Exported 3 notes and (\d+) files \(([0-9.]+ [kMG]B)\) as (.+)\.", said)
    check(told is not None, "the page says what was exported: %r" % said)
    check(not shown(wd, "export-progress") and not shown(wd, "export-cancel")
          and not wd.script("return document.getElementById('export').disabled"),
          "the bar and Cancel are gone, Export… is back")
    values = moving(bars(wd, "export"))
    check(len(values) >= 2 and values == sorted(values), "the bar moved as the bytes went: %r" % values[-3:])
    check(os.path.isfile(chosen) and os.listdir(os.path.dirname(chosen)) == ["notes.zip"],
          "the ZIP is at the chosen path, alone")
    with zipfile.ZipFile(chosen) as z:
        names = {i.filename: i.file_size for i in z.infolist()}
        for note in notes:
            entry = root_of(names) + "/Library/" + note["path"]
            check(entry in names and z.read(entry).decode().endswith(note["body"]),
                  "the ZIP holds %s with its text" % note["path"])
    check(all(names.get(root_of(names) + "/recordings/" + f + ".wav") == FILLER_BYTES for f in FILLERS),
          "and the recordings, whole (%d entries)" % len(names))
    top = root_of(names)
    page_files = {top + "/" + n for n in ("README.txt", "settings.json", "manifest.json")}
    check(page_files <= set(names) and int(told.group(1)) == len(names) - len(page_files),
          "the files it counts are the ZIP's, the page's own and the manifest aside (%s)" % told.group(1))
    os.remove(chosen)


def export_cancelled(wd, root):
    """Export…, then Cancel while the bar shows: the command's sentence, and
    nothing left where the archive was to go."""
    folder = os.path.join(root, "exports-cancelled")
    os.makedirs(folder)
    answer_dialog(wd.answers, os.path.join(folder, "cancelled.zip"))
    wd.click("#export")
    wait(wd, "const b = document.getElementById('export-progress'); return !b.hidden && b.value > 0"
             " && !document.getElementById('export-cancel').hidden", "the export's progress and Cancel")
    wd.click("#export-cancel")
    wait(wd, "return document.getElementById('export-status').textContent !== ''", "the cancelled export's line")
    said = text_of(wd, "export-status")
    check(said == "The export was stopped.", "the page shows the command's sentence: %r" % said)
    check(os.listdir(folder) == [], "no file is left where it was to go: %r" % os.listdir(folder))

    # A dialog closed without a choice exports nothing.
    answer_dialog(wd.answers, "cancel")
    wd.click("#export")
    said = wait_text(wd, "export-status", "Nothing", "the closed dialog's answer")
    check(said == "Nothing was exported.", "a closed dialog exports nothing: %r" % said)


def no_drive(wd, tree):
    """With no removable drive mounted, Look for drives says so plainly and
    shows no empty list."""
    mounts = os.path.join(tree, "proc/self/mountinfo")
    with open(mounts) as f:
        table = f.read()
    with open(mounts + ".tmp", "w") as f:
        f.write(table.splitlines(keepends=True)[0])
    os.replace(mounts + ".tmp", mounts)
    try:
        wd.script("document.getElementById('backup-last').textContent = '';")
        wd.click("#backup-look")
        said = wait_text(wd, "backup-last", "No removable", "the page's words for no drive")
        check(said == "No removable drive is plugged in." and not shown(wd, "backup-drive")
              and wd.script("return document.getElementById('backup-run').disabled"),
              "no drive: the page says so, shows no empty list and offers no backup: %r" % said)
    finally:
        with open(mounts + ".tmp", "w") as f:
            f.write(table)
        os.replace(mounts + ".tmp", mounts)


def backup_to_drive(wd, drive, out_dir):
    """Look for drives, the stand-in stick chosen, Back up: its progress,
    the outcome, the unplug sentence, the drive's marker and its last
    backup."""
    wd.click("#backup-look")
    wait(wd, "return !document.getElementById('backup-drive').hidden", "the list of drives shown again")
    wait(wd, "return document.querySelectorAll('#backup-drive option').length === 1", "the drive in the list")
    option = wd.script("const o = document.querySelector('#backup-drive option'); return [o.value, o.textContent];")
    check(option[0] == drive and re.fullmatch(re.escape(DRIVE_LABEL) + r" \(sdb1\), [0-9.]+ [kMG]B free",
                                              option[1]) is not None,
          "the stand-in stick is offered with its label and free space: %r" % option)
    wd.click("#backup-drive option")
    wait_text(wd, "backup-last", "Never backed up here.", "the drive's last backup")
    seen_running(wd, "backup", "backup-run", 7, out_dir)
    said = wait_text(wd, "backup-status", "Backed up", "the backup's end")
    check(re.fullmatch(r"Backed up 3 notes: (\d+) of \1 files written \([0-9.]+ [kMG]B\), 0 removed\.", said)
          is not None, "the page says what was backed up: %r" % said)
    unplug = wait_text(wd, "backup-unplug", "Eject", "the unplug sentence")
    check(unplug == "Eject the drive from the taskbar before unplugging it.", "and when to unplug: %r" % unplug)
    values = moving(bars(wd, "backup"))
    check(len(values) >= 2 and values == sorted(values), "the bar moved as the bytes went: %r" % values[-3:])
    marker = os.path.join(drive, "Pellow.md", ".voradodi-backup.json")
    check(os.path.isfile(marker), "the drive holds the backup's marker")
    sizes = {n: os.path.getsize(os.path.join(at, n)) for at, _, names in os.walk(drive) for n in names}
    check(all(sizes.get(f + ".wav") == FILLER_BYTES for f in FILLERS), "and the recordings, whole")
    check(len(note_files(os.path.join(drive, "Pellow.md"))) == 3, "and the three notes")
    with open(marker) as f:
        kept = json.load(f)
    check(kept["notes"] == 3 and len(kept["files"]) == 7
          and all(any(k.endswith("/" + n + ".wav") for k in kept["files"]) for n in FILLERS),
          "the marker counts the notes and lists every file: %r" % sorted(kept["files"]))
    last = wait_text(wd, "backup-last", "Last backup: ", "the last backup's time")
    # The page writes the marker's time in the page's own words; its date's
    # numbers are in them.
    at = datetime.datetime.fromisoformat(kept["backedUpAt"].replace("Z", "+00:00")).astimezone()
    check(re.fullmatch(r"Last backup: .+, 3 notes\.", last) is not None
          and all(str(n) in last for n in (at.year, at.month, at.day)),
          "the drive's last backup, %s, is shown: %r" % (kept["backedUpAt"], last))
    wd.click("#backup-eject")
    wait(wd, "return document.getElementById('backup-unplug').textContent !== ''", "Eject's sentence")
    check(text_of(wd, "backup-unplug") == unplug, "Eject says the same")


def library_moved_and_back(wd, root, data_dir, said_file):
    """Choose a folder…, the folder dialog answered with an empty folder,
    the offer, the move; shown in the file manager; then back."""
    chosen = os.path.join(root, "My notes")
    os.makedirs(chosen)
    own = os.path.join(data_dir, "Library")
    before = note_files(own)
    answer_dialog(wd.answers, chosen)
    wd.click("#library-choose")
    wait(wd, "return !document.getElementById('library-offer').hidden", "the offer of the chosen folder")
    offer = text_of(wd, "library-offer-text")
    check(offer.startswith(chosen), "the offer names the folder: %r" % offer)
    wd.script(WATCH_BARS, "library", "#library-progress", "#tools")
    wd.script(WATCH_TEXTS, "library-status", "library-root")
    wd.click("#library-move")
    said = wait_text(wd, "library-status", "Moved: ", "the move")
    told_while = [entry for entry in texts(wd, "library-status") if entry[0] != ""]
    check(told_while[0] == ["Moving 3 notes; this can take a few minutes.", True] and told_while[-1][0] == said,
          "while it ran the page said what it did, where the notes were not shown: %r" % told_while)
    check(any(not hidden for hidden, _, _ in bars(wd, "library")), "the move's bar was shown while it ran")
    check(not shown(wd, "library-progress"), "and is gone")
    wait(wd, "return document.querySelectorAll('#notes li').length === 3", "the list read afresh")
    check(said == "Moved: 3 notes copied, 3 removed from where they were.", "the page says what moved: %r" % said)
    moved = note_files(chosen)
    check(sorted(moved.values()) == sorted(before.values()) and len(moved) == 3,
          "the notes' files are in the chosen folder: %r" % sorted(moved))
    wait_text(wd, "library-root", "Your notes are in " + chosen, "the library's new place")
    check(text_of(wd, "library-root") == "Your notes are in %s." % chosen, "the page names it")

    wd.click("#library-reveal")
    deadline = time.time() + TIMEOUT
    while not os.path.exists(said_file) and time.time() < deadline:
        time.sleep(0.1)
    asked = open(said_file).read().splitlines() if os.path.exists(said_file) else []
    paths = [urllib.parse.unquote(urllib.parse.urlparse(a).path) if a.startswith("file:") else a for a in asked]
    check(paths == [chosen], "the file manager was asked to show that folder: %r" % asked)
    check(text_of(wd, "library-status") == "", "and no failure is told")

    # Going back asks first: bring the notes back, or take the app's folder
    # as it was.
    wd.click("#library-back")
    wait(wd, "return !document.getElementById('library-back-offer').hidden", "the question before going back")
    question = text_of(wd, "library-back-text")
    check(chosen in question and "3 notes" in question
          and [text_of(wd, b) for b in ("library-back-copy", "library-back-plain")]
          == ["Bring the notes back (they stay in the folder too)", "Use the app's folder as it was"],
          "the page asks how to go back: %r" % question)
    wd.script(WATCH_TEXTS, "library-status", "library-root")
    wd.click("#library-back-copy")
    wait(wd, "return document.getElementById('library-status').textContent.startsWith('Moved: ')"
             " && document.getElementById('library-root').textContent.startsWith(\"Your notes are in the app's\")",
         "the way back")
    check(text_of(wd, "library-root").startswith("Your notes are in the app's folder"),
          "the page says the app's folder: %r" % text_of(wd, "library-root"))
    said = text_of(wd, "library-status")
    check(said == "Moved: 3 notes copied, 0 removed from where they were.", "the page says what moved: %r" % said)
    check(texts(wd, "library-status")[0] == ["Moving 3 notes; this can take a few minutes.", True]
          and not shown(wd, "library-back-offer"), "and said what it did while it ran")
    check(sorted(note_files(own).values()) == sorted(before.values()), "the notes are back in the app's folder")
    check(note_files(chosen) == moved, "and the chosen folder, the person's own, keeps its files")


def note_opens_during_a_held_move(wd, root, log_path, release):
    """A move holds the notes for as long as it copies them (minutes, for a
    large library): a note clicked meanwhile opens once the move lets them
    go, and the window answers and draws all the while."""
    chosen = os.path.join(root, "Held notes")
    os.makedirs(chosen)
    answer_dialog(wd.answers, chosen)
    wd.click("#library-choose")
    wait(wd, "return !document.getElementById('library-offer').hidden", "the offer of the folder")
    wd.script("document.getElementById('body').value = '';")
    wd.click("#library-move")
    deadline = time.time() + LONG
    while "jobs e2e app: the move is held" not in open(log_path, errors="replace").read():
        if time.time() > deadline:
            raise Failure("the move was never held")
        time.sleep(0.1)
    wd.click("#notes li")
    for _ in range(3):
        check(wd.invoke("plugin:window|title") == {"ok": "Pellow.md"}, "the window answers while the move runs")
    e2e_support.screenshot(wd, os.path.join(os.path.dirname(log_path), "jobs-held-move.png"))
    check(wd.script("return document.getElementById('body').value") == "",
          "the note waits for the move, which holds the notes")
    open(release, "w").close()
    wait(wd, "return document.getElementById('body').value !== ''", "the clicked note, once the move is done")
    wait_text(wd, "library-status", "Moved: ", "the held move")
    check(wd.script("return document.getElementById('editor').hidden") is False, "the note is open")


def language_model_download(wd, hub, models):
    """Download on the smallest model's row: the row's bar moves as the
    loopback hub serves, the refusal of bytes that are not the pinned file,
    and no model left."""
    model_id, name, size, where = LANGUAGE_MODEL
    hub.files[where + name] = (size, size / 8)
    row = "#ai-catalogue li[data-model='%s']" % model_id
    wait(wd, "return !!document.querySelector(arguments[0])", "the catalogue", row)
    check(wd.script("const r = document.querySelector(arguments[0]);"
                    "return [r.querySelector('.size').textContent, r.querySelector('.state').textContent]", row)
          == ["1.28 GB", "not downloaded"], "the row shows the size and that it is not downloaded")
    wd.script(WATCH_BARS, "model", row + " progress", "#ai-catalogue")
    wd.click(row + " button.fetch")
    wait(wd, "const b = document.querySelector(arguments[0]); return !b.hidden && b.value > 0",
         "the download's progress", row + " progress")
    check(not wd.script("return !document.querySelector(arguments[0]).hidden", row + " button.fetch"),
          "its Download is not offered while it runs")
    # The page goes on meanwhile.
    wd.click("#new")
    wait_text(wd, "status", "New note.", "a new note during the download", seconds=TIMEOUT)
    wait_text(wd, "ai-status", "The file the server sent", "the download's end")
    lead, said = told(wd, "ai-status")
    check(lead == "The file the server sent is not the right one, so it was not kept."
          and said.startswith("could not download %s. %s%s%s: SHA-256 " % (name, hub.base, where, name))
          and said.endswith(" does not match " + "aaf42c8b7c3cab2bf3d69c355048d4a0ee9973d48f16c731c0520ee914699223"),
          "the file that is not the pinned one is refused in plain words, the core's under them: %r" % [lead, said])
    check(hub.asked == [where + name], "one request, to the loopback hub: %r" % hub.asked)
    values = moving(bars(wd, "model"))
    check(len(values) >= 3 and values == sorted(values) and values[-1] > size * 0.9,
          "the row's bar moved as the bytes came: %d steps, last %r" % (len(values), values[-1:]))
    wait(wd, "return document.querySelector(arguments[0]).textContent === 'not downloaded'", "the row again",
         row + " .state")
    check(os.listdir(models) == [], "no model and no part file is left: %r" % os.listdir(models))


def language_model_delete(wd, padded_llama, models):
    """A model put in place (the tiny one, padded to the size) shows as
    installed; Delete takes it away and the row says so."""
    model_id, name, size, _ = LANGUAGE_MODEL
    subprocess.run([padded_llama, os.path.join(models, name), str(size)], check=True, timeout=TIMEOUT)
    reload_page(wd)
    row = "#ai-catalogue li[data-model='%s']" % model_id
    wait(wd, "const r = document.querySelector(arguments[0]);"
             "return r && r.querySelector('.state').textContent === 'installed'", "the installed model", row)
    check(wd.script("const r = document.querySelector(arguments[0]);"
                    "return [r.querySelector('.fetch').hidden, r.querySelector('.delete').hidden]", row)
          == [True, False], "the row offers Delete, not Download")
    options = "return Array.from(document.querySelectorAll('#ai-model option'), (o) => o.value)"
    check(model_id in wd.script(options), "the tidy's choice offers it")
    wd.click(row + " button.delete")
    wait(wd, "return document.querySelector(arguments[0]).textContent === 'not downloaded'", "the deleted model",
         row + " .state")
    check(not os.path.exists(os.path.join(models, name)), "the model's file is gone")
    check(wd.script("const r = document.querySelector(arguments[0]);"
                    "return [r.querySelector('.fetch').hidden, r.querySelector('.delete').hidden]", row)
          == [False, True], "the row offers Download again")
    said = text_of(wd, "ai-status")
    check(said != "" and "could not" not in said, "the page says it is deleted: %r" % said)
    wait(wd, options.replace("return ", "return !") + ".includes(arguments[0])", "the tidy's choice without it",
         model_id)


def refine_download(wd, hub, models):
    """The better-words model's Download: its progress from the loopback
    hub, then the refusal of what is not the pinned file."""
    name, size = REFINE_MODEL
    hub.files["/" + name] = (size, size / 6)
    wait(wd, "return document.getElementById('refine-model').textContent === arguments[0]",
         "the better-words model's status", "not downloaded (190.1 MB)")
    wd.script(WATCH_BARS, "refine-model", "#refine-model-progress", "#models")
    wd.script("window.__refine = [];"
              "const el = document.getElementById('refine-model');"
              "new MutationObserver(() => window.__refine.push(el.textContent))"
              ".observe(el, {childList: true, characterData: true, subtree: true});")
    wd.click("#fetch-refine")
    wait(wd, "const b = document.getElementById('refine-model-progress'); return !b.hidden && b.value > 0",
         "the better-words model's progress")
    wait_text(wd, "status", "The file the server sent", "the better-words download's end")
    lead, said = told(wd, "status")
    check(lead == "The file the server sent is not the right one, so it was not kept."
          and said.startswith("could not download %s. %s/%s: SHA-256 " % (name, hub.base, name)),
          "the file that is not the pinned one is refused in plain words: %r" % [lead, said])
    values = moving(bars(wd, "refine-model"))
    check(len(values) >= 3 and values == sorted(values), "the bar moved: %d steps" % len(values))
    steps = [t for t in wd.script("return window.__refine") if t.startswith("downloading, ")]
    check(len(steps) >= 3 and steps[-1].endswith(" of 190.1 MB"), "the status counted the bytes: %r" % steps[-2:])
    wait(wd, "return document.getElementById('refine-model').textContent === arguments[0]",
         "the status again", "not downloaded (190.1 MB)")
    check(shown(wd, "fetch-refine") and os.listdir(models) == [], "Download is offered again, nothing left")


def refine_pass(wd, padded_whisper, data_dir):
    """A note with a recording and its phrases, made through the commands;
    opened by a click, Better words rewrites its recorded passage."""
    name, size = REFINE_MODEL
    subprocess.run([padded_whisper, os.path.join(data_dir, "models", name), str(size)], check=True,
                   timeout=TIMEOUT)
    note_id = "7c1d9e42-3b5a-4f60-8e2d-1a9b4c7f0e35"
    made = wd.invoke("create_note", {"id": note_id, "body": "# Spoken\n\nhello there friend\n\nwritten after",
                                     "source": "editor"})
    check("ok" in made, "a note made: %r" % made)
    write_speech(os.path.join(data_dir, "recordings", note_id + ".wav"))
    old = [{"text": "hello there friend", "startMs": 500, "endMs": 2500}]
    kept = wd.invoke("set_note_recording", {"id": note_id, "recordingMs": 4000, "segments": old})
    check("ok" in kept and kept["ok"]["recordingMs"] == 4000, "and its recording kept: %r" % kept)
    reload_page(wd)
    wait(wd, "return document.getElementById('refine-model').textContent === 'ready'", "the model ready")
    row = "#notes li[data-id='%s']" % note_id
    wait(wd, "return !!document.querySelector(arguments[0])", "the note's row", row)
    wd.click(row)
    wait(wd, "return !document.getElementById('refine').hidden", "Better words for the recorded note")
    wd.script(WATCH_BARS, "refine", "#refine-progress", "#refine-status")
    wd.click("#refine")
    said = wait_text(wd, "refine-status", "Better words:", "the pass's end")
    check(said == "Better words: the recorded passage was rewritten.", "the page says so: %r" % said)
    seen = bars(wd, "refine")
    check(any(not hidden for hidden, _, _ in seen), "the pass's bar was shown: %r" % seen[-3:])
    check(not shown(wd, "refine-progress"), "and is gone")
    note = wd.invoke("get_note", {"id": note_id})["ok"]
    new = note["segments"]
    text = " ".join(s["text"].strip() for s in new if s["text"].strip())
    check(new != old and text != "", "the note keeps the pass's phrases: %r" % new)
    check(note["body"] == "# Spoken\n\n%s\n\nwritten after" % text and note["recordingMs"] == 4000,
          "its recorded passage was replaced by them: %r" % note["body"])


def drive(wd, desk, out_dir, hub, tree, drive_folder, said_file):
    env = desk.env
    data_dir = os.path.join(env["XDG_DATA_HOME"], DATA)
    models = os.path.join(data_dir, "models")
    wait(wd, "return document.documentElement.dataset.loaded === 'true'", "the page to load", seconds=TIMEOUT)
    for i, body in enumerate(NOTES):
        made = wd.invoke("create_note", {"id": "5e0c2a8e-0d3b-4c1e-9a55-2b7f3c9d1e2%d" % i, "body": body,
                                         "source": "editor"})
        check("ok" in made, "note %d made" % i)
    notes = wd.invoke("list_notes")["ok"]
    write_fillers(data_dir)
    reload_page(wd)

    export_completes(wd, desk.root, notes, out_dir)
    export_cancelled(wd, desk.root)
    no_drive(wd, tree)
    backup_to_drive(wd, drive_folder, out_dir)
    library_moved_and_back(wd, desk.root, data_dir, said_file)
    note_opens_during_a_held_move(wd, desk.root, desk.log_path, desk.hold_release)
    os.makedirs(models, exist_ok=True)
    language_model_download(wd, hub, models)
    language_model_delete(wd, desk.tools["padded-llama"], models)
    refine_download(wd, hub, models)
    refine_pass(wd, desk.tools["padded-whisper"], data_dir)


def a_library_opening(desk, app, out_dir, log, env):
    """A library whose index is being built (its first start): the window is
    there at once, says it is opening the library and, as the index is
    built, how far it has come; the notes are listed once it is open."""
    data_home = os.path.join(desk.root, "opening-data")
    inbox = os.path.join(data_home, DATA, "Library", "Inbox")
    os.makedirs(inbox)
    count = 600
    for i in range(count):
        with open(os.path.join(inbox, "Opened %d.md" % i), "w", encoding="utf-8") as f:
            f.write("# Opened %d\n\nwords" % i)
    release = os.path.join(desk.root, "release-the-opening")
    env = dict(env, XDG_DATA_HOME=data_home, QUARL_TEST_HOLD_OPENING_RELEASE=release)
    with desk.session(app, [], log, env=env) as wd:
        wait(wd, "return document.getElementById('status').textContent.startsWith(arguments[0])",
             "the word while the library opens", "Opening your library\u2026")
        check(wd.invoke("plugin:window|title") == {"ok": "Pellow.md"}, "the window answers while the library opens")
        open(release, "w").close()
        said = "Opening your library\u2026 256 of 600 notes indexed"
        wait(wd, "return document.getElementById('status').textContent === arguments[0]", "how far the index has come",
             said)
        e2e_support.screenshot(wd, os.path.join(out_dir, "jobs-opening.png"))
        open(release + "-2", "w").close()
        wait(wd, "return document.querySelectorAll('#notes li').length > 0 && "
                 "document.getElementById('status').textContent === '600 notes.'", "the notes, once the library is open")


def run(desk, app, out_dir, log):
    tree, drive_folder = stand_in_drive(desk.root)
    said_file = stand_in_file_manager(desk.env, desk.root)
    answers = os.path.join(desk.root, "dialog-answer")
    hub = e2e_support.ZeroHub()
    # The hub alone serves the models: no maker's server is tried.
    desk.log_path = log.name
    desk.hold_release = os.path.join(desk.root, "release-the-move")
    env = dict(desk.env, QUARL_TEST_SYSTEM_TREE=tree, QUARL_TEST_DIALOG_ANSWER=answers,
               QUARL_TEST_HOLD_MOVE_UNDER=os.path.join(desk.root, "Held notes"),
               QUARL_TEST_HOLD_MOVE_RELEASE=desk.hold_release,
               QUARL_TEST_READ_RATE=str(READ_RATE),
               QUARL_MODEL_HUB=hub.base, QUARL_SPEECH_MODEL_HUB=hub.base, QUARL_MODEL_SERVER="")
    desk.env = env
    try:
        a_library_opening(desk, app, out_dir, log, env)
        with desk.session(app, [], log, env=env) as wd:
            wd.answers = answers
            drive(wd, desk, out_dir, hub, tree, drive_folder, said_file)
    finally:
        hub.close()


if __name__ == "__main__":
    sys.exit(e2e_support.main("jobs", run, tools=("padded-whisper", "padded-llama")))
