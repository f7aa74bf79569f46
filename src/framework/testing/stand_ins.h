#pragma once
// Plugins that run without a window: the test harness uses them, and so
// does the application until the window brings its own. The opener records
// what it was asked to open, the dialogs answer from a script, and the deep
// links are whatever the test hands in. All are safe to use from any thread.

#include <deque>
#include <mutex>

#include "framework/plugins.h"

namespace quarl::framework {

class RecordingOpener final : public Opener {
 public:
  struct Opened {
    enum class Kind { url, path, reveal };
    Kind kind;
    std::string target;  // the address, or the path as text
    std::optional<std::string> with;
    bool operator==(const Opened&) const = default;
  };

  std::expected<void, std::string> open_url(std::string_view url,
                                            std::optional<std::string_view> with) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path,
                                             std::optional<std::string_view> with) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;

  // Every request, refused ones included, in order.
  std::vector<Opened> opened() const;
  // From now on every request fails with `message`; none opens again.
  void refuse(std::optional<std::string> message);

 private:
  std::expected<void, std::string> record(Opened opened);
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
  std::optional<std::string> refusal_;
};

class ScriptedDialogs final : public Dialogs {
 public:
  struct Asked {
    enum class Kind { folder, save };
    Kind kind;
    std::string title;
    std::string file_name;  // save only
    Filter filter;          // save only
  };
  // Answers one dialog; it may block to play a user who takes their time.
  using Script = std::function<Choice(const Asked&)>;

  Choice pick_folder(std::string_view title) override;
  Choice save_file(std::string_view title, std::string_view file_name,
                   const Filter& filter) override;

  // Queues the answer to the next dialog shown. A dialog with nothing
  // queued is closed without a choice.
  void answer(Script script);
  void answer(Choice choice);
  // Every dialog shown, in order.
  std::vector<Asked> asked() const;

 private:
  Choice show(Asked asked);
  mutable std::mutex mutex_;
  std::deque<Script> script_;
  std::vector<Asked> asked_;
};

class StandInDeepLink final : public DeepLink {
 public:
  // `opened_with` are the links the application is "started" with.
  explicit StandInDeepLink(std::vector<std::string> opened_with = {});

  std::expected<std::optional<std::vector<std::string>>, std::string> get_current() override;
  void on_open_url(Listener listener) override;

  // Plays a link arriving: every listener gets `payload` (the JSON text of
  // "deep-link://new-url") on the calling thread.
  void arrive(const std::string& payload);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_with_;
  std::vector<Listener> listeners_;
};

}  // namespace quarl::framework
