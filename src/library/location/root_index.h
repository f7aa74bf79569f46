#pragma once
// Where the index database of a root lives. The app's own library keeps it
// inside, at ".quarl/index.sqlite". A chosen folder never holds its index:
// a sync service carrying the folder would carry half-written databases. Its
// index lives in the application-data folder's "index" folder instead, named
// after a hash of the root's key text, so each chosen folder has its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/location/root.h"

namespace quarl::library {

// "app"; "folder:" + the path as the root holds it (not made canonical,
// parts that are not UTF-8 shown as U+FFFD); "tree:" + the uri.
std::string index_key(const Root& root);

// The 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// The root's index database: "<root>/.quarl/index.sqlite" for App (with the
// app's own folder "<data_dir>/Library" as the root), else
// "<data_dir>/index/<16 hex digits of the key's hash>.sqlite".
std::filesystem::path index_path(const std::filesystem::path& data_dir, const Root& root);

// The app's own library folder, "Library" in the application-data folder.
std::filesystem::path app_folder(const std::filesystem::path& data_dir);

// A path as text for people and for JSON: parts that are not UTF-8 are
// shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The folder's name for people: its last component as text, or the whole
// path as text when it has none (the root "/").
std::string folder_name(const std::filesystem::path& path);

}  // namespace quarl::library
