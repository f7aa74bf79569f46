#pragma once
// A text handed to another process as a sealed memory file: the sender
// writes it once and seals it, so the receiver can map it read-only and know
// that it can neither change nor shrink under the mapping.
//
// Both processes of the window use this: the application seals a large
// answer, the page's process (page_extension/) maps it.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quarl::framework::webkit {

// A new memory file holding `text`, sealed against every change. Answers
// its descriptor, which the caller owns (close-on-exec).
std::expected<int, std::string> seal_text(std::string_view text);

// A read-only view of a sealed memory file's bytes, unmapped when it goes.
class SealedView {
 public:
  SealedView() = default;
  SealedView(SealedView&& other) noexcept;
  SealedView& operator=(SealedView&& other) noexcept;
  SealedView(const SealedView&) = delete;
  SealedView& operator=(const SealedView&) = delete;
  ~SealedView();

  std::string_view text() const { return {data_, size_}; }

 private:
  friend std::expected<SealedView, std::string> map_sealed(int fd);
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `fd` (not taken: the caller still closes it) when it is a memory file
// sealed against writing, growing and shrinking and holds at least one byte;
// anything else is refused with the reason.
std::expected<SealedView, std::string> map_sealed(int fd);

// The bytes of the same kind of file, refused alike, copied into a string
// of this process: for a large text read once, a copy into memory in huge
// pages costs less than mapping every page of the file.
std::expected<std::string, std::string> read_sealed(int fd);

}  // namespace quarl::framework::webkit
