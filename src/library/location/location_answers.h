#pragma once
// What the library-location commands answer: where the library is now
// (`library_root`), what a chosen folder holds before the user confirms a
// move (`library_choose_folder`), and what a move did. Only ever written.
// Paths are carried as text, already made readable by whoever fills them,
// so writing these cannot fail.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.h"

namespace quarl::library {

struct RootInfo {
  std::string kind{};                 // "app", "folder" or "tree": the kept root's variant
  std::optional<std::string> path{};  // the chosen folder's path, for "folder"
  std::optional<std::string> name{};  // the folder's or the tree's name; none for "app"
  // True for "app"; for a chosen root, false when the application's own
  // folder had to stand in for it.
  bool reachable = true;
  std::uint64_t notes = 0;           // notes in the open library's index
  std::optional<std::string> own{};  // the application's own library folder

  bool operator==(const RootInfo&) const = default;
};

struct FolderInfo {
  std::string kind = "folder";
  std::optional<std::string> path{};
  std::string name{};          // its last path component, or the whole path
  std::uint64_t markdown = 0;  // note files the library's listing finds in it
  bool obsidian = false;       // it holds a ".obsidian" folder
  std::uint64_t notes = 0;     // notes in the library now open: what a move would bring

  bool operator==(const FolderInfo&) const = default;
};

// A move's tallies, and where the library is afterwards.
struct Relocated {
  std::uint64_t notes = 0;    // notes moved in
  std::uint64_t adopted = 0;  // already there
  std::uint64_t renamed = 0;  // renamed with a number
  std::uint64_t same = 0;     // already there word for word
  std::uint64_t removed = 0;
  RootInfo status{};

  bool operator==(const Relocated&) const = default;
};

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::RootInfo> {
  using T = quarl::library::RootInfo;
  static inline const auto fields = std::tuple{
      field("kind", &T::kind),           field("path", &T::path),   field("name", &T::name),
      field("reachable", &T::reachable), field("notes", &T::notes), field("own", &T::own),
  };
};

template <>
struct quarl::json::Record<quarl::library::FolderInfo> {
  using T = quarl::library::FolderInfo;
  static inline const auto fields = std::tuple{
      field("kind", &T::kind),         field("path", &T::path),         field("name", &T::name),
      field("markdown", &T::markdown), field("obsidian", &T::obsidian), field("notes", &T::notes),
  };
};

template <>
struct quarl::json::Record<quarl::library::Relocated> {
  using T = quarl::library::Relocated;
  static inline const auto fields = std::tuple{
      field("notes", &T::notes), field("adopted", &T::adopted), field("renamed", &T::renamed),
      field("same", &T::same),   field("removed", &T::removed), field("status", &T::status),
  };
};
