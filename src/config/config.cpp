/*
 * Assembles the start-up configuration from constants: identity, one window, build settings, icons
 * and the deep-link plugin's settings. Parsing the development address is the one step that can
 * fail, and it returns an error instead of a half-filled configuration. The plugin settings are
 * kept as JSON text, which deep_link_schemes parses again later.
 */
#include "config/config.h"

#include "json/writer.h"

namespace quarl::config {
namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = {WebviewUrl::Kind::App, "index.html"};
  w.title = std::string(PRODUCT_NAME);
  w.width = 1280.0;
  w.height = 820.0;
  w.min_width = 360.0;
  w.min_height = 560.0;
  w.center = true;
  w.hidden_title = true;
  w.title_bar_style = TitleBarStyle::Overlay;
  w.background_throttling = BackgroundThrottling::Disabled;
  w.scroll_bar_style = ScrollBarStyle::Default;
  return w;  // every other setting keeps its default above
}

}  // namespace

std::expected<Config, std::string> app_config() {
  Config c;
  c.product_name = std::string(PRODUCT_NAME);
  c.version = std::string(VERSION_TEXT);
  c.identifier = std::string(IDENTIFIER);
  c.app.windows.push_back(main_window());

  auto dev_url = parse_url("http://localhost:5250/");
  if (!dev_url) return std::unexpected(dev_url.error());
  c.build.dev_url = *dev_url;
  c.build.frontend_dist = "../dist";

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};

  // {"desktop":{"schemes":[S]},"mobile":[{"appLink":false,"scheme":[S]}]}
  json::Writer w;
  // Every begin call needs its end call, in reverse order, before take() collects the text. The
  // same scheme is written twice, once for each platform group.
  w.begin_object();
  w.key("desktop");
  w.begin_object();
  w.key("schemes");
  w.begin_array();
  w.string(DEEP_LINK_SCHEME);
  w.end_array();
  w.end_object();
  w.key("mobile");
  w.begin_array();
  w.begin_object();
  w.key("appLink");
  w.boolean(false);
  w.key("scheme");
  w.begin_array();
  w.string(DEEP_LINK_SCHEME);
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  // deep_link_schemes looks the settings up under this exact key, so both must change together.
  c.plugins["deep-link"] = w.take();
  return c;
}

}  // namespace quarl::config
