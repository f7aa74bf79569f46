/*
 * Drives the engine thread and the cell that starts it with a scripted fake runner and a fake
 * clock, so no model is read. A test sets up the script, starts the engine through the fixture and
 * submits jobs, often holding one at a gate while it queues others behind it. It then opens the
 * gate, waits for the replies and compares three records: the script's events, the reports each
 * job's sink collected and the outcomes. Gates must be named before the held job is submitted. The
 * later tests make a cell of their own and leave the fixture's engine unstarted.
 */
#include "llm/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "llm/ai_commands/shutdown.h"
#include "support/fake_clock.h"
#include "support/fake_runner.h"

namespace quarl::llm {
namespace {

using namespace std::chrono_literals;
using engine::background_running;
using engine::Cell;
using engine::IDLE_LIMIT;
using engine::PendingReply;
using engine::Settings;
using engine::Stop;
using engine::Unload;
using testing::FakeRunnerScript;

// Every report of one job, in the order the engine thread sent them.
struct Reports {
  // The engine thread appends while the test thread reads, so the methods below take this lock. A
  // test that reads the list directly does so only after the job's reply has arrived.
  std::mutex lock;
  std::vector<GenerationProgress> seen;

  // The sink keeps a bare pointer to this object, so a Reports must stay alive and in place until
  // its job sends no more reports.
  report::ProgressSink sink() {
    return [this](const GenerationProgress& p) {
      std::lock_guard guard(lock);
      seen.push_back(p);
    };
  }
  std::vector<GenerationPhase> phases() {
    std::lock_guard guard(lock);
    std::vector<GenerationPhase> out;
    for (const auto& p : seen) out.push_back(p.phase);
    return out;
  }
  // With no report yet this gives a default value, because back() on an empty vector is undefined.
  GenerationProgress last() {
    std::lock_guard guard(lock);
    return seen.empty() ? GenerationProgress{} : seen.back();
  }
};

GenerateRequest request(std::string id, bool background = false) {
  GenerateRequest r;
  r.id = std::move(id);
  r.model = "m";
  r.system = "Tidy the note.";
  r.prompt = "a note";
  r.max_tokens = 64;
  r.background = background;
  return r;
}

// Tells three endings apart: no outcome when the reply closed unanswered, an output, or an error
// with its sentence. The bracketed texts make a failed comparison say which of the other two
// endings came.
std::string failure_of(const std::optional<JobOutcome>& outcome) {
  if (!outcome) return "(no reply)";
  if (*outcome) return "(an output)";
  return outcome->error().message();
}

// The engine gets plain pointers to the clock and the marks. Members are destroyed in reverse
// order, so the engine, declared after both, goes first; moving it above them would leave it with
// dangling pointers while it shuts down.
struct Engine : ::testing::Test {
  std::shared_ptr<FakeRunnerScript> script = std::make_shared<FakeRunnerScript>();
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  guards::Registry marks;
  std::unique_ptr<engine::Engine> engine;
  const std::filesystem::path model = "/models/one.gguf";

  // The runner and the engine must share one clock: a fake load moves it on, and the engine reads
  // the same clock to get the load time.
  void SetUp() override { script->clock = clock; }

  // The assertion returns from this helper alone, not from the test that called it. Calling it
  // again replaces the engine held before, so a test stops and joins the first one beforehand.
  void start_engine(std::chrono::milliseconds idle = IDLE_LIMIT, Parallelism cores = {}) {
    auto started = engine::start({.runner = testing::fake_runner(script),
                                  .idle_limit = idle,
                                  .machine = {.files = &files::system(),
                                              .clock = clock.get(),
                                              .parallelism = std::move(cores)},
                                  .marks = &marks});
    ASSERT_TRUE(started) << started.error();
    engine = std::move(*started);
  }
  PendingReply submit(const std::string& id, Reports& reports, bool background = false,
                      const std::filesystem::path& path = {}, CancelFlag cancel = {}) {
    // An empty path stands for the fixture's one model, so a test names a file only when the file
    // matters.
    return engine->submit_generate(path.empty() ? model : path, request(id, background),
                                   std::move(cancel), reports.sink());
  }
};

TEST_F(Engine, ASecondJobOnTheSameFileLoadsNothingAndTheDoneReportCarriesTheText) {
  start_engine();  // the real idle limit: nothing is dropped between the two
  EXPECT_EQ(IDLE_LIMIT, 300s);
  Reports first, second;
  auto a = submit("a", first).wait();
  // The same file, spelled with an extra separator: compared by component.
  auto b = submit("b", second, false, "/models//one.gguf").wait();
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(b && *b);
  // The fake load moves the clock by 1,500 ms, so the time is exact however slow the machine is.
  // The second job finds the model loaded and reports 0, with no loading phase.
  EXPECT_EQ((*a)->load_ms, 1500u);
  EXPECT_EQ((*b)->load_ms, 0u);
  EXPECT_EQ(first.phases(), (std::vector{GenerationPhase::loading, GenerationPhase::done}));
  EXPECT_EQ(second.phases(), std::vector{GenerationPhase::done});
  EXPECT_EQ(first.seen.front().partial, "");
  EXPECT_EQ(second.last().partial, (*b)->text);
  EXPECT_EQ(second.last().output_tokens, 2u);
  EXPECT_EQ(second.last().id, "b");
  EXPECT_EQ(script->events(), (std::vector<std::string>{"backend", "load /models/one.gguf", "run a",
                                                        "returned a", "run b", "returned b"}));
}

// The machine the engine was given says how many threads each job runs
// on, the first on its file and the next on the model already loaded.
TEST_F(Engine, TheMachinesProcessorsGiveTheThreadsOfEveryJob) {
  start_engine(IDLE_LIMIT, [] { return 1u; });
  Reports first, second;
  ASSERT_TRUE(submit("a", first).wait());
  engine::CommandRequest command;
  command.id = "c";
  ASSERT_TRUE(engine->submit_command(model, command, {}).wait());
  // One processor still gives 2 threads, and the command job on the loaded model gets the same
  // count as the first job.
  EXPECT_EQ(script->threads(), (std::vector<std::uint32_t>{2, 2}));
  // The first engine's thread is stopped and joined here, so it has ended before the second start
  // replaces the engine.
  engine->send(Stop{});
  (void)engine->take_thread()->join();

  start_engine(IDLE_LIMIT, [] { return 16u; });
  ASSERT_TRUE(submit("b", second).wait());
  // The script outlives both engines and its list goes on growing: 2 and 2 from the first engine,
  // then 6 for 16 processors.
  EXPECT_EQ(script->threads(), (std::vector<std::uint32_t>{2, 2, 6}));
}

TEST_F(Engine, AForegroundJobOvertakesAWaitingBackgroundJobAndMarksBusy) {
  script->gated = {"bg1"};
  start_engine();
  Reports r1, r2, r3;
  auto bg1 = submit("bg1", r1, true);
  // The other jobs may be queued only once bg1 is running; otherwise the foreground job could be
  // taken before it and the order below would differ.
  ASSERT_TRUE(script->wait_for("run bg1"));
  EXPECT_TRUE(background_running.load());
  EXPECT_GE(testing::threads_named("quarl-llm"), 1);  // named as the thread list shows it
  auto bg2 = submit("bg2", r2, true);
  EXPECT_FALSE(bg2.holds_busy_mark());
  auto fg = submit("fg", r3);
  // The mark is taken on submission, while the job still waits behind bg1. Background jobs take
  // none, so one mark is held with three jobs open.
  EXPECT_TRUE(fg.holds_busy_mark());
  EXPECT_EQ(marks.last_begun(), "busy");
  EXPECT_EQ(marks.held(), 1u);
  script->open("bg1");
  auto foreground = fg.wait();
  ASSERT_TRUE(foreground && *foreground);
  // Held until the submitter read the outcome, then ended.
  EXPECT_EQ(marks.held(), 0u);
  ASSERT_TRUE(bg1.wait());
  ASSERT_TRUE(bg2.wait());
  auto events = script->events();
  // The first two events, the backend start and the load, are skipped. Then fg comes before bg2
  // although bg2 was queued earlier, and bg1 is not interrupted.
  EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
            (std::vector<std::string>{"run bg1", "returned bg1", "run fg", "returned fg", "run bg2",
                                      "returned bg2"}));
  EXPECT_FALSE(background_running.load());
}

TEST_F(Engine, AForegroundJobBehindAnUnloadRunsFirstOnTheLoadedModel) {
  script->gated = {"a"};
  start_engine();
  Reports ra, rb;
  auto a = submit("a", ra);
  ASSERT_TRUE(script->wait_for("run a"));
  // The unload is queued while job a runs and before b is submitted. Had it been carried out in
  // that order, b would have had to load the model again and report 1,500 ms.
  ASSERT_TRUE(engine->send(Unload{}));
  auto b = submit("b", rb);
  script->open("a");
  auto out = b.wait();
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->load_ms, 0u);
  EXPECT_EQ(rb.phases(), std::vector{GenerationPhase::done});
  // The unload follows b's reply, so the test has to wait for it before it compares the events.
  ASSERT_TRUE(script->wait_for("unload"));
  EXPECT_EQ(script->events(),
            (std::vector<std::string>{"backend", "load /models/one.gguf", "run a", "returned a",
                                      "run b", "returned b", "unload"}));
}

TEST_F(Engine, AStopBehindJobsEndsTheThreadAndTheirRepliesClose) {
  script->gated = {"a"};
  start_engine();
  Reports ra, rb, rc;
  auto a = submit("a", ra);
  ASSERT_TRUE(script->wait_for("run a"));
  auto b = submit("b", rb);
  auto c = submit("c", rc, true);
  // Unlike an unload, a stop goes ahead of jobs queued before it, foreground and background alike.
  // Job a, already running, still finishes with its output.
  ASSERT_TRUE(engine->send(Stop{}));
  script->open("a");
  auto out = a.wait();
  EXPECT_TRUE(out && *out);
  // A dropped job gets no outcome at all, rather than an error, and its sink hears nothing.
  EXPECT_FALSE(b.wait().has_value());
  EXPECT_FALSE(c.wait().has_value());
  EXPECT_TRUE(rb.phases().empty());
  auto thread = engine->take_thread();
  ASSERT_TRUE(thread);
  thread->join();
  // The loaded model is released on the engine thread before that thread ends, so the event is
  // certain to be there after the join.
  EXPECT_EQ(script->events().back(), "unload");
  // The thread has ended: the channel refuses every later message.
  EXPECT_FALSE(engine->send(Unload{}));
}

TEST_F(Engine, TheIdleLimitDropsTheModelAndAnotherFileReplacesIt) {
  // This limit runs in real time: the test sits idle until the unload event shows that the model
  // was dropped.
  start_engine(200ms);
  Reports ra, rb, rc;
  ASSERT_TRUE(submit("a", ra).wait());
  ASSERT_TRUE(script->wait_for("unload"));
  ASSERT_TRUE(submit("b", rb).wait());
  EXPECT_EQ(rb.phases().front(), GenerationPhase::loading);
  ASSERT_TRUE(submit("c", rc, false, "/models/two.gguf").wait());
  EXPECT_EQ(rc.phases().front(), GenerationPhase::loading);
  // Only twelve events are compared, since another idle unload may or may not follow job c by now.
  // The unload after b can come from the idle limit or from the change of file; the list reads the
  // same either way.
  auto events = script->events();
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 11),
            (std::vector<std::string>{"backend", "load /models/one.gguf", "run a", "returned a",
                                      "unload", "backend", "load /models/one.gguf", "run b",
                                      "returned b", "unload", "backend"}));
  EXPECT_EQ(events[11], "load /models/two.gguf");
}

TEST_F(Engine, AFileThatDoesNotLoadFailsItsJobAndTheNextOneLoads) {
  script->missing = {"/models/gone.gguf"};
  start_engine();
  Reports bad, good;
  auto failed = submit("x", bad, false, "/models/gone.gguf").wait();
  const std::string sentence = "cannot load the model at /models/gone.gguf: no such file";
  EXPECT_EQ(failure_of(failed), sentence);
  EXPECT_EQ(bad.phases(), (std::vector{GenerationPhase::loading, GenerationPhase::error}));
  // The last report and the reply carry the same sentence, so a caller that watches only one of
  // them still learns the cause.
  EXPECT_EQ(bad.last().message, sentence);
  EXPECT_FALSE(background_running.load());
  auto loaded = submit("y", good).wait();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(good.phases(), (std::vector{GenerationPhase::loading, GenerationPhase::done}));
  // Nothing was loaded for the failed job, so nothing is unloaded before the next.
  EXPECT_EQ(script->events()[3], "load /models/one.gguf");
}

TEST_F(Engine, ABackendThatCannotStartFailsEveryJobTheSameWay) {
  script->backend_error = "no CPU backend";
  start_engine();
  // A failed backend start is not remembered: each job tries again, which gives two backend events
  // and no load. The loading report goes out before the try, so it precedes the error.
  for (const char* id : {"a", "b"}) {
    Reports r;
    auto out = submit(id, r).wait();
    EXPECT_EQ(failure_of(out), "cannot start llama.cpp: no CPU backend");
    EXPECT_EQ(r.phases(), (std::vector{GenerationPhase::loading, GenerationPhase::error}));
  }
  EXPECT_EQ(script->events(), (std::vector<std::string>{"backend", "backend"}));
}

TEST_F(Engine, AJobCancelledWhileQueuedEndsCancelledAtItsFirstCheck) {
  script->gated = {"a"};
  start_engine();
  Reports ra, rb;
  auto a = submit("a", ra);
  ASSERT_TRUE(script->wait_for("run a"));
  CancelFlag flag;
  auto b = submit("b", rb, false, {}, flag);
  // The flag was passed as a copy, yet raising this one reaches the queued job, because copies
  // share their state. Job a is still held, so b cannot have started.
  flag.raise();
  script->open("a");
  auto out = b.wait();
  ASSERT_TRUE(out && !*out);
  EXPECT_TRUE(out->error().cancelled());
  EXPECT_EQ(rb.phases(), std::vector{GenerationPhase::cancelled});
  EXPECT_EQ(rb.last().message, "cancelled");
  EXPECT_TRUE(script->wait_for("run b"));  // it was still taken up and prepared
  EXPECT_TRUE(a.wait());
}

// What a run leaves for later (the prefix snapshot's copy) waits until
// its reply is out, an output's or a failure's, and is done before the
// next job runs.
TEST_F(Engine, TheReplyGoesOutBeforeTheRunSettlesAndTheNextJobRunsAfterIt) {
  script->record_settles = true;
  script->gated = {"settle a"};
  start_engine();
  Reports ra, rb;
  // This wait returns while the gate still holds the settling of a. If the reply went out only
  // after settling, the test would hang here.
  auto a = submit("a", ra).wait();  // answered while the settling is held
  ASSERT_TRUE(a && *a);
  CancelFlag flag;
  // Raised before submission, so b ends as cancelled and shows that a failed run settles too.
  flag.raise();
  auto b = submit("b", rb, false, {}, flag);
  script->open("settle a");
  auto out = b.wait();
  ASSERT_TRUE(out && !*out);
  ASSERT_TRUE(script->wait_for("settle b"));
  EXPECT_EQ(script->events(),
            (std::vector<std::string>{"backend", "load /models/one.gguf", "run a", "returned a",
                                      "settle a", "run b", "returned b", "settle b"}));
}

TEST_F(Engine, ARunnerThatThrowsFailsThatJobOnly) {
  struct Case {
    FakeRunnerScript::Throw kind;
    const char* sentence;
  };
  const Case cases[] = {
      {FakeRunnerScript::Throw::bad_alloc, "the model run failed: out of memory"},
      {FakeRunnerScript::Throw::runtime_error, "the model run failed: the library threw"},
      {FakeRunnerScript::Throw::other, "the model run failed: an unknown error"},
  };
  // Job t0 throws bad_alloc, t1 a runtime_error and t2 something else, so the names submitted
  // below pick the matching case.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    script->throws["t" + std::to_string(i)] = cases[i].kind;
  start_engine();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sentence);
    Reports r;
    auto out = submit("t" + std::to_string(i), r).wait();
    EXPECT_EQ(failure_of(out), cases[i].sentence);
    EXPECT_EQ(r.last().phase, GenerationPhase::error);
    EXPECT_EQ(r.last().message, cases[i].sentence);
  }
  Reports after;
  auto out = submit("ok", after).wait();
  ASSERT_TRUE(out && *out);
  // Still served on the model loaded for the first job.
  EXPECT_EQ(after.phases(), std::vector{GenerationPhase::done});
}

TEST_F(Engine, ASubmissionAfterTheShutdownIsToldTheEngineStopped) {
  start_engine();
  ai_commands::shutdown(*engine);
  ai_commands::shutdown(*engine);  // nothing left to join
  Reports r;
  auto late = submit("late", r);
  // A submission after the shutdown is answered with an error, unlike a job that was already
  // queued when a stop came, whose reply closes without one.
  EXPECT_EQ(failure_of(late.wait()), "the formatting engine has stopped");
  EXPECT_TRUE(r.phases().empty());
  // Starting the engine does not touch the backend, which waits for the first job; and with no
  // model loaded, stopping has nothing to unload.
  EXPECT_TRUE(script->events().empty());
}

// What a cell starts its engine with: the fake runner, over the test's
// fake clock, which each load moves on.
Settings cell_settings(std::shared_ptr<FakeRunnerScript> script, clock::Clock& clock,
                       engine::ThreadStart start_thread) {
  // The clock is passed on by address, so it must outlive the cell made from these settings.
  return {.runner = testing::fake_runner(std::move(script)),
          .machine = {.files = &files::system(), .clock = &clock},
          .start_thread = std::move(start_thread)};
}

TEST_F(Engine, AFailedThreadStartLeavesTheCellEmptyAndTheNextSubmissionStartsIt) {
  std::atomic<int> starts{0};
  Cell cell(cell_settings(
      script, *clock, [&](std::function<void()> body) -> std::expected<std::thread, std::string> {
        // Only the first call fails. The cell reports a fixed sentence instead of this text and
        // keeps no half-made engine, so the next get() calls this function a second time.
        if (starts++ == 0) return std::unexpected(std::string{"EAGAIN"});
        return std::thread(std::move(body));
      }));
  auto first = cell.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "the OS starts a thread");
  EXPECT_EQ(cell.started(), nullptr);
  auto second = cell.get();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(cell.started(), *second);
  // The last two arguments are an unraised cancel flag and an empty sink: a job may run with
  // nobody listening to its reports.
  auto out = (*second)->submit_generate("/m.gguf", request("a"), {}, {}).wait();
  ASSERT_TRUE(out && *out);
  // Timed by the clock the cell was made with, which the load moved on.
  EXPECT_EQ((*out)->load_ms, 1500u);
  EXPECT_EQ(starts, 2);
}

TEST_F(Engine, TheCellsEngineStopsAndIsJoinedWhenTheCellGoes) {
  {
    // The inner block ends the cell's life before the last two checks. The thread count of 0 right
    // after it shows that the destructor joins the thread and does not merely ask it to stop.
    Cell cell(cell_settings(script, *clock, {}));
    EXPECT_EQ(testing::threads_named("quarl-llm"), 0);  // made, not started
    auto started = cell.get();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE((*started)->submit_generate("/m.gguf", request("a"), {}, {}).wait());
    EXPECT_EQ(testing::threads_named("quarl-llm"), 1);
  }
  EXPECT_EQ(testing::threads_named("quarl-llm"), 0);
  EXPECT_EQ(script->events().back(), "unload");
}

TEST_F(Engine, ConcurrentFirstSubmissionsShareTheOneStart) {
  std::atomic<int> starts{0};
  Cell cell(cell_settings(
      script, *clock, [&](std::function<void()> body) -> std::expected<std::thread, std::string> {
        ++starts;
        return std::thread(std::move(body));
      }));
  constexpr int callers = 8;
  // The latch lets no thread pass until all eight have arrived, so that their first calls to get()
  // fall as close together as possible.
  std::latch go(callers);
  std::vector<engine::Engine*> seen(callers, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      auto e = cell.get();
      // Each thread writes its own slot, so no lock is needed. A failed get() leaves null there,
      // which the comparison with the started engine then catches.
      if (e) seen[i] = *e;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(starts, 1);
  for (engine::Engine* e : seen) EXPECT_EQ(e, cell.started());
  EXPECT_NE(cell.started(), nullptr);
}

}  // namespace
}  // namespace quarl::llm
