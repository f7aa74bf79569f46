#pragma once
// An append's mark as a process killed in the middle of the append leaves
// it beside the take: the data length it began from, the one it meant to
// reach, and the take file's identity.

#include <cstdint>
#include <filesystem>

#include "files/files.h"
#include "speech/whisper/append_mark.h"
#include "speech/whisper/wav.h"
#include "support/temp_dir.h"

namespace quarl::testing {

// `inode_offset` names another file than the take.
inline void leave_mark(const std::filesystem::path& take, std::uint64_t from, std::uint64_t to,
                       std::uint64_t inode_offset = 0) {
  auto id = files::system().stat(take)->id;
  id.inode += inode_offset;
  write_file(whisper::wav::appending_name(take), whisper::wav::mark_text({from, to, id}));
}

}  // namespace quarl::testing
