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
// A NUL follows the last byte (it is not the file's), so a text holding no
// NUL of its own can be read in place as a C string.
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
  std::size_t mapped_ = 0;  // the file's pages and the NUL's, unmapped together
};

// Maps `fd` (not taken: the caller still closes it) when it is a memory file
// sealed against writing, growing and shrinking and holds at least one byte;
// anything else is refused with the reason. Its pages are mapped at once:
// for a large text read whole, that costs a fraction of a copy into fresh
// memory, whose every page faults.
std::expected<SealedView, std::string> map_sealed(int fd);

}  // namespace quarl::framework::webkit
