// A small notes page standing in for the real one. It reaches the native
// half only through window.quarl: the note commands, links_take and the
// "quarl://link" event, dictation into the open note with the speech
// model's download, and a tidy of the open note by a language model. The
// long jobs (export, backup, the library's folder, model downloads, the
// better-words pass) are in their own file.
import { startJobs, tell } from "./jobs-y_hes2NB.js";

const $ = (id) => document.getElementById(id);
const quarl = window.quarl;

// The audio thread's half of dictation, one of the page's own files.
const WORKLET = "/assets/capture-worklet-8QoJZew2.js";
const TIDY_SYSTEM =
  "Tidy the user's note: correct its spelling, punctuation and grammar, and lay it out " +
  "as clear Markdown paragraphs and lists. Keep its language, meaning, facts and wording " +
  "otherwise. Answer with the tidied note alone.";

// The list's entries, newest first: what list_notes answered of each note
// but its body and its recording's words, which a list of a hundred
// thousand notes cannot hold; the open note is fetched whole.
let notes = [];
let shown = []; // the notes the list holds: all, or those not archived
let current = null; // the note open in the editor, as last answered
// While a dictation or a tidy runs, the open note stays open.
let dictation = null;
let tidying = null;
let offer = null; // the tidied text offered for the open note: {note, text}
let phrases = []; // the take's committed phrases, as {text, startMs, endMs}
const noteWatchers = []; // told of the open note whenever the editor is drawn

// The header's line: a sentence, or a failure told in plain words first
// with the core's own sentence under it.
function status(said) {
  tell($("status"), said);
}

// The first line with words, without a heading's marks; read without
// splitting the whole body, which may be long.
function firstLine(body) {
  for (let at = 0; at < body.length; ) {
    let end = body.indexOf("\n", at);
    if (end < 0) end = body.length;
    const line = body.slice(at, end);
    if (line.trim() !== "") return line.replace(/^#+\s*/, "");
    at = end + 1;
  }
  return "Untitled";
}

// A note's entry in the list: its row's words and its small fields. The
// title is a copy of its own, so that it does not keep the whole body alive
// as a slice of it would.
function entry(note) {
  const { body, segments, formatted, ...kept } = note;
  kept.title = JSON.parse(JSON.stringify(firstLine(body)));
  return kept;
}

// --- The list --------------------------------------------------------------
// A library may hold a hundred thousand notes, so the list is windowed:
// every row has the same height, and only the rows in view (and a few on
// either side) are elements, placed where their row is. Clicks are taken
// by one listener on the list.

const ROW = 28; // px, every row's height; the stylesheet takes it as --row
const SPARE = 8; // rows drawn beyond each edge of the view
const scroller = $("list");
const list = $("notes");
list.style.setProperty("--row", ROW + "px");
let drawn = new Map(); // row number in `shown` -> its element

function fill(item, note) {
  item.note = note;
  const text = (note.starred ? "★ " : "") + note.title;
  if (item.textContent !== text) item.textContent = text;
  item.dataset.id = note.id;
  item.classList.toggle("selected", current !== null && current.id === note.id);
  item.classList.toggle("archived", note.archivedAt !== null);
}

// Brings the elements in line with the rows in view. A row whose note is
// the one its element shows keeps it untouched.
function draw() {
  list.style.height = shown.length * ROW + "px";
  const top = scroller.scrollTop;
  const first = Math.max(0, Math.floor(top / ROW) - SPARE);
  const end = Math.min(shown.length, Math.ceil((top + scroller.clientHeight) / ROW) + SPARE);
  const next = new Map();
  const spare = [];
  for (const [row, item] of drawn) {
    if (row >= first && row < end && item.note === shown[row]) next.set(row, item);
    else spare.push(item);
  }
  for (let row = first; row < end; row++) {
    if (next.has(row)) continue;
    const item = spare.pop() || list.appendChild(document.createElement("li"));
    fill(item, shown[row]);
    item.style.top = row * ROW + "px";
    next.set(row, item);
  }
  for (const item of spare) item.remove();
  drawn = next;
  // The elements in the rows' order, for whatever reads the page in order.
  let k = 0;
  for (let row = first; row < end; row++, k++) {
    const item = next.get(row);
    if (list.children[k] !== item) list.insertBefore(item, list.children[k] || null);
  }
}

// The list's rows afresh, after notes came, went or changed places.
function relist() {
  const showArchived = $("show-archived").checked;
  shown = showArchived ? notes.slice() : notes.filter((n) => n.archivedAt === null);
  draw();
}

// One note changed and kept its place: only its own element, if drawn.
function redrawNote(note) {
  for (const item of drawn.values()) {
    if (item.note.id === note.id) fill(item, note);
  }
}

function showEditor() {
  $("editor").hidden = current === null;
  for (const watch of noteWatchers) watch(current);
  for (const item of drawn.values()) {
    item.classList.toggle("selected", current !== null && current.id === item.note.id);
  }
  if (current !== null) {
    $("star").textContent = current.starred ? "Unstar" : "Star";
    $("archive").textContent = current.archivedAt !== null ? "Unarchive" : "Archive";
    $("revision").textContent = "revision " + current.revision;
  }
}

// A note as the core answered it, in its place in the list (a new one
// first): the rows are drawn afresh only when the list's members changed.
function keep(note) {
  const at = notes.findIndex((n) => n.id === note.id);
  const was = at >= 0 ? notes[at] : null;
  const kept = entry(note);
  if (at >= 0) notes[at] = kept;
  else notes.unshift(kept);
  if (current !== null && current.id === note.id) current = note;
  const hiding = !$("show-archived").checked;
  if (was === null || (hiding && (was.archivedAt === null) !== (kept.archivedAt === null))) {
    relist();
  } else {
    const row = shown.indexOf(was);
    if (row >= 0) shown[row] = kept;
    redrawNote(kept);
  }
  showEditor();
}

async function refresh() {
  notes = (await quarl.invoke("list_notes")).map(entry);
  // The open note whole again, as the core has it now.
  if (current !== null && notes.some((n) => n.id === current.id)) {
    current = await quarl.invoke("get_note", { id: current.id });
  } else {
    current = null;
  }
  relist();
  showEditor();
}

function busy() {
  if (dictation !== null) status("Stop the dictation first.");
  else if (tidying !== null) status("Let the tidy finish, or cancel it, first.");
  return dictation !== null || tidying !== null;
}

async function open(id) {
  closeOffer();
  const note = await quarl.invoke("get_note", { id });
  if (note === null) {
    status("That note is gone.");
    await refresh();
    return;
  }
  current = note;
  $("body").value = note.body;
  keep(note);
}

async function act(what) {
  try {
    await what();
  } catch (why) {
    status(why);
  }
}

// A question asked in the page itself (the window answers the engine's own
// confirm with false): resolves with the value of the choice taken.
function ask(question, choices) {
  const box = $("ask");
  $("ask-question").textContent = question;
  return new Promise((resolve) => {
    const buttons = choices.map(({ label, value }) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.addEventListener("click", () => {
        box.hidden = true;
        $("ask-choices").replaceChildren();
        resolve(value);
      });
      return b;
    });
    $("ask-choices").replaceChildren(...buttons);
    box.hidden = false;
    buttons[buttons.length - 1].focus();
  });
}

$("new").addEventListener("click", () =>
  act(async () => {
    if (busy()) return;
    closeOffer();
    const note = await quarl.invoke("create_note", { id: crypto.randomUUID(), body: "", source: "editor" });
    current = note;
    $("body").value = "";
    keep(note);
    scroller.scrollTop = 0;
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
    status("Saved.");
  }),
);

$("star").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("set_note_starred", { id: current.id, starred: !current.starred });
    if (note !== null) keep(note);
  }),
);

$("archive").addEventListener("click", () =>
  act(async () => {
    const note = await quarl.invoke("set_note_archived", {
      id: current.id,
      archived: current.archivedAt === null,
    });
    if (note !== null) keep(note);
  }),
);

$("delete").addEventListener("click", () =>
  act(async () => {
    if (busy() || !$("ask").hidden) return;
    const id = current.id;
    const sure = await ask("Delete this note?", [
      { label: "Delete", value: true },
      { label: "Keep", value: false },
    ]);
    if (!sure || current === null || current.id !== id) return;
    closeOffer();
    await quarl.invoke("delete_note", { id });
    notes = notes.filter((n) => n.id !== id);
    current = null;
    relist();
    showEditor();
    status("Deleted.");
  }),
);

$("show-archived").addEventListener("change", relist);
scroller.addEventListener("scroll", draw, { passive: true });
new ResizeObserver(draw).observe(scroller);
list.addEventListener("click", (event) => {
  const item = event.target.closest("li");
  if (item !== null) act(() => (busy() ? undefined : open(item.dataset.id)));
});

// --- Models ---------------------------------------------------------------

function megabytes(bytes) {
  return (bytes / 1e6).toFixed(1) + " MB";
}

// A speech model's line: its status, its Download and the download's bar.
// The status is asked again before each use: a model may have come or gone
// since the page last looked.
function modelLine({ ask, fetch, line, button, bar, done }) {
  let fetching = false;
  async function show() {
    const model = await quarl.invoke(ask);
    if (!fetching) $(line).textContent = model.present ? "ready" : "not downloaded (" + megabytes(model.bytes) + ")";
    $(button).hidden = model.present || fetching;
    return model;
  }
  $(button).addEventListener("click", () =>
    act(async () => {
      fetching = true;
      $(button).hidden = true;
      $(line).textContent = "downloading…";
      try {
        await quarl.invoke(fetch);
        status(done);
      } finally {
        fetching = false;
        $(bar).hidden = true;
        await show();
      }
    }),
  );
  function progress(p) {
    $(bar).max = Math.max(1, p.totalBytes);
    $(bar).value = p.receivedBytes;
    $(bar).hidden = false;
    $(line).textContent = "downloading, " + megabytes(p.receivedBytes) + " of " + megabytes(p.totalBytes);
  }
  return { show, progress };
}

const speechModel = modelLine({
  ask: "capture_model_status",
  fetch: "capture_fetch_model",
  line: "speech-model",
  button: "fetch-speech",
  bar: "speech-progress",
  done: "The speech model is downloaded.",
});
const showSpeechModel = speechModel.show;
// The better-words pass's model (jobs-*.js runs the pass).
const refineModel = modelLine({
  ask: "capture_refine_model_status",
  fetch: "capture_fetch_refine_model",
  line: "refine-model",
  button: "fetch-refine",
  bar: "refine-model-progress",
  done: "The better-words model is downloaded.",
});

const modelWatchers = []; // told of the whole catalogue each time it is read

async function showLanguageModels() {
  const models = await quarl.invoke("ai_models");
  for (const watch of modelWatchers) watch(models);
  const installed = models.filter((m) => m.present);
  const pick = $("ai-model");
  const chosen = pick.value;
  pick.replaceChildren(...installed.map((m) => new Option(m.id, m.id)));
  if (installed.some((m) => m.id === chosen)) pick.value = chosen;
  pick.hidden = installed.length === 0;
  $("ai-models").textContent = installed.length === 0 ? "none installed" : "";
  return installed;
}

// --- Dictation --------------------------------------------------------------

function showPhrases(partial) {
  $("committed").textContent = phrases.map((p) => p.text).join(" ");
  $("partial").textContent = partial;
}

function after(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The microphone at 16 kHz mono through the worklet, whose 100 ms pieces go
// out one after the other, each once the last has been answered and none
// before the capture has started.
async function startDictation() {
  if (tidying !== null) return void busy();
  const model = await showSpeechModel();
  if (!model.present) {
    status("Download the speech model first.");
    return;
  }
  const d = { note: current.id, stream: null, context: null, node: null, failed: null, last: null };
  dictation = d;
  const button = $("dictate");
  button.disabled = true;
  phrases = [];
  showPhrases("");
  $("dictation").hidden = false;
  try {
    try {
      d.stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1 } });
    } catch (why) {
      throw await microphoneFailure(why);
    }
    d.context = new AudioContext({ sampleRate: 16000 });
    await d.context.audioWorklet.addModule(WORKLET);
    d.node = new AudioWorkletNode(d.context, "capture-pieces", {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      channelCount: 1,
      channelCountMode: "explicit",
      channelInterpretation: "speakers",
    });
    const started = quarl.invoke("capture_start");
    d.sending = started;
    d.node.port.onmessage = (event) => {
      const piece = event.data.samples;
      if (piece.length > 0) {
        d.sending = d.sending
          .then(() => quarl.invoke("capture_push", piece))
          .catch((why) => {
            if (d.failed === null) d.failed = String(why);
          });
      }
      if (event.data.last && d.last) d.last();
    };
    d.context.createMediaStreamSource(d.stream).connect(d.node);
    // Pulled by the graph only when it leads somewhere; it writes silence.
    d.node.connect(d.context.destination);
    // A context the engine holds suspended hears nothing; that shows as
    // nothing heard at Stop, not as a dictation that never starts.
    await Promise.race([d.context.resume(), after(1000)]);
    status("Starting the dictation…");
    await started;
    button.textContent = "Stop";
    status("Dictating: speak, then press Stop.");
  } catch (why) {
    await release(d);
    dictation = null;
    button.textContent = "Dictate";
    throw why;
  } finally {
    button.disabled = false;
  }
}

// What a failed getUserMedia means for the person. With no microphone at
// all the engine answers NotFoundError, or OverconstrainedError for the
// channel count, so the device list decides.
async function microphoneFailure(why) {
  const name = (why && why.name) || "";
  const detail = (why && why.message) || String(why);
  if (name === "NotAllowedError" || name === "SecurityError") {
    return { lead: "Pellow.md is not allowed to use the microphone.", detail };
  }
  if (name === "NotFoundError" || name === "OverconstrainedError") {
    const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
    if (!devices.some((d) => d.kind === "audioinput")) return { lead: "No microphone was found.", detail: "" };
  }
  if (name === "NotReadableError") {
    return { lead: "The microphone could not be opened: another program may be using it.", detail };
  }
  return { lead: "The microphone could not be opened.", detail };
}

async function release(d) {
  if (d.stream) for (const track of d.stream.getTracks()) track.stop();
  if (d.context && d.context.state !== "closed") await d.context.close().catch(() => {});
}

// Every piece heard is pushed, the capture stopped into the note's
// recording (added to any it has), and the transcript appended to the note
// and saved.
async function stopDictation() {
  const d = dictation;
  const button = $("dictate");
  button.disabled = true;
  status("Finishing the dictation…");
  try {
    const last = new Promise((resolve) => (d.last = resolve));
    d.node.port.postMessage("flush");
    await Promise.race([last, after(1000)]);
    await release(d);
    await d.sending;
    const result = await quarl.invoke("capture_stop", { recordAs: d.note, append: true });
    $("partial").textContent = "";
    const recorded =
      result.recordedMs === null || result.recordedMs === undefined
        ? "nothing was recorded"
        : "the recording is " + (result.recordedMs / 1000).toFixed(1) + " s long";
    const text = result.transcript.trim();
    let said = text === "" ? "Nothing was heard; " + recorded + "." : "Dictated and saved; " + recorded + ".";
    if (text !== "") {
      const body = $("body").value;
      const gap = body === "" || body.endsWith("\n\n") ? "" : body.endsWith("\n") ? "\n" : "\n\n";
      $("body").value = body + gap + text;
      const note = await quarl.invoke("update_note", {
        id: current.id,
        body: body + gap + text,
        expectedRevision: current.revision,
      });
      keep(note);
    }
    if (result.recordedMs !== null && result.recordedMs !== undefined) {
      // The take was added after the note's earlier ones: its phrases are
      // kept after theirs, at their place in the whole recording.
      const earlier = current.recordingMs ?? 0;
      const before = earlier > 0 ? current.segments || [] : [];
      const shifted = phrases.map((p) => ({ text: p.text, startMs: p.startMs + earlier, endMs: p.endMs + earlier }));
      const kept = await quarl.invoke("set_note_recording", {
        id: d.note,
        recordingMs: result.recordedMs,
        segments: before.concat(shifted),
      });
      if (kept !== null) keep(kept);
    }
    if (d.failed !== null) said += " Some audio did not reach the transcriber: " + d.failed;
    status(said);
  } finally {
    await release(d);
    dictation = null;
    button.textContent = "Dictate";
    button.disabled = false;
  }
}

$("dictate").addEventListener("click", () => act(() => (dictation ? stopDictation() : startDictation())));

// --- Tidy -----------------------------------------------------------------

function closeOffer() {
  offer = null;
  if (tidying === null) $("tidy-offer").hidden = true;
}

function progressText(p) {
  switch (p.phase) {
    case "loading":
      return "Loading the model…";
    case "prefill":
      return "Reading the note: " + Math.floor((100 * p.promptTokensDone) / Math.max(1, p.promptTokens)) + "%";
    case "generating": {
      const words = p.partial.trim() === "" ? 0 : p.partial.trim().split(/\s+/).length;
      return "Writing: " + (words === 1 ? "1 word" : words + " words") + " so far";
    }
    default:
      return p.message || p.phase;
  }
}

function showTidyProgress(p) {
  if (tidying === null || p.id !== tidying.id) return;
  $("tidy-progress").textContent = progressText(p);
  if (p.phase === "generating") $("tidy-output").value = p.partial;
}

async function tidy() {
  if (dictation !== null) return void busy();
  const installed = await showLanguageModels();
  if (installed.length === 0) {
    status("No language model is installed.");
    return;
  }
  const body = $("body").value;
  if (body.trim() === "") {
    status("There is nothing to tidy.");
    return;
  }
  const job = { id: crypto.randomUUID(), note: current.id };
  tidying = job;
  offer = null;
  $("tidy").textContent = "Cancel";
  $("tidy-offer").hidden = false;
  $("tidy-output").value = "";
  $("tidy-keep").hidden = true;
  $("tidy-discard").hidden = true;
  $("tidy-progress").textContent = "Starting…";
  try {
    const output = await quarl.invoke("ai_generate", {
      request: {
        id: job.id,
        model: $("ai-model").value || installed[0].id,
        system: TIDY_SYSTEM,
        prompt: body,
        // Room for the note again: a token holds a character or more.
        maxTokens: Math.min(4096, 64 + body.length),
      },
    });
    const text = output.text.trim();
    $("tidy-output").value = text;
    const took = (output.ms / 1000).toFixed(1) + " s";
    if (text === "") {
      $("tidy-progress").textContent = "The model gave no text (" + took + ").";
    } else {
      offer = { note: job.note, text };
      $("tidy-keep").hidden = false;
      $("tidy-progress").textContent = output.truncated
        ? "Tidied in " + took + ", cut short at the length limit: the end may be missing."
        : "Tidied in " + took + ". Keep it in place of the note?";
    }
  } catch (why) {
    $("tidy-progress").textContent = why === "cancelled" ? "The tidy was cancelled." : "The tidy failed: " + why;
  } finally {
    tidying = null;
    $("tidy").textContent = "Tidy";
    $("tidy-discard").hidden = false;
  }
}

$("tidy").addEventListener("click", () =>
  act(async () => {
    if (tidying === null) return tidy();
    await quarl.invoke("ai_cancel", { id: tidying.id });
  }),
);

$("tidy-keep").addEventListener("click", () =>
  act(async () => {
    if (offer === null || current === null || current.id !== offer.note) return;
    $("body").value = offer.text;
    const note = await quarl.invoke("update_note", {
      id: current.id,
      body: offer.text,
      expectedRevision: current.revision,
    });
    keep(note);
    closeOffer();
    status("Kept the tidied text.");
  }),
);

$("tidy-discard").addEventListener("click", closeOffer);

// Links wait natively until taken; the event only says that some wait.
async function takeLinks() {
  const links = await quarl.invoke("links_take");
  if (links.length === 0) return;
  const line = $("links");
  line.textContent = "Opened from " + links.join(", ");
  // The header cuts a long line short; the whole of it is in the tooltip.
  line.title = line.textContent;
  line.hidden = false;
}

if (!quarl) {
  status("Loaded without the native bridge.");
} else {
  quarl.listen("quarl://link", () => act(takeLinks));
  quarl.listen("capture://model-progress", speechModel.progress);
  quarl.listen("capture://refine-model-progress", refineModel.progress);
  quarl.listen("capture://partial", (p) => showPhrases(p.text));
  quarl.listen("capture://segment", (p) => {
    phrases.push(p);
    showPhrases("");
  });
  quarl.listen("capture://rewound", (p) => {
    phrases = p.segments;
    showPhrases("");
  });
  quarl.listen("capture://error", (p) => status("The dictation stopped: " + p.message));
  quarl.listen("ai://progress", showTidyProgress);
  window.addEventListener("focus", () =>
    act(() => Promise.all([showSpeechModel(), refineModel.show(), showLanguageModels()])),
  );
  startJobs({
    status,
    act,
    busy,
    refresh,
    showLanguageModels,
    showRefineModel: refineModel.show,
    current: () => current,
    onNote: (watch) => noteWatchers.push(watch),
    onModels: (watch) => modelWatchers.push(watch),
    // The editor's words for the note, unsaved ones included, when it is open.
    text: (id) => (current !== null && current.id === id ? $("body").value : null),
    // A note the core answered; `intoEditor` puts its words in the editor.
    keep: (note, intoEditor) => {
      if (intoEditor && current !== null && current.id === note.id) $("body").value = note.body;
      keep(note);
    },
  });
  act(async () => {
    await refresh();
    // Marked as the frame that shows the first rows begins.
    requestAnimationFrame(() => performance.mark("first-rows"));
    await takeLinks();
    await showSpeechModel();
    await refineModel.show();
    await showLanguageModels();
    status(notes.length === 1 ? "1 note." : notes.length + " notes.");
  });
}
document.documentElement.dataset.loaded = "true";
