// A small application on the real window, for the end-to-end test only: the
// compiled-in context (access control, embedded page), the five plugins as
// the application registers them, a test img scheme, and notes kept in
// memory, each also written as "<data>/Library/<id>.md" so the test can find
// it on disk. The opener records what it would open instead of launching.
// Besides the note commands the page may call a few e2e_* commands that
// exercise the transport; "--e2e-media-probe" (below) has the page ask for
// the capture devices without WebDriver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "config/context_thread.h"
#include "config/framework_context.h"
#include "base/diag.h"
#include "framework/arguments.h"
#include "framework/builder.h"
#include "framework/webkit/core_plugins.h"
#include "framework/webkit/deep_link.h"
#include "framework/webkit/dialogs.h"
#include "framework/webkit/opener.h"
#include "framework/webkit/webkit_shell.h"
#include "files/ops.h"
#include "files/files.h"
#include "base/plain_id.h"
#include "json/json.h"

namespace {

using namespace quarl;
using namespace quarl::framework;
using framework::Arguments;

struct Note {
  std::string id, body, source;
  std::int64_t created_at = 0, updated_at = 0, revision = 1;
  bool starred = false;
  std::optional<std::int64_t> archived_at;
};

std::string note_json(const Note& n) {
  json::Writer w;
  w.begin_object();
  w.key("id"), w.string(n.id);
  w.key("body"), w.string(n.body);
  w.key("createdAt"), w.signed_integer(n.created_at);
  w.key("updatedAt"), w.signed_integer(n.updated_at);
  w.key("source"), w.string(n.source);
  w.key("starred"), w.boolean(n.starred);
  w.key("archivedAt");
  if (n.archived_at)
    w.signed_integer(*n.archived_at);
  else
    w.null();
  for (const char* k : {"recordingMs", "segments", "formatted", "formattedFor", "formattedModel"}) {
    w.key(k), w.null();
  }
  w.key("revision"), w.signed_integer(n.revision);
  w.end_object();
  return w.take();
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits until `release` exists, for at most two minutes; answers whether
// it came.
bool held_until(const std::string& release) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(release)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the page's commands reach: the notes, the waiting links and what the
// opener was asked to open.
struct Store {
  std::mutex mutex;
  std::vector<Note> notes;
  std::vector<std::string> links;
  std::vector<std::string> opened;
  std::filesystem::path folder;

  Note* find(const std::string& id) {
    for (auto& n : notes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::expected<void, std::string> write(const Note& n) {
    if (!base::plain_id(n.id)) return std::unexpected(std::string("a note id must be plain"));
    auto made = files::ensure_dir(files::system(), folder);
    if (!made)
      return std::unexpected(std::string("the library's files: could not make the folder"));
    auto written = files::write_whole(files::system(), folder / (n.id + ".md"), n.body);
    if (!written)
      return std::unexpected(std::string("the library's files: could not write the note"));
    return {};
  }
};

template <class T>
std::expected<T, std::string> need(const Arguments& a, std::string_view key) {
  return a.take<T>(key);
}

Answer note_commands(Store& s, const std::string& command, const Arguments& a) {
  std::lock_guard lock(s.mutex);
  if (command == "list_notes") {
    std::string out = "[";
    for (const auto& n : s.notes) out += (out.size() > 1 ? "," : "") + note_json(n);
    return out + "]";
  }
  if (command == "links_take") {
    std::string out = json::to_compact(s.links);
    s.links.clear();
    return out;
  }
  auto id = need<std::string>(a, "id");
  if (!id) return std::unexpected(id.error());
  Note* note = s.find(*id);
  if (command == "get_note") return note ? note_json(*note) : "null";
  if (command == "create_note") {
    auto body = need<std::string>(a, "body");
    if (!body) return std::unexpected(body.error());
    auto source = need<std::string>(a, "source");
    if (!source) return std::unexpected(source.error());
    if (note) return std::unexpected(std::string("the note id already exists"));
    Note n{*id, *body, *source, now_ms(), now_ms(), 1, false, std::nullopt};
    if (auto w = s.write(n); !w) return std::unexpected(w.error());
    s.notes.insert(s.notes.begin(), n);
    return note_json(n);
  }
  if (command == "update_note") {
    auto body = need<std::string>(a, "body");
    if (!body) return std::unexpected(body.error());
    auto expected = need<std::int64_t>(a, "expectedRevision");
    if (!expected) return std::unexpected(expected.error());
    if (!note || note->revision != *expected)
      return std::unexpected(std::string("the note was deleted or changed"));
    Note n = *note;
    n.body = *body;
    n.revision = *expected + 1;
    n.updated_at = now_ms();
    if (auto w = s.write(n); !w) return std::unexpected(w.error());
    *note = n;
    return note_json(n);
  }
  if (command == "delete_note") {
    if (!note) return std::string("false");
    std::error_code ec;
    std::filesystem::remove(s.folder / (*id + ".md"), ec);
    std::erase_if(s.notes, [&](const Note& n) { return n.id == *id; });
    return std::string("true");
  }
  if (command == "set_note_starred" || command == "set_note_archived") {
    const bool starred = command == "set_note_starred";
    auto flag = need<bool>(a, starred ? "starred" : "archived");
    if (!flag) return std::unexpected(flag.error());
    if (!note) return std::string("null");
    if (starred)
      note->starred = *flag;
    else
      note->archived_at = *flag ? std::optional(now_ms()) : std::nullopt;
    note->updated_at = now_ms();
    return note_json(*note);
  }
  return std::unexpected(not_found_text(command));
}

// Answers the file chooser on screen as a user would, choosing `folder`.
// The chooser loads folders in the background: the first calls point it at
// the folder and answer false; once it shows the folder chosen, it is
// accepted and the answer is true.
bool answer_dialog(const std::string& folder) {
  GList* windows = gtk_window_list_toplevels();
  bool answered = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
      continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
    char* chosen = gtk_file_chooser_get_filename(chooser);
    const bool there = chosen != nullptr && folder == chosen;
    g_free(chosen);
    if (there) {
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
      answered = true;
    } else if (g_object_get_data(G_OBJECT(chooser), "e2e-asked") == nullptr) {
      g_object_set_data(G_OBJECT(chooser), "e2e-asked", chooser);
      gtk_file_chooser_set_filename(chooser, folder.c_str());
    }
    break;
  }
  g_list_free(windows);
  return answered;
}

// The media probe, "--e2e-media-probe <address>", for a run without
// WebDriver, whose session grants every capture itself: so the page gets
// the window's own answer to the engine's requests. The engine's stand-in
// devices are the microphone and camera. Once the page has loaded, and again
// once the view has gone on to <address>, the page asks for the microphone,
// the camera and both; the outcomes go to standard error as one line,
// "e2e app: media <json>", and after the second the application ends.
constexpr const char* MEDIA_PROBE = R"JS(
  const outcome = { page: location.href };
  for (const [name, asked] of [["audio", { audio: true }], ["video", { video: true }],
                               ["both", { audio: true, video: true }]]) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(asked);
      outcome[name] = stream.getTracks().map((t) => t.kind + " " + t.readyState).join(", ");
      for (const t of stream.getTracks()) t.stop();
    } catch (e) {
      outcome[name] = String(e && e.name || e);
    }
  }
  return JSON.stringify(outcome);
)JS";

struct MediaProbe {
  App app;
  std::string next;
  int probed = 0;
};

void probe_media(WebKitWebView* view, MediaProbe* probe) {
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer d) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        webkit_web_view_call_async_javascript_function(
            v, MEDIA_PROBE, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer d) {
              auto* probe = static_cast<MediaProbe*>(d);
              auto* view = WEBKIT_WEB_VIEW(source);
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(view, result, &error);
              char* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
              diag(std::string("e2e app: media ") + (text != nullptr    ? text
                                                     : error != nullptr ? error->message
                                                                        : "no answer"));
              g_free(text);
              if (value != nullptr) g_object_unref(value);
              if (error != nullptr) g_error_free(error);
              if (++probe->probed == 1) {
                webkit_web_view_load_uri(view, probe->next.c_str());
              } else {
                probe->app.exit(0);
              }
            },
            d);
      }),
      probe);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto generated = config::build_context_on_thread(config::embedded_page());
  if (!generated) {
    diag(generated.error());
    return 101;
  }
  auto shell = std::make_shared<webkit::WebkitShell>(
      config::shell_options(generated->config, generated->default_window_icon, args));
  auto store = std::make_shared<Store>();

  webkit::Launcher recording{
      [store](const std::string& uri, std::optional<std::string_view>) -> webkit::Launcher::Result {
        std::lock_guard lock(store->mutex);
        store->opened.push_back(uri);
        return {};
      },
      [store](const std::filesystem::path& p,
              std::optional<std::string_view>) -> webkit::Launcher::Result {
        std::lock_guard lock(store->mutex);
        store->opened.push_back("file:" + p.string());
        return {};
      },
      [store](const std::filesystem::path& p) -> webkit::Launcher::Result {
        std::lock_guard lock(store->mutex);
        store->opened.push_back("reveal:" + p.string());
        return {};
      }};
  auto deep_link =
      std::make_shared<webkit::WindowDeepLink>(config::deep_link_schemes(generated->config));

  Builder b;
  b.plugin(std::make_shared<webkit::SystemOpener>(true, recording))
      .plugin(std::make_shared<Haptics>())
      .plugin(deep_link);
  for (const char* scheme : {"ota", "rec", "vid"}) {
    b.register_uri_scheme(
        scheme, [](const App&, const SchemeRequest&) { return SchemeResponse{.status = 404}; });
  }
  b.register_uri_scheme("img", [](const App&, const SchemeRequest& r) {
    SchemeResponse out{.status = 404};
    out.headers.add("Access-Control-Allow-Origin", "*");
    if (r.uri == "img://localhost/dot.svg") {
      out.status = 200;
      out.headers.add("Content-Type", "image/svg+xml");
      out.body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
    }
    return out;
  });
  b.plugin(std::make_shared<WindowDecorations>())
      .plugin(std::make_shared<webkit::NativeDialogs>(shell));

  std::optional<std::string> media_probe;
  if (auto at = std::ranges::find(args, "--e2e-media-probe");
      at != args.end() && at + 1 != args.end())
    media_probe = *(at + 1);

  // "--e2e-hold-setup <file>": the setup waits until the file exists, as
  // a large library's opening would.
  std::optional<std::string> setup_release;
  if (auto at = std::ranges::find(args, "--e2e-hold-setup");
      at != args.end() && at + 1 != args.end())
    setup_release = *(at + 1);

  b.setup([store, deep_link, shell, media_probe,
           setup_release](const App& app) -> std::expected<void, std::string> {
    if (setup_release && !held_until(*setup_release))
      return std::unexpected(std::string("the setup was never released"));
    // Lives as long as the process, as the view's signal does. The view
    // is the toolkit's, so it is reached on the loop; the setup runs off it.
    if (media_probe) {
      shell->post([shell, probe = new MediaProbe{app, *media_probe}] {
        probe_media(shell->web_view(), probe);
      });
    }
    auto data = app.path().app_data_dir();
    if (!data) return std::unexpected(data.error());
    store->folder = *data / "Library";
    // What the links state does: keep the links, then say that some wait.
    auto receive = [store, app](std::vector<std::string> links) {
      if (links.empty()) return;
      {
        std::lock_guard lock(store->mutex);
        store->links.insert(store->links.end(), links.begin(), links.end());
      }
      app.emit("quarl://link", "null");
    };
    if (auto current = deep_link->get_current(); current && *current) receive(**current);
    deep_link->on_open_url([receive](const std::string& payload) {
      if (auto links = json::read_text<std::vector<std::string>>(payload)) receive(*links);
    });
    return {};
  });

  b.invoke_handler([store, shell](const App& app, InvokeCall& call) {
    static const std::vector<std::string> notes = {
        "list_notes",  "get_note",         "create_note",       "update_note",
        "delete_note", "set_note_starred", "set_note_archived", "links_take"};
    Arguments a(call.command, call.payload);
    if (std::ranges::find(notes, call.command) != notes.end()) {
      call.reply.send(note_commands(*store, call.command, a));
      return true;
    }
    if (call.command == "e2e_opened") {
      std::lock_guard lock(store->mutex);
      call.reply.ok(json::to_compact(store->opened));
      return true;
    }
    if (call.command == "e2e_emit_from_task") {
      // Emitted from a task thread; the page hears it on the loop, before
      // the answer.
      auto event = a.take<std::string>("event");
      auto payload = a.take<json::Value>("payload");
      if (!event || !payload) return call.reply.err(!event ? event.error() : payload.error()), true;
      app.runtime().spawn([app, call = std::move(call), event = *event,
                           payload = json::to_compact(*payload)]() mutable {
        app.emit(event, payload);
        call.reply.ok("null");
      });
      return true;
    }
    if (call.command == "e2e_text") {
      // A JSON string of `repeat` copies of a piece with characters of every
      // UTF-8 length and some that need escaping; `broken` puts a byte that
      // is no UTF-8 in each copy instead; `list` makes it a list of `repeat`
      // records, each with one copy. Answered from a task with `fromTask`.
      auto repeat = a.take<std::uint64_t>("repeat");
      auto broken = a.take<std::optional<bool>>("broken");
      auto from_task = a.take<std::optional<bool>>("fromTask");
      auto list = a.take<std::optional<bool>>("list");
      if (!repeat || !broken || !from_task || !list)
        return call.reply.err(!repeat ? repeat.error() : "bad flags"), true;
      const std::string piece = "a\u00e9\u2605\u2028</script>\\\"\U0001D11E";
      std::string text;
      if (list->value_or(false)) {
        const std::string quoted = json::to_compact(json::Value(piece));
        text = "[";
        for (std::uint64_t i = 0; i < *repeat; ++i) {
          text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"text\":" + quoted +
                  ",\"none\":null,\"yes\":true}";
        }
        text += ']';
      } else if (broken->value_or(false)) {
        text = "\"";
        for (std::uint64_t i = 0; i < *repeat; ++i) text += "a\xff";
        text += '"';
      } else {
        std::string pieces;
        for (std::uint64_t i = 0; i < *repeat; ++i) pieces += piece;
        text = json::to_compact(json::Value(pieces));
      }
      if (!from_task->value_or(false)) return call.reply.ok(std::move(text)), true;
      app.runtime().spawn([call = std::move(call), text = std::move(text)]() mutable {
        call.reply.ok(std::move(text));
      });
      return true;
    }
    if (call.command == "e2e_bytes") {
      call.reply.ok(call.payload.is_bytes() ? std::to_string(call.payload.data().size()) : "null");
      return true;
    }
    if (call.command == "e2e_pick_folder") {
      app.runtime().spawn([app, call = std::move(call)]() mutable {
        auto choice = app.plugin<Dialogs>()->pick_folder("Choose a folder for your notes");
        if (!choice) return (void)call.reply.err(choice.error());
        std::string out;
        json::append_quoted(out, *choice ? (*choice)->string() : "");
        call.reply.ok(*choice ? out : "null");
      });
      return true;
    }
    if (call.command == "e2e_keep_writing") {
      // Long work on a task: writes "<data>/Library/load.md" whole, again
      // and again, each time `size` bytes of one letter, until the exit cuts
      // its pause short; then answers how often it wrote.
      auto size = a.take<std::uint64_t>("size");
      if (!size) return call.reply.err(size.error()), true;
      app.runtime().spawn([app, store, call = std::move(call), size = *size]() mutable {
        std::uint64_t rounds = 0;
        do {
          const std::string body(size, static_cast<char>('a' + rounds % 26));
          if (!files::ensure_dir(files::system(), store->folder) ||
              !files::write_whole(files::system(), store->folder / "load.md", body)) {
            return (void)call.reply.err("the load could not be written");
          }
          ++rounds;
        } while (app.runtime().sleep(std::chrono::milliseconds(20)));
        call.reply.ok(std::to_string(rounds));
      });
      return true;
    }
    if (call.command == "e2e_dialog_shown") {
      // The toolkit is asked on its own thread; the command runs off it.
      shell->post([call = std::move(call)]() mutable {
        GList* windows = gtk_window_list_toplevels();
        bool shown = false;
        for (GList* w = windows; w != nullptr; w = w->next) {
          shown = shown || (GTK_IS_FILE_CHOOSER_DIALOG(w->data) &&
                            gtk_widget_get_visible(GTK_WIDGET(w->data)));
        }
        g_list_free(windows);
        call.reply.ok(shown ? "true" : "false");
      });
      return true;
    }
    if (call.command == "e2e_hold") {
      // A command that waits as one waiting for a lock would, until the
      // file `release` exists; answers whether it came. The window must
      // stay live meanwhile.
      auto release = a.take<std::string>("release");
      if (!release) return call.reply.err(release.error()), true;
      call.reply.ok(held_until(*release) ? "true" : "false");
      return true;
    }
    if (call.command == "e2e_close_window") {
      // What the window manager's close button does: a delete-event, after
      // the answer.
      shell->post([shell] {
        if (GtkWindow* w = shell->window()) gtk_window_close(w);
      });
      call.reply.ok("null");
      return true;
    }
    if (call.command == "e2e_answer_dialog") {
      auto folder = a.take<std::string>("folder");
      if (!folder) return call.reply.err(folder.error()), true;
      call.reply.ok(answer_dialog(*folder) ? "true" : "false");
      return true;
    }
    return false;
  });

  webkit::use_window(b, shell);
  return b.run(config::framework_context(std::move(*generated)), [](const App&, RunEvent e) {
    diag(e == RunEvent::ready ? "e2e app: ready" : "e2e app: exit event");
  });
}
