/*
 * Turns a fixed table of models into a Catalogue of owned records and answers lookups and
 * file-status questions about them. compiled_in joins a hub, in the form model_hub returns it, to
 * each row's repository and revision. The catalogue is then searched with find or model_by_id, and
 * a record from it can go to ai_model_status. Nothing here keeps state between calls: the
 * catalogue, the settings and the file access are handed in by the caller.
 */
#include "llm/model.h"

#include <array>

#include "base/echo.h"
#include "models/model_files/presence.h"
#include "url/base_address.h"

namespace quarl::llm::model {

namespace {

// The views point at string literals, which is what lets the table be constexpr. ROWS fills the
// fields by position, so their order here must match the rows.
struct Row {
  std::string_view id;
  std::string_view file;
  std::uint64_t bytes;
  std::string_view repository;  // under OWNER on the hub
  std::string_view revision;    // the pinned commit
  std::string_view sha256;
};

constexpr std::string_view OWNER = "unsloth";

// Sizes, revisions and digests as the hub publishes them for these files;
// the download checks every byte against the digest.
constexpr std::array<Row, 4> ROWS{{
    {"qwen3.5-2b", "Qwen3.5-2B-Q4_K_M.gguf", 1'280'835'840, "Qwen3.5-2B-GGUF",
     "f6d5376be1edb4d416d56da11e5397a961aca8ae",
     "aaf42c8b7c3cab2bf3d69c355048d4a0ee9973d48f16c731c0520ee914699223"},
    {"qwen3.5-4b", "Qwen3.5-4B-Q4_K_M.gguf", 2'740'937'888, "Qwen3.5-4B-GGUF",
     "e87f176479d0855a907a41277aca2f8ee7a09523",
     "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4"},
    {"qwen3.5-9b", "Qwen3.5-9B-Q4_K_M.gguf", 5'680'522'464, "Qwen3.5-9B-GGUF",
     "3885219b6810b007914f3a7950a8d1b469d598a5",
     "03b74727a860a56338e042c4420bb3f04b2fec5734175f4cb9fa853daf52b7e8"},
    {"gemma-4-e4b", "gemma-4-E4B-it-Q4_K_M.gguf", 4'977'171'584, "gemma-4-E4B-it-GGUF",
     "bfc15c382204943c3a8fff0c750b94ae2364d7a3",
     "85a896a047553e842f25297ee5b031d64ff30147d9c4af17b1e4b394cd1fab87"},
}};

}  // namespace

std::string model_hub(const base::Environment& env) {
  // compiled_in puts its own "/" after the hub, so a slash left here would be doubled in each
  // address.
  std::string v = url::address_setting(env, "QUARL_MODEL_HUB", MODEL_HUB);
  // One shape for every host setting: the base without a trailing "/".
  while (v.ends_with('/')) v.pop_back();
  return v;
}

Catalogue compiled_in(std::string_view hub) {
  Catalogue c;
  c.models.reserve(ROWS.size());
  for (const Row& r : ROWS) {
    // The base ends at the revision: the file name is kept apart in the record and is not part of
    // this address.
    std::string address(hub);
    address.append("/").append(OWNER).append("/").append(r.repository);
    address.append("/resolve/").append(r.revision);
    c.models.push_back({std::string(r.id), std::string(r.file), std::string(r.sha256), r.bytes,
                        std::move(address)});
  }
  return c;
}

std::optional<LanguageModel> find(const Catalogue& catalogue, std::string_view id) {
  for (const LanguageModel& m : catalogue.models) {
    // The first match wins, and the caller gets a copy that does not depend on the catalogue's
    // lifetime.
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::expected<LanguageModel, std::string> model_by_id(const Catalogue& catalogue,
                                                      std::string_view id) {
  // The move takes from find's copy, so the catalogue's own record stays whole.
  if (auto m = find(catalogue, id)) return std::move(*m);
  return std::unexpected("Quarl does not know a model called " + base::echoed(id) + ".");
}

model_files::ModelFileStatus ai_model_status(const std::optional<std::filesystem::path>& folder,
                                             const LanguageModel& model, files::Files& files) {
  model_files::ModelFileStatus s{model.id, model.file, model.bytes, false, ""};
  if (folder) {
    model_files::ModelStatus found = model_files::status(*folder, model.spec(), files);
    s.present = found.present;
    s.path = std::move(found.path);
  }
  return s;
}

}  // namespace quarl::llm::model
