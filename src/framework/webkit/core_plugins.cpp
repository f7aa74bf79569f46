/*
 * Answers the page's plugin commands about the window, the webview, the application, paths and
 * events. Each plugin fills a table from command name to function in its constructor;
 * TablePlugin::handle() looks the command up, runs it and sends the result before it returns. A
 * result is JSON text or an error sentence. Command bodies hold the shell as a raw pointer, which
 * stays valid because the plugin that owns the table also holds a shared_ptr to it. The window and
 * webview commands call GTK directly, so they have to run on the GTK thread.
 */
#include "framework/webkit/core_plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>

#include "base/echo.h"
#include "framework/arguments.h"
#include "json/json.h"

namespace quarl::framework::webkit {
namespace {

using Command = std::function<Answer(const App&, const Arguments&)>;
using Table = std::map<std::string, Command, std::less<>>;

// Every answer is JSON text, written with the JSON writer.
template <class Write>
std::string written(Write write) {
  // `write` has to put exactly one JSON value into the writer, since what it wrote is the whole
  // answer.
  json::Writer w;
  write(w);
  return w.take();
}
std::string text(std::string_view s) {
  return written([&](json::Writer& w) { w.string(s); });
}
std::string boolean(bool b) {
  return written([&](json::Writer& w) { w.boolean(b); });
}
std::string number(double v) {
  return written([&](json::Writer& w) { w.f64(v); });
}
void write_pair(json::Writer& w, std::string_view a, double x, std::string_view b, double y) {
  w.begin_object();
  w.key(a);
  w.f64(x);
  w.key(b);
  w.f64(y);
  w.end_object();
}
void write_size(json::Writer& w, double width, double height) {
  write_pair(w, "width", width, "height", height);
}
void write_position(json::Writer& w, double x, double y) { write_pair(w, "x", x, "y", y); }
std::string size_json(double width, double height) {
  return written([&](json::Writer& w) { write_size(w, width, height); });
}
std::string position_json(double x, double y) {
  return written([&](json::Writer& w) { write_position(w, x, y); });
}

// A plugin answering from a table of commands.
class TablePlugin : public Plugin {
 public:
  TablePlugin(std::string name, std::shared_ptr<WebkitShell> shell)
      : name_(std::move(name)), shell_(std::move(shell)) {}
  std::string_view name() const override { return name_; }

  // Returns false for an unknown name without touching the call, so it can still be answered
  // elsewhere. After true the reply has been sent, errors included, and the call must not be
  // answered again.
  bool handle(const App& app, std::string_view command, InvokeCall& call) override {
    // The table's std::less<> lets a string_view be looked up without building a std::string.
    auto it = table_.find(command);
    if (it == table_.end()) return false;
    Arguments args(command, call.payload);
    call.reply.send(it->second(app, args));
    return true;
  }

 protected:
  std::string name_;
  std::shared_ptr<WebkitShell> shell_;
  // Filled only in the constructors of the derived plugins and just read afterwards, so handle()
  // needs no lock for it. Declared after shell_, it is destroyed first, and no entry outlives the
  // shell it points to.
  Table table_;
};

// The window or webview a command names: the one there is, unless `label`
// names another.
std::expected<GtkWindow*, std::string> target_window(const WebkitShell& shell,
                                                     const Arguments& args) {
  auto label = args.take<std::optional<std::string>>("label");
  if (!label) return std::unexpected(label.error());
  if (*label && **label != shell.options().window.label)
    return std::unexpected(std::string("window not found"));
  GtkWindow* w = shell.window();
  // The shell may have no window to give; the page then gets the same text as for a wrong label.
  if (w == nullptr) return std::unexpected(std::string("window not found"));
  return w;
}

// GTK measures in logical pixels, while the answers here are in physical ones. Multiplying by this
// factor converts them: a width of 800 at factor 2 is reported as 1600.
double scale_of(GtkWindow* w) {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

// A null monitor is written as JSON null, so callers can pass on a failed lookup as it is.
// Geometry and work area are multiplied by the monitor's own factor, not the window's: x 1920 at
// factor 2 becomes 3840.
void write_monitor(json::Writer& w, GdkMonitor* m) {
  if (m == nullptr) return w.null();
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  const double s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  w.begin_object();
  w.key("name");
  // GDK gives null when it does not know the model, and the name is then null as well.
  if (model) {
    w.string(model);
  } else {
    w.null();
  }
  w.key("size");
  write_size(w, geometry.width * s, geometry.height * s);
  w.key("position");
  write_position(w, geometry.x * s, geometry.y * s);
  w.key("workArea");
  w.begin_object();
  w.key("position");
  write_position(w, work.x * s, work.y * s);
  w.key("size");
  write_size(w, work.width * s, work.height * s);
  w.end_object();
  w.key("scaleFactor");
  w.f64(s);
  w.end_object();
}
std::string monitor_json(GdkMonitor* m) {
  return written([&](json::Writer& w) { write_monitor(w, m); });
}

// Before the widget is realized it has no GdkWindow. The zero state then makes is_minimized,
// is_fullscreen and is_always_on_top answer false instead of failing.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

class WindowPlugin final : public TablePlugin {
 public:
  explicit WindowPlugin(std::shared_ptr<WebkitShell> shell)
      : TablePlugin("window", std::move(shell)) {
    WebkitShell* s = shell_.get();
    // Commands that read or change the window.
    auto on = [this, s](std::string name,
                        std::function<Answer(GtkWindow*, const Arguments&)> body) {
      // The entry owns copies of `s` and `body`, because the locals of this constructor are gone
      // when a command runs. The window is looked up on each call, so `body` gets a non-null
      // window that is current at that moment.
      table_[std::move(name)] = [s, body](const App&, const Arguments& args) -> Answer {
        auto w = target_window(*s, args);
        if (!w) return std::unexpected(w.error());
        return body(*w, args);
      };
    };
    // Holding `on` by reference works because `flag` is called only inside this constructor; the
    // entry it creates keeps its own copy of `read`.
    auto flag = [&](std::string name, std::function<bool(GtkWindow*)> read) {
      on(std::move(name),
         [read](GtkWindow* w, const Arguments&) -> Answer { return boolean(read(w)); });
    };
    flag("is_visible", [](GtkWindow* w) { return gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE; });
    flag("is_enabled",
         [](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; });
    flag("is_focused", [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
    flag("is_decorated", [](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; });
    flag("is_resizable", [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; });
    // Follows the resizable setting, the same condition toggle_maximize checks before it acts.
    flag("is_maximizable", [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; });
    flag("is_minimizable", [](GtkWindow*) { return true; });
    flag("is_closable", [](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; });
    flag("is_maximized", [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; });
    // This and the next two read the GdkWindow's state bits, so they tell what the window system
    // has reported, not what was last requested.
    flag("is_minimized",
         [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
    flag("is_fullscreen",
         [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    flag("is_always_on_top",
         [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0; });
    on("title", [](GtkWindow* w, const Arguments&) -> Answer {
      // GTK gives null for a window that has no title; the page gets an empty string.
      const char* t = gtk_window_get_title(w);
      return text(t ? t : "");
    });
    on("scale_factor",
       [](GtkWindow* w, const Arguments&) -> Answer { return number(scale_of(w)); });
    on("theme", [](GtkWindow*, const Arguments&) -> Answer {
      GtkSettings* settings = gtk_settings_get_default();
      gboolean dark = FALSE;
      gchar* name = nullptr;
      // g_object_get hands over a newly allocated theme name, so it is copied and then freed. Dark
      // means either the application preference or the ending of the theme name: "Adwaita-dark" is
      // dark, while "Adwaita" with the preference off is light.
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
                   nullptr);
      std::string theme = name ? name : "";
      g_free(name);
      const bool is_dark = dark || theme.ends_with("-dark") || theme.ends_with(":dark");
      return text(is_dark ? "dark" : "light");
    });
    on("inner_size", [](GtkWindow* w, const Arguments&) -> Answer {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      return size_json(width * scale_of(w), height * scale_of(w));
    });
    // The frame (decorations included) and the client area, once shown.
    auto shown = [&](std::string name, std::function<Answer(GtkWindow*, GdkWindow*)> body) {
      // These commands need the GdkWindow, which exists only once the widget is realized. Before
      // that they fail with a sentence the page can show, where zeros would look like a real
      // position.
      on(std::move(name), [body](GtkWindow* w, const Arguments&) -> Answer {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
        if (g == nullptr) return std::unexpected(std::string("the window is not shown"));
        return body(w, g);
      });
    };
    shown("outer_size", [](GtkWindow* w, GdkWindow* g) -> Answer {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      return size_json(r.width * scale_of(w), r.height * scale_of(w));
    });
    shown("outer_position", [](GtkWindow* w, GdkWindow* g) -> Answer {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      return position_json(r.x * scale_of(w), r.y * scale_of(w));
    });
    // Gives the top left corner of the client area, where outer_position gives that of the frame.
    // With a 30-pixel title bar at factor 1, a frame at y 100 has its client area at y 130.
    shown("inner_position", [](GtkWindow* w, GdkWindow* g) -> Answer {
      int x = 0, y = 0;
      gdk_window_get_origin(g, &x, &y);
      return position_json(x * scale_of(w), y * scale_of(w));
    });
    on("current_monitor", [](GtkWindow* w, const Arguments&) -> Answer {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      // A window that is not realized yet is on no monitor, so the answer is null and not an
      // error, unlike the three commands above.
      if (g == nullptr) return std::string("null");
      return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g));
    });
    on("primary_monitor", [](GtkWindow*, const Arguments&) -> Answer {
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      // GDK returns null when no monitor is marked as primary. The first one is taken instead, and
      // with no monitors at all the answer is null.
      if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      return monitor_json(m);
    });
    on("available_monitors", [](GtkWindow*, const Arguments&) -> Answer {
      GdkDisplay* d = gdk_display_get_default();
      return written([&](json::Writer& w) {
        w.begin_array();
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
          write_monitor(w, gdk_display_get_monitor(d, i));
        w.end_array();
      });
    });
    on("monitor_from_point", [](GtkWindow*, const Arguments& args) -> Answer {
      auto x = args.take<double>("x");
      if (!x) return std::unexpected(x.error());
      auto y = args.take<double>("y");
      if (!y) return std::unexpected(y.error());
      GdkDisplay* d = gdk_display_get_default();
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        const double s = gdk_monitor_get_scale_factor(m);
        // The test runs in physical pixels, with each monitor scaled by its own factor just as
        // write_monitor reports it. Left and top edges count as inside, right and bottom as
        // outside: with two monitors 1920 wide at x 0 and x 1920, both at factor 1, the point x
        // 1920 belongs to the second only.
        if (*x >= r.x * s && *x < (r.x + r.width) * s && *y >= r.y * s &&
            *y < (r.y + r.height) * s) {
          return monitor_json(m);
        }
      }
      return std::string("null");
    });
    on("cursor_position", [](GtkWindow* w, const Arguments&) -> Answer {
      GdkDisplay* d = gdk_display_get_default();
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      // GDK reports the pointer in logical root coordinates, so it is scaled like the window
      // positions and can be compared with them.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      return position_json(x * scale_of(w), y * scale_of(w));
    });
    on("minimize", [](GtkWindow* w, const Arguments&) -> Answer {
      // This is a request to the window system. The answer says only that it was made, and
      // is_minimized may still be false right after it.
      gtk_window_iconify(w);
      return std::string("null");
    });
    // Shared by the two commands below. On a window that cannot be resized it changes nothing and
    // still answers null.
    auto toggle = [](GtkWindow* w, const Arguments&) -> Answer {
      if (gtk_window_get_resizable(w)) {
        if (gtk_window_is_maximized(w)) {
          gtk_window_unmaximize(w);
        } else {
          gtk_window_maximize(w);
        }
      }
      return std::string("null");
    };
    on("toggle_maximize", toggle);
    on("internal_toggle_maximize", toggle);
    on("start_dragging", [](GtkWindow* w, const Arguments&) -> Answer {
      GdkDisplay* d = gdk_display_get_default();
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // 1 is the primary mouse button, which the user holds down when the drag begins. GTK expects
      // logical root coordinates here, so the position is passed unscaled, unlike in
      // cursor_position.
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return std::string("null");
    });
    on("close", [s](GtkWindow*, const Arguments&) -> Answer {
      // After the answer: the page hears that its call went through.
      s->post([s] { s->close(0); });
      return std::string("null");
    });
    // Entered in the table directly and not through `on`, so it takes no `label` and answers even
    // while there is no window.
    table_["get_all_windows"] = [s](const App&, const Arguments&) -> Answer {
      return json::to_compact(std::vector<std::string>{s->options().window.label});
    };
    for (const char* mobile : {"activity_name", "scene_identifier"}) {
      // Capturing the pointer is enough, since it points to a string literal that lives as long as
      // the program.
      table_[mobile] = [mobile](const App&, const Arguments&) -> Answer {
        return std::unexpected(std::string(mobile) + " is only known on mobile platforms");
      };
    }
  }

  // Of the five plugins only this one overrides init(), so the shell they share is not attached
  // once per plugin.
  void init(const App& app) override { shell_->attach(app); }
};

class WebviewPlugin final : public TablePlugin {
 public:
  explicit WebviewPlugin(std::shared_ptr<WebkitShell> shell)
      : TablePlugin("webview", std::move(shell)) {
    WebkitShell* s = shell_.get();
    auto on = [this, s](std::string name, std::function<Answer(GtkWindow*, WebKitWebView*)> body) {
      // Adds a check for the web view to the one for the window, so `body` gets two non-null
      // pointers. The window is checked first: a wrong label gives "window not found" even when
      // the web view is missing too.
      table_[std::move(name)] = [s, body](const App&, const Arguments& args) -> Answer {
        auto w = target_window(*s, args);
        if (!w) return std::unexpected(w.error());
        if (s->web_view() == nullptr) return std::unexpected(std::string("webview not found"));
        return body(*w, s->web_view());
      };
    };
    table_["get_all_webviews"] = [s](const App&, const Arguments&) -> Answer {
      const std::string& label = s->options().window.label;
      return written([&](json::Writer& w) {
        w.begin_array();
        w.begin_object();
        w.key("label");
        // The window and its one webview share a label, so both keys carry the same text.
        w.string(label);
        w.key("windowLabel");
        w.string(label);
        w.end_object();
        w.end_array();
      });
    };
    on("webview_position", [](GtkWindow* w, WebKitWebView* v) -> Answer {
      int x = 0, y = 0;
      // Translating the view's corner (0, 0) gives its offset inside the window, not on the
      // screen: a view below a 40-pixel bar has y 40, or 80 at factor 2. If GTK cannot translate,
      // as before the widgets are realized, the initial zeros stand.
      gtk_widget_translate_coordinates(GTK_WIDGET(v), GTK_WIDGET(w), 0, 0, &x, &y);
      return position_json(x * scale_of(w), y * scale_of(w));
    });
    on("webview_size", [](GtkWindow* w, WebKitWebView* v) -> Answer {
      return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(v)) * scale_of(w),
                       gtk_widget_get_allocated_height(GTK_WIDGET(v)) * scale_of(w));
    });
    on("internal_toggle_devtools", [](GtkWindow*, WebKitWebView* v) -> Answer {
      // Without developer extras in the view's settings the command does nothing and still answers
      // null.
      if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v))) {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
        // An open inspector is either docked in the window or shown in one of its own. A non-null
        // web view covers the undocked case, so either test means it is open and the toggle closes
        // it.
        if (webkit_web_inspector_is_attached(inspector) ||
            webkit_web_inspector_get_web_view(inspector)) {
          webkit_web_inspector_close(inspector);
        } else {
          webkit_web_inspector_show(inspector);
        }
      }
      return std::string("null");
    });
  }
};

class AppPlugin final : public TablePlugin {
 public:
  explicit AppPlugin(std::shared_ptr<WebkitShell> shell) : TablePlugin("app", std::move(shell)) {
    WebkitShell* s = shell_.get();
    // The commands of this plugin read options, the App or fixed values, so they work without a
    // window and ignore `label`.
    table_["name"] = [s](const App&, const Arguments&) -> Answer {
      return text(s->options().product_name);
    };
    table_["version"] = [s](const App&, const Arguments&) -> Answer {
      return text(s->options().version);
    };
    table_["identifier"] = [](const App& app, const Arguments&) -> Answer {
      return text(app.path().identifier());
    };
    table_["toolkit_version"] = [](const App&, const Arguments&) -> Answer {
      // These functions report the library loaded at run time, which can differ from the headers
      // the program was built with.
      return text(std::to_string(webkit_get_major_version()) + "." +
                  std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
    };
    table_["bundle_type"] = [](const App&, const Arguments&) -> Answer {
      return std::string("null");
    };
    table_["supports_multiple_windows"] = [](const App&, const Arguments&) -> Answer {
      return std::string("false");
    };
    for (const char* name : {"register_listener", "remove_listener"}) {
      // Both names are accepted and answer null without keeping any state.
      table_[name] = [](const App&, const Arguments&) -> Answer { return std::string("null"); };
    }
  }
};

// The base folders resolve_directory knows, by name.
std::expected<std::filesystem::path, std::string> base_directory(const App& app,
                                                                 std::string_view name) {
  // GLib keeps ownership of these strings, so they are copied into the path and not freed. Null,
  // as for a special folder the user has not set up, and empty text both become an error.
  auto glib = [](const char* p) -> std::expected<std::filesystem::path, std::string> {
    if (p == nullptr || *p == '\0') return std::unexpected(std::string("unknown path"));
    return std::filesystem::path(p);
  };
  auto special = [&](GUserDirectory d) { return glib(g_get_user_special_dir(d)); };
  const std::string& id = app.path().identifier();
  if (name == "AppData" || name == "AppLocalData") return app.path().app_data_dir();
  if (name == "AppCache") return app.path().app_cache_dir();
  // Passes a failed base on unchanged, so its error text reaches the page. With a config folder of
  // /home/u/.config and the identifier org.example.app, AppConfig becomes
  // /home/u/.config/org.example.app.
  auto under = [](std::expected<std::filesystem::path, std::string> base,
                  const std::string& leaf) -> std::expected<std::filesystem::path, std::string> {
    if (!base) return base;
    return *base / leaf;
  };
  if (name == "AppConfig") return under(glib(g_get_user_config_dir()), id);
  if (name == "AppLog") return under(app.path().app_data_dir(), "logs");
  if (name == "Home") return glib(g_get_home_dir());
  if (name == "Temp") return glib(g_get_tmp_dir());
  if (name == "Cache") return glib(g_get_user_cache_dir());
  if (name == "Config") return glib(g_get_user_config_dir());
  if (name == "Data" || name == "LocalData") return glib(g_get_user_data_dir());
  if (name == "Runtime") return glib(g_get_user_runtime_dir());
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  return std::unexpected("unknown directory " + base::echoed(name));
}

class PathPlugin final : public TablePlugin {
 public:
  explicit PathPlugin(std::shared_ptr<WebkitShell> shell) : TablePlugin("path", std::move(shell)) {
    namespace fs = std::filesystem;
    // Wraps a body that needs `path`, which runs only once that argument has been read. The
    // commands made with it treat the path as text and do not look at the disk, so they also
    // answer for paths that do not exist.
    auto one = [this](std::string name,
                      std::function<Answer(const fs::path&, const Arguments&)> body) {
      table_[std::move(name)] = [body](const App&, const Arguments& args) -> Answer {
        auto p = args.take<std::string>("path");
        if (!p) return std::unexpected(p.error());
        return body(fs::path(*p), args);
      };
    };
    one("basename", [](const fs::path& p, const Arguments& args) -> Answer {
      auto ext = args.take<std::optional<std::string>>("ext");
      if (!ext) return std::unexpected(ext.error());
      std::string base = p.lexically_normal().filename().string();
      // A trailing slash leaves an empty file name, so the folder before it is taken: "/a/b/"
      // gives "b". "/" has no name on either try and ends in the error below.
      if (base.empty()) base = p.lexically_normal().parent_path().filename().string();
      if (base.empty()) return std::unexpected(std::string("the path has no base name"));
      // The ending is removed as plain text, dot or no dot: "notes.txt" gives "notes" with ".txt"
      // but "notes." with "txt". A name equal to `ext` becomes empty.
      if (*ext && !(*ext)->empty() && base.ends_with(**ext))
        base.resize(base.size() - (*ext)->size());
      return text(base);
    });
    one("dirname", [](const fs::path& p, const Arguments&) -> Answer {
      // The path is not normalized first, so "/a/b/" gives "/a/b", though basename calls that same
      // path "b". A bare "file.txt" has no parent and is an error, while "/" is its own parent.
      fs::path parent = p.parent_path();
      if (parent.empty() && !p.has_root_path())
        return std::unexpected(std::string("the path has no parent"));
      return text(parent.empty() ? p.root_path().string() : parent.string());
    });
    one("extname", [](const fs::path& p, const Arguments&) -> Answer {
      // extension() includes the dot, which substr(1) drops: "a.tar.gz" gives "gz". A name such as
      // ".profile" counts as having no extension, while "a." has an empty one.
      std::string ext = p.extension().string();
      if (ext.empty()) return std::unexpected(std::string("the path has no extension"));
      return text(ext.substr(1));
    });
    one("is_absolute",
        [](const fs::path& p, const Arguments&) -> Answer { return boolean(p.is_absolute()); });
    one("normalize", [](const fs::path& p, const Arguments&) -> Answer {
      std::string out = p.lexically_normal().string();
      // Only an empty path normalizes to empty text; it is answered as ".", the current folder.
      return text(out.empty() ? "." : out);
    });
    auto many = [this](std::string name, bool absolute) {
      table_[std::move(name)] = [absolute](const App&, const Arguments& args) -> Answer {
        auto parts = args.take<std::vector<std::string>>("paths");
        if (!parts) return std::unexpected(parts.error());
        fs::path out;
        // An absolute part discards what was joined before it: "/a", "b" and "/c" give "/c".
        for (const auto& part : *parts) out /= part;
        if (absolute) {
          std::error_code ec;
          // `resolve` completes a relative result from the process's current folder, while `join`
          // leaves it relative. The error_code form reports a failure here instead of throwing it
          // out of the command.
          out = fs::absolute(out, ec);
          if (ec) return std::unexpected(ec.message());
        }
        std::string s = out.lexically_normal().string();
        return text(s.empty() ? "." : s);
      };
    };
    many("join", false);
    many("resolve", true);
    table_["resolve_directory"] = [](const App& app, const Arguments& args) -> Answer {
      auto directory = args.take<std::string>("directory");
      if (!directory) return std::unexpected(directory.error());
      auto path = args.take<std::optional<std::string>>("path");
      if (!path) return std::unexpected(path.error());
      auto base = base_directory(app, *directory);
      if (!base) return std::unexpected(base.error());
      // An absolute `path` replaces the base, as operator/ does for paths. A relative one is
      // appended and then normalized, so "docs/../a" under Home becomes "a" there.
      return text((*path ? *base / **path : *base).lexically_normal().string());
    };
  }
};

// "alphanumeric characters, -, /, : and _": what an event name may hold.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain range tests keep the locale out of it. A letter outside ASCII fails on its first UTF-8
    // byte; "app:ready" passes and "app ready" does not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class EventPlugin final : public TablePlugin {
 public:
  explicit EventPlugin(std::shared_ptr<WebkitShell> shell)
      : TablePlugin("event", std::move(shell)) {
    WebkitShell* s = shell_.get();
    // Reads and checks the name in one place, so the four commands below reject a bad one alike.
    // The command name is passed in because the error text quotes it.
    auto event_arg = [](std::string_view command,
                        const Arguments& args) -> std::expected<std::string, std::string> {
      auto event = args.take<std::string>("event");
      if (!event) return event;
      if (!valid_event_name(*event)) {
        return std::unexpected(invalid_args_text(
            "event", command,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
      }
      return event;
    };
    table_["emit"] = [event_arg](const App& app, const Arguments& args) -> Answer {
      auto event = event_arg("emit", args);
      if (!event) return std::unexpected(event.error());
      auto payload = args.take<std::optional<json::Value>>("payload");
      if (!payload) return std::unexpected(payload.error());
      // An absent payload is replaced by a default Value, so emit() gets JSON text in either case.
      app.emit(*event, json::to_compact(payload->value_or(json::Value())));
      return std::string("null");
    };
    table_["emit_to"] = [s, event_arg](const App& app, const Arguments& args) -> Answer {
      auto event = event_arg("emit_to", args);
      if (!event) return std::unexpected(event.error());
      auto payload = args.take<std::optional<json::Value>>("payload");
      if (!payload) return std::unexpected(payload.error());
      auto target = args.take<json::Value>("target");
      if (!target) return std::unexpected(target.error());
      // A label, or {kind, label}; "Any" reaches every window.
      const json::Value* label =
          target->kind() == json::Value::Kind::string ? &*target : target->find("label");
      // For a target that is a plain string find() gives null, so only the label decides.
      const json::Value* kind = target->find("kind");
      const bool any =
          kind && kind->kind() == json::Value::Kind::string && kind->as_string() == "Any";
      const bool ours = label && label->kind() == json::Value::Kind::string &&
                        label->as_string() == s->options().window.label;
      // With a window labelled "main", the target "main" or an object with that label emits the
      // event. Another label emits nothing, which is no error: the answer is null either way.
      if (any || ours) app.emit(*event, json::to_compact(payload->value_or(json::Value())));
      return std::string("null");
    };
    table_["listen"] = [this, event_arg](const App&, const Arguments& args) -> Answer {
      auto event = event_arg("listen", args);
      if (!event) return std::unexpected(event.error());
      // Ids start at 1, and the atomic counter keeps them distinct when calls overlap. The id is
      // not stored, and unlisten checks only the event name.
      return std::to_string(++next_id_);
    };
    table_["unlisten"] = [event_arg](const App&, const Arguments& args) -> Answer {
      auto event = event_arg("unlisten", args);
      if (!event) return std::unexpected(event.error());
      return std::string("null");
    };
  }

 private:
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace

std::vector<std::shared_ptr<Plugin>> core_plugins(std::shared_ptr<WebkitShell> shell) {
  // The five plugins share one shell and together keep it alive until the last of them is gone.
  return {std::make_shared<WindowPlugin>(shell), std::make_shared<WebviewPlugin>(shell),
          std::make_shared<AppPlugin>(shell), std::make_shared<PathPlugin>(shell),
          std::make_shared<EventPlugin>(shell)};
}

void use_window(Builder& builder, std::shared_ptr<WebkitShell> shell) {
  for (auto& plugin : core_plugins(shell)) builder.plugin(std::move(plugin));
  // Moved only here, after core_plugins() has taken its copies; moving it earlier would leave the
  // plugins with a null shell.
  builder.shell(std::move(shell));
}

}  // namespace quarl::framework::webkit
