#include "framework/webkit/webkit_shell.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/diag.h"
#include "framework/webkit/answer_message.h"
#include "framework/webkit/bridge.h"
#include "framework/webkit/deep_link.h"
#include "framework/webkit/ipc.h"
#include "framework/webkit/media_answer.h"
#include "framework/webkit/media_message.h"
#include "framework/webkit/opener.h"
#include "framework/webkit/page_scheme.h"
#include "framework/webkit/sealed_text.h"

namespace quarl::framework::webkit {

namespace {

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<Headers*>(data)->add(name, value);
        },
        &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    while (true) {
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      out.body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  return out;
}

// The body's own bytes, handed to the engine without a copy.
GBytes* bytes_of(std::string&& body) {
  auto* held = new std::string(std::move(body));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, held);
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  const auto size = static_cast<gint64>(response.body.size());
  GBytes* bytes = bytes_of(std::move(response.body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.fields()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = response.headers.get("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(out, std::string(*type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

// "1.15.0" -> 1, 15, 0; what does not parse counts as 0.
void version_parts(const std::string& text, guint64 parts[3]) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    parts[i] = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      parts[i] = parts[i] * 10 + static_cast<guint64>(text[at] - '0');
      ++at;
    }
    if (at < text.size() && text[at] == '.') ++at;
  }
}

// The engine's media player loads only addresses whose scheme is in this
// list; setting it replaces the engine's own, so that one is kept in it.
constexpr const char* MEDIA_PROTOCOLS_SETTING = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
constexpr const char* MEDIA_PROTOCOLS =
    "blob,data,file,http,https,mediasourceblob,mediastream,vid,rec";

}  // namespace

struct WebkitShell::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Options o) : options(std::move(o)) {
    automation = std::ranges::find(options.args, "--automation") != options.args.end();
  }

  Options options;
  bool automation = false;
  std::optional<App> app;
  std::thread::id loop_thread;

  // Jobs from any thread, run in order on the loop.
  std::mutex mutex;
  std::deque<Job> jobs;
  guint drain_source = 0;
  bool ended = false;

  // Loop thread only.
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Job ready;
  bool started = false;
  bool ending = false;
  int code = 0;
  std::vector<guint> signal_sources;
  std::map<std::uint64_t, WebKitURISchemeRequest*> pending;  // page calls awaiting an answer
  std::uint64_t next_pending = 1;
  std::map<std::uint64_t, std::function<void()>> enders;
  std::uint64_t next_ender = 1;
  // The scheme names registered, kept alive for the handlers' user data.
  std::vector<std::unique_ptr<std::string>> scheme_names;
  // Whether the page's process may have the window's extension: true once
  // its folder was found, false once a message found none there.
  bool extension_there = false;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Job job;
    {
      std::lock_guard lock(self->mutex);
      if (self->jobs.empty()) {
        self->drain_source = 0;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self->jobs.front());
      self->jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      diag(std::string("a job on the event loop failed: ") + e.what());
    } catch (...) {
      diag("a job on the event loop failed");
    }
    return G_SOURCE_CONTINUE;
  }

  bool post(Job job) {
    std::unique_lock lock(mutex);
    if (ended) return false;
    jobs.push_back(std::move(job));
    if (drain_source == 0) drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    return true;
  }

  // The one way the loop ends: the window's close, the close command,
  // quit() and the signals all come here.
  void end(int with_code) {
    if (ending) return;
    ending = true;
    code = with_code;
    auto closing = std::move(enders);
    enders.clear();
    for (auto& [id, cancel] : closing) cancel();
    // The window goes once the loop has stopped: end() may run inside one
    // of the web view's own signals.
    if (window != nullptr) gtk_widget_hide(GTK_WIDGET(window));
    if (gtk_app != nullptr) g_application_quit(G_APPLICATION(gtk_app));
  }

  // --- Page calls -------------------------------------------------------

  void handle_call(WebKitURISchemeRequest* request) {
    SchemeRequest req = read_request(request);
    if (req.method == "OPTIONS") return finish(request, preflight_response());
    auto call = read_page_call(req);
    if (!call) return finish(request, call.error());
    if (!app || ending)
      return finish(request, answer_response(std::unexpected(dropped_text(call->command))));

    const std::uint64_t id = next_pending++;
    pending.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    InvokeCall invoke;
    invoke.command = call->command;
    invoke.payload = std::move(call->payload);
    invoke.headers = std::move(req.headers);
    invoke.caller = std::move(call->caller);
    invoke.caller.window = options.window.label;
    invoke.caller.webview = options.window.label;
    std::weak_ptr<Impl> weak = weak_from_this();
    // The page's origin as the engine sent it, without the "/" added.
    std::string origin = invoke.caller.url.empty()
                             ? std::string()
                             : invoke.caller.url.substr(0, invoke.caller.url.size() - 1);
    invoke.reply = Reply(call->command, [weak, id, number = call->number,
                                         origin = std::move(origin)](Answer answer) mutable {
      auto self = weak.lock();
      if (!self) return;
      const bool by_script = number && !origin.empty() && answer &&
                             answer->size() >= SCRIPT_ANSWER_MIN && fits_script(*answer);
      auto deliver = [weak, id, number, by_script, origin = std::move(origin),
                      answer = std::move(answer)]() mutable {
        auto s = weak.lock();
        if (!s) return;
        if (by_script) return s->answer_by_message(id, *number, origin, std::move(*answer));
        s->answer(id, answer_response(std::move(answer)));
      };
      if (std::this_thread::get_id() == self->loop_thread) {
        deliver();
      } else {
        self->post(std::move(deliver));
      }
    });
    app->invoke(std::move(invoke));
  }

  void answer(std::uint64_t id, SchemeResponse response) {
    auto it = pending.find(id);
    if (it == pending.end()) return;  // the loop has ended
    WebKitURISchemeRequest* request = it->second;
    pending.erase(it);
    finish(request, std::move(response));
    g_object_unref(request);
  }

  // A large answer goes first to the page's process as a sealed memory
  // file, for the extension there to hand to the bridge (answer_message.h);
  // when that is not done, for whatever reason, by script as below.
  struct MessageAnswer {
    std::weak_ptr<Impl> self;
    std::uint64_t id;
    std::uint64_t number;
    std::string origin;
    std::string json;
  };

  void answer_by_message(std::uint64_t id, std::uint64_t number, const std::string& origin,
                         std::string json) {
    if (!pending.contains(id)) return;  // the loop has ended
    if (view == nullptr || !extension_there)
      return answer_by_script(id, answer_script(number, origin), std::move(json));
    auto fd = seal_text(json);
    if (!fd) {
      diag("a large answer goes by script: " + fd.error());
      return answer_by_script(id, answer_script(number, origin), std::move(json));
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        ANSWER_MESSAGE, g_variant_new(ANSWER_PARAMETERS, number, origin.c_str()), fds);
    g_object_unref(fds);
    auto* waiting = new MessageAnswer{weak_from_this(), id, number, origin, std::move(json)};
    webkit_web_view_send_message_to_page(
        view, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<MessageAnswer> sent(static_cast<MessageAnswer*>(data));
          GError* error = nullptr;
          WebKitUserMessage* reply =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
          GVariant* taken = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
          const bool delivered = taken != nullptr &&
                                 g_variant_is_of_type(taken, G_VARIANT_TYPE_BOOLEAN) &&
                                 g_variant_get_boolean(taken);
          auto self = sent->self.lock();
          if (self && !delivered) {
            if (error != nullptr && g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR,
                                                    WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)) {
              // No extension in the page's process: large answers go by
              // script from now on.
              diag("the page's extension is not there; large answers go by script");
              self->extension_there = false;
            } else {
              // The page went on elsewhere, or its process went away.
              diag(std::string("a large answer goes by script: ") +
                   (error != nullptr ? error->message : "the page did not take it"));
            }
          }
          if (reply != nullptr) g_object_unref(reply);
          if (error != nullptr) g_error_free(error);
          if (!self) return;
          if (delivered) return self->answer(sent->id, delivered_response());
          self->answer_by_script(sent->id, answer_script(sent->number, sent->origin),
                                 std::move(sent->json));
        },
        waiting);
  }

  // A large answer goes into the page as the argument of a script, one
  // message instead of thousands of body pieces; the call's response follows
  // once the bridge has taken it. Should the script fail (the page went
  // away, or is not the bridge's), the answer takes the response after all.
  struct ScriptAnswer {
    std::weak_ptr<Impl> self;
    std::uint64_t id;
    GBytes* text;  // the JSON text and a NUL, as the script's argument holds it
    ~ScriptAnswer() { g_bytes_unref(text); }
  };

  void answer_by_script(std::uint64_t id, const std::string& body, std::string json) {
    if (!pending.contains(id)) return;  // the loop has ended
    if (view == nullptr) return answer(id, answer_response(std::move(json)));
    json.push_back('\0');
    GBytes* text = bytes_of(std::move(json));
    // Trusted: fits_script() checked that the text is UTF-8 with no NUL.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "text",
                                g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, text, TRUE));
    auto* pending_answer = new ScriptAnswer{weak_from_this(), id, text};
    // Held here whether or not the engine sinks it, and let go once handed over.
    GVariant* argument = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), argument, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ScriptAnswer> sent(static_cast<ScriptAnswer*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          const bool taken = value != nullptr && jsc_value_is_boolean(value) &&
                             jsc_value_to_boolean(value) != FALSE;
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          auto self = sent->self.lock();
          if (!self) return;
          if (taken) return self->answer(sent->id, delivered_response());
          gsize size = 0;
          const auto* bytes = static_cast<const char*>(g_bytes_get_data(sent->text, &size));
          self->answer(sent->id, answer_response(std::string(bytes, size - 1)));
        },
        pending_answer);
    g_variant_unref(argument);
  }

  // --- The media player's reads (media_message.h) ------------------------

  void answer_media_message(WebKitWebView* from, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char* page = webkit_web_view_get_uri(from);
    SchemeResponse response{.status = 403};
    // Only the application's own page reads its films and recordings.
    if (app && !ending && from == view && page != nullptr && app->is_local(page) &&
        parameters != nullptr &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(MEDIA_PARAMETERS))) {
      const char* uri = nullptr;
      const char* range = nullptr;
      g_variant_get(parameters, "(&s&s)", &uri, &range);
      response = answer_media(*app, uri, range);
    }
    const std::string content_range(response.headers.get("Content-Range").value_or(""));
    GUnixFDList* fds = nullptr;
    if (!response.body.empty()) {
      auto fd = seal_text(response.body);
      if (fd) {
        fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
      } else {
        diag("a media read could not be handed over: " + fd.error());
        response.status = 500;
      }
    }
    GVariant* reply = g_variant_new(MEDIA_REPLY_PARAMETERS, static_cast<guint32>(response.status),
                                    content_range.c_str());
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new_with_fd_list(MEDIA_MESSAGE, reply, fds));
    if (fds != nullptr) g_object_unref(fds);
  }

  // --- Schemes ---------------------------------------------------------

  void serve(const std::string& scheme, WebKitURISchemeRequest* request) {
    SchemeRequest req = read_request(request);
    if (!app) return finish(request, SchemeResponse{.status = 503});
    if (scheme == PAGE_SCHEME) return finish(request, serve_page(app->assets(), req));
    bool answered = false;
    app->serve(scheme, req, [&](SchemeResponse response) {
      if (answered) return;
      answered = true;
      finish(request, std::move(response));
    });
    if (!answered) finish(request, SchemeResponse{.status = 500});
  }

  struct SchemeData {
    Impl* self;
    std::string name;
  };

  void register_scheme(WebKitSecurityManager* security, const std::string& name) {
    auto* data = new SchemeData{this, name};
    webkit_web_context_register_uri_scheme(
        context, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer user_data) {
          auto* d = static_cast<SchemeData*>(user_data);
          if (d->name == IPC_SCHEME) {
            d->self->handle_call(request);
          } else {
            d->self->serve(d->name, request);
          }
        },
        data, [](gpointer user_data) { delete static_cast<SchemeData*>(user_data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  // --- The window ------------------------------------------------------

  std::expected<void, std::string> create_window() {
    const WindowOptions& w = options.window;
    std::vector<std::string> names = {std::string(PAGE_SCHEME), std::string(IPC_SCHEME)};
    for (const auto& s : app->scheme_names()) {
      if (std::ranges::find(names, s) != names.end()) {
        return std::unexpected("the scheme " + s + " is the window's own");
      }
      names.push_back(s);
    }

    // The engine keeps its own data (storage, caches) under the
    // application's folders rather than a folder shared by every program.
    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = app->path().app_data_dir();
    auto cache_dir = app->path().app_cache_dir();
    if (data_dir && cache_dir) {
      const std::string d = (*data_dir / "webview").string();
      const std::string c = (*cache_dir / "webview").string();
      data = webkit_website_data_manager_new("base-data-directory", d.c_str(),
                                             "base-cache-directory", c.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& name : names) register_scheme(security, name);
    // The extension is built beside the executable, in a folder of its own.
    std::error_code ec;
    const auto self_path = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto extension_dir = self_path.parent_path() / PAGE_EXTENSION_DIR;
    if (!ec && std::filesystem::is_directory(extension_dir, ec)) {
      webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
      extension_there = true;
    } else {
      diag("the page's extension was not found beside the executable; large answers go by script");
    }

    if (automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(
          context, "automation-started",
          G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
            auto* self = static_cast<Impl*>(user_data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, self->options.product_name.c_str());
            guint64 v[3];
            version_parts(self->options.version, v);
            webkit_application_info_set_version(info, v[0], v[1], v[2]);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(
                session, "create-web-view",
                G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                  return static_cast<Impl*>(d)->view;
                }),
                user_data);
          }),
          this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::map<std::string, std::string> origins;
    for (const auto& s : app->scheme_names()) origins[s] = app->origin(s);
    std::string extra;
    if (auto* opener = app->plugin<SystemOpener>()) extra = opener->page_script();
    const std::string script = bridge_script(origins, extra);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const bool devtools = w.devtools.value_or(
#ifdef NDEBUG
        false
#else
        true
#endif
    );
    webkit_settings_set_enable_developer_extras(settings, devtools ? TRUE : FALSE);
    webkit_settings_set_enable_javascript(settings, w.javascript_disabled ? FALSE : TRUE);
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Impl*>(d)->end(0); }),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
          diag(std::string("the page's process ended: ") +
               (reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                                                     : "it ran out of memory or was ended"));
        }),
        nullptr);
    g_signal_connect(
        view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView* from, WebKitUserMessage* message, gpointer d) -> gboolean {
          const char* name = webkit_user_message_get_name(message);
          if (name == nullptr || std::strcmp(name, MEDIA_MESSAGE) != 0) return FALSE;
          static_cast<Impl*>(d)->answer_media_message(from, message);
          return TRUE;
        }),
        this);

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, gtk_app);
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry hints{};
    int mask = 0;
    if (w.min_width || w.min_height) {
      hints.min_width = static_cast<int>(w.min_width.value_or(0));
      hints.min_height = static_cast<int>(w.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
      hints.max_width = static_cast<int>(w.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(w.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0)
      gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (w.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (w.x && w.y) gtk_window_move(window, static_cast<int>(*w.x), static_cast<int>(*w.y));
    gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(window, w.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, w.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(window, w.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, w.focusable ? TRUE : FALSE);
    if (options.icon &&
        options.icon->rgba.size() == std::size_t{options.icon->width} * options.icon->height * 4) {
      GBytes* pixels = g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
          pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
          static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4));
      g_bytes_unref(pixels);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       static_cast<Impl*>(d)->end(0);
                       return TRUE;  // end() destroys the window itself
                     }),
                     this);
    if (w.maximized) gtk_window_maximize(window);
    if (w.fullscreen) gtk_window_fullscreen(window);

    const std::string address = w.external ? w.url : std::string(PAGE_ORIGIN) + w.url;
    webkit_web_view_load_uri(view, address.c_str());
    if (w.visible) {
      gtk_widget_show_all(GTK_WIDGET(window));
      if (w.focus) gtk_window_present(window);
    }
    return {};
  }

  void command_line(const std::vector<std::string>& args) {
    auto* deep_link = app ? app->plugin<WindowDeepLink>() : nullptr;
    if (!started) {
      started = true;
      if (deep_link) deep_link->opened_with(args);
      if (auto made = create_window(); !made) {
        diag("the window could not be made: " + made.error());
        end(101);
        return;
      }
      Job run_ready = std::move(ready);
      if (run_ready) run_ready();
      return;
    }
    // A second launch by the same user: its links come here, and the
    // window it wanted comes to the front.
    if (deep_link) deep_link->arrived(args);
    if (window != nullptr) gtk_window_present(window);
  }

  int run(Job ready_job) {
    loop_thread = std::this_thread::get_id();
    ready = std::move(ready_job);
    if (!app) {
      diag("the window has no application to show");
      return 101;
    }
    // Before any page's process starts, which takes the setting with it; a
    // value the user set stays.
    g_setenv(MEDIA_PROTOCOLS_SETTING, MEDIA_PROTOCOLS, FALSE);
    gtk_app =
        gtk_application_new(options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(
        gtk_app, "command-line",
        G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer d) -> int {
          int argc = 0;
          gchar** argv = g_application_command_line_get_arguments(line, &argc);
          std::vector<std::string> args(argv, argv + argc);
          g_strfreev(argv);
          static_cast<Impl*>(d)->command_line(args);
          return 0;
        }),
        this);
    for (int sig : {SIGINT, SIGTERM}) {
      signal_sources.push_back(g_unix_signal_add(
          sig,
          +[](gpointer d) -> gboolean {
            static_cast<Impl*>(d)->end(0);
            return G_SOURCE_CONTINUE;
          },
          this));
    }

    std::vector<char*> argv;
    for (auto& a : options.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(gtk_app), static_cast<int>(argv.size() - 1), argv.data());

    // The loop has ended: nothing more runs on it.
    std::deque<Job> unrun;
    {
      std::lock_guard lock(mutex);
      ended = true;
      unrun.swap(jobs);
      if (drain_source != 0) g_source_remove(drain_source);
      drain_source = 0;
    }
    for (guint id : signal_sources) g_source_remove(id);
    signal_sources.clear();
    auto calls = std::move(pending);
    pending.clear();
    for (auto& [id, request] : calls) g_object_unref(request);
    unrun.clear();  // page calls still queued answer with their dropped error
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    window = nullptr;
    view = nullptr;
    if (context != nullptr) g_object_unref(context);
    context = nullptr;
    g_object_unref(gtk_app);
    gtk_app = nullptr;
    ready = nullptr;
    app.reset();
    return started ? code : status;
  }
};

WebkitShell::WebkitShell(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
WebkitShell::~WebkitShell() = default;

int WebkitShell::run(Job ready) { return impl_->run(std::move(ready)); }

void WebkitShell::quit(int code) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->post([weak, code] {
    if (auto self = weak.lock()) self->end(code);
  });
}

bool WebkitShell::post(Job job) { return impl_->post(std::move(job)); }

void WebkitShell::deliver(const Event& event) {
  Impl& s = *impl_;
  if (s.view == nullptr || !s.app) return;
  // Only the application's own page hears its events; a page from
  // elsewhere that the view was sent to does not.
  const char* uri = webkit_web_view_get_uri(s.view);
  if (uri == nullptr || !s.app->is_local(uri)) return;
  const std::string script = event_script(event);
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string WebkitShell::page_origin() const { return std::string(PAGE_ORIGIN); }

void WebkitShell::attach(const App& app) { impl_->app = app; }
const WebkitShell::Options& WebkitShell::options() const { return impl_->options; }
bool WebkitShell::automation() const { return impl_->automation; }
GtkWindow* WebkitShell::window() const { return impl_->window; }
WebKitWebView* WebkitShell::web_view() const { return impl_->view; }
bool WebkitShell::on_loop_thread() const {
  return std::this_thread::get_id() == impl_->loop_thread;
}
void WebkitShell::close(int code) { impl_->end(code); }

std::uint64_t WebkitShell::at_end(std::function<void()> cancel) {
  const std::uint64_t id = impl_->next_ender++;
  impl_->enders.emplace(id, std::move(cancel));
  return id;
}

void WebkitShell::forget(std::uint64_t id) { impl_->enders.erase(id); }

}  // namespace quarl::framework::webkit
