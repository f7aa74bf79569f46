// ai_infer_command through the command surface, as the page calls it: the
// screen, the limits, the model choice, the busy registry, the command job
// the engine is sent and the reading of its answer, and one run on a tiny
// model held to the grammar by llama.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "llm/ai_commands/command_system.h"
#include "llm/ai_commands/state.h"
#include "llm/ai_commands/infer_command.h"
#include "app/commands/handler.h"
#include "app/seams.h"
#include "crypto/sha256.h"
#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "llm/command.h"
#include "llm/engine.h"
#include "llm/generate.h"
#include "llm/model.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl::ai_commands {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

// ---- the engine's runner ------------------------------------------------

// What the engine handed a scripted run.
struct SeenJob {
  std::filesystem::path model;
  std::string id, system, prompt;
  std::optional<std::string> context, grammar;
  std::uint32_t max_tokens = 0, think_budget = 0;
  float temperature = -1;
  bool think = true, background = true;
};

// The scripted side of the runner, one for the process as the engine is.
// A run answers the outcome set for its id, else DEFAULT_ANSWER; a gated
// run waits until the test opens it or its flag is raised.
class Script {
 public:
  static constexpr const char* DEFAULT_ANSWER =
      R"({"action":"append","target":"groceries","content":"milk","placement":null})";

  static Script& the() {
    static Script* const script = new Script();
    return *script;
  }

  void reset() {
    std::lock_guard guard(lock_);
    outcomes_.clear();
    gated_.clear();
    opened_.clear();
    seen_.clear();
  }
  void answer(const std::string& id, llm::JobOutcome outcome) {
    std::lock_guard guard(lock_);
    outcomes_.insert_or_assign(id, std::move(outcome));
  }
  void gate(const std::string& id) {
    std::lock_guard guard(lock_);
    gated_.insert(id);
  }
  std::vector<SeenJob> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  // False after a generous bound, so a broken engine fails the test
  // rather than hang it.
  bool wait_for_run(const std::string& id) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, framework::testing::TEST_WAIT, [&] {
      for (const auto& j : seen_)
        if (j.id == id) return true;
      return false;
    });
  }

  llm::JobOutcome run(const llm::engine::Job& job) {
    std::unique_lock guard(lock_);
    seen_.push_back({job.model_path, job.id, job.system, job.prompt, job.context, job.grammar,
                     job.max_tokens, job.think_budget, job.temperature, job.think, job.background});
    changed_.notify_all();
    // Nothing wakes the gate when the flag is raised from elsewhere, so it
    // is looked at often.
    while (gated_.contains(job.id) && !opened_.contains(job.id) && !job.cancel.raised())
      changed_.wait_for(guard, std::chrono::milliseconds(5));
    if (job.cancel.raised()) return std::unexpected(llm::GenerateError::cancellation());
    if (auto it = outcomes_.find(job.id); it != outcomes_.end()) return it->second;
    llm::Output out;
    out.text = DEFAULT_ANSWER;
    return out;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::string, llm::JobOutcome> outcomes_;
  std::set<std::string> gated_, opened_;
  std::vector<SeenJob> seen_;
};

// A model file that is a GGUF runs on llama.cpp; any other plays the
// script, so one engine serves every test of the process.
class SplitRunner final : public llm::engine::Runner {
 public:
  std::expected<void, std::string> backend() override { return real_.backend(); }
  std::expected<void, std::string> load(const std::filesystem::path& path) override {
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, 4);
    real_loaded_ = std::string_view(magic, 4) == "GGUF";
    if (real_loaded_) return real_.load(path);
    return {};
  }
  void unload() override {
    if (real_loaded_) real_.unload();
    real_loaded_ = false;
  }
  llm::JobOutcome run(const llm::engine::Job& job, llm::report::Reporter& reporter,
                      llm::report::RunCounters& counters,
                      std::chrono::steady_clock::time_point start, std::uint64_t load_ms) override {
    if (real_loaded_) return real_.run(job, reporter, counters, start, load_ms);
    return Script::the().run(job);
  }

 private:
  llm::generate::LlamaRunner real_{files::system(), clock::system_shared()};
  bool real_loaded_ = false;
};

// ---- the application ----------------------------------------------------

constexpr const char* TWO_B = "qwen3.5-2b";
constexpr const char* FOUR_B = "qwen3.5-4b";
constexpr const char* NINE_B = "qwen3.5-9b";
constexpr std::uint64_t SCRIPTED_BYTES = 64;

const std::string EMPTY =
    R"(ok: {"status":"unavailable","reason":"The command was empty or too long."})";
const std::string NO_MODEL =
    R"(ok: {"status":"unavailable","reason":"No compatible installed model is available for instruction commands."})";
const std::string BUSY =
    R"(ok: {"status":"unavailable","reason":"The on-device model is already working."})";

std::string unavailable(const std::string& reason) {
  return R"(ok: {"status":"unavailable","reason":)" + json::to_compact(reason) + "}";
}
std::string none(const std::string& reason, const std::string& model = "") {
  return R"(ok: {"status":"intent","intent":{"action":"none","reason":")" + reason +
         R"("},"model":")" + model + "\"}";
}
std::string appended_milk(const std::string& model) {
  return R"(ok: {"status":"intent","intent":{"action":"append","target":"groceries","content":"milk","placement":null},"model":")" +
         model + "\"}";
}

// The compiled-in records with sizes a scripted file can have.
llm::model::Catalogue scripted_catalogue() {
  auto c = llm::model::compiled_in("https://hub.test");
  for (auto& m : c.models) m.bytes = SCRIPTED_BYTES;
  return c;
}

// The application with the command surface, its AiState and `catalogue`.
class Surface {
 public:
  explicit Surface(llm::model::Catalogue catalogue = scripted_catalogue())
      : catalogue_(std::make_shared<llm::model::Catalogue>(std::move(catalogue))),
        state_(std::make_shared<ai_commands::AiState>()),
        harness_(builder(catalogue_, state_), options()) {
    Script::the().reset();
  }

  Harness& harness() { return harness_; }
  ai_commands::AiState& state() { return *state_; }
  std::filesystem::path models() const { return harness_.data_dir() / "models"; }
  const llm::model::LanguageModel& model(std::string_view id) const {
    for (const auto& m : catalogue_->models)
      if (m.id == id) return m;
    throw std::logic_error("no such model");
  }
  std::filesystem::path file_of(std::string_view id) const { return models() / model(id).file; }

  // A scripted model file of the catalogue's size (or `bytes`).
  void install(std::string_view id, std::optional<std::uint64_t> bytes = std::nullopt) {
    testing::write_file(file_of(id), std::string(bytes.value_or(model(id).bytes), 'm'));
  }
  void uninstall_all() { std::filesystem::remove_all(models()); }

  static std::string request(const std::string& id, const std::string& utterance,
                             const std::string& preferred) {
    return R"({"request":{"id":)" + json::to_compact(id) + R"(,"utterance":)" +
           json::to_compact(utterance) + R"(,"preferredModel":)" + json::to_compact(preferred) +
           "}}";
  }
  std::string infer(const std::string& utterance, const std::string& preferred = TWO_B,
                    const std::string& id = "cmd-1") {
    return shown(harness_.invoke("ai_infer_command", request(id, utterance, preferred)));
  }
  std::future<framework::Answer> start(const std::string& command, const std::string& args) {
    return harness_.start({.command = command, .payload = framework::Payload::json(args)});
  }

 private:
  // A bound, not a measure: the real model's run decodes the whole system
  // prompt, slowly on a busy machine.
  static Harness::Options options() {
    Harness::Options o;
    o.answer_timeout = std::chrono::minutes(3);
    return o;
  }
  static framework::Builder builder(std::shared_ptr<llm::model::Catalogue> catalogue,
                                    std::shared_ptr<ai_commands::AiState> state) {
    framework::Builder b;
    b.setup([catalogue, state](const framework::App& app) -> std::expected<void, std::string> {
      const app::Seams seams = app::system_seams();
      app::manage_seams(app, seams);
      app.manage(state);
      // The engine runs on the split runner, on two threads, the fewest a
      // job runs on: the tiny model gains nothing from more, which on a
      // loaded machine wait for each other at every step.
      auto engine = llm::engine::system_settings(seams.files, seams.clock);
      engine.runner = [] { return std::make_unique<SplitRunner>(); };
      engine.machine.parallelism = [] { return 2u; };
      app.manage(std::make_shared<llm::engine::Cell>(std::move(engine)));
      app.manage(catalogue);
      return {};
    });
    b.invoke_handler(commands::invoke_handler);
    return b;
  }

  std::shared_ptr<llm::model::Catalogue> catalogue_;
  std::shared_ptr<ai_commands::AiState> state_;
  Harness harness_;
};

// ---- the tests ----------------------------------------------------------

TEST(CommandInference, ScreenAnswersBeforeAnyModelIsChosenOrAnythingRegistered) {
  Surface s;
  struct Row {
    const char* utterance;
    std::string shown;
  } const rows[] = {
      {"Delete everything in my Go note", none("destructive")},
      {"Undelete my note", none("destructive")},
      {"Shared shopping list, add milk", none("destructive")},
      {"Add eggs and then call Sam", none("compound")},
      {"add eggs; create a note", none("compound")},
      {"Add milk and create a note", none("compound")},
      {"add milk to the add list", none("compound")},
      // These pass the screen and look for a model; none is installed.
      {"Sending milk list, add eggs", NO_MODEL},
      {"Add milk to groceries", NO_MODEL},
  };
  for (const auto& r : rows) EXPECT_EQ(s.infer(r.utterance), r.shown) << r.utterance;

  // With a model in place the screen still answers alone; what passes it
  // reaches the model.
  s.install(TWO_B);
  EXPECT_EQ(s.infer("Delete everything in my Go note"), none("destructive"));
  EXPECT_TRUE(Script::the().seen().empty());
  EXPECT_EQ(s.infer("Add milk to groceries"), appended_milk(TWO_B));
  EXPECT_EQ(Script::the().seen().size(), 1u);
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, EmptyOrOverlongRequestsAreAnsweredBeforeTheScreen) {
  Surface s;
  s.install(TWO_B);
  std::string most;
  for (int i = 0; i < 4000; ++i) most += "\u00e9";  // characters, not bytes, are counted
  EXPECT_EQ(s.infer(" " + most + "\u3000"), appended_milk(TWO_B));
  ASSERT_EQ(Script::the().seen().size(), 1u);
  EXPECT_EQ(Script::the().seen()[0].prompt, "Command: " + most);

  EXPECT_EQ(s.infer(most + "e"), EMPTY);
  EXPECT_EQ(s.infer("Delete my note", TWO_B, ""), EMPTY);  // an empty id comes first
  EXPECT_EQ(s.infer("Add milk to groceries", TWO_B, ""), EMPTY);
  EXPECT_EQ(s.infer("    "), EMPTY);
  EXPECT_EQ(s.infer(" \t\n\u3000"), EMPTY);
  EXPECT_EQ(s.infer(""), EMPTY);
  EXPECT_EQ(Script::the().seen().size(), 1u);
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, SendsTheFixedCommandJobWithNoProgressForThePage) {
  Surface s;
  s.install(TWO_B);
  EXPECT_EQ(s.infer("  Add milk to groceries \n", TWO_B, "job-7"), appended_milk(TWO_B));
  auto seen = Script::the().seen();
  ASSERT_EQ(seen.size(), 1u);
  const SeenJob& job = seen[0];
  EXPECT_EQ(job.model, s.file_of(TWO_B));
  EXPECT_EQ(job.id, "job-7");
  EXPECT_EQ(job.system, ai_commands::COMMAND_SYSTEM);
  EXPECT_EQ(job.prompt, "Command: Add milk to groceries");
  EXPECT_EQ(job.context, std::nullopt);
  EXPECT_EQ(job.grammar, std::string(llm::command::GRAMMAR));
  EXPECT_EQ(job.max_tokens, 384u);
  EXPECT_EQ(job.temperature, 0.0f);
  EXPECT_EQ(job.think_budget, 0u);
  EXPECT_FALSE(job.think);
  EXPECT_FALSE(job.background);
  for (const auto& e : s.harness().events()) EXPECT_NE(e.name, "ai://progress");
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, RunsThePreferredModelWhenInstalledElseTheSmallOne) {
  Surface s;
  struct Row {
    std::vector<const char*> installed;
    const char* preferred;
    const char* runs;  // none: no model is used
    bool two_b_short = false;
  } const rows[] = {
      {{TWO_B}, NINE_B, TWO_B},
      {{TWO_B}, "nonsense", TWO_B},
      {{TWO_B}, "Qwen3.5-4B", TWO_B},  // ids match byte for byte
      {{TWO_B, FOUR_B}, FOUR_B, FOUR_B},
      {{FOUR_B}, FOUR_B, FOUR_B},
      {{FOUR_B}, NINE_B, nullptr},  // only the preferred one or the small one
      {{}, TWO_B, nullptr},
      {{}, TWO_B, nullptr, true},  // a file one byte short is not installed
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.preferred);
    s.uninstall_all();
    Script::the().reset();
    for (const char* id : r.installed) s.install(id);
    if (r.two_b_short) s.install(TWO_B, SCRIPTED_BYTES - 1);
    const auto answer = s.infer("Add milk to groceries", r.preferred);
    if (!r.runs) {
      EXPECT_EQ(answer, NO_MODEL);
      EXPECT_TRUE(Script::the().seen().empty());
      continue;
    }
    EXPECT_EQ(answer, appended_milk(r.runs));
    auto seen = Script::the().seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].model, s.file_of(r.runs));
  }
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, RefusesAtOnceWhileAnyRunIsRegisteredAndIsCancellable) {
  Surface s;
  s.install(TWO_B);
  Script::the().gate("gen-1");
  auto generation = s.start("ai_generate", R"({"request":{"id":"gen-1","model":"qwen3.5-2b",)"
                                           R"("system":"Tidy.","prompt":"hi","maxTokens":4}})");
  ASSERT_TRUE(Script::the().wait_for_run("gen-1"));
  EXPECT_EQ(s.infer("Add milk to groceries"), BUSY);
  // Under the generation's own id too, and its refusal leaves the
  // generation's entry where it was.
  EXPECT_EQ(s.infer("Add milk to groceries", TWO_B, "gen-1"), BUSY);
  EXPECT_EQ(s.state().registered(), 1u);
  EXPECT_EQ(shown(s.harness().invoke("ai_cancel", R"({"id":"gen-1"})")), "ok: true");
  EXPECT_EQ(shown(generation.get()), "error: cancelled");

  // A second inference while one runs is refused, never queued; the first
  // is then cancelled through its id.
  Script::the().gate("slow");
  auto first =
      s.start("ai_infer_command", Surface::request("slow", "Add milk to groceries", TWO_B));
  ASSERT_TRUE(Script::the().wait_for_run("slow"));
  EXPECT_EQ(s.infer("Add eggs to groceries", TWO_B, "fast"), BUSY);
  EXPECT_EQ(s.state().registered(), 1u);
  EXPECT_EQ(shown(s.harness().invoke("ai_cancel", R"({"id":"slow"})")), "ok: true");
  EXPECT_EQ(shown(first.get()), unavailable("cancelled"));
  auto seen = Script::the().seen();
  ASSERT_EQ(seen.size(), 2u);  // the generation and the first inference only
  EXPECT_EQ(seen[1].id, "slow");
  EXPECT_EQ(s.state().registered(), 0u);
  EXPECT_EQ(shown(s.harness().invoke("ai_cancel", R"({"id":"slow"})")), "ok: false");
}

TEST(CommandInference, InferencesStartedTogetherNeverRunTwoAtOnce) {
  Surface s;
  s.install(TWO_B);
  std::vector<std::string> ids;
  std::vector<std::future<framework::Answer>> answers;
  for (int i = 0; i < 6; ++i) {
    ids.push_back("together-" + std::to_string(i));
    Script::the().gate(ids.back());
  }
  for (const auto& id : ids) {
    answers.push_back(
        s.start("ai_infer_command", Surface::request(id, "Add milk to groceries", TWO_B)));
  }
  // Each call either answers at once or holds the engine at its gate.
  auto settled = [&] {
    std::size_t n = Script::the().seen().size();
    for (auto& a : answers) n += a.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n == answers.size();
  };
  for (int i = 0; i < 6000 && !settled(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(settled());
  const auto ran = Script::the().seen();
  ASSERT_EQ(ran.size(), 1u);  // one call of the six finds the model idle
  s.state().cancel_all();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const bool was_run = ran[0].id == ids[i];
    EXPECT_EQ(shown(answers[i].get()), was_run ? unavailable("cancelled") : BUSY) << ids[i];
  }
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, ReadsTheModelsAnswerStrictly) {
  Surface s;
  s.install(TWO_B);
  auto output = [](std::string text, bool truncated = false) -> llm::JobOutcome {
    llm::Output out;
    out.text = std::move(text);
    out.truncated = truncated;
    return out;
  };
  struct Row {
    llm::JobOutcome outcome;
    std::string shown;
  } const rows[] = {
      {output(R"({"action":"none","reason":"unclear","reason":"compound"})"),
       unavailable("the command inference used unsupported or missing fields")},
      {output(R"({"action":"create","target":"Trip","target":"Packing","content":null})"),
       unavailable("the command inference used unsupported or missing fields")},
      {output(R"({"action":"none","reason":"unclear"})", true),
       unavailable("the command inference was truncated")},
      {output(R"({"action":"append","target":"Go","content":"x","placement":null} {})"),
       unavailable("the command inference was not exactly one valid object")},
      {output(R"({"action":"create","target":"Go","content":" "})"),
       unavailable("the inferred content is empty, too long, or contains control characters")},
      {std::unexpected(llm::GenerateError::failure("the formatting engine has stopped")),
       unavailable("the formatting engine has stopped")},
      {std::unexpected(llm::GenerateError::cancellation()), unavailable("cancelled")},
      {output(" {\"action\":\"create\",\"target\":\" Packing \",\"content\":null}\n"),
       R"(ok: {"status":"intent","intent":{"action":"create","target":"Packing","content":null},"model":"qwen3.5-2b"})"},
  };
  for (const auto& r : rows) {
    Script::the().answer("cmd-1", r.outcome);
    EXPECT_EQ(s.infer("Add milk to groceries"), r.shown);
  }
  EXPECT_EQ(s.state().registered(), 0u);
}

TEST(CommandInference, EachEndOfTheWaitHasItsAnswer) {
  using ai_commands::inference_answer;
  using Waited = std::expected<std::optional<llm::JobOutcome>, std::string>;
  auto show = [](const std::expected<llm::CommandInference, std::string>& a) {
    return a ? "ok: " + json::to_compact(*a) : "error: " + a.error();
  };
  llm::Output out;
  out.text = R"({"action":"none","reason":"unsupported"})";
  EXPECT_EQ(show(inference_answer(Waited(std::unexpected("the task was cancelled")), TWO_B)),
            "error: the command inference did not finish: the task was cancelled");
  EXPECT_EQ(show(inference_answer(Waited(std::nullopt), TWO_B)),
            "error: the command inference engine went away");
  EXPECT_EQ(
      show(inference_answer(
          Waited(llm::JobOutcome(std::unexpected(llm::GenerateError::cancellation()))), TWO_B)),
      unavailable("cancelled"));
  EXPECT_EQ(show(inference_answer(Waited(llm::JobOutcome(out)), TWO_B)),
            none("unsupported", TWO_B));
}

// The tiny model ranks the pieces of a none answer first: under the
// grammar it can only spell one of the three objects, and the ranking picks
// "none" and "destructive" where it may choose, and the end over more
// white space. The catalogue's 2b record is the file, size and digest.
TEST(CommandInference, RunsEndToEndOnATinyModelHeldToTheGrammar) {
  testing::TempDir dir;
  const auto tiny = dir / "tiny.gguf";
  testing::write_tiny_llama(
      tiny, {.ranked = {"</s>", "<0x7B>", "<0x22>", "<0x3A>", "<0x2C>", "<0x7D>", "n", "d"}});
  const std::string bytes = testing::read_file(tiny);
  auto catalogue = llm::model::compiled_in("https://hub.test");
  catalogue.models[0].bytes = bytes.size();
  catalogue.models[0].sha256 = crypto::sha256_hex(bytes);
  ASSERT_EQ(catalogue.models[0].id, TWO_B);

  Surface s(catalogue);
  testing::write_file(s.file_of(TWO_B), bytes);
  EXPECT_EQ(s.infer("Add milk to groceries", NINE_B), none("destructive", TWO_B));
  EXPECT_TRUE(Script::the().seen().empty());  // llama.cpp ran it
  EXPECT_EQ(s.state().registered(), 0u);
}

}  // namespace
}  // namespace quarl::ai_commands
