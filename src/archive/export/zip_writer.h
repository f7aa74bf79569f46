#pragma once
// A ZIP writer that streams: every entry's CRC-32 and sizes follow its data
// in a data descriptor, so the archive is written in one pass front to back
// over a Sink and never sought in (packaged writers go back to patch the
// local headers, or rewrite the file at close).
//
// Entries are stored or raw-deflated at zlib's default level, carry an
// MS-DOS time, Unix mode 0644 and UTF-8 names. An entry started in the large
// form gets ZIP64 fields and 8-byte sizes; one that was not may not grow
// past 4,294,967,294 bytes. The ZIP64 end records are written when the
// entries or the directory's place outgrow the classic end record. No
// folder entries, no comment, no encryption.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/export/sink.h"
#include "files/error.h"

namespace quarl::export_ {

// A failure of the sink (io) or the writer's own refusal (text).
struct ZipError {
  std::optional<files::IoError> io;
  std::string text;
};

template <typename T>
using ZipResult = std::expected<T, ZipError>;

enum class Method : std::uint16_t { stored = 0, deflated = 8 };

// An MS-DOS date and time, two-second resolution.
struct DosTime {
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1 January 1980
  std::uint16_t time = 0;

  bool operator==(const DosTime&) const = default;
};

struct EntryOptions {
  Method method = Method::deflated;
  DosTime modified{};
  bool large = false;
};

// The largest entry that fits the classic 4-byte sizes; 0xFFFFFFFF itself
// is the mark that sends a reader to the ZIP64 field.
inline constexpr std::uint64_t CLASSIC_LIMIT = 0xFFFFFFFEull;

class ZipWriter {
 public:
  explicit ZipWriter(std::unique_ptr<Sink> sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the entry under way, if any, and starts the next. A name already
  // in the archive is refused.
  ZipResult<void> start_file(std::string_view name, const EntryOptions& options);
  // More bytes of the entry under way.
  ZipResult<void> write(std::string_view bytes);
  // Ends the last entry, writes the central directory and the end records
  // and hands the sink back (not flushed). The writer takes nothing after.
  ZipResult<std::unique_ptr<Sink>> finish();

  // Bytes handed to the sink so far.
  std::uint64_t written() const { return written_; }

 private:
  struct Entry {
    std::string name;
    EntryOptions options;
    std::uint64_t offset = 0;  // of its local header
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
  };

  ZipResult<void> put(std::string_view bytes);
  ZipResult<void> end_entry();
  ZipResult<void> deflate_into(int flush, std::string_view input);

  std::unique_ptr<Sink> sink_;
  std::uint64_t written_ = 0;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  bool open_ = false;  // an entry is under way
  bool done_ = false;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace quarl::export_
