#pragma once
// A generation as the page drives it: the request of `ai_generate`, its
// result, and the progress the run reports as "ai://progress".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "llm/hardware_report.h"

namespace quarl::llm {

// The argument `request` of `ai_generate`. Unknown keys are skipped.
struct GenerateRequest {
  std::string id;     // chosen by the page; progress events carry it, `ai_cancel` names it
  std::string model;  // the catalogue id
  std::string system;
  std::optional<std::string> context;
  std::string prompt;
  std::uint32_t max_tokens = 0;  // bounded by the engine, not here
  float temperature = 0.3f;
  bool think = false;
  std::uint32_t think_budget = 0;
  bool background = false;
};

// The reply of `ai_generate`.
struct Output {
  std::string text;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint64_t ms = 0;             // the whole run
  std::uint32_t cached_tokens = 0;  // prompt tokens taken from the kept prefix
  std::uint64_t prefill_ms = 0;
  std::uint64_t load_ms = 0;
  float tokens_per_second = 0;
  bool truncated = false;  // stopped at `max_tokens`, not at the model's own end
  bool thinking = false;   // the text begins with the model's reasoning
};

enum class GenerationPhase { loading, prefill, generating, done, error, cancelled };

// The payload of "ai://progress".
struct GenerationProgress {
  std::string id;
  GenerationPhase phase = GenerationPhase::loading;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t prompt_tokens_done = 0;
  std::uint32_t output_tokens = 0;
  float tokens_per_second = 0;
  std::uint64_t elapsed_ms = 0;
  std::string partial;  // the whole text so far
  bool thinking = false;
  std::optional<std::string> message;
  std::optional<SystemStats> hardware;  // absent when no reading could be taken
};

}  // namespace quarl::llm

namespace quarl::json {

template <>
struct Record<llm::GenerateRequest> {
  using G = llm::GenerateRequest;
  static constexpr std::string_view name = "GenerateRequest";
  static inline const auto fields = std::tuple{
      required("id", &G::id),
      required("model", &G::model),
      required("system", &G::system),
      defaulted("context", &G::context),
      required("prompt", &G::prompt),
      required("maxTokens", &G::max_tokens),
      defaulted("temperature", &G::temperature, 0.3f),
      defaulted("think", &G::think),
      defaulted("thinkBudget", &G::think_budget),
      defaulted("background", &G::background),
  };
};

template <>
struct Record<llm::Output> {
  using O = llm::Output;
  static inline const auto fields = std::tuple{
      field("text", &O::text),
      field("promptTokens", &O::prompt_tokens),
      field("outputTokens", &O::output_tokens),
      field("ms", &O::ms),
      field("cachedTokens", &O::cached_tokens),
      field("prefillMs", &O::prefill_ms),
      field("loadMs", &O::load_ms),
      field("tokensPerSecond", &O::tokens_per_second),
      field("truncated", &O::truncated),
      field("thinking", &O::thinking),
  };
};

template <>
struct Words<llm::GenerationPhase> {
  static constexpr std::array<std::string_view, 6> words{"loading", "prefill", "generating",
                                                         "done",    "error",   "cancelled"};
};

template <>
struct Record<llm::GenerationProgress> {
  using P = llm::GenerationProgress;
  static inline const auto fields = std::tuple{
      field("id", &P::id),
      field("phase", &P::phase),
      field("promptTokens", &P::prompt_tokens),
      field("promptTokensDone", &P::prompt_tokens_done),
      field("outputTokens", &P::output_tokens),
      field("tokensPerSecond", &P::tokens_per_second),
      field("elapsedMs", &P::elapsed_ms),
      field("partial", &P::partial),
      field("thinking", &P::thinking),
      field("message", &P::message).omit_when_absent(),
      field("hardware", &P::hardware).omit_when_absent(),
  };
};

}  // namespace quarl::json
