/*
 * Runs an application on a thread of its own and lets a test act as its page. The constructor
 * completes the builder, starts the loop thread and blocks until start-up settles; after that,
 * calls and fetches are posted to the loop and their results come back through futures. Events and
 * run events are recorded on the threads that report them, under mutex_, and changed_ wakes
 * whoever waits for them. exit() joins the loop thread, which must happen before the members its
 * callbacks use are destroyed.
 */
#include "framework/testing/harness.h"

#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "framework/thread_name.h"

namespace quarl::framework::testing {

namespace {

// mkdtemp replaces the X's in the buffer itself, so templ holds the real folder name afterwards.
std::filesystem::path make_root() {
  std::string templ = (std::filesystem::temp_directory_path() / "quarl-harness-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("the harness could not make its temporary folder");
  }
  return templ;
}

// An answer on its way to the waiting test. It is handed over when the job
// that carries it through the event loop is done with, whether the loop ran
// the job or dropped it at its end, so the test never waits on a lost
// answer.
struct Handover {
  Handover(std::promise<Answer> p, Answer a) : promise(std::move(p)), answer(std::move(a)) {}
  // Setting the promise in the destructor ties the answer to the last shared_ptr to this object,
  // not to the job being run.
  ~Handover() { promise.set_value(std::move(answer)); }
  std::promise<Answer> promise;
  Answer answer;
};

// Gives the first plugin, in list order, whose dynamic type is or derives from P, or nullptr.
template <class P>
std::shared_ptr<P> find_plugin(const std::vector<std::shared_ptr<Plugin>>& plugins) {
  for (const auto& p : plugins) {
    if (auto found = std::dynamic_pointer_cast<P>(p)) return found;
  }
  return nullptr;
}

template <class Kind, class StandIn>
std::shared_ptr<StandIn> ensure_plugin(Builder& builder,
                                       const std::vector<std::shared_ptr<Plugin>>& plugins) {
  if (auto own = find_plugin<StandIn>(plugins)) return own;
  if (find_plugin<Kind>(plugins)) return nullptr;  // the test brought one of its own
  auto stand_in = std::make_shared<StandIn>();
  builder.plugin(stand_in);
  return stand_in;
}

}  // namespace

std::string shown(const Answer& answer) {
  return answer ? "ok: " + *answer : "error: " + answer.error();
}

Harness::Harness(Builder builder) : Harness(std::move(builder), Options{}) {}

Harness::Harness(Builder builder, Options options)
    : options_(std::move(options)), root_(make_root()) {
  shell_ = std::make_shared<HeadlessShell>([this](const Event& e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({e.name, e.payload, std::this_thread::get_id()});
    }
    changed_.notify_all();
  });
  builder.shell(shell_);
  if (!builder.paths_) {
    // The resolver's function owns a copy of the root, so it does not reach back into the harness.
    const std::filesystem::path root = root_;
    builder.paths(PathResolver(options_.context.identifier,
                               [root](const char* name) -> std::optional<std::string> {
                                 std::string n = name;
                                 if (n == "XDG_DATA_HOME") return (root / "data").string();
                                 if (n == "XDG_CACHE_HOME") return (root / "cache").string();
                                 if (n == "XDG_CONFIG_HOME") return (root / "config").string();
                                 if (n == "HOME") return (root / "home").string();
                                 return std::nullopt;
                               }));
  }
  opener_ = ensure_plugin<Opener, RecordingOpener>(builder, builder.plugins_);
  dialogs_ = ensure_plugin<Dialogs, ScriptedDialogs>(builder, builder.plugins_);
  deep_link_ = ensure_plugin<DeepLink, StandInDeepLink>(builder, builder.plugins_);

  // The test's hook is moved out before the wrapper takes its place; the wrapper runs it, if there
  // is one, and keeps its error text for startup_failure().
  SetupHook setup = std::move(builder.setup_);
  builder.setup([this, setup = std::move(setup)](const App& app) {
    std::expected<void, std::string> done{};
    if (setup) done = setup(app);
    if (!done) {
      std::lock_guard lock(mutex_);
      startup_failure_ = done.error();
    }
    return done;
  });

  auto app = builder.build(options_.context);
  // With no build there is no loop thread: app_ stays empty, and exit() finds nothing to join and
  // answers 101.
  if (!app) {
    startup_failure_ = app.error();
    exit_code_ = 101;
    return;
  }
  app_ = *app;
  main_ = std::thread([this, app = *app] {
    name_this_thread("quarl-main");
    const int code = app.run([this](const App&, RunEvent event) {
      {
        std::lock_guard lock(mutex_);
        run_events_.push_back(event);
        if (event == RunEvent::ready) settled_ = true;
      }
      changed_.notify_all();
    });
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
      // Set here as well as at the ready event, so a loop that ends without becoming ready still
      // releases the constructor.
      settled_ = true;
    }
    changed_.notify_all();
  });
  // Saved now because a joined std::thread no longer has its id.
  loop_thread_ = main_.get_id();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return settled_; });
}

Harness::~Harness() {
  // The loop thread has to be joined before the folder is removed and the members go; after an
  // earlier exit() this call does nothing more.
  exit(0);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

Answer Harness::invoke(std::string command, std::string args_json) {
  return invoke(
      Call{.command = std::move(command), .payload = Payload::json(std::move(args_json))});
}

Answer Harness::invoke(Call call) {
  // Copied because call is moved away before the messages below need the name.
  const std::string command = call.command;
  const auto began = std::chrono::steady_clock::now();
  auto answer = start(std::move(call));
  if (answer.wait_for(options_.answer_timeout) != std::future_status::ready) {
    return std::unexpected("the harness had no answer from " + command + " within " +
                           std::to_string(options_.answer_timeout.count()) + " ms");
  }
  // A loaded machine shows which waits come near their bound before one
  // fails: a quarter of it is told.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  // With a 10000 ms timeout, 2500 ms stays quiet and 2501 ms is reported.
  if (took * 4 > options_.answer_timeout) {
    std::fprintf(stderr, "[quarl] the harness waited %lld ms of its %lld ms for %s\n",
                 static_cast<long long>(took.count()),
                 static_cast<long long>(options_.answer_timeout.count()), command.c_str());
  }
  return answer.get();
}

std::future<Answer> Harness::start(Call call) {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  if (!app_) {
    // An empty app_ means the build failed, and that path has set startup_failure_, so the
    // dereference holds.
    promise.set_value(std::unexpected("the application did not start: " + *startup_failure_));
    return future;
  }
  // The answer goes through the loop too, behind the events emitted before
  // it. The reply keeps the shell alive: a task may outlive the harness.
  Reply reply(call.command, [shell = shell_, promise = std::move(promise)](Answer answer) mutable {
    auto handover = std::make_shared<Handover>(std::move(promise), std::move(answer));
    // The job is empty on purpose: it only holds a reference. Whichever goes last, this function's
    // handover or the job's copy, fulfils the promise.
    shell->post([handover] {});
  });
  InvokeCall invoke_call{
      .command = std::move(call.command),
      .payload = std::move(call.payload),
      .headers = std::move(call.headers),
      .caller = call.caller ? *call.caller : Caller{.url = shell_->page_origin() + "index.html"},
      .grant = {},
      .reply = std::move(reply),
  };
  shell_->post([app = *app_, c = std::move(invoke_call)]() mutable { app.invoke(std::move(c)); });
  return future;
}

SchemeResponse Harness::fetch(SchemeRequest request) {
  if (!app_) return SchemeResponse{.status = 0};
  const auto colon = request.uri.find(':');
  std::string scheme = colon == std::string::npos ? "" : request.uri.substr(0, colon);
  // Shared with the job, so a response that comes after fetch() has timed out still has a promise
  // to go to.
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  shell_->post([app = *app_, scheme, request = std::move(request), promise] {
    // Capturing by reference works because the responder is called before serve() returns.
    app.serve(scheme, request, [&](SchemeResponse r) { promise->set_value(std::move(r)); });
  });
  if (future.wait_for(options_.answer_timeout) != std::future_status::ready) {
    return SchemeResponse{.status = 0};
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return SchemeResponse{.status = 0};  // the loop ended before the request ran
  }
}

std::vector<Harness::SeenEvent> Harness::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool Harness::wait_for_events(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The count covers all events since the start, not new ones: after three events, waiting for the
  // next means asking for four. A count already reached returns at once.
  return changed_.wait_for(lock, options_.answer_timeout, [&] { return events_.size() >= count; });
}

namespace {
template <class P>
P& must(const std::shared_ptr<P>& p, const char* what) {
  if (!p) throw std::logic_error(std::string("the application has its own ") + what);
  return *p;
}
}  // namespace

RecordingOpener& Harness::opener() const { return must(opener_, "opener"); }
ScriptedDialogs& Harness::dialogs() const { return must(dialogs_, "dialogs"); }
StandInDeepLink& Harness::deep_link() const { return must(deep_link_, "deep links"); }

std::filesystem::path Harness::data_dir() const {
  if (!app_) return {};
  // A resolver error becomes an empty path, the same answer as for an application that was not
  // built.
  return app_->path().app_data_dir().value_or(std::filesystem::path());
}

std::filesystem::path Harness::config_dir() const {
  if (!app_) return {};
  return app_->path().app_config_dir().value_or(std::filesystem::path());
}

std::filesystem::path Harness::cache_dir() const {
  if (!app_) return {};
  return app_->path().app_cache_dir().value_or(std::filesystem::path());
}

int Harness::exit(int code) {
  // Only the first call finds the thread joinable, so exit(3) followed by exit(5) does not send
  // the second code. Do not call this from the loop's thread, which cannot join itself.
  if (main_.joinable()) {
    app_->exit(code);
    main_.join();
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(code);
}

std::vector<RunEvent> Harness::run_events() const {
  std::lock_guard lock(mutex_);
  return run_events_;
}

}  // namespace quarl::framework::testing
