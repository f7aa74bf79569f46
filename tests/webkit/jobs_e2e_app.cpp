// The application on the real window, for the end-to-end test of the page's
// long jobs only: started as the executable starts, except in two things.
// Its files read the kernel's and udev's volume files (the mount table, the
// sys block tree and the disks' labels) from the tree the folder named by
// QUARL_TEST_SYSTEM_TREE holds, so the test's folder is a removable drive;
// every other call goes to the system's files. And the save and folder
// dialogs are answered from the file named by QUARL_TEST_DIALOG_ANSWER once
// it exists: a path to choose, or "cancel"; the file is removed once used,
// so one answer serves one dialog. Reads of the recordings, which the export
// and the backup stream, go at QUARL_TEST_READ_RATE bytes a second when it
// is set, a slow card standing in for a large library, so a job of a few
// megabytes lasts long enough to be seen and stopped. A library move into
// the folder QUARL_TEST_HOLD_MOVE_UNDER is held, once, until the file
// QUARL_TEST_HOLD_MOVE_RELEASE exists, as a large library's move holds the
// notes for minutes; with QUARL_TEST_HOLD_OPENING_RELEASE the opening's
// first read of a note waits for that file (and its 300th for the file
// with "-2" added), as a large library's index takes its time to build.
// Nothing else reads
// these variables, and the executable itself never does.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/assembly.h"
#include "app/run.h"
#include "app/seams.h"
#include "base/diag.h"
#include "clock/clock.h"
#include "files/folder_lock.h"
#include "support/switched_seams.h"

namespace {

namespace fs = std::filesystem;
using namespace quarl;

// An input that gives its bytes no faster than `rate` a second.
class SlowInput final : public files::Input {
 public:
  SlowInput(std::unique_ptr<files::Input> inner, double rate)
      : inner_(std::move(inner)), rate_(rate) {}

  const files::Stat& stat() const override { return inner_->stat(); }
  files::Result<std::size_t> read(std::span<char> buffer) override {
    return paced(inner_->read(buffer));
  }
  files::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return paced(inner_->read_at(offset, buffer));
  }

 private:
  files::Result<std::size_t> paced(files::Result<std::size_t> got) {
    if (got) {
      given_ += *got;
      std::this_thread::sleep_until(start_ + std::chrono::duration<double>(given_ / rate_));
    }
    return got;
  }

  std::unique_ptr<files::Input> inner_;
  double rate_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double given_ = 0;
};

// A step held once, until the file `release` exists (for at most two
// minutes): a library move at the first folder it makes under `under` (the
// target's own, made while the move holds the notes store), or the opening
// at the first note it reads.
struct Hold {
  fs::path under;
  fs::path release;
  std::string what;
  std::atomic<bool> done = false;

  void wait() {
    if (done.exchange(true)) return;
    diag("jobs e2e app: " + what + " is held");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (!fs::exists(release, ec) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    diag("jobs e2e app: " + what + " goes on");
  }
};

// The system's files, with the volume files read from `tree` instead.
class SystemTreeFiles final : public testing::SwitchedFiles {
 public:
  SystemTreeFiles(fs::path tree, double read_rate, Hold* move, Hold* opening)
      : tree_(std::move(tree)), read_rate_(read_rate), move_(move), opening_(opening) {}

  files::Result<void> make_dir(const fs::path& path) override {
    if (move_ && under(path.lexically_normal(), move_->under)) move_->wait();
    return SwitchedFiles::make_dir(path);
  }
  files::Result<void> make_dir(const fs::path& path, mode_t mode) override {
    if (move_ && under(path.lexically_normal(), move_->under)) move_->wait();
    return SwitchedFiles::make_dir(path, mode);
  }

  files::Result<std::unique_ptr<files::Input>> open_input(const fs::path& path,
                                                          files::InputOptions options) override {
    note_read(path);
    auto input = SwitchedFiles::open_input(path, options);
    if (!input || read_rate_ <= 0 || path.parent_path().filename() != "recordings") return input;
    return std::make_unique<SlowInput>(std::move(*input), read_rate_);
  }

  files::Result<std::string> read(const fs::path& path) override {
    note_read(path);
    return SwitchedFiles::read(in_tree(path));
  }
  files::Result<files::Head> read_head(const fs::path& path, std::size_t count) override {
    note_read(path);
    return SwitchedFiles::read_head(in_tree(path), count);
  }
  files::Result<files::Stat> stat(const fs::path& path) override {
    return SwitchedFiles::stat(in_tree(path));
  }
  files::Result<fs::path> canonical(const fs::path& path) override {
    return SwitchedFiles::canonical(in_tree(path));
  }
  files::Result<std::vector<files::Entry>> list(const fs::path& folder) override {
    return SwitchedFiles::list(in_tree(folder));
  }
  files::Result<std::vector<files::Named>> list_names(const fs::path& folder) override {
    return SwitchedFiles::list_names(in_tree(folder));
  }

 private:
  static bool under(const fs::path& path, const fs::path& top) {
    auto p = path.begin();
    for (auto t = top.begin(); t != top.end(); ++t, ++p) {
      if (p == path.end() || *p != *t) return false;
    }
    return true;
  }

  fs::path in_tree(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    for (const char* top : {"/proc/self/mountinfo", "/sys", "/dev/disk"}) {
      if (under(normal, top)) return tree_ / normal.relative_path();
    }
    return path;
  }

  // The opening waits at its first note, and again at its 300th (its
  // progress told by then), each time for a file of its own: the release
  // file, then the release file with "-2" added.
  void note_read(const fs::path& path) {
    if (!opening_ || path.extension() != ".md") return;
    const std::uint64_t read = ++notes_read_;
    if (read == 1) opening_->wait();
    if (read == 300) {
      Hold again{.under = {}, .release = opening_->release.string() + "-2", .what = "the opening"};
      again.wait();
    }
  }

  fs::path tree_;
  double read_rate_;
  Hold* move_;
  Hold* opening_;
  std::atomic<std::uint64_t> notes_read_ = 0;
};

// Answers the file chooser on screen from the answer file: sets the path it
// names (a save dialog's folder and name) and accepts once the chooser,
// which loads folders in the background, shows it; "cancel" closes it
// without a choice. Then the answer file goes.
gboolean answer_dialog(gpointer data) {
  const auto& answer_file = *static_cast<const fs::path*>(data);
  std::error_code ec;
  if (!fs::exists(answer_file, ec)) return G_SOURCE_CONTINUE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
      continue;
    gchar* text = nullptr;
    if (!g_file_get_contents(answer_file.c_str(), &text, nullptr, nullptr)) break;
    std::string wanted(text);
    g_free(text);
    while (!wanted.empty() && (wanted.back() == '\n' || wanted.back() == ' ')) wanted.pop_back();
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
    if (wanted == "cancel") {
      fs::remove(answer_file, ec);
      diag("jobs e2e app: dialog cancelled");
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
      break;
    }
    char* chosen = gtk_file_chooser_get_filename(chooser);
    const bool there = chosen != nullptr && wanted == chosen;
    g_free(chosen);
    if (there) {
      fs::remove(answer_file, ec);
      diag("jobs e2e app: dialog answered " + wanted);
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
    } else if (g_object_get_data(G_OBJECT(chooser), "e2e-asked") == nullptr) {
      g_object_set_data(G_OBJECT(chooser), "e2e-asked", chooser);
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        const fs::path path(wanted);
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, wanted.c_str());
      }
    }
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

const char* setting(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tree = setting("QUARL_TEST_SYSTEM_TREE");
  const char* answers = setting("QUARL_TEST_DIALOG_ANSWER");
  if (tree == nullptr || answers == nullptr) {
    diag(
        "the application could not start: QUARL_TEST_SYSTEM_TREE and QUARL_TEST_DIALOG_ANSWER "
        "must be set");
    return 101;
  }
  const char* rate = setting("QUARL_TEST_READ_RATE");
  const char* move_under = setting("QUARL_TEST_HOLD_MOVE_UNDER");
  const char* move_release = setting("QUARL_TEST_HOLD_MOVE_RELEASE");
  const char* opening_release = setting("QUARL_TEST_HOLD_OPENING_RELEASE");
  Hold move{.under = move_under ? move_under : "",
            .release = move_release ? move_release : "",
            .what = "the move"};
  Hold opening{
      .under = {}, .release = opening_release ? opening_release : "", .what = "the opening"};
  SystemTreeFiles files(tree, rate != nullptr ? std::atof(rate) : 0,
                        move_under && move_release ? &move : nullptr,
                        opening_release ? &opening : nullptr);
  fs::path answer_file(answers);
  g_timeout_add(100, answer_dialog, &answer_file);
  const app::Seams system = app::system_seams();
  const app::Seams seams{files, system.clock, system.locks, system.environment, system.engine};
  return app::start(app::window_desktop(std::vector<std::string>(argv, argv + argc)),
                    config::generate_context, ota::compiled_trust(), seams);
}
