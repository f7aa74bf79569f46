#pragma once
// The archive is written front to back through a Sink and never sought in,
// so it can go to any place that takes bytes in order. A file takes them
// through a FileSink: a 1 MiB buffer in front of a files::Output, so the
// disk sees few large writes however small the writer's pieces are.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "files/error.h"
#include "files/files.h"

namespace quarl::export_ {

template <typename T>
using Result = std::expected<T, files::IoError>;

// A sequential writer: bytes in order, nothing taken back.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Hands on whatever is held back in a buffer.
  virtual Result<void> flush() = 0;
  // Hands on the rest and lets go of the place, so that what was written
  // is there to stay; the sink takes nothing after.
  virtual Result<void> close() { return flush(); }
};

// The archive file's buffer: 1 MiB.
inline constexpr std::size_t FILE_BUFFER = 1 << 20;

// A file written through the file seam, behind a FILE_BUFFER buffer. Let
// go without close(), the file is closed and its last failure lost.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::unique_ptr<files::Output> file);

  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;
  // Flushes, syncs the file and closes it, each failure answered: an
  // archive answered as written must survive a power cut once its folder
  // is synced too.
  Result<void> close() override;

 private:
  std::unique_ptr<files::Output> file_;
  std::string buffer_;
};

}  // namespace quarl::export_
