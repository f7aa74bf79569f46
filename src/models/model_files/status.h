#pragma once
// Whether a model file is in place, as the page is told: one language-model
// file of the catalogue (`ai_models`, `ai_fetch_model`, `ai_delete_model`),
// and the status of a speech model (the four capture model commands). Both
// are only written.

#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::model_files {

struct ModelFileStatus {
  std::string id;           // the catalogue id
  std::string file;         // the file name in the models folder
  std::uint64_t bytes = 0;  // the expected size
  bool present = false;     // the verified file is in place
  std::string path;         // the full path
};

struct ModelStatus {
  bool present = false;
  std::string name;  // the file name
  std::string path;  // empty when the models folder cannot be resolved
  std::uint64_t bytes = 0;
};

}  // namespace quarl::model_files

namespace quarl::json {

template <>
struct Record<model_files::ModelFileStatus> {
  using M = model_files::ModelFileStatus;
  static inline const auto fields = std::tuple{
      field("id", &M::id),           field("file", &M::file), field("bytes", &M::bytes),
      field("present", &M::present), field("path", &M::path),
  };
};

template <>
struct Record<model_files::ModelStatus> {
  using M = model_files::ModelStatus;
  static inline const auto fields = std::tuple{
      field("present", &M::present),
      field("name", &M::name),
      field("path", &M::path),
      field("bytes", &M::bytes),
  };
};

}  // namespace quarl::json
