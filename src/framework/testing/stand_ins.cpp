/*
 * Serves open requests, dialogs and deep links from memory. Each of the three classes guards its
 * own state with one mutex and hands out copies, so a list a test has taken stays as it was while
 * other threads go on. Opener requests funnel through record() and dialogs through show(); both
 * note the request before deciding its result. Scripts and link listeners run with the mutex
 * released, so they may call back into the same object.
 */
#include "framework/testing/stand_ins.h"

namespace quarl::framework {

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url,
                                                           std::optional<std::string_view> with) {
  return record({Opened::Kind::url, std::string(url),
                 with ? std::optional<std::string>(*with) : std::nullopt});
}

std::expected<void, std::string> RecordingOpener::open_path(const std::filesystem::path& path,
                                                            std::optional<std::string_view> with) {
  return record(
      {Opened::Kind::path, path.string(), with ? std::optional<std::string>(*with) : std::nullopt});
}

std::expected<void, std::string> RecordingOpener::reveal_item_in_dir(
    const std::filesystem::path& path) {
  return record({Opened::Kind::reveal, path.string(), std::nullopt});
}

std::expected<void, std::string> RecordingOpener::record(Opened opened) {
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(opened));
  if (refusal_) return std::unexpected(*refusal_);
  return {};
}

std::vector<RecordingOpener::Opened> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// Passing nullopt lifts an earlier refusal, since record() fails only while a message is held.
void RecordingOpener::refuse(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

Dialogs::Choice ScriptedDialogs::pick_folder(std::string_view title) {
  return show({Asked::Kind::folder, std::string(title), {}, {}});
}

Dialogs::Choice ScriptedDialogs::save_file(std::string_view title, std::string_view file_name,
                                           const Filter& filter) {
  return show({Asked::Kind::save, std::string(title), std::string(file_name), filter});
}

Dialogs::Choice ScriptedDialogs::show(Asked asked) {
  Script next;
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved: `asked` is still handed to the script below.
    asked_.push_back(asked);
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    }
  }
  // Run outside the lock: a script may wait for the test to let it go.
  if (!next) return std::optional<std::filesystem::path>();
  return next(asked);
}

void ScriptedDialogs::answer(Script script) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(script));
}

void ScriptedDialogs::answer(Choice choice) {
  // The fixed choice is captured by value and wrapped as a script, so both overloads feed one
  // queue and keep their order.
  answer(Script([choice](const Asked&) { return choice; }));
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

StandInDeepLink::StandInDeepLink(std::vector<std::string> opened_with)
    : opened_with_(std::move(opened_with)) {}

std::expected<std::optional<std::vector<std::string>>, std::string> StandInDeepLink::get_current() {
  std::lock_guard lock(mutex_);
  // With no links the answer is nullopt, not an empty list.
  if (opened_with_.empty()) return std::nullopt;
  return opened_with_;
}

void StandInDeepLink::on_open_url(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void StandInDeepLink::arrive(const std::string& payload) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Working on a copy lets a listener register another one without a deadlock; the newcomer
    // misses this payload and gets the next.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(payload);
}

}  // namespace quarl::framework
