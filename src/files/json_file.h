#pragma once
// Reading a small JSON state file that must never stop the program: any
// failure gives the caller's fallback, and nothing is reported.

#include <filesystem>
#include <utility>

#include "files/files.h"
#include "files/ops.h"
#include "json/json.h"

namespace quarl::files {

// Reads `path` whole as exactly one JSON value of T with only white space
// after it. A missing or unreadable file, malformed JSON, a wrong type or
// range, a key given twice or trailing text all answer `fallback`.
template <class T>
T read_json_or(Files& files, const std::filesystem::path& path, T fallback) {
  auto bytes = files.read(path);
  if (!bytes) return fallback;
  auto value = json::read_text<T>(*bytes);
  if (!value) return fallback;
  return std::move(*value);
}

// The same for a file in the application's own folders, read with
// read_own: a link at the name, or anything but a regular file, answers
// `fallback` as a missing file would.
template <class T>
T read_own_json_or(Files& files, const std::filesystem::path& path, T fallback) {
  auto bytes = read_own(files, path);
  if (!bytes) return fallback;
  auto value = json::read_text<T>(*bytes);
  if (!value) return fallback;
  return std::move(*value);
}

}  // namespace quarl::files
