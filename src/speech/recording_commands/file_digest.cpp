#include "speech/recording_commands/file_digest.h"

#include <vector>

#include "crypto/sha256.h"
#include "base/hex.h"
#include "files/ops.h"

namespace quarl::recording_commands {

std::optional<RecordingDigest> file_digest(const std::filesystem::path& path, files::Files& files) {
  std::vector<char> buffer(DIGEST_PIECE_BYTES);
  crypto::Sha256 hash;
  // A link at the name is no recording of ours: it reads as a missing one.
  auto bytes = files::read_own_pieces(files, path, buffer,
                                      [&](std::string_view piece) { hash.update(piece); });
  if (!bytes) return std::nullopt;
  const crypto::Digest digest = hash.finish();
  return RecordingDigest{.sha256 = base::to_hex(digest), .bytes = *bytes};
}

}  // namespace quarl::recording_commands
