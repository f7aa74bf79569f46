#pragma once
// A spoken command read by a language model: the page's request of
// `ai_infer_command`, the model's own JSON answer as the command reader
// takes it apart (`RawIntent`), and the structured reply.
//
// The request and the model's answer refuse keys they do not know: a
// misspelt key from the page, or an extra one from the model, must not pass
// as a command that was never given.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/record.h"

namespace quarl::llm {

// Where appended content goes in the target note.
enum class Placement { bugs, tasks, list, notes };

// Why a spoken command is answered "none".
enum class NoneReason { unsupported, destructive, compound, unclear };

// The argument `request` of `ai_infer_command`.
struct CommandInferenceRequest {
  std::string id;  // chosen by the page
  std::string utterance;
  std::string preferred_model;  // a catalogue id
};

// The model's answer object, before the command reader checks that its
// action and fields fit together.
struct RawIntent {
  std::string action;  // any text; the command reader narrows it
  std::optional<std::string> target;
  std::optional<std::string> content;
  std::optional<Placement> placement;
  std::optional<NoneReason> reason;
};

namespace command_intent {
struct Append {
  std::string target;
  std::string content;
  std::optional<Placement> placement;
};
struct Create {
  std::string target;  // the new note's title
  std::optional<std::string> content;
};
struct None {
  NoneReason reason = NoneReason::unsupported;
};
}  // namespace command_intent

// What the command asks for; tagged by "action".
using CommandIntent =
    std::variant<command_intent::Append, command_intent::Create, command_intent::None>;

namespace command_inference {
struct Unavailable {
  std::string reason;  // a sentence for the person
};
struct Intent {
  CommandIntent intent;  // nested under "intent", never flattened
  std::string model;     // the catalogue id of the model that read the command
};
}  // namespace command_inference

// The reply of `ai_infer_command`; tagged by "status".
using CommandInference = std::variant<command_inference::Unavailable, command_inference::Intent>;

}  // namespace quarl::llm

namespace quarl::json {

template <>
struct Words<llm::Placement> {
  static constexpr std::array<std::string_view, 4> words{"bugs", "tasks", "list", "notes"};
};

template <>
struct Words<llm::NoneReason> {
  static constexpr std::array<std::string_view, 4> words{"unsupported", "destructive", "compound",
                                                         "unclear"};
};

template <>
struct Record<llm::CommandInferenceRequest> {
  using C = llm::CommandInferenceRequest;
  static constexpr std::string_view name = "CommandInferenceRequest";
  static constexpr bool refuse_unknown = true;
  static inline const auto fields = std::tuple{
      required("id", &C::id),
      required("utterance", &C::utterance),
      required("preferredModel", &C::preferred_model),
  };
};

template <>
struct Record<llm::RawIntent> {
  using R = llm::RawIntent;
  static constexpr std::string_view name = "RawIntent";
  static constexpr bool refuse_unknown = true;
  static inline const auto fields = std::tuple{
      required("action", &R::action),    defaulted("target", &R::target),
      defaulted("content", &R::content), defaulted("placement", &R::placement),
      defaulted("reason", &R::reason),
  };
};

template <>
struct Record<llm::command_intent::Append> {
  using A = llm::command_intent::Append;
  static inline const auto fields = std::tuple{
      field("target", &A::target),
      field("content", &A::content),
      field("placement", &A::placement),
  };
};

template <>
struct Record<llm::command_intent::Create> {
  using C = llm::command_intent::Create;
  static inline const auto fields = std::tuple{
      field("target", &C::target),
      field("content", &C::content),
  };
};

template <>
struct Record<llm::command_intent::None> {
  static inline const auto fields = std::tuple{field("reason", &llm::command_intent::None::reason)};
};

template <>
struct Tagged<llm::CommandIntent> {
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 3> words{"append", "create", "none"};
};

template <>
struct Record<llm::command_inference::Unavailable> {
  static inline const auto fields =
      std::tuple{field("reason", &llm::command_inference::Unavailable::reason)};
};

template <>
struct Record<llm::command_inference::Intent> {
  using I = llm::command_inference::Intent;
  static inline const auto fields = std::tuple{
      field("intent", &I::intent),
      field("model", &I::model),
  };
};

template <>
struct Tagged<llm::CommandInference> {
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 2> words{"unavailable", "intent"};
};

}  // namespace quarl::json
