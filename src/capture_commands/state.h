#pragma once
// The capture state: the running capture, the cached live speech engine, the
// download gates of the two speech models and the better-words pass's flag.
// Made when the application starts; the download gates and what the model
// downloads are made with are here so far, the rest comes with capture.

#include <string>

#include "framework/gate.h"
#include "model_files/model_file.h"
#include "whisper/model.h"

namespace quarl::capture_commands {

struct CaptureState {
  // Held for a whole download of the live model, and of the better-words one.
  framework::Gate fetching;
  framework::Gate fetching_refine;
  model_files::ModelSpec active = whisper::model::ACTIVE;
  model_files::ModelSpec refine = whisper::model::REFINE;
  // The two fixed mirrors, tried after the update manifest's: the maker's
  // model server (none in this build: empty, left out) and the hub.
  std::string model_server;
  std::string speech_model_hub;
};

}  // namespace quarl::capture_commands
