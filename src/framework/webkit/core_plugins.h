#pragma once
// The framework's own plugins as the window serves them: window, webview,
// app, path and event. Each answers what GTK can tell or do; a command with
// no meaning on the desktop answers an error saying so. Sizes and positions
// are physical pixels ({"width","height"}, {"x","y"}). A window or webview
// command may name its target by `label`; the one window is "main".
//
//   window   the queries (title, sizes, positions, monitors, states, theme,
//            scale factor, cursor), close, minimize, toggle_maximize,
//            start_dragging
//   webview  get_all_webviews, webview_position, webview_size,
//            internal_toggle_devtools (only where the inspector is on)
//   app      name, version, identifier, toolkit_version (the engine's),
//            bundle_type (null: not installed as a package),
//            supports_multiple_windows (false: one window), and
//            register_listener / remove_listener, which have nothing to hear
//   path     basename, dirname, extname, is_absolute, join, normalize,
//            resolve, resolve_directory {directory: "AppData", ...; path?}
//   event    emit {event, payload}, emit_to {target, event, payload} to the
//            page; listen answers an id, unlisten nothing: the bridge keeps
//            the page's listeners itself

#include <memory>
#include <vector>

#include "framework/builder.h"
#include "framework/webkit/webkit_shell.h"

namespace quarl::framework::webkit {

std::vector<std::shared_ptr<Plugin>> core_plugins(std::shared_ptr<WebkitShell> shell);

// Puts the window on `builder`: the shell the application runs in and the
// core plugins, the first of which hands the built application to the shell.
void use_window(Builder& builder, std::shared_ptr<WebkitShell> shell);

}  // namespace quarl::framework::webkit
