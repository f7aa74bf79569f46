#include "media/recordings/respond.h"

#include <string_view>

#include "process/paths.h"
#include "media/ranged/answer.h"
#include "media/ranged/read_file.h"
#include "media/ranged/serve.h"
#include "process/wav_path.h"
#include "media/requested_name.h"

namespace quarl::recordings {

framework::SchemeResponse respond(const framework::App& app,
                                  const framework::SchemeRequest& request) {
  std::string_view name = requested_name(request.uri);
  constexpr std::string_view wav = ".wav";
  if (name.ends_with(wav)) {
    name.remove_suffix(wav.size());
    const auto folder = paths::recordings_dir(app.path());
    if (folder) {
      if (auto path = wav_path(*folder, name)) {
        if (auto recording =
                ranged::opener(app).open_input(*path, {.no_links = true, .regular_only = true})) {
          return ranged::recording_answer(request, **recording);
        }
      }
    }
  }
  return ranged::respond(404, "audio/wav", {}, {});
}

}  // namespace quarl::recordings
