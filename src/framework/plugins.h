#pragma once
// The five plugins the application registers, as native code uses them.
// The window brings the real opener, dialogs and deep links;
// testing/stand_ins.h has the ones that run without a window. Haptics and the window-decorations
// overlay have nothing to do on Linux: their commands answer and change
// nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.h"

namespace quarl::framework {

// Opens addresses and files with the system's handlers.
class Opener : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  // Each answers the opener's message when it could not open. `with` names
  // a program to open with; none means the system's default handler.
  virtual std::expected<void, std::string> open_url(std::string_view url,
                                                    std::optional<std::string_view> with) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path,
                                                     std::optional<std::string_view> with) = 0;
  // Shows the item selected in its folder in the file manager.
  virtual std::expected<void, std::string> reveal_item_in_dir(
      const std::filesystem::path& path) = 0;
};

// The native folder and save dialogs. Each blocks its caller until the user
// chooses or closes the dialog, so call them from a task, never from the
// event loop's thread. The answer is the place chosen, none when the dialog
// was closed, or the dialog's text when the choice is an address that is no
// local path (not_a_path_text).
class Dialogs : public Plugin {
 public:
  using Choice = std::expected<std::optional<std::filesystem::path>, std::string>;
  struct Filter {
    std::string label;                    // "Zip archive"
    std::vector<std::string> extensions;  // "zip", without the dot
  };

  std::string_view name() const override { return "dialog"; }
  virtual Choice pick_folder(std::string_view title) = 0;
  virtual Choice save_file(std::string_view title, std::string_view file_name,
                           const Filter& filter) = 0;
};

// "URL is not a valid path".
std::string not_a_path_text();

// Links of the application's own scheme, from the system.
class DeepLink : public Plugin {
 public:
  // Called with the payload of each "deep-link://new-url": a JSON array of
  // the addresses, as text.
  using Listener = std::function<void(const std::string& payload)>;

  std::string_view name() const override { return "deep-link"; }
  // The links the application was opened with; none when it was opened
  // without one.
  virtual std::expected<std::optional<std::vector<std::string>>, std::string> get_current() = 0;
  // Calls `listener`, on the thread the link arrives on, for every link that
  // arrives while the application runs.
  virtual void on_open_url(Listener listener) = 0;
};

class Haptics final : public Plugin {
 public:
  std::string_view name() const override { return "haptics"; }
  // impact_feedback, notification_feedback, selection_feedback and vibrate
  // answer null.
  bool handle(const App&, std::string_view command, InvokeCall& call) override;
};

class WindowDecorations final : public Plugin {
 public:
  std::string_view name() const override { return "decorations"; }
  // show_snap_overlay answers null.
  bool handle(const App&, std::string_view command, InvokeCall& call) override;
};

}  // namespace quarl::framework
