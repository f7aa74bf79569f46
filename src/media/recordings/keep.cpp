/*
 * Checks the id, the base64 text and the leading bytes before anything is written, then makes the
 * folder and, under the takes lock, settles the old take and puts the new bytes in its place.
 */
#include "media/recordings/keep.h"

#include "crypto/base64/base64.h"
#include "files/ops.h"
#include "base/unicode.h"
#include "process/wav_path.h"
#include "speech/whisper/wav.h"

#include <mutex>

namespace quarl::recordings {

std::expected<void, std::string> keep(const std::filesystem::path& recordings_dir,
                                      std::string_view id, std::string_view base64,
                                      files::Files& files) {
  auto path = wav_path(recordings_dir, id);
  if (!path) return std::unexpected(std::string("That is not a note id."));
  auto bytes = base64::decode(unicode::trim(base64));
  if (!bytes) return std::unexpected(std::string("That recording could not be read."));
  // This also turns away a decoded text that is empty or shorter than four bytes.
  if (!bytes->starts_with("RIFF"))
    return std::unexpected(std::string("That is not a recording Quarl can keep."));
  if (auto made = files::make_dirs(files, recordings_dir); !made)
    return std::unexpected(std::move(made.error().text));
  // An append cut short on the old take is settled first, so its mark can
  // never be taken for one on the new.
  std::lock_guard lock(whisper::wav::takes_lock());
  // The lock is held until the return, so no other holder of it can come between the settling and
  // the write. A failed settling returns before the new bytes are written.
  if (auto settled = whisper::wav::settle_append(*path, files); !settled)
    return std::unexpected("The recording could not be saved: " + settled.error());
  if (auto written = files::write_whole(files, *path, *bytes); !written)
    return std::unexpected("The recording could not be saved: " + written.error().text);
  return {};
}

}  // namespace quarl::recordings
