#pragma once
// The configuration the application framework is started with, fixed when
// the program is built: identity, the one window, security, build, packaging
// and plugin settings. Nothing here is read from a file at run time.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/product.h"
#include "config/url.h"

namespace quarl::config {

// Where a window's page comes from: a path into the embedded page, or an
// outside address.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;
  bool operator==(const WebviewUrl&) const = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class Theme { Light, Dark };

struct Position {
  double x = 0;
  double y = 0;
};

// One window's settings. Sizes are logical pixels. An absent optional means
// "not set": the framework's own behaviour applies.
struct WindowConfig {
  std::string label;
  WebviewUrl url;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool create = true, visible = true, focus = true, focusable = true, decorations = true,
       shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool drag_drop_enabled = true, allow_link_preview = true, general_autofill_enabled = true;
  bool hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  BackgroundThrottling background_throttling = BackgroundThrottling::Disabled;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, visible_on_all_workspaces = false, content_protected = false,
       skip_taskbar = false, accept_first_mouse = false, incognito = false,
       zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false,
       javascript_disabled = false, disable_input_accessory_view = false;
  std::optional<Theme> theme;
  std::optional<bool> devtools;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA
  std::optional<bool> prevent_overflow;
  std::optional<Position> traffic_light_position;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<std::string> user_agent, window_classname, tabbing_identifier,
      additional_browser_args, parent, proxy_url, data_directory, activity_name,
      created_by_activity_name, requested_by_scene_identifier;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
};

enum class Pattern { Plain, Isolation };

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // for the built page
  std::optional<std::string> dev_csp;  // for the development server
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocol asset_protocol;
  Pattern pattern = Pattern::Plain;
  std::vector<std::string> capabilities;  // compiled in whole elsewhere
  std::map<std::string, std::string> headers;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
};

struct BuildConfig {
  // Used only by debug builds, which load the page from a development server.
  std::optional<Url> dev_url;
  // The built page's folder, relative to the configuration's own folder.
  std::optional<std::string> frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> webview_fixed_runtime_path;
};

struct Config {
  std::optional<std::string> schema;
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Plugin name -> its settings as compact JSON text.
  std::map<std::string, std::string> plugins;
};

inline constexpr std::string_view PRODUCT_NAME = base::PRODUCT_NAME;
inline constexpr std::string_view IDENTIFIER = "com.orvenworks.quarl";
inline constexpr std::string_view VERSION_TEXT = "1.15.0";
inline constexpr std::string_view DEEP_LINK_SCHEME = "voradodi";

// The application's configuration. Fails only if one of its constant texts
// does not parse (the development address).
std::expected<Config, std::string> app_config();

}  // namespace quarl::config
