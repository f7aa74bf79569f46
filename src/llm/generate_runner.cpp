// The engine's runner over llama.cpp, and the process-wide backend it
// starts once.

#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "ggml.h"
#include "llama.h"
#include "llm/generate.h"
#include "llm/generate_failure.h"

namespace quarl::llm::generate {

void ModelFree::operator()(llama_model* m) const { llama_model_free(m); }

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// The backend is process-wide: started once, its outcome kept.
std::expected<void, std::string> start_backend() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    try {
      llama_log_set(discard_log, nullptr);
      ggml_log_set(discard_log, nullptr);
      llama_backend_init();
      outcome = {};
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("the backend failed to start"));
    }
  });
  return outcome;
}

}  // namespace

LlamaRunner::LlamaRunner(std::shared_ptr<clock::Clock> clock) : clock_(std::move(clock)) {}

LlamaRunner::~LlamaRunner() { unload(); }

std::expected<void, std::string> LlamaRunner::backend() { return start_backend(); }

std::expected<void, std::string> LlamaRunner::load(const std::filesystem::path& path) {
  unload();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return std::unexpected(error && error != std::errc::no_such_file_or_directory
                               ? error.message()
                               : std::string("no such file"));
  }
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string("not a file"));
  try {
    model_.reset(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!model_) return std::unexpected(std::string("llama.cpp cannot read it as a model"));
  return {};
}

void LlamaRunner::unload() {
  due_.drop();
  snapshot_.reset();
  kept_.reset();
  model_.reset();
}

JobOutcome LlamaRunner::run(const engine::Job& job, report::Reporter& reporter,
                            report::RunCounters& counters,
                            std::chrono::steady_clock::time_point start, std::uint64_t load_ms) {
  if (!model_) return std::unexpected(fail("no model is loaded"));
  try {
    return run_generation(model_.get(), kept_, snapshot_, due_, job, reporter, counters, start,
                          load_ms, *clock_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fail("the run ran out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(fail(std::string("the run failed: ") + e.what()));
  } catch (...) {
    return std::unexpected(fail("the run failed"));
  }
}

void LlamaRunner::settle() { due_.settle(snapshot_); }

const std::optional<PrefixSnapshot>& LlamaRunner::prefix_snapshot() {
  settle();
  return snapshot_;
}

std::expected<PromptTokens, GenerateError> LlamaRunner::prompt_of(const engine::Job& job) const {
  if (!model_) return std::unexpected(fail("no model is loaded"));
  return prompt_tokens(model_.get(), job, *clock_);
}

std::unique_ptr<engine::Runner> llama_runner(clock::Clock& clock) {
  return std::make_unique<LlamaRunner>(clock::borrowed(clock));
}

}  // namespace quarl::llm::generate
