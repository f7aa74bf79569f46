#include "speech/recording_commands/file_digest.h"

#include <vector>

#include "crypto/sha256.h"
#include "base/hex.h"
#include "files/ops.h"
#include "speech/whisper/counted_take.h"

namespace quarl::recording_commands {

std::optional<RecordingDigest> file_digest(const std::filesystem::path& path, files::Files& files) {
  std::vector<char> buffer(DIGEST_PIECE_BYTES);
  crypto::Sha256 hash;
  // A link at the name is no recording of ours: it reads as a missing one.
  // An append under way is digested as the take it started from.
  auto input = whisper::wav::open_take(path, files, {.no_links = true, .regular_only = true});
  if (!input) return std::nullopt;
  auto bytes =
      files::read_pieces(**input, buffer, [&](std::string_view piece) { hash.update(piece); });
  if (!bytes) return std::nullopt;
  const crypto::Digest digest = hash.finish();
  return RecordingDigest{.sha256 = base::to_hex(digest), .bytes = *bytes};
}

}  // namespace quarl::recording_commands
