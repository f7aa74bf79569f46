#pragma once
// The opener on the desktop: addresses and files open with the handlers the
// user's desktop names for them (through GIO, never a shell), an item is
// shown in the file manager. The page reaches it through
// "plugin:opener|open_url" (checked against the call's url scopes) and
// "plugin:opener|reveal_item_in_dir"; native code through the Opener calls.
// With link clicks on, the page also gets the click rule: a primary click
// the page left alone, without Meta or Alt, on a link to an http:, https:,
// mailto: or tel: address that opens in a new tab (target "_blank", or Ctrl
// or Shift held) goes to open_url instead of the page.

#include <functional>
#include <memory>

#include "framework/plugins.h"

namespace quarl::framework::webkit {

// What actually launches; the e2e test program records instead.
struct Launcher {
  using Result = std::expected<void, std::string>;
  // `uri` with the desktop's handler for it, or with the application whose
  // desktop entry id is `with` ("org.gnome.Nautilus").
  std::function<Result(const std::string& uri, std::optional<std::string_view> with)> open;
  // A local file, the same way.
  std::function<Result(const std::filesystem::path& path, std::optional<std::string_view> with)>
      open_file;
  // The item selected in its folder.
  std::function<Result(const std::filesystem::path& path)> reveal;
};

// GIO's: g_app_info_launch_default_for_uri, a desktop entry by id, and the
// file manager's ShowItems over D-Bus with the folder opened as fallback.
Launcher gio_launcher();

class SystemOpener final : public Opener {
 public:
  SystemOpener(bool link_clicks, Launcher launcher = gio_launcher());

  std::expected<void, std::string> open_url(std::string_view url,
                                            std::optional<std::string_view> with) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path,
                                             std::optional<std::string_view> with) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;

  // open_url {url, with?} under the call's scopes; reveal_item_in_dir {path}.
  bool handle(const App&, std::string_view command, InvokeCall& call) override;

  // The click rule's script, or none when link clicks are off. It runs
  // inside the bridge and calls its `invoke`.
  std::string page_script() const;

 private:
  bool link_clicks_;
  Launcher launcher_;
};

}  // namespace quarl::framework::webkit
