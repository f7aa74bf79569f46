#pragma once
// The records of the recording jobs folder. A job runner outside this
// program writes up long recordings and leaves, per job, a progress file
// (`Progress`) and, once finished, a result file (`JobResult`); the program
// lists the progress files as `JobSummary`s, hands a result to the page
// once, and keeps the page's write-up settings (`JobConfig`) as
// "config.json". The runner's files are read leniently: every field but the
// id (of a progress) may be missing and takes its default.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"
#include "process/recorded_segment.h"

namespace quarl::recording_commands {

enum class JobState {
  queued,
  listening,
  summarizing,
  waiting,
  needs_model,
  failed,
  done,
  cancelled
};

// A stretch of the recording, start then end.
using Span = std::pair<std::uint64_t, std::uint64_t>;

struct Progress {
  std::string id{};
  std::string title{};
  JobState phase = JobState::queued;
  std::optional<std::string> waiting_for{};  // what a waiting job waits for, e.g. "battery"
  std::uint32_t percent = 0;
  std::uint32_t tries = 0;
  std::optional<std::string> error{};  // why the job failed
  std::int64_t updated_at = 0;         // when the job last wrote its progress
  std::optional<std::uint64_t> recorded_ms{};
  std::optional<std::vector<Span>> spans{};
  std::uint64_t spans_done = 0;
  std::vector<RecordedSegment> segments{};
  std::optional<std::string> transcript{};
  std::uint64_t transcript_chars = 0;
  std::vector<std::string> pieces{};
  std::optional<std::string> model{};

  bool operator==(const Progress&) const = default;
};

// One job as `recording_job_state` lists it: seven values of its progress.
struct JobSummary {
  std::string id{};
  std::string title{};
  JobState phase = JobState::queued;
  std::optional<std::string> waiting_for{};
  std::uint32_t percent = 0;
  std::optional<std::string> error{};
  std::int64_t updated_at = 0;

  bool operator==(const JobSummary&) const = default;
};

inline JobSummary summary_of(const Progress& p) {
  return {p.id, p.title, p.phase, p.waiting_for, p.percent, p.error, p.updated_at};
}

struct JobResult {
  std::optional<std::string> summary{};  // the write-up
  std::string model{};                   // the language model that wrote it
  std::uint64_t transcript_chars = 0;
  std::int64_t finished_at = 0;

  bool operator==(const JobResult&) const = default;
};

struct Prompts {
  std::string summary{};
  std::string notes{};
  std::string piece{};
  std::string parts{};

  bool operator==(const Prompts&) const = default;
};

// The write-up settings the page hands over; what the runner does with
// them is its own affair.
struct JobConfig {
  std::string model{};  // the language model's catalogue id
  Prompts prompts{};
  std::uint64_t one_pass_chars = 0;
  std::uint64_t piece_chars = 0;
  float temperature = 0;
  std::string write_up{};
  std::string summaries{};

  bool operator==(const JobConfig&) const = default;
};

}  // namespace quarl::recording_commands

template <>
struct quarl::json::Words<quarl::recording_commands::JobState> {
  static constexpr std::array<std::string_view, 8> words{
      "queued", "listening", "summarizing", "waiting", "needsModel", "failed", "done", "cancelled"};
};

template <>
struct quarl::json::Record<quarl::recording_commands::Progress> {
  using T = quarl::recording_commands::Progress;
  static constexpr std::string_view name = "Progress";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      defaulted("title", &T::title),
      defaulted("phase", &T::phase),
      defaulted("waitingFor", &T::waiting_for),
      defaulted("percent", &T::percent),
      defaulted("tries", &T::tries),
      defaulted("error", &T::error),
      defaulted("updatedAt", &T::updated_at),
      defaulted("recordedMs", &T::recorded_ms),
      defaulted("spans", &T::spans),
      defaulted("spansDone", &T::spans_done),
      defaulted("segments", &T::segments),
      defaulted("transcript", &T::transcript),
      defaulted("transcriptChars", &T::transcript_chars),
      defaulted("pieces", &T::pieces),
      defaulted("model", &T::model),
  };
};

template <>
struct quarl::json::Record<quarl::recording_commands::JobSummary> {
  using T = quarl::recording_commands::JobSummary;
  static inline const auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("phase", &T::phase),
      field("waitingFor", &T::waiting_for),
      field("percent", &T::percent),
      field("error", &T::error),
      field("updatedAt", &T::updated_at),
  };
};

template <>
struct quarl::json::Record<quarl::recording_commands::JobResult> {
  using T = quarl::recording_commands::JobResult;
  static constexpr std::string_view name = "JobResult";
  static inline const auto fields = std::tuple{
      optional("summary", &T::summary),
      required("model", &T::model),
      required("transcriptChars", &T::transcript_chars),
      required("finishedAt", &T::finished_at),
  };
};

template <>
struct quarl::json::Record<quarl::recording_commands::Prompts> {
  using T = quarl::recording_commands::Prompts;
  static constexpr std::string_view name = "Prompts";
  static inline const auto fields = std::tuple{
      defaulted("summary", &T::summary),
      defaulted("notes", &T::notes),
      defaulted("piece", &T::piece),
      defaulted("parts", &T::parts),
  };
};

template <>
struct quarl::json::Record<quarl::recording_commands::JobConfig> {
  using T = quarl::recording_commands::JobConfig;
  static constexpr std::string_view name = "JobConfig";
  static inline const auto fields = std::tuple{
      defaulted("model", &T::model),
      defaulted("prompts", &T::prompts),
      defaulted("onePassChars", &T::one_pass_chars),
      defaulted("pieceChars", &T::piece_chars),
      defaulted("temperature", &T::temperature),
      defaulted("writeUp", &T::write_up),
      defaulted("summaries", &T::summaries),
  };
};
