#pragma once
// A files seam and a clock that pass every call on to one chosen for the
// moment, so a test can register them with an application once and put a
// twin of its own in place for just the calls it watches (a fresh faulty
// twin for each step of a fault sweep, a fake clock for one command),
// while the application's start and end go through the system's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"

namespace quarl::testing {

// Puts the switch back to what it passed on to before, when it ends.
template <class Seam, class Switch>
class Switched {
 public:
  Switched(Switch& over, Seam& now) : over_(over), before_(over.use(now)) {}
  ~Switched() { over_.use(before_); }
  Switched(const Switched&) = delete;
  Switched& operator=(const Switched&) = delete;

 private:
  Switch& over_;
  Seam& before_;
};

// Open to derivation: a window test's files pass most calls on through it
// and send a few paths elsewhere.
class SwitchedFiles : public files::Files {
 public:
  // Passes calls on to `now` from here on; answers the one it replaced.
  files::Files& use(files::Files& now) { return *current_.exchange(&now); }
  // `now` until the answer ends.
  [[nodiscard]] Switched<files::Files, SwitchedFiles> during(files::Files& now) {
    return {*this, now};
  }

  files::Result<std::string> read(const std::filesystem::path& path) override {
    return to().read(path);
  }
  files::Result<files::Head> read_head(const std::filesystem::path& path,
                                       std::size_t count) override {
    return to().read_head(path, count);
  }
  files::Result<std::uint64_t> read_pieces(
      const std::filesystem::path& path, std::span<char> buffer,
      const std::function<void(std::string_view)>& piece) override {
    return to().read_pieces(path, buffer, piece);
  }
  files::Result<files::Stat> stat(const std::filesystem::path& path) override {
    return to().stat(path);
  }
  files::Result<std::filesystem::path> canonical(const std::filesystem::path& path) override {
    return to().canonical(path);
  }
  files::Result<std::vector<files::Entry>> list(const std::filesystem::path& folder) override {
    return to().list(folder);
  }
  files::Result<std::vector<files::Named>> list_names(
      const std::filesystem::path& folder) override {
    return to().list_names(folder);
  }
  files::Result<void> write_new(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode) override {
    return to().write_new(path, bytes, mode);
  }
  files::Result<void> write_new_synced(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode) override {
    return to().write_new_synced(path, bytes, mode);
  }
  files::Result<void> write_at(const std::filesystem::path& path, std::uint64_t offset,
                               std::string_view bytes, files::Open how) override {
    return to().write_at(path, offset, bytes, how);
  }
  files::Result<void> sync(const std::filesystem::path& path) override { return to().sync(path); }
  files::Result<void> rename(const std::filesystem::path& from,
                             const std::filesystem::path& to_path) override {
    return to().rename(from, to_path);
  }
  files::Result<void> remove(const std::filesystem::path& path) override {
    return to().remove(path);
  }
  files::Result<void> exchange(const std::filesystem::path& a,
                               const std::filesystem::path& b) override {
    return to().exchange(a, b);
  }
  files::Result<void> link(const std::filesystem::path& from,
                           const std::filesystem::path& to_path) override {
    return to().link(from, to_path);
  }
  files::Result<void> make_dir(const std::filesystem::path& path) override {
    return to().make_dir(path);
  }
  files::Result<void> make_dir(const std::filesystem::path& path, mode_t mode) override {
    return to().make_dir(path, mode);
  }
  files::Result<void> remove_dir(const std::filesystem::path& path) override {
    return to().remove_dir(path);
  }
  files::Result<void> set_modified(const std::filesystem::path& path, std::int64_t ms) override {
    return to().set_modified(path, ms);
  }
  files::Result<std::unique_ptr<files::Output>> create(const std::filesystem::path& path,
                                                       mode_t mode) override {
    return to().create(path, mode);
  }
  files::Result<std::unique_ptr<files::Output>> open_output(const std::filesystem::path& path,
                                                            files::At at) override {
    return to().open_output(path, at);
  }
  files::Result<std::unique_ptr<files::Input>> open_input(const std::filesystem::path& path,
                                                          files::InputOptions options) override {
    return to().open_input(path, options);
  }
  files::Result<std::unique_ptr<files::Folder>> open_folder(
      const std::filesystem::path& path) override {
    return to().open_folder(path);
  }

 private:
  files::Files& to() { return *current_.load(); }

  std::atomic<files::Files*> current_{&files::system()};
};

class SwitchedClock final : public clock::Clock {
 public:
  clock::Clock& use(clock::Clock& now) { return *current_.exchange(&now); }
  [[nodiscard]] Switched<clock::Clock, SwitchedClock> during(clock::Clock& now) {
    return {*this, now};
  }

  std::int64_t now_ms() override { return current_.load()->now_ms(); }
  std::chrono::steady_clock::time_point monotonic() override {
    return current_.load()->monotonic();
  }
  void sleep(std::chrono::steady_clock::duration d) override { current_.load()->sleep(d); }

 private:
  std::atomic<clock::Clock*> current_{&clock::system()};
};

}  // namespace quarl::testing
