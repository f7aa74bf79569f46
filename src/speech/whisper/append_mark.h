#pragma once
// The mark an append to a take puts beside it (wav::appending_name) before
// its first byte of data: the data length it starts from, the length it
// means to reach and which file it appends to, one line of four decimal
// numbers. The writer, the settling of an append cut short and every reader
// of a take go by it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace quarl::whisper::wav {

struct AppendMark {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  files::FileId take;
};

std::string mark_text(const AppendMark& mark);

// Four decimal numbers and the closing line break, or nothing: a mark cut
// short lacks its line break, and none is cut short once data follows it.
std::optional<AppendMark> parse_mark(std::string_view text);

}  // namespace quarl::whisper::wav
