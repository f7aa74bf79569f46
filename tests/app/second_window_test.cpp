// Two windows of the app over one library would both save against the same
// revision and lose a text. A start that could not hand its links to a
// running window (no session bus) is a second process: it must refuse to
// start, and neither window may switch to a folder the other has open.
// Real processes: the application started, without its window, by a child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/folder_lock.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/location/root.h"
#include "library/location/root_file.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quarl::app {
namespace {

namespace fs = std::filesystem;
using framework::Dialogs;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::TempDir;

// A started child with pipes to its standard input, output and error.
class Window {
 public:
  Window(const fs::path& data_base, const fs::path& cache_base) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = {QUARL_SECOND_WINDOW, data_base.string(), cache_base.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int spawned =
        ::posix_spawn(&pid_, QUARL_SECOND_WINDOW, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(QUARL_SECOND_WINDOW));
  }
  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)exit_code();
    }
    for (int fd : {input_, output_, errors_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Whether it wrote "started" within a generous while (a start builds
  // the page's tables first).
  bool started() {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(output_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen == "started\n";
  }
  // Ends its standard input, which lets a started one quit.
  void let_go() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Waits for it to end; its exit code.
  int exit_code() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // All it wrote to standard error, once it has ended.
  std::string errors() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(errors_, buf, sizeof buf)) > 0;) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
};

fs::path app_data(const fs::path& base) { return base / "com.orvenworks.quarl"; }

TEST(SecondWindow, ASecondStartOverOneLibraryEndsWith101AndSaysWhy) {
  TempDir tmp;
  Window first(tmp / "data", tmp / "cache");
  ASSERT_TRUE(first.started());

  Window second(tmp / "data", tmp / "cache");
  second.let_go();
  EXPECT_EQ(second.exit_code(), 101);
  EXPECT_NE(second.errors().find("[quarl] the application could not start: Another window of "
                                 "Pellow.md has the library open.\n"),
            std::string::npos);

  // Once the first has ended, a start opens the library again.
  first.let_go();
  EXPECT_EQ(first.exit_code(), 0);
  Window again(tmp / "data", tmp / "cache");
  ASSERT_TRUE(again.started());
  again.let_go();
  EXPECT_EQ(again.exit_code(), 0);
}

TEST(SecondWindow, AFolderAnotherWindowHasOpenIsNeitherChosenNorSwitchedTo) {
  TempDir tmp;
  // One window over its own library; another over a folder it was told
  // to keep its notes in.
  const fs::path chosen = tmp / "Notes";
  fs::create_directories(chosen);
  fs::create_directories(app_data(tmp / "other"));
  ASSERT_TRUE(
      library::root::save(library::root::Folder{chosen}, app_data(tmp / "other"), files::system()));
  Window own(tmp / "data", tmp / "cache");
  ASSERT_TRUE(own.started());
  Window other(tmp / "other", tmp / "cache");
  ASSERT_TRUE(other.started());

  Harness h(testing::surface(true));
  const std::string held = "error: Another window of Pellow.md has that folder's notes open.";
  h.dialogs().answer(Dialogs::Choice(app_data(tmp / "data") / "Library"));
  EXPECT_EQ(shown(h.invoke("library_choose_folder")), held);
  h.dialogs().answer(Dialogs::Choice(chosen));
  EXPECT_EQ(shown(h.invoke("library_choose_folder")), held);

  // Chosen while free, then opened by another window before the switch.
  own.let_go();
  EXPECT_EQ(own.exit_code(), 0);
  h.dialogs().answer(Dialogs::Choice(app_data(tmp / "data") / "Library"));
  EXPECT_TRUE(shown(h.invoke("library_choose_folder")).starts_with("ok: {"));
  Window reopened(tmp / "data", tmp / "cache");
  ASSERT_TRUE(reopened.started());
  EXPECT_EQ(shown(h.invoke("library_move")), held);
  EXPECT_EQ(shown(h.invoke("library_root")).find(R"("kind":"app")"), 5u);

  reopened.let_go();
  other.let_go();
  EXPECT_EQ(reopened.exit_code(), 0);
  EXPECT_EQ(other.exit_code(), 0);
}

}  // namespace
}  // namespace quarl::app
