/*
 * Lends the system's own Files to the shared file helpers, so callers here pass paths alone.
 * Failures come back in two shapes: an IoError that keeps its errno, or, from the tree and folder
 * calls, a finished sentence in which only the text is left. The id check and the hex helpers
 * touch no disk.
 */
#include "files/fsx.h"

#include <system_error>

#include "files/files.h"
#include "files/ops.h"

namespace quarl::fsx {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) { return IoError{code, os_error_text(code)}; }

std::expected<void, IoError> write_whole(const fs::path& target, std::string_view bytes,
                                         mode_t mode) {
  return files::write_whole(files::system(), target, bytes, mode);
}

std::expected<void, IoError> remove_file_if_present(const fs::path& path) {
  return files::remove_if_present(files::system(), path);
}

std::expected<void, std::string> remove_tree_if_present(const std::optional<fs::path>& path,
                                                        std::string_view label) {
  // No path is success before the disk is looked at, so a caller can pass an optional folder as it
  // stands.
  if (!path) return {};
  auto removed = files::remove_tree(files::system(), *path);
  if (removed) return {};
  return std::unexpected("could not remove the " + std::string(label) + " at " + path->string() +
                         ": " + removed.error().text);
}

std::expected<void, std::string> ensure_dir(const fs::path& path) {
  auto made = files::make_dirs(files::system(), path);
  if (made) return {};
  return std::unexpected("cannot create " + path.string() + ": " + made.error().text);
}

std::expected<std::string, IoError> read_whole(const fs::path& path) {
  return files::system().read(path);
}

// Neither '.' nor '/' is in the set, so an id that passes cannot be ".." or reach into another
// folder. The length is counted in bytes.
bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // High half first: 0xa7 gives digits[10], 'a', then digits[7], '7'.
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quarl::fsx
