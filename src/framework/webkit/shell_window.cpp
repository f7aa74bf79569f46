// The window's creation: the web context with its schemes, data folders,
// extension and automation, the web view with the bridge script, and the
// GTK window around it as the options say.

#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/diag.h"
#include "framework/webkit/answer_message.h"
#include "framework/webkit/bridge.h"
#include "framework/webkit/dialogs.h"
#include "framework/webkit/ipc.h"
#include "framework/webkit/media_message.h"
#include "framework/webkit/opener.h"
#include "framework/webkit/page_scheme.h"
#include "framework/webkit/permissions.h"
#include "framework/webkit/shell_impl.h"

namespace quarl::framework::webkit {

namespace {

// "1.15.0" -> 1, 15, 0; what does not parse counts as 0.
void version_parts(const std::string& text, guint64 parts[3]) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    parts[i] = 0;
    // Reading stops at the first character that is not a digit, and only a dot is stepped over.
    // "1.2-beta.3" therefore gives 1, 2, 0: the position stays on the "-" and the third part finds
    // no digits.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      parts[i] = parts[i] * 10 + static_cast<guint64>(text[at] - '0');
      ++at;
    }
    if (at < text.size() && text[at] == '.') ++at;
  }
}

// Screen capture is settled before the device checks, so it is reported as screen whatever those
// would say. The pair is tested before either device alone, or a request for both would pass as
// microphone only.
PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::other;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::screen;
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (audio && video) return PermissionKind::microphone_and_camera;
  if (audio) return PermissionKind::microphone;
  if (video) return PermissionKind::camera;
  return PermissionKind::other;
}

}  // namespace

// Needs `app` attached, as it is used without a check. The order matters: schemes and extension
// are set on the context, then the view is made on it, then the signals are connected, and only
// then does the page load. The one error return comes before anything is created, so there is
// nothing to undo.
std::expected<void, std::string> WebkitShell::Impl::create_window() {
  const WindowOptions& w = options.window;
  std::vector<std::string> names = {std::string(PAGE_SCHEME), std::string(IPC_SCHEME)};
  for (const auto& s : app->scheme_names()) {
    // Accepted names join the list as they pass, so a name the application gives twice is refused
    // too.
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
  // With either folder missing the engine runs on an ephemeral store: nothing is kept on disk, and
  // the page's storage is gone when the program ends.
  if (data_dir && cache_dir) {
    const std::string d = (*data_dir / "webview").string();
    const std::string c = (*cache_dir / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", d.c_str(), "base-cache-directory",
                                           c.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so ours is let go here.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& name : names) register_scheme(security, name);
  // The extension is built beside the executable, in a folder of its own.
  std::error_code ec;
  // On failure this sets `ec` and returns an empty path, which is why `ec` is tested before the
  // folder built from that path is looked at.
  const auto self_path = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto extension_dir = self_path.parent_path() / PAGE_EXTENSION_DIR;
  if (!ec && std::filesystem::is_directory(extension_dir, ec)) {
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
    // Before any page's process starts, which takes it with it.
    std::vector<const gchar*> media;
    for (const auto& s : options.media_schemes) media.push_back(s.c_str());
    // The variant copies the strings, so the pointers in `media` need to last only for this call.
    // The length is passed because the list has no terminating null; an empty list gives an empty
    // array.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_strv(media.data(), static_cast<gssize>(media.size())));
    // Lets answer_by_message() try the sealed file first; it clears this again if the page's
    // process reports that nobody handled the message.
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
          // The driver gets the one existing view rather than a new one. `view` is read when the
          // signal fires, so it does not matter that it has not been created yet at this point.
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                           }),
                           user_data);
        }),
        this);
  }

  own_origins = {std::string(PAGE_ORIGIN)};
  for (const auto& s : options.own_code_schemes) {
    // An own-code scheme counts only if it is registered on this window; others are passed over.
    // The resulting list is what the permission answer below compares the page's address with.
    if (std::ranges::find(names, s) != names.end()) own_origins.push_back(app->origin(s));
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::map<std::string, std::string> origins;
  for (const auto& s : app->scheme_names()) origins[s] = app->origin(s);
  std::string extra;
  // A plugin that is not installed gives a null pointer and adds nothing to the bridge script.
  if (auto* opener = app->plugin<SystemOpener>()) extra = opener->page_script();
  if (auto* dialogs = app->plugin<NativeDialogs>()) extra += dialogs->page_script();
  const std::string script = bridge_script(origins, extra);
  // Only the top frame gets the bridge, so an embedded frame has none. The two null lists mean no
  // limit by address: the script also enters a top page from elsewhere.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // These three properties can be set only at construction, so the context, the script and the
  // automation flag all have to be ready by now.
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
  // getUserMedia exists only with the media stream on; what it may reach is
  // the permission answer's business below.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The engine's stand-in microphone and camera, for a driven window only.
  webkit_settings_set_enable_mock_capture_devices(settings, automation ? TRUE : FALSE);
  // Every request is answered here, from the address the engine shows for
  // the page. (A driven window's WebDriver session answers capture requests
  // itself, before they come here.)
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(
          +[](WebKitWebView* from, WebKitPermissionRequest* request, gpointer d) -> gboolean {
            auto* self = static_cast<Impl*>(d);
            const char* uri = webkit_web_view_get_uri(from);
            // A view without an address is judged with an empty string, as the origins cannot be
            // compared with a null.
            if (grants_permission(kind_of(request), uri != nullptr ? uri : "", self->own_origins)) {
              webkit_permission_request_allow(request);
            } else {
              webkit_permission_request_deny(request);
            }
            // TRUE tells the engine that the request is settled, so its default handler does not
            // run.
            return TRUE;
          }),
      this);
  // The page's alert and confirm go to the dialog plugin (dialogs.h); what
  // still reaches the engine's own dialogs (a frame's alert, a prompt, the
  // question before leaving) is answered at once as if dismissed, so none
  // ever shows: a confirm answers false, a prompt null, the page stays.
  g_signal_connect(
      view, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) -> gboolean {
        const auto type = webkit_script_dialog_get_dialog_type(dialog);
        // Only these two kinds carry a yes or no to set. An alert has no answer, and a prompt
        // whose text is left unset gives null.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
            type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        }
        return TRUE;
      }),
      nullptr);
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
        // FALSE leaves other messages to the engine's default handling. A media message is replied
        // to before TRUE is returned.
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
  // When one side of a pair is absent it gets a value that does not limit: 0 for a minimum,
  // G_MAXSHORT for a maximum. With only min_width 400 the hint is 400 by 0, and the mask leaves
  // the maximum out.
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
  // A position needs both coordinates; x or y alone is ignored.
  if (w.x && w.y) gtk_window_move(window, static_cast<int>(*w.x), static_cast<int>(*w.y));
  gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, w.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, w.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window, w.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, w.focusable ? TRUE : FALSE);
  // A 32 by 32 icon must have exactly 4096 bytes, or the pixbuf would read past the end or show
  // skewed rows; on a mismatch the window keeps the default icon. Widening to size_t first keeps
  // the product from wrapping at 32 bits.
  if (options.icon &&
      options.icon->rgba.size() == std::size_t{options.icon->width} * options.icon->height * 4) {
    GBytes* pixels = g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4));
    // The bytes are a copy of the option's pixels and the pixbuf holds a reference to them, so
    // both local references can be dropped.
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // The container takes over the view's floating reference, so from here the window owns the view.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     static_cast<Impl*>(d)->end(0);
                     return TRUE;  // end() destroys the window itself
                   }),
                   this);
  if (w.maximized) gtk_window_maximize(window);
  if (w.fullscreen) gtk_window_fullscreen(window);

  // The path is appended as it stands, with no slash put between; an external address is used
  // whole.
  const std::string address = w.external ? w.url : std::string(PAGE_ORIGIN) + w.url;
  // Loading starts after the handlers above are connected, so none of the page's signals is
  // missed. A hidden window loads its page too.
  webkit_web_view_load_uri(view, address.c_str());
  // `focus` has an effect only on a window that is shown.
  if (w.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (w.focus) gtk_window_present(window);
  }
  return {};
}

}  // namespace quarl::framework::webkit
