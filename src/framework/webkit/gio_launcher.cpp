// The opener's launcher over GIO: the desktop's handlers, never a shell.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "framework/webkit/opener.h"

#include "base/echo.h"

namespace quarl::framework::webkit {
namespace {

// Takes over the error: the message is copied into the result before g_error_free releases it, so
// callers must not touch the pointer again. The fallback sentence serves when GLib left no error
// or no message.
std::unexpected<std::string> failure(GError* error, const std::string& fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

Launcher::Result open_uri(const std::string& uri, std::optional<std::string_view> with) {
  GError* error = nullptr;
  if (!with) {
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    return failure(error, "could not open " + base::echoed(uri));
  }
  // A program is named by its desktop entry, never run as a command line.
  std::string id(*with);
  // Both forms of the id are taken: "org.gnome.Nautilus" becomes "org.gnome.Nautilus.desktop", and
  // an id that already has the ending stays as it is.
  if (!id.ends_with(".desktop")) id += ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
  if (info == nullptr)
    return std::unexpected("no application " + base::echoed(*with) + " is installed");
  // A list of one built on the stack, so nothing needs freeing; it borrows the text of `uri`,
  // which outlives the call.
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  const bool ok = g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error);
  g_object_unref(info);
  if (ok) return {};
  return failure(error, "could not open " + base::echoed(uri) + " with " + base::echoed(*with));
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string out(uri);
  g_free(uri);
  return out;
}

Launcher::Result open_file(const std::filesystem::path& path,
                           std::optional<std::string_view> with) {
  return open_uri(file_uri(path), with);
}

Launcher::Result reveal(const std::filesystem::path& path) {
  const std::string item = file_uri(path);

  // The file manager's own interface shows the item selected; a desktop
  // without one gets the folder opened.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    const char* items[] = {item.c_str(), nullptr};
    // The call blocks this thread for at most 5000 ms. It also consumes the floating variant, so
    // only the reply needs releasing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
    // A failed ShowItems is not reported: its error is dropped here, and the caller learns only
    // how opening the folder went.
    g_clear_error(&error);
  }
  return open_uri(file_uri(path.parent_path()), std::nullopt);
}

}  // namespace

Launcher gio_launcher() { return Launcher{open_uri, open_file, reveal}; }

}  // namespace quarl::framework::webkit
