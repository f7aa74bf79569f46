#pragma once
// The in-process test harness: runs an application as the window would,
// without one, and plays the page. A test invokes commands by name with JSON
// arguments and gets their answer or error sentence, fetches from schemes,
// reads the events the page received in order, answers dialogs from a
// script and sees what the opener was asked to open.
//
//   Builder b;
//   b.setup([](const App& app) -> std::expected<void, std::string> {
//      app.manage(std::make_shared<Counter>());
//      return {};
//    })
//    .invoke_handler(my_handler);
//   Harness h(std::move(b));
//   Answer a = h.invoke("count", R"({"by":2})");  // "3", or the error sentence
//
// The application runs on its own "quarl-main" thread, which plays the main
// thread: page calls, scheme requests, events and answers all pass through
// its event loop, so a command's answer reaches the test after every event
// the command emitted before answering.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/builder.h"
#include "framework/headless_shell.h"
#include "framework/testing/stand_ins.h"
#include "framework/testing/waits.h"

namespace quarl::framework::testing {

// "ok: <json>" or "error: <sentence>", for comparing answers in tests.
std::string shown(const Answer& answer);

class Harness {
 public:
  struct Options {
    Context context;
    // How long invoke(), fetch() and wait_for_events() wait before they
    // give up.
    std::chrono::milliseconds answer_timeout{TEST_WAIT};
  };

  // One page call; by default from the application's own page in "main".
  struct Call {
    std::string command{};
    Payload payload{};
    Headers headers{};
    std::optional<Caller> caller{};
  };

  struct SeenEvent {
    std::string name;
    std::string payload;
    std::thread::id thread;  // where the page received it
  };

  // Builds the application from `builder`, adding what it lacks: the
  // headless shell, a folder resolver over a fresh temporary folder (data,
  // cache and config folders inside it, none of them created), and the stand-in opener,
  // dialogs and deep links. Returns once setup has finished, well or not.
  explicit Harness(Builder builder = {});
  Harness(Builder builder, Options options);
  ~Harness();  // exit(0), then removes the temporary folder
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Why start-up failed (the build's or the setup's text), or none.
  const std::optional<std::string>& startup_failure() const { return startup_failure_; }
  const App& app() const { return *app_; }

  // Invokes and waits for the answer: the result's JSON text, or the
  // error sentence. After the timeout the answer is an error saying so.
  Answer invoke(std::string command, std::string args_json = "{}");
  Answer invoke(Call call);
  // Invokes without waiting.
  std::future<Answer> start(Call call);

  // Fetches from the scheme named in the request's address, on the event
  // loop's thread as the window would. Status 0 when no response came.
  SchemeResponse fetch(SchemeRequest request);

  // The events the page received so far, in order.
  std::vector<SeenEvent> events() const;
  // Waits until at least `count` events were received; false on timeout.
  bool wait_for_events(std::size_t count) const;

  RecordingOpener& opener() const;
  ScriptedDialogs& dialogs() const;
  StandInDeepLink& deep_link() const;

  // The application's data, cache and config folders, as its resolver
  // answers them.
  std::filesystem::path data_dir() const;
  std::filesystem::path cache_dir() const;
  std::filesystem::path config_dir() const;
  std::thread::id loop_thread() const { return loop_thread_; }

  // Ends the application with `code` and waits for it; answers the loop's
  // exit code (101 when start-up failed). Later calls answer the same.
  int exit(int code = 0);
  // The run events reported, in order.
  std::vector<RunEvent> run_events() const;

 private:
  Options options_;
  std::filesystem::path root_;
  std::shared_ptr<HeadlessShell> shell_;
  std::optional<App> app_;
  std::optional<std::string> startup_failure_;
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::shared_ptr<StandInDeepLink> deep_link_;
  std::thread main_;
  std::thread::id loop_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenEvent> events_;
  std::vector<RunEvent> run_events_;
  bool settled_ = false;  // setup finished, or the loop ended
  std::optional<int> exit_code_;
};

}  // namespace quarl::framework::testing
