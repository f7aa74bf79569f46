#pragma once
// The catalogue of the on-device language models: each model's id, its file
// (name, pinned digest, exact size) and the hub address its file is fetched
// from last. The compiled-in table never changes at run time; the
// application registers it as a state, its hub read from the settings as it
// starts, and a test may register one of its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "files/files.h"
#include "models/model_files/model_file.h"
#include "models/model_files/status.h"

namespace quarl::llm::model {

// The public hub's host, the compiled-in value of QUARL_MODEL_HUB.
inline constexpr std::string_view MODEL_HUB = "https://huggingface.co";

struct LanguageModel {
  std::string id;
  std::string file;    // the name inside the models folder
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
  std::string hub;  // the hub's download base for the file, no trailing "/"

  // A view of this record's file; valid while the record lives.
  model_files::ModelSpec spec() const { return {file, sha256, bytes}; }
};

struct Catalogue {
  std::vector<LanguageModel> models;  // in the order ai_models answers them
};

// The hub's host: QUARL_MODEL_HUB when it is a usable address (https, or
// http on a loopback host), else MODEL_HUB.
std::string model_hub(const base::Environment& env);

// The four compiled-in records, their hub addresses on `hub` (a host such
// as MODEL_HUB, no trailing "/").
Catalogue compiled_in(std::string_view hub);

// The record whose id equals `id` byte for byte.
std::optional<LanguageModel> find(const Catalogue& catalogue, std::string_view id);
// find(), or "Quarl does not know a model called <id>." with the id as sent
// (cut as base::echoed cuts it).
std::expected<LanguageModel, std::string> model_by_id(const Catalogue& catalogue,
                                                      std::string_view id);

// The model as the page sees it. With a folder, present and path come from
// model_files::status; without one, not present with an empty path.
model_files::ModelFileStatus ai_model_status(const std::optional<std::filesystem::path>& folder,
                                             const LanguageModel& model, files::Files& files);

}  // namespace quarl::llm::model
