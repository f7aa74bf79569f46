#pragma once
// The few file operations every subsystem shares, so each is done one way:
// a file is written whole or not at all, removing what is already gone
// counts as done, folders are made with their parents, and a name that came
// from the page is checked before it becomes part of a path.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarl::fsx {

// An operating-system failure: the errno value and the text shown to people,
// "<system message> (os error N)", or the helper's own sentence for refusals
// (code EINVAL).
struct IoError {
  int code = 0;
  std::string text;

  bool not_found() const { return code == ENOENT; }
};

IoError os_error(int code);
// "<strerror> (os error N)".
std::string os_error_text(int code);

// Writes `bytes` to a new hidden file beside `target` (".<32 hex>.tmp"),
// flushes it to disk, renames it over `target` and flushes the folder, so a
// reader sees the old contents or the new, whole. The folder must exist.
// `mode` lets files holding secrets be written 0600. On failure the target
// is untouched and the temporary file removed.
std::expected<void, IoError> write_whole(const std::filesystem::path& target,
                                         std::string_view bytes, mode_t mode = 0644);

// Removes a file; one already gone counts as removed.
std::expected<void, IoError> remove_file_if_present(const std::filesystem::path& path);

// Removes a folder and all below it; none, or one already gone, is success.
// Failure: "could not remove the <label> at <path>: <cause>".
std::expected<void, std::string> remove_tree_if_present(
    const std::optional<std::filesystem::path>& path, std::string_view label);

// Creates a folder with its parents; "cannot create <path>: <cause>".
std::expected<void, std::string> ensure_dir(const std::filesystem::path& path);

// Reads a whole file.
std::expected<std::string, IoError> read_whole(const std::filesystem::path& path);

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
bool plain_id(std::string_view id);

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

}  // namespace quarl::fsx
