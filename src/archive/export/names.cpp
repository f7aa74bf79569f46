/*
 * Works on the bytes of names alone, without touching the disk or keeping state. One test guards
 * the archive's file name, which less its ".zip" becomes the folder every entry sits in, and the
 * others sort entries into notes or not and into deflated or stored.
 */
#include "archive/export/names.h"

#include <array>

#include "base/ascii.h"

namespace quarl::export_ {
namespace {

bool plain_char(char c) {
  return ascii::is_alpha(c) || ascii::is_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_archive_name(std::string_view name) {
  // ".zip" is four bytes, so the lower bound of five leaves at least one character for the
  // folder's name.
  if (name.size() < 5 || name.size() > 100) return false;
  if (!name.ends_with(".zip") || name.front() == '.') return false;
  for (const char c : name.substr(0, name.size() - 4)) {
    if (!plain_char(c)) return false;
  }
  return true;
}

std::string root_folder(std::string_view archive_name) {
  if (archive_name.ends_with(".zip")) archive_name.remove_suffix(4);
  return std::string(archive_name);
}

bool is_note(std::string_view entry) {
  constexpr std::string_view library = "Library/";
  if (!entry.starts_with(library) || entry.size() == library.size()) return false;
  if (entry[library.size()] == '.') return false;
  return entry.ends_with(".md") && entry.find("/.") == std::string_view::npos;
}

Method compression_of(std::string_view entry) {
  static constexpr std::array<std::string_view, 12> text_types = {
      "md", "js", "txt", "csv", "svg", "yml", "css", "json", "yaml", "html", "canvas", "markdown"};
  const auto dot = entry.rfind('.');
  if (dot == std::string_view::npos) return Method::stored;
  // With "images/a.b/photo" the last dot is in a folder's name, so the type is "b/photo", which
  // matches nothing and is stored.
  std::string type(entry.substr(dot + 1));
  for (auto& c : type) c = ascii::to_lower(c);
  for (const auto t : text_types) {
    if (type == t) return Method::deflated;
  }
  return Method::stored;
}

}  // namespace quarl::export_
