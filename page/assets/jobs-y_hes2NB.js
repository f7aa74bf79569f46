// The page's long jobs: the export, the backup to a removable drive, the
// library's folder, the language models' downloads and the better-words
// pass. Each runs while the person goes on with their notes: its button is
// disabled and its progress shown until it ends, so none starts twice, and
// its outcome or the command's own sentence goes to its own status line.
const $ = (id) => document.getElementById(id);
const quarl = window.quarl;

// The page's build, as the export's manifest names it.
const PAGE_BUILD = "stand-in";
const BACKUP_README =
  "This folder is a backup of your notes, written by Pellow.md.\n" +
  "Your notes are the Markdown files in Library; pictures, films and recordings are beside them.\n" +
  "Plug the drive into a computer with Pellow.md to see when it was last backed up.\n";

function size(bytes) {
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(2) + " GB";
  if (bytes >= 1e6) return (bytes / 1e6).toFixed(1) + " MB";
  if (bytes >= 1e3) return (bytes / 1e3).toFixed(1) + " kB";
  return bytes + " bytes";
}

function plural(count, one, many) {
  return count.toLocaleString("en") + " " + (count === 1 ? one : many);
}

// What a model download's failure means, from the core's sentence ("could
// not download <file>. <address>: <why>", one address after the other);
// null for any other sentence. The most telling cause among the addresses
// tried leads.
function downloadMeaning(text) {
  if (!text.startsWith("could not download ")) return null;
  if (/No space left on device|os error 28\)/.test(text)) return "There is no room left on the disk for the model.";
  if (/: cannot (write|flush|create) /.test(text)) return "The model could not be saved on this computer.";
  if (/: SHA-256 [0-9a-f]+ does not match |: sent more than the expected /.test(text)) {
    return "The file the server sent is not the right one, so it was not kept.";
  }
  if (/: HTTP status 404\b/.test(text)) return "The model's server does not have the file.";
  if (/: HTTP status \d+/.test(text)) return "The model's server refused the download.";
  if (/: error reading the answer's body|: ended after \d+ of /.test(text)) {
    return "The connection broke off before the download was finished.";
  }
  if (/: error sending request/.test(text)) return "No connection to the model's server.";
  if (/: the download was stopped$/.test(text)) return "The download was stopped.";
  return "The model could not be downloaded.";
}

// A failure or a sentence as the page tells it: {lead, detail}, the lead in
// plain words and the core's sentence, where it needs one, as the detail.
export function plain(said) {
  if (said !== null && typeof said === "object" && "lead" in said) return { lead: said.lead, detail: said.detail || "" };
  const text = String(said);
  const lead = downloadMeaning(text);
  return lead === null ? { lead: text, detail: "" } : { lead, detail: text };
}

// Puts a sentence on a status line: its lead as the line's text, the detail
// in a smaller line under it, and both in the tooltip, so a line cut short
// to keep its room still tells all.
export function tell(line, said) {
  const { lead, detail } = plain(said);
  line.textContent = lead;
  if (detail !== "") {
    const small = document.createElement("small");
    small.className = "detail";
    small.textContent = detail;
    line.append(small);
  }
  line.title = detail === "" ? lead : lead + "\n" + detail;
}

// A bar of bytes with its count of files, from an export's or a backup's
// progress event.
function showBytes(bar, count, p) {
  bar.max = Math.max(1, p.total);
  bar.value = p.done;
  bar.hidden = false;
  count.textContent = p.files + " of " + p.of + " files";
}

// Runs `work` with its start buttons (one, or a list) disabled and `bar`
// shown; both are put back however it ends. A failure's sentence goes to
// `said`, as it stands.
async function job(starts, bar, said, work) {
  const buttons = [].concat(starts);
  for (const b of buttons) b.disabled = true;
  bar.hidden = false;
  bar.removeAttribute("value");
  said.textContent = "";
  try {
    await work();
  } catch (why) {
    tell(said, why);
  } finally {
    for (const b of buttons) b.disabled = false;
    bar.hidden = true;
  }
}

// --- Export -----------------------------------------------------------------

function exportName(now) {
  const two = (n) => String(n).padStart(2, "0");
  const day = now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
  return "Pellow.md-" + day + "-" + two(now.getHours()) + two(now.getMinutes()) + ".zip";
}

function startExport(page) {
  const cancel = $("export-cancel");
  $("export").addEventListener("click", () =>
    job($("export"), $("export-progress"), $("export-status"), async () => {
      $("export-count").textContent = "";
      cancel.hidden = false;
      try {
        const now = new Date();
        const settings = { languageModel: $("ai-model").value || null, showArchived: $("show-archived").checked };
        const outcome = await quarl.invoke("export_save", {
          request: {
            name: exportName(now),
            offsetMinutes: -now.getTimezoneOffset(),
            page: PAGE_BUILD,
            exportedAt: now.toISOString(),
            files: [
              { name: "README.txt", text: "Everything in Pellow.md, exported " + now.toString() + ".\n" },
              { name: "settings.json", text: JSON.stringify(settings, null, 2) + "\n" },
            ],
          },
        });
        $("export-status").textContent =
          outcome === null
            ? "Nothing was exported."
            : "Exported " + plural(outcome.notes, "note", "notes") + " and " +
              plural(outcome.files, "file", "files") + " (" + size(outcome.bytes) + ") as " + outcome.name + ".";
      } finally {
        cancel.hidden = true;
        $("export-count").textContent = "";
      }
    }),
  );
  cancel.addEventListener("click", () => page.act(() => quarl.invoke("export_cancel")));
  quarl.listen("export://progress", (p) => {
    showBytes($("export-progress"), $("export-count"), p);
    // Every file is in; the core still writes the archive's end and flushes
    // it before it answers.
    if (p.files >= p.of || p.done >= p.total) $("export-count").textContent = "Finishing the archive…";
  });
}

// --- Backup -----------------------------------------------------------------

function startBackup(page) {
  const pick = $("backup-drive");
  const run = $("backup-run");
  const eject = $("backup-eject");
  const cancel = $("backup-cancel");
  let drives = [];
  let running = false;

  function lastText(last) {
    return last === null
      ? "Never backed up here."
      : "Last backup: " + new Date(last.backedUpAt).toLocaleString() + ", " + plural(last.notes, "note", "notes") + ".";
  }

  // The chosen drive's last backup, asked of the drive itself.
  async function showLast() {
    const drive = drives.find((d) => d.id === pick.value);
    run.disabled = running || drive === undefined;
    eject.disabled = running || drive === undefined;
    if (drive === undefined) return;
    $("backup-last").textContent = lastText(drive.last);
    try {
      const last = await quarl.invoke("backup_last", { drive: drive.id });
      if (pick.value === drive.id) $("backup-last").textContent = lastText(last);
    } catch (why) {
      if (pick.value === drive.id) $("backup-last").textContent = String(why);
    }
  }

  async function look() {
    drives = await quarl.invoke("backup_drives");
    const chosen = pick.value;
    pick.replaceChildren(
      ...drives.map((d) => new Option(d.free === null ? d.name : d.name + ", " + size(d.free) + " free", d.id)),
    );
    if (drives.some((d) => d.id === chosen)) pick.value = chosen;
    pick.hidden = drives.length === 0;
    if (drives.length === 0) {
      $("backup-last").textContent = "No removable drive is plugged in.";
      run.disabled = eject.disabled = true;
    } else {
      await showLast();
    }
  }

  async function askEject(drive) {
    try {
      await quarl.invoke("backup_eject", { drive });
    } catch (why) {
      // It always answers with a sentence: how to eject, or why not now.
      $("backup-unplug").textContent = String(why);
    }
  }

  pick.addEventListener("change", () => page.act(showLast));
  $("backup-look").addEventListener("click", () => page.act(look));
  eject.addEventListener("click", () => page.act(() => askEject(pick.value)));
  cancel.addEventListener("click", () => page.act(() => quarl.invoke("backup_cancel")));
  run.addEventListener("click", () =>
    job(run, $("backup-progress"), $("backup-status"), async () => {
      const drive = pick.value;
      running = true;
      eject.disabled = true;
      cancel.hidden = false;
      $("backup-count").textContent = "";
      $("backup-unplug").textContent = "";
      try {
        const o = await quarl.invoke("backup_run", {
          request: { backedUpAt: new Date().toISOString(), readme: BACKUP_README, drive },
        });
        $("backup-status").textContent =
          "Backed up " + plural(o.notes, "note", "notes") + ": " + o.written + " of " +
          plural(o.files, "file", "files") + " written (" + size(o.bytes) + "), " + o.removed + " removed.";
        await askEject(drive);
      } finally {
        running = false;
        cancel.hidden = true;
        $("backup-count").textContent = "";
        await look().catch(() => {});
      }
    }),
  );
  quarl.listen("backup://progress", (p) => showBytes($("backup-progress"), $("backup-count"), p));
  window.addEventListener("focus", () => {
    if (!running) page.act(look);
  });
  return look;
}

// --- The library's folder ---------------------------------------------------

function startLibrary(page) {
  const buttons = ["library-choose", "library-move", "library-back", "library-back-copy", "library-back-plain"].map(
    $,
  );
  const bar = $("library-progress");
  const said = $("library-status");
  let moving = false; // while a move runs, the line of where the notes are waits
  let chosenNotes = 0; // the notes a move to the chosen folder brings, as its FolderInfo counted them

  async function showRoot() {
    const root = await quarl.invoke("library_root");
    $("library-root").hidden = moving;
    let text =
      root.kind === "app"
        ? "Your notes are in the app's folder" + (root.own ? " (" + root.own + ")." : ".")
        : "Your notes are in " + (root.path || root.name) + ".";
    if (!root.reachable) text += " It could not be reached, so the app's folder stands in.";
    $("library-root").textContent = text;
    $("library-back").hidden = root.kind === "app";
    return root;
  }

  // The core tells nothing while a move runs and it cannot be stopped, so
  // the page says what it does and how much, and hides the stale line of
  // where the notes are until the move is over.
  async function move(count, work) {
    moving = true;
    $("library-root").hidden = true;
    said.textContent = "Moving " + plural(count, "note", "notes") + "; this can take a few minutes.";
    try {
      moved(await work());
    } finally {
      moving = false;
      $("library-root").hidden = false;
    }
    await showRoot();
    await page.refresh();
  }

  // One of the three at a time: the others wait while one runs.
  const step = (work) => (page.busy() ? undefined : job(buttons, bar, said, work));

  function moved(r) {
    let text = "Moved: " + plural(r.notes, "note", "notes") + " copied, " + r.removed + " removed from where they were";
    const also = [];
    if (r.adopted) also.push(r.adopted + " already there");
    if (r.same) also.push(r.same + " the same");
    if (r.renamed) also.push(r.renamed + " renamed after a clash");
    said.textContent = text + (also.length ? " (" + also.join(", ") + ")." : ".");
  }

  $("library-choose").addEventListener("click", () =>
    step(async () => {
      const info = await quarl.invoke("library_choose_folder");
      if (info === null) return;
      chosenNotes = info.notes;
      $("library-back-offer").hidden = true;
      $("library-offer-text").textContent =
        info.path + " holds " + plural(info.markdown, "note file", "note files") +
        (info.obsidian ? " and an Obsidian vault" : "") + ". Moving there copies your " +
        plural(info.notes, "note", "notes") + " into it.";
      $("library-offer").hidden = false;
    }),
  );
  $("library-offer-close").addEventListener("click", () => ($("library-offer").hidden = true));
  $("library-move").addEventListener("click", () =>
    step(async () => {
      $("library-offer").hidden = true;
      await move(chosenNotes, () => quarl.invoke("library_move"));
    }),
  );
  // Going back asks first, as moving there does: the notes in the chosen
  // folder are copied into the app's folder (the folder keeps its files),
  // or the app's folder opens as it is, without them.
  let back = null; // the root the way back leaves, as library_root answered it
  $("library-back").addEventListener("click", () =>
    step(async () => {
      back = await showRoot();
      if (back.kind === "app") return;
      const where = back.path || back.name || "the folder";
      $("library-offer").hidden = true;
      $("library-back-text").textContent =
        "Back to the app's folder. " + where + " holds " + plural(back.notes, "note", "notes") +
        ": bring them back into the app's folder, or use the app's folder with what it held before?";
      $("library-back-offer").hidden = false;
    }),
  );
  const goBack = (copy) =>
    step(async () => {
      $("library-back-offer").hidden = true;
      const count = back === null ? (await showRoot()).notes : back.notes;
      await move(count, () => quarl.invoke("library_use_app_folder", { copy }));
    });
  $("library-back-copy").addEventListener("click", () => goBack(true));
  $("library-back-plain").addEventListener("click", () => goBack(false));
  $("library-back-close").addEventListener("click", () => ($("library-back-offer").hidden = true));
  $("library-reveal").addEventListener("click", () =>
    page.act(async () => {
      said.textContent = "";
      try {
        await quarl.invoke("library_reveal");
      } catch (why) {
        tell(said, why);
      }
    }),
  );
  return showRoot;
}

// --- Language models --------------------------------------------------------

function startModels(page) {
  const list = $("ai-catalogue");
  const fetching = new Set();
  const rows = new Map(); // model id -> its row

  function row(model) {
    let item = rows.get(model.id);
    if (item === undefined) {
      item = document.createElement("li");
      item.dataset.model = model.id;
      const name = document.createElement("span");
      name.className = "name";
      const sized = document.createElement("span");
      sized.className = "size";
      const state = document.createElement("span");
      state.className = "state";
      const fetch = document.createElement("button");
      fetch.type = "button";
      fetch.className = "fetch";
      fetch.textContent = "Download";
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "delete";
      remove.textContent = "Delete";
      const bar = document.createElement("progress");
      bar.hidden = true;
      item.append(name, sized, state, " ", fetch, remove, bar);
      rows.set(model.id, item);
    }
    item.querySelector(".name").textContent = model.id;
    item.querySelector(".size").textContent = size(model.bytes);
    const busy = fetching.has(model.id);
    if (!busy) item.querySelector(".state").textContent = model.present ? "installed" : "not downloaded";
    item.querySelector(".fetch").hidden = model.present || busy;
    item.querySelector(".delete").hidden = !model.present || busy;
    return item;
  }

  page.onModels((models) => list.replaceChildren(...models.map(row)));

  list.addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (button === null) return;
    const item = button.closest("li");
    const id = item.dataset.model;
    const said = $("ai-status");
    if (button.classList.contains("fetch")) {
      if (fetching.has(id)) return;
      fetching.add(id);
      button.hidden = true;
      item.querySelector(".state").textContent = "downloading…";
      said.textContent = "";
      page.act(async () => {
        try {
          const model = await quarl.invoke("ai_fetch_model", { id });
          said.textContent = model.present ? id + " is downloaded." : id + " is not there yet.";
        } catch (why) {
          tell(said, why);
        } finally {
          fetching.delete(id);
          item.querySelector("progress").hidden = true;
          await page.showLanguageModels();
        }
      });
    } else if (button.classList.contains("delete")) {
      button.disabled = true;
      said.textContent = "";
      page.act(async () => {
        try {
          await quarl.invoke("ai_delete_model", { id });
          said.textContent = id + " is deleted.";
        } catch (why) {
          tell(said, why);
        } finally {
          button.disabled = false;
          await page.showLanguageModels();
        }
      });
    }
  });

  quarl.listen("ai://model-progress", (p) => {
    const item = rows.get(p.id);
    if (item === undefined || !fetching.has(p.id)) return;
    const bar = item.querySelector("progress");
    bar.max = Math.max(1, p.totalBytes);
    bar.value = p.receivedBytes;
    bar.hidden = false;
    item.querySelector(".state").textContent =
      "downloading, " + size(p.receivedBytes) + " of " + size(p.totalBytes);
  });
}

// --- The better-words pass --------------------------------------------------

function startRefine(page) {
  let pass = null; // the note id a pass runs for

  const button = $("refine");
  const bar = $("refine-progress");
  const said = $("refine-said");

  // The button is there for a note with a recording, and the line only for
  // the note it was about.
  function showFor(note) {
    button.hidden = note === null || note.recordingMs === null || note.recordingMs === undefined;
    button.disabled = pass !== null;
    $("refine-status").hidden = note === null || said.dataset.note !== note.id;
  }

  button.addEventListener("click", () =>
    page.act(async () => {
      const note = page.current();
      if (note === null || pass !== null || page.busy()) return;
      const model = await page.showRefineModel();
      if (!model.present) {
        page.status("Download the better-words model first.");
        return;
      }
      pass = note.id;
      button.disabled = true;
      said.dataset.note = note.id;
      said.textContent = "Going over the recording…";
      bar.value = 0;
      bar.hidden = false;
      $("refine-status").hidden = false;
      try {
        const segments = await quarl.invoke("capture_refine", { id: note.id, fromMs: 0, promptTail: "" });
        said.textContent = await rewrite(note.id, segments);
      } catch (why) {
        tell(said, why);
      } finally {
        pass = null;
        bar.hidden = true;
        showFor(page.current());
      }
    }),
  );
  quarl.listen("capture://refine-progress", (p) => {
    if (p.id === pass) bar.value = p.percent;
  });

  // The recorded passage (its phrases as last kept) gives way to the new
  // phrases; where the person has changed it, the new text goes after the
  // note instead, so nothing they wrote is lost.
  async function rewrite(id, segments) {
    const text = segments.map((s) => s.text.trim()).filter((t) => t !== "").join(" ");
    if (text === "") return "The better-words pass found no words.";
    const note = await quarl.invoke("get_note", { id });
    if (note === null) return "That note is gone.";
    // What the editor shows of the note, unsaved words included.
    const now = page.text(id) ?? note.body;
    const old = (note.segments || []).map((s) => s.text.trim()).filter((t) => t !== "").join(" ");
    const at = old === "" ? -1 : now.indexOf(old);
    let body;
    let said;
    if (at >= 0) {
      body = now.slice(0, at) + text + now.slice(at + old.length);
      said = "Better words: the recorded passage was rewritten.";
    } else {
      const gap = now === "" || now.endsWith("\n\n") ? "" : now.endsWith("\n") ? "\n" : "\n\n";
      body = now + gap + text;
      said = "Better words: the passage had changed, so the new words are added at the end.";
    }
    await quarl.invoke("update_note", { id, body, expectedRevision: note.revision });
    const kept = await quarl.invoke("set_note_recording", { id, recordingMs: note.recordingMs, segments });
    if (kept !== null) page.keep(kept, true);
    return said;
  }

  return showFor;
}

export function startJobs(page) {
  if (!quarl) return;
  startExport(page);
  const lookForDrives = startBackup(page);
  const showRoot = startLibrary(page);
  startModels(page);
  page.onNote(startRefine(page));
  page.act(async () => {
    await Promise.all([showRoot(), lookForDrives()]);
  });
}
