#include "library/location/root_index.h"

#include <cstdio>

#include "base/unicode.h"

namespace quarl::library {
namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return unicode::lossy_utf8(path.native()); }

std::string index_key(const Root& root) {
  if (const auto* folder = std::get_if<root::Folder>(&root))
    return "folder:" + path_text(folder->path);
  if (const auto* tree = std::get_if<root::Tree>(&root)) return "tree:" + tree->uri;
  return "app";
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

fs::path app_folder(const fs::path& data_dir) { return data_dir / "Library"; }

fs::path index_path(const fs::path& data_dir, const Root& root) {
  if (std::holds_alternative<root::App>(root))
    return app_folder(data_dir) / ".quarl" / "index.sqlite";
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sqlite",
                static_cast<unsigned long long>(fnv1a_64(index_key(root))));
  return data_dir / "index" / name;
}

std::string folder_name(const fs::path& path) {
  // "/home/me/Notes/" and "/home/me/Notes/." name Notes too: empty and "."
  // parts say nothing of the name. A path ending in ".." has no name of its
  // own, like the root.
  fs::path last;
  for (const fs::path& part : path) {
    if (part.empty() || part == "." || part == path.root_directory()) continue;
    last = part;
  }
  if (last.empty() || last == "..") return path_text(path);
  return path_text(last);
}

}  // namespace quarl::library
