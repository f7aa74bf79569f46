// The language-model commands through the harness, as the page calls them:
// over a runner that holds each run until the test lets it go, and over the
// real engine on the tiny model.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <regex>

#include "llm/ai_commands/state.h"
#include "app/on_exit.h"
#include "support/command_fixture.h"
#include "crypto/sha256.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "llm/engine.h"
#include "llm/generate.h"
#include "llm/model.h"
#include "process/paths.h"
#include "support/application.h"
#include "support/fake_runner.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl::ai_commands {
namespace {

using framework::testing::Harness;
using framework::testing::shown;
namespace fs = std::filesystem;

// Holds every run at a gate until the test lets one through, or the run's
// flag is raised; records what the engine asked of it.
struct Held {
  // Guards permits and events. The gate in HeldRunner::run and wait_for below sleep on the same
  // condition variable, which is why each change wakes all waiters rather than one.
  std::mutex lock;
  std::condition_variable changed;
  // Runs that may still pass the gate. It is a count and not a flag, so a release() made before a
  // run arrives is kept for that run.
  std::size_t permits = 0;
  std::vector<std::string> events;

  void record(std::string e) {
    {
      std::lock_guard g(lock);
      // Events are only appended, never cleared, so their order is the order in which the engine
      // called the runner.
      events.push_back(std::move(e));
    }
    changed.notify_all();
  }
  void release() {
    {
      std::lock_guard g(lock);
      ++permits;
    }
    changed.notify_all();
  }
  // False after a generous bound, so a fault fails the test rather than hang it.
  bool wait_for(const std::string& e, int times = 1) {
    std::unique_lock g(lock);
    // Counts matches since the start of the test, not since the last call: waiting for the second
    // "run same" needs times = 2, as the first one still counts.
    return changed.wait_for(g, framework::testing::TEST_WAIT,
                            [&] { return std::ranges::count(events, e) >= times; });
  }
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return events;
  }
};

// Stands in for the model: load and unload only leave a record, and run blocks at the gate. Its
// state lives in the shared Held, so the test can steer it and read its events while the engine
// owns the runner.
class HeldRunner final : public llm::engine::Runner {
 public:
  explicit HeldRunner(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::expected<void, std::string> backend() override { return {}; }
  std::expected<void, std::string> load(const fs::path& path) override {
    held_->record("load " + path.filename().string());
    return {};
  }
  void unload() override { held_->record("unload"); }
  llm::JobOutcome run(const llm::engine::Job& job, llm::report::Reporter&,
                      llm::report::RunCounters&, std::chrono::steady_clock::time_point,
                      std::uint64_t load_ms) override {
    held_->record("run " + job.id);
    bool let_through = false;
    {
      std::unique_lock g(held_->lock);
      // Nothing wakes the gate when the flag is raised elsewhere.
      while (held_->permits == 0 && !job.cancel.raised())
        held_->changed.wait_for(g, std::chrono::milliseconds(5));
      // The flag wins over a permit: a cancelled run takes none, so one released at the same
      // moment stays for the next run. With permits at 1, a run let through leaves 0 and a
      // cancelled one leaves 1.
      if (!job.cancel.raised()) {
        --held_->permits;
        let_through = true;
      }
    }
    // Recorded on both ways out and before the engine gets control back, so "returned g1" comes
    // before "run g2" when jobs do not overlap.
    held_->record("returned " + job.id);
    if (!let_through) return std::unexpected(llm::GenerateError::cancellation());
    llm::Output out;
    out.text = "text of " + job.id;
    out.load_ms = load_ms;
    return out;
  }

 private:
  std::shared_ptr<Held> held_;
};

// These must equal the file names of the catalogue's first two entries, since start() replaces
// only the sizes and hashes there and leaves the names alone.
const std::string MODEL_FILE = "Qwen3.5-2B-Q4_K_M.gguf";
const std::string OTHER_FILE = "Qwen3.5-4B-Q4_K_M.gguf";

// Builds the argument object of ai_generate. The strings go through to_compact, which quotes and
// escapes them; the limit of 4 tokens is what the real-engine tests count on.
std::string generate_args(const std::string& id, const std::string& model = "qwen3.5-2b",
                          const std::string& system = "Tidy the note.",
                          const std::string& prompt = "hi") {
  llm::GenerateRequest r;
  r.id = id;
  r.model = model;
  r.system = system;
  r.prompt = prompt;
  r.max_tokens = 4;
  // Written by hand: the request is only ever read.
  return R"({"request":{"id":)" + json::to_compact(r.id) + R"(,"model":)" +
         json::to_compact(r.model) + R"(,"system":)" + json::to_compact(r.system) +
         R"(,"prompt":)" + json::to_compact(r.prompt) + R"(,"maxTokens":4}})";
}

bool begins(const std::string& text, const std::string& start) { return text.starts_with(start); }

// Gives the first phase in the payload, or an empty string when there is none, so a payload
// without a phase fails the caller's comparison instead of throwing.
std::string phase_of(const std::string& payload) {
  std::smatch m;
  return std::regex_search(payload, m, std::regex(R"re("phase":"([a-z]+)")re")) ? m[1].str() : "";
}

// Reads the first unsigned number that directly follows the key. A missing key fails the test and
// yields 0, and that failure matters because some callers expect 0 as the true value.
std::uint64_t number_in(const std::string& json, const std::string& key) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(json, m, std::regex("\"" + key + R"re(":([0-9]+))re"))) << json;
  return m.empty() ? 0 : std::stoull(m[1].str());
}

// The assembled application with a catalogue whose "qwen3.5-2b" and
// "qwen3.5-4b" are the tiny model, in the harness's models folder.
struct AiCommands : ::testing::Test {
  // Shared with the runner made in start(), so it stays valid for whichever of the fixture and the
  // engine lives longer.
  std::shared_ptr<Held> held = std::make_shared<Held>();
  std::unique_ptr<Harness> h;
  fs::path models;
  std::string tiny;  // the tiny model's bytes

  // `held_runs`: the engine runs on the held runner; else on llama.cpp.
  void start(bool held_runs = true) {
    // The settings are changed before the application is assembled, because the engine takes its
    // runner and thread count from them.
    auto seams = quarl::testing::with_engine([&](llm::engine::Settings& s) {
      if (held_runs) s.runner = [held = held] { return std::make_unique<HeldRunner>(held); };
      // Two threads, the fewest a job runs on: the tiny model gains nothing
      // from more, which on a loaded machine wait for each other at every
      // step.
      s.machine.parallelism = [] { return 2u; };
    });
    // A loaded machine can take a while over a real model's first run.
    Harness::Options options;
    options.answer_timeout = std::chrono::minutes(2);
    h = std::make_unique<Harness>(quarl::testing::assembled({}, ota::compiled_trust(), seams),
                                  std::move(options));
    ASSERT_FALSE(h->startup_failure()) << *h->startup_failure();
    models = *paths::models_dir(h->app().path());
    fs::create_directories(models);
    // With "a" as the only ranked piece the model's output is predictable: the real-engine test
    // expects its text to begin with "aaa".
    quarl::testing::write_tiny_llama(models / MODEL_FILE, {.ranked = {"a"}});
    tiny = quarl::testing::read_file(models / MODEL_FILE);
    // A byte-for-byte copy, so one size and one hash serve for both catalogue entries below.
    fs::copy_file(models / MODEL_FILE, models / OTHER_FILE);
    auto c = llm::model::compiled_in(llm::model::MODEL_HUB);
    // Entries 0 and 1 are given the tiny model's size and hash. Without this the files would be
    // far shorter than the catalogue says and count as not installed.
    for (int i : {0, 1}) {
      c.models[i].bytes = tiny.size();
      c.models[i].sha256 = crypto::sha256_hex(tiny);
    }
    *h->app().state<llm::model::Catalogue>() = std::move(c);
  }
  void SetUp() override { start(); }

  AiState& state() const { return *h->app().state<AiState>(); }
  // Returns at once with the pending answer, which lets a test cancel, delete or start a second
  // job while this one is held at the gate.
  std::future<framework::Answer> generate(const std::string& id,
                                          const std::string& model = "qwen3.5-2b") {
    return h->start({"ai_generate", framework::Payload::json(generate_args(id, model))});
  }
  std::string invoke(const std::string& command, const std::string& args = "{}") {
    return shown(h->invoke(command, args));
  }
  std::string id_arg(const std::string& id) { return R"({"id":)" + json::to_compact(id) + "}"; }
  // The "ai://progress" payloads of job `id`, in order.
  std::vector<std::string> progress_of(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : h->events()) {
      if (e.name == "ai://progress" &&
          e.payload.find("\"id\":" + json::to_compact(id) + ",") != std::string::npos) {
        out.push_back(e.payload);
      }
    }
    return out;
  }
};

TEST_F(AiCommands, ModelsAnswersTheCatalogueInOrderWithPathsInTheModelsFolder) {
  // One byte short is enough to make a model absent. Of the catalogue only the entry at index 1
  // then has a file of the full size, hence i == 1 below.
  fs::resize_file(models / MODEL_FILE, tiny.size() - 1);
  std::string expected = "ok: [";
  const auto c = *h->app().state<llm::model::Catalogue>();
  for (std::size_t i = 0; i < c.models.size(); ++i) {
    model_files::ModelFileStatus s{c.models[i].id, c.models[i].file, c.models[i].bytes, i == 1,
                                   (models / c.models[i].file).string()};
    expected += (i ? "," : "") + json::to_compact(s);
  }
  EXPECT_EQ(invoke("ai_models"), expected + "]");
}

// Covers an application that can work out no folders: the list is still answered, with each model
// absent and its path empty, rather than an error.
TEST(AiCommandsWithoutFolders, ModelsAnswersFourAbsentWithEmptyPaths) {
  const auto catalogue = llm::model::compiled_in(llm::model::model_hub(base::system_environment));
  auto b = testing::surface(false);
  b.setup([catalogue](const framework::App& app) -> std::expected<void, std::string> {
    app::manage_seams(app, app::system_seams());
    app.manage(std::make_shared<llm::model::Catalogue>(catalogue));
    return {};
  });
  // The lookup function finds no value for any name, so the resolver has nothing to build a path
  // from.
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [](const char*) -> std::optional<std::string> { return {}; }));
  Harness h(std::move(b));
  std::string expected = "ok: [";
  for (const auto& m : catalogue.models) {
    // The comma goes before each entry but the first, and the first is recognised by its id.
    expected += (m.id == "qwen3.5-2b" ? "" : ",") +
                json::to_compact(model_files::ModelFileStatus{m.id, m.file, m.bytes, false, ""});
  }
  EXPECT_EQ(shown(h.invoke("ai_models")), expected + "]");
}

TEST_F(AiCommands, UnknownIdsAndAShortFileFailBeforeAnythingIsRegistered) {
  // Ids are matched exactly: a capital letter or a leading space makes a different, unknown id,
  // and the refusal repeats it as it was given.
  for (const std::string id : {"qwen3.5-2B", " qwen3.5-2b", "nonsense"}) {
    const std::string refusal = "error: Quarl does not know a model called " + id + ".";
    EXPECT_EQ(shown(generate("g", id).get()), refusal);
    EXPECT_EQ(invoke("ai_delete_model", id_arg(id)), refusal);
  }
  fs::resize_file(models / MODEL_FILE, tiny.size() - 1);
  EXPECT_EQ(shown(generate("g").get()), "error: The model qwen3.5-2b is not on this phone yet.");
  // A null pointer here means that the refused requests did not even start the engine.
  EXPECT_EQ(h->app().state<llm::engine::Cell>()->started(), nullptr);
  EXPECT_FALSE(state().any_registered());
  EXPECT_TRUE(progress_of("g").empty());
}

TEST_F(AiCommands, TwoCallsAtOnceBothAnswerOneAfterTheOther) {
  auto one = generate("g1");
  ASSERT_TRUE(held->wait_for("run g1"));
  auto two = generate("g2");
  // Only g1 can use this permit, since it is at the gate and g2 waits behind it on the engine. g2
  // needs the second release below.
  held->release();
  EXPECT_PRED2(begins, shown(one.get()), R"(ok: {"text":"text of g1")");
  held->release();
  EXPECT_PRED2(begins, shown(two.get()), R"(ok: {"text":"text of g2")");
  // A single load for two runs: the engine keeps the model when the next job names the same file.
  EXPECT_EQ(held->seen(), (std::vector<std::string>{"load " + MODEL_FILE, "run g1", "returned g1",
                                                    "run g2", "returned g2"}));
  EXPECT_FALSE(state().any_registered());
}

TEST_F(AiCommands, CancelReachesARunningJobOnly) {
  // The same cancel is sent before, during and after the run. Only the middle one answers true, so
  // a finished job must have left the register.
  EXPECT_EQ(invoke("ai_cancel", id_arg("g1")), "ok: false");
  auto run = generate("g1");
  ASSERT_TRUE(held->wait_for("run g1"));
  EXPECT_EQ(invoke("ai_cancel", id_arg("other")), "ok: false");
  EXPECT_EQ(invoke("ai_cancel", id_arg("g1")), "ok: true");
  EXPECT_EQ(shown(run.get()), "error: cancelled");
  auto reports = progress_of("g1");
  // Stops the test here if there are no reports, since back() on an empty vector is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(phase_of(reports.back()), "cancelled");
  EXPECT_NE(reports.back().find(R"("message":"cancelled")"), std::string::npos) << reports.back();
  EXPECT_EQ(state().registered(), 0u);
  EXPECT_EQ(invoke("ai_cancel", id_arg("g1")), "ok: false");
}

// Two runs under one id: the newer waits behind the older on the engine.
TEST_F(AiCommands, TwoRunsUnderOneIdCancelReachesTheNewerAndCancelAllBoth) {
  auto older = generate("same");
  ASSERT_TRUE(held->wait_for("run same"));
  // The newer run is stuck behind the older and leaves no event to wait for, so the loop below
  // polls the register until both are in it. Cancelling sooner could hit the older run instead.
  auto newer = generate("same");
  while (state().registered() < 2) std::this_thread::yield();
  EXPECT_EQ(invoke("ai_cancel", id_arg("same")), "ok: true");
  // The cancel went to the newer run, so the older is still at the gate and needs a permit to
  // finish.
  held->release();
  EXPECT_PRED2(begins, shown(older.get()), R"(ok: {"text":"text of same")");
  EXPECT_EQ(shown(newer.get()), "error: cancelled");
  EXPECT_EQ(state().registered(), 0u);
}

// A cancel by id finds only the newest run of that id. Deleting a model cancels all registered
// runs, and so must also reach the older one that the newer displaced.
TEST_F(AiCommands, TwoRunsUnderOneIdTheDisplacedOlderIsStillReachedByCancelAll) {
  auto older = generate("same");
  ASSERT_TRUE(held->wait_for("run same"));
  auto newer = generate("same");
  while (state().registered() < 2) std::this_thread::yield();
  // The model's files stay: 9b is not on disk.
  EXPECT_PRED2(begins, invoke("ai_delete_model", id_arg("qwen3.5-9b")),
               R"(ok: {"id":"qwen3.5-9b",)");
  // No permit was released in this test, so an older run missed by the cancel would stay at the
  // gate and never answer.
  EXPECT_EQ(shown(older.get()), "error: cancelled");
  EXPECT_EQ(shown(newer.get()), "error: cancelled");
  EXPECT_EQ(state().registered(), 0u);
}

// Guards against the older run clearing the id's entry when it ends: by then the entry belongs to
// the newer run, which would be left running with no way to cancel it.
TEST_F(AiCommands, TwoRunsUnderOneIdTheNewerStaysCancellableWhenTheOlderEndsFirst) {
  auto older = generate("same");
  ASSERT_TRUE(held->wait_for("run same"));
  auto newer = generate("same");
  while (state().registered() < 2) std::this_thread::yield();
  held->release();
  EXPECT_PRED2(begins, shown(older.get()), R"(ok: {"text":"text of same")");
  // The second "run same" shows that the newer run has reached the gate and that the older one is
  // wholly done on the engine.
  ASSERT_TRUE(held->wait_for("run same", 2));
  EXPECT_TRUE(state().any_registered());
  EXPECT_EQ(invoke("ai_cancel", id_arg("same")), "ok: true");
  EXPECT_EQ(shown(newer.get()), "error: cancelled");
  EXPECT_EQ(state().registered(), 0u);
}

TEST_F(AiCommands, DeleteRemovesTheFileAndItsPartWhicheverIsThere) {
  struct Row {
    bool file, part;
  } const rows[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "file " << r.file << ", part " << r.part);
    // Each row starts without the model file; removing one that is not there is no error. The part
    // file needs no such step, as the previous row has checked that it is gone.
    fs::remove(models / MODEL_FILE);
    if (r.file) quarl::testing::write_file(models / MODEL_FILE, tiny);
    if (r.part) quarl::testing::write_file(models / (MODEL_FILE + ".part"), "half");
    auto a = invoke("ai_delete_model", id_arg("qwen3.5-2b"));
    // The answer is the status after the removal: absent, but still with the catalogue's size and
    // the path where the file would be. The row with neither file gets the same answer, so
    // deleting nothing succeeds.
    EXPECT_EQ(a, "ok: " + json::to_compact(
                              model_files::ModelFileStatus{"qwen3.5-2b", MODEL_FILE, tiny.size(),
                                                           false, (models / MODEL_FILE).string()}));
    EXPECT_FALSE(fs::exists(models / MODEL_FILE));
    EXPECT_FALSE(fs::exists(models / (MODEL_FILE + ".part")));
  }
  // The other model has identical bytes but its own name, so it must survive all four deletes.
  EXPECT_TRUE(fs::exists(models / OTHER_FILE));
}

// The running job uses 4b while the absent 2b is deleted: the command cancels and unloads without
// regard to which model is loaded or whether there is a file to remove.
TEST_F(AiCommands, DeleteOfAnAbsentModelCancelsTheRunningJobAndUnloadsTheEngine) {
  fs::remove(models / MODEL_FILE);
  auto run = generate("g1", "qwen3.5-4b");
  ASSERT_TRUE(held->wait_for("run g1"));
  EXPECT_PRED2(begins, invoke("ai_delete_model", id_arg("qwen3.5-2b")),
               R"(ok: {"id":"qwen3.5-2b","file":")" + MODEL_FILE);
  EXPECT_EQ(shown(run.get()), "error: cancelled");
  // Waited for rather than read at once, as the runner may record the unload after the cancelled
  // job has answered.
  ASSERT_TRUE(held->wait_for("unload"));

  auto next = generate("g2", "qwen3.5-4b");
  // May come before g2 reaches the gate, in which case the permit is kept. The cancelled g1 used
  // none.
  held->release();
  EXPECT_PRED2(begins, shown(next.get()), R"(ok: {"text":"text of g2")");
  auto reports = progress_of("g2");
  ASSERT_FALSE(reports.empty());
  // g2 names the same model as g1, so a first report of loading proves that the engine had let it
  // go.
  EXPECT_EQ(phase_of(reports.front()), "loading");
  EXPECT_EQ(state().registered(), 0u);
}

TEST_F(AiCommands, DeleteStopsAtTheFirstRemovalThatFails) {
  fs::remove(models / MODEL_FILE);
  // A directory under the model's name makes the removal fail with the system's "Is a directory",
  // error 21 on Linux.
  fs::create_directory(models / MODEL_FILE);
  quarl::testing::write_file(models / (MODEL_FILE + ".part"), "half");
  EXPECT_EQ(
      invoke("ai_delete_model", id_arg("qwen3.5-2b")),
      "error: cannot remove " + (models / MODEL_FILE).string() + ": Is a directory (os error 21)");
  // The model file is removed before its part file, so a failure on the first leaves the second
  // untouched.
  EXPECT_TRUE(fs::exists(models / (MODEL_FILE + ".part")));
}

// The id is checked before anything is cancelled, unloaded or removed. The test looks for all
// three effects: the job finishes with its text, both files remain and no unload is recorded.
TEST_F(AiCommands, DeleteOfAnUnknownIdChangesNothingAndTheJobGoesOn) {
  quarl::testing::write_file(models / (MODEL_FILE + ".part"), "half");
  auto run = generate("g1");
  ASSERT_TRUE(held->wait_for("run g1"));
  EXPECT_EQ(invoke("ai_delete_model", id_arg("qwen3.5-2B")),
            "error: Quarl does not know a model called qwen3.5-2B.");
  held->release();
  EXPECT_PRED2(begins, shown(run.get()), R"(ok: {"text":"text of g1")");
  EXPECT_TRUE(fs::exists(models / MODEL_FILE));
  EXPECT_TRUE(fs::exists(models / (MODEL_FILE + ".part")));
  for (const auto& e : held->seen()) EXPECT_NE(e, "unload");
}

TEST_F(AiCommands, ExitDuringALongGenerationRaisesItsFlagAndJoinsTheEngine) {
  auto run = generate("long");
  ASSERT_TRUE(held->wait_for("run long"));
  // Makes sure that the engine's thread is there to begin with, or the count of 0 after the exit
  // would prove nothing.
  ASSERT_EQ(quarl::testing::threads_named("quarl-llm"), 1);
  // Nobody lets the run through: only the exit's cancel_all ends it.
  app::on_exit(h->app());
  // The count is taken as soon as on_exit returns, so the thread must have been joined by then and
  // not merely told to stop.
  EXPECT_EQ(quarl::testing::threads_named("quarl-llm"), 0);
  EXPECT_EQ(shown(run.get()), "error: cancelled");
}

// --- On the real engine, with the tiny model ------------------------------

struct AiCommandsOnTinyModel : AiCommands {
  // Replaces the base fixture's held engine by the real one; the rest of the fixture stays the
  // same.
  void SetUp() override { start(false); }
};

TEST_F(AiCommandsOnTinyModel, GenerateAnswersTheOutputThenKeepsTheModelAndThePrefix) {
  // A long system text shared by both requests, so that the second has a prefix worth taking from
  // the first.
  const std::string system(300, 'b');
  auto first = h->invoke("ai_generate", generate_args("g1", "qwen3.5-2b", system, "hi"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_PRED2(begins, *first, R"({"text":"aaa)");
  // Equal to the maxTokens of 4 in generate_args: the model went on until the limit.
  EXPECT_EQ(number_in(*first, "outputTokens"), 4u);
  EXPECT_EQ(number_in(*first, "cachedTokens"), 0u);
  std::vector<std::string> phases;
  for (const auto& p : progress_of("g1")) {
    // Folds repeated reports of a phase into one, as their number may vary: loading, prefill,
    // prefill, generating gives loading, prefill, generating.
    if (phases.empty() || phases.back() != phase_of(p)) phases.push_back(phase_of(p));
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"loading", "prefill", "generating", "done"}));

  auto second = h->invoke("ai_generate", generate_args("g2", "qwen3.5-2b", system, "another"));
  ASSERT_TRUE(second) << second.error();
  // No load time and no loading report: the model stayed in memory between the two jobs.
  EXPECT_EQ(number_in(*second, "loadMs"), 0u);
  for (const auto& p : progress_of("g2")) EXPECT_NE(phase_of(p), "loading") << p;
  // Without this the loop above would pass even if g2 had sent no reports at all.
  EXPECT_FALSE(progress_of("g2").empty());

  // The prefix the engine keeps: the system text's part of the prompt.
  llm::generate::LlamaRunner runner{files::system(), clock::system_shared()};
  ASSERT_TRUE(runner.backend());
  ASSERT_TRUE(runner.load(models / MODEL_FILE));
  llm::engine::Job job;
  job.system = system;
  job.prompt = "another";
  auto parts = runner.prompt_of(job);
  ASSERT_TRUE(parts);
  // The user prompts differ, "hi" and "another", so only the tokens of the system part can be
  // reused.
  EXPECT_EQ(number_in(*second, "cachedTokens"), parts->prefix.size());
}

// The tiny model padded to the smallest catalogue model's size, as the
// window test places it: the catalogue as compiled in takes it as
// installed, and a generation on it writes its one piece.
TEST(AiCommandsOnPaddedModel, TheCompiledInCatalogueTakesItAsInstalledAndItGenerates) {
  auto seams = quarl::testing::with_engine(
      [](llm::engine::Settings& s) { s.machine.parallelism = [] { return 2u; }; });  // as above
  Harness::Options options;
  options.answer_timeout = std::chrono::minutes(2);
  Harness h(quarl::testing::assembled({}, ota::compiled_trust(), seams), std::move(options));
  ASSERT_FALSE(h.startup_failure()) << *h.startup_failure();
  // The catalogue is left as compiled in, so the file has to match its real size. Only the size
  // and the name are imitated here, not the hash.
  const auto model = llm::model::compiled_in(llm::model::MODEL_HUB).models[0];
  const fs::path models = *paths::models_dir(h.app().path());
  fs::create_directories(models);
  quarl::testing::write_padded_llama(models / model.file, model.bytes, {.ranked = {"hi"}});
  EXPECT_EQ(fs::file_size(models / model.file), model.bytes);
  struct stat on_disk {};
  ASSERT_EQ(::stat((models / model.file).c_str(), &on_disk), 0);
  // st_blocks counts units of 512 bytes actually allocated. Staying under 16 MiB while file_size
  // gives the full length shows that the file is sparse and costs little disk space.
  EXPECT_LT(on_disk.st_blocks * 512, 16 << 20) << "the padding is a hole";

  auto listed = h.invoke("ai_models");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_PRED2(begins, *listed,
               "[" + json::to_compact(model_files::ModelFileStatus{
                         model.id, model.file, model.bytes, true, (models / model.file).string()}));
  auto output = h.invoke("ai_generate", generate_args("p1", model.id));
  ASSERT_TRUE(output) << output.error();
  // Four tokens of "hi" fill the limit of 4, so the text is "hihihihi" and the output is marked as
  // truncated.
  EXPECT_PRED2(begins, *output, R"({"text":"hihihihi","promptTokens":)");
  EXPECT_NE(output->find(R"("truncated":true)"), std::string::npos) << *output;
}

// --- Downloads, from a loopback server as the hub -------------------------

std::string random_bytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on each run, and different seeds give the two models
  // different bodies and hashes.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The order of the members matters: h must exist before models can ask it for the folder, and the
// server, declared first, is destroyed after the application that downloads from it.
struct AiCommandsFetch : ::testing::Test {
  quarl::testing::TestServer server;
  std::string body_a = random_bytes(300000, 1), body_b = random_bytes(200000, 2);
  Harness h{quarl::testing::assembled()};
  fs::path models = *paths::models_dir(h.app().path());

  AiCommandsFetch() {
    auto c = llm::model::compiled_in(llm::model::MODEL_HUB);
    // Replaces whole entries, with the hash and size of the body to be served and the loopback
    // server as the source. The file name is appended to that address, giving the paths scripted
    // in the tests.
    c.models[0] = {"qwen3.5-2b", "a.gguf", crypto::sha256_hex(body_a), body_a.size(),
                   server.base() + "/unsloth/a/resolve/0123"};
    c.models[1] = {"qwen3.5-4b", "b.gguf", crypto::sha256_hex(body_b), body_b.size(),
                   server.base() + "/unsloth/b/resolve/0123"};
    *h.app().state<llm::model::Catalogue>() = std::move(c);
  }
  std::vector<std::string> progress_ids() const {
    std::vector<std::string> out;
    for (const auto& e : h.events()) {
      if (e.name != "ai://model-progress") continue;
      std::smatch m;
      // Anchored at the start, so the id has to be the first field of each event. One that does
      // not match fails the test and adds an empty id.
      EXPECT_TRUE(std::regex_search(e.payload, m, std::regex(R"re(^\{"id":"([^"]*)")re")))
          << e.payload;
      out.push_back(m.empty() ? "" : m[1].str());
    }
    return out;
  }
};

TEST_F(AiCommandsFetch, DownloadsTheModelWithEventsCarryingItsIdAndAnswersItsStatus) {
  server.script("/unsloth/a/resolve/0123/a.gguf", {quarl::testing::Reply::serve(body_a)});
  auto a = h.invoke("ai_fetch_model", R"({"id":"qwen3.5-2b"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::to_compact(model_files::ModelFileStatus{"qwen3.5-2b", "a.gguf", body_a.size(),
                                                              true, (models / "a.gguf").string()}));
  EXPECT_EQ(quarl::testing::read_file(models / "a.gguf"), body_a);
  auto ids = progress_ids();
  ASSERT_FALSE(ids.empty());
  for (const auto& id : ids) EXPECT_EQ(id, "qwen3.5-2b");
  // A single request fetches the whole file; no other request reaches the server.
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(AiCommandsFetch, AnUnknownIdMakesNoRequest) {
  EXPECT_EQ(shown(h.invoke("ai_fetch_model", R"({"id":"qwen3.5-2B"})")),
            "error: Quarl does not know a model called qwen3.5-2B.");
  // The id is refused before any connection is made or progress reported.
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(progress_ids().empty());
}

TEST_F(AiCommandsFetch, TwoModelsAskedAtOnceDownloadOneAfterTheOther) {
  auto paced = [](std::string body) {
    auto r = quarl::testing::Reply::serve(std::move(body));
    // Slows each reply so that downloads running side by side would show: 300000 bytes in steps of
    // 20000 make 15 steps, and 200000 make 10.
    r.pace_bytes = 20000;
    r.pace_delay = std::chrono::milliseconds(2);
    return r;
  };
  server.script("/unsloth/a/resolve/0123/a.gguf", {paced(body_a)});
  server.script("/unsloth/b/resolve/0123/b.gguf", {paced(body_b)});
  auto one = h.start({"ai_fetch_model", framework::Payload::json(R"({"id":"qwen3.5-2b"})")});
  auto two = h.start({"ai_fetch_model", framework::Payload::json(R"({"id":"qwen3.5-4b"})")});
  auto x = one.get(), y = two.get();
  ASSERT_TRUE(x) << x.error();
  ASSERT_TRUE(y) << y.error();
  EXPECT_NE(x->find("\"present\":true"), std::string::npos);
  EXPECT_NE(y->find("\"present\":true"), std::string::npos);
  // One gate for every language model: each download's events form one run.
  auto ids = progress_ids();
  ASSERT_GE(ids.size(), 2u);
  std::size_t changes = 0;
  // Counts the places where the id differs from the one before. One download after the other gives
  // a, a, b, b and 1 change, while mixed events such as a, b, a give 2. Which model goes first
  // does not matter.
  for (std::size_t i = 1; i < ids.size(); ++i) changes += ids[i] != ids[i - 1];
  EXPECT_EQ(changes, 1u);
  EXPECT_EQ(server.requests(), 2u);
}

}  // namespace
}  // namespace quarl::ai_commands
