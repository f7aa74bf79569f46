/*
 * Leads from a request's address to a recording: the name must end in ".wav", what precedes it
 * must pass `wav_path` as an id, and the opened take goes to `recording_answer`. A miss at any
 * step falls through to the same 404.
 */
#include "media/recordings/respond.h"

#include <string_view>

#include "media/ranged/answer.h"
#include "media/ranged/serve.h"
#include "process/wav_path.h"
#include "media/requested_name.h"
#include "speech/whisper/counted_take.h"

namespace quarl::recordings {

framework::SchemeResponse respond(const paths::Resolved& recordings, files::Files& files,
                                  const framework::SchemeRequest& request) {
  std::string_view name = requested_name(request.uri);
  constexpr std::string_view wav = ".wav";
  if (name.ends_with(wav)) {
    // `wav_path` puts the suffix back, so it is given the bare id: "abc.wav" goes on as "abc".
    name.remove_suffix(wav.size());
    if (recordings) {
      if (auto path = wav_path(*recordings, name)) {
        // An append under way is not served until its header counts it.
        if (auto recording =
                whisper::wav::open_take(*path, files, {.no_links = true, .regular_only = true})) {
          return ranged::recording_answer(request, **recording);
        }
      }
    }
  }
  return ranged::respond(404, "audio/wav", {}, {});
}

}  // namespace quarl::recordings
