#pragma once
// The application half of the verified download: it holds the caller's
// gate from before the presence check to the answer, tries the update
// manifest's model mirrors (manifest_mirrors.h) and then the two fixed
// addresses, and sends progress as events. The download ends when the
// application shuts down.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "framework/gate.h"
#include "framework/runtime.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_files/download.h"
#include "models/model_files/model_file.h"
#include "models/model_files/status.h"
#include "process/emit.h"

namespace quarl::model_downloads {

struct FetchRequest {
  const model_files::ModelSpec& spec;
  std::string event;              // the progress event's name
  std::optional<std::string> id;  // the progress id; none for the speech models
  std::filesystem::path folder;   // the models folder
  std::string first_fixed;        // the maker's model server
  std::string second_fixed;       // the hub
};

// What a download goes through, handed in by its command.
struct FetchSeams {
  framework::Runtime& runtime;  // its back-offs, and the stop that exit raises
  process::Emit emit;           // its progress events
  files::Files& files;
  clock::Clock& clock;  // its read time-outs
  const ManifestMirrors& manifest;
};

std::expected<model_files::ModelStatus, std::string> fetch(const FetchSeams& seams,
                                                           framework::Gate& gate,
                                                           const FetchRequest& request);

}  // namespace quarl::model_downloads
