// A small notes page standing in for the real one. It reaches the native
// half only through window.quarl: the note commands, links_take and the
// "quarl://link" event.
const $ = (id) => document.getElementById(id);
const quarl = window.quarl;

let notes = [];
let current = null; // the note open in the editor, as last answered

function status(text) {
  $("status").textContent = text;
}

function firstLine(note) {
  const line = note.body.split("\n").find((l) => l.trim() !== "") || "Untitled";
  return line.replace(/^#+\s*/, "");
}

function render() {
  const list = $("notes");
  list.replaceChildren();
  const showArchived = $("show-archived").checked;
  for (const note of notes) {
    if (note.archivedAt !== null && !showArchived) continue;
    const item = document.createElement("li");
    item.textContent = (note.starred ? "★ " : "") + firstLine(note);
    item.dataset.id = note.id;
    item.classList.toggle("selected", current !== null && current.id === note.id);
    item.classList.toggle("archived", note.archivedAt !== null);
    item.addEventListener("click", () => act(() => open(note.id)));
    list.append(item);
  }
  $("editor").hidden = current === null;
  if (current !== null) {
    $("star").textContent = current.starred ? "Unstar" : "Star";
    $("archive").textContent = current.archivedAt !== null ? "Unarchive" : "Archive";
    $("revision").textContent = "revision " + current.revision;
  }
}

function keep(note) {
  const at = notes.findIndex((n) => n.id === note.id);
  if (at >= 0) notes[at] = note;
  else notes.unshift(note);
  if (current !== null && current.id === note.id) current = note;
}

async function refresh() {
  notes = await quarl.invoke("list_notes");
  if (current !== null) current = notes.find((n) => n.id === current.id) || null;
  render();
}

async function open(id) {
  const note = await quarl.invoke("get_note", { id });
  if (note === null) {
    status("That note is gone.");
    await refresh();
    return;
  }
  current = note;
  keep(note);
  $("body").value = note.body;
  render();
}

async function act(what) {
  try {
    await what();
  } catch (why) {
    status(String(why));
  }
}

$("new").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("create_note", { id: crypto.randomUUID(), body: "", source: "editor" });
    current = note;
    keep(note);
    $("body").value = "";
    render();
    $("body").focus();
    status("New note.");
  }),
);

$("save").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("update_note", {
      id: current.id,
      body: $("body").value,
      expectedRevision: current.revision,
    });
    keep(note);
    render();
    status("Saved.");
  }),
);

$("star").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("set_note_starred", { id: current.id, starred: !current.starred });
    if (note !== null) keep(note);
    render();
  }),
);

$("archive").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("set_note_archived", {
      id: current.id,
      archived: current.archivedAt === null,
    });
    if (note !== null) keep(note);
    render();
  }),
);

$("delete").addEventListener("click", () =>
  act(async () => {
    await quarl.invoke("delete_note", { id: current.id });
    notes = notes.filter((n) => n.id !== current.id);
    current = null;
    render();
    status("Deleted.");
  }),
);

$("show-archived").addEventListener("change", render);

// Links wait natively until taken; the event only says that some wait.
async function takeLinks() {
  const links = await quarl.invoke("links_take");
  if (links.length === 0) return;
  const line = $("links");
  line.textContent = "Opened from " + links.join(", ");
  line.hidden = false;
}

if (!quarl) {
  status("Loaded without the native bridge.");
} else {
  quarl.listen("quarl://link", () => act(takeLinks));
  act(async () => {
    await refresh();
    await takeLinks();
    status(notes.length === 1 ? "1 note." : notes.length + " notes.");
  });
}
document.documentElement.dataset.loaded = "true";
