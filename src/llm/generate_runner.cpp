// The engine's runner over llama.cpp, and the process-wide backend it
// starts once.

#include <cerrno>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "ggml.h"
#include "llama.h"
#include "llm/generate.h"
#include "llm/generate_failure.h"

namespace quarl::llm::generate {

void ModelFree::operator()(llama_model* m) const { llama_model_free(m); }

namespace {

// Both libraries write their log to stderr unless given a callback; this one drops each message.
void discard_log(ggml_log_level, const char*, void*) {}

// The backend is process-wide: started once, its outcome kept.
std::expected<void, std::string> start_backend() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    // Caught inside the lambda because an exception leaving call_once would leave the flag unset,
    // and the next call would start the backend again. This way a failure is kept and told to each
    // later caller.
    try {
      // Set before the backend starts, so that what it logs while starting is dropped as well.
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

LlamaRunner::LlamaRunner(files::Files& files, std::shared_ptr<clock::Clock> clock)
    : files_(files), clock_(std::move(clock)) {}

LlamaRunner::~LlamaRunner() { unload(); }

std::expected<void, std::string> LlamaRunner::backend() { return start_backend(); }

std::expected<void, std::string> LlamaRunner::load(const std::filesystem::path& path) {
  // The old model goes first, so two are never held at once; whatever fails below leaves the
  // runner with no model.
  unload();
  // Looked at first, so a missing file is told in words of our own rather
  // than llama.cpp's.
  const auto stat = files_.stat(path);
  if (!stat) {
    const int code = stat.error().code;
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
    if (code == ENOENT || code == ENOTDIR) return std::unexpected(std::string("no such file"));
    return std::unexpected(std::system_category().message(code));
  }
  if (stat->kind != files::Kind::file) return std::unexpected(std::string("not a file"));
  try {
    model_.reset(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!model_) return std::unexpected(std::string("llama.cpp cannot read it as a model"));
  return {};
}

// The order matters: due_ may hold a bare pointer to the kept context, and a context uses its
// model until it is freed, so the model goes last. Calling it with nothing loaded does no harm.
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
  // bad_alloc is caught before std::exception, its base, which would otherwise take it and lose
  // the plainer sentence. The model stays loaded after a failed run.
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
  // The last run may still owe a copy. Settling here can cut sequence 0 of the kept context back
  // to the prefix, so this call is not a mere read.
  settle();
  return snapshot_;
}

std::expected<PromptTokens, GenerateError> LlamaRunner::prompt_of(const engine::Job& job) const {
  if (!model_) return std::unexpected(fail("no model is loaded"));
  return prompt_tokens(model_.get(), job, *clock_);
}

// The runner holds `files` by reference, so it must outlive the runner.
std::unique_ptr<engine::Runner> llama_runner(files::Files& files, clock::Clock& clock) {
  return std::make_unique<LlamaRunner>(files, clock::borrowed(clock));
}

}  // namespace quarl::llm::generate
