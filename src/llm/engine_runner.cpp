// The one place the build's runner is chosen for the engine thread.

#include <memory>

#include "llm/engine.h"

namespace quarl::llm::engine {
namespace {

// Stands in until the llama.cpp runner is linked here: every job fails at
// the backend, with a sentence, and nothing is loaded.
class NoBackend final : public Runner {
 public:
  std::expected<void, std::string> backend() override {
    return std::unexpected(std::string{"this build has no language-model backend"});
  }
  std::expected<void, std::string> load(const std::filesystem::path&) override {
    return std::unexpected(std::string{"this build has no language-model backend"});
  }
  void unload() override {}
  JobOutcome run(const Job&, report::Reporter&, report::RunCounters&,
                 std::chrono::steady_clock::time_point, std::uint64_t) override {
    return std::unexpected(GenerateError::failure("this build has no language-model backend"));
  }
};

}  // namespace

// The llama.cpp runner (generate::llama_runner) takes this place.
RunnerFactory default_runner() {
  return [] { return std::make_unique<NoBackend>(); };
}

}  // namespace quarl::llm::engine
