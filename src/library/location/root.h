#pragma once
// Where the library lives, as kept in "library-root.json" in the
// application-data folder: the application's own folder, a folder the user
// chose by its path, or one chosen through a document-tree picker. The file
// is tagged by "kind" and written pretty for people to read; the App
// choice is never written (choosing it removes the file, and a missing file
// means App).

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/json.h"

namespace quarl::library {

namespace root {

// The folder "Library" in the application-data folder.
struct App {
  bool operator==(const App&) const = default;
};

// A folder chosen on this computer. Its path may not be valid Unicode, and
// then it cannot be written.
struct Folder {
  std::filesystem::path path{};
  bool operator==(const Folder&) const = default;
};

// A folder chosen through a document-tree picker: its address and its name
// for people.
struct Tree {
  std::string uri{};
  std::string name{};
  bool operator==(const Tree&) const = default;
};

}  // namespace root

using Root = std::variant<root::App, root::Folder, root::Tree>;

}  // namespace quarl::library

template <>
struct quarl::json::Record<quarl::library::root::App> {
  static inline const auto fields = std::tuple{};
};

template <>
struct quarl::json::Record<quarl::library::root::Folder> {
  using T = quarl::library::root::Folder;
  static constexpr std::string_view expecting = "struct variant Root::Folder";
  static inline const auto fields = std::tuple{required("path", &T::path)};
};

template <>
struct quarl::json::Record<quarl::library::root::Tree> {
  using T = quarl::library::root::Tree;
  static constexpr std::string_view expecting = "struct variant Root::Tree";
  static inline const auto fields = std::tuple{
      required("uri", &T::uri),
      required("name", &T::name),
  };
};

template <>
struct quarl::json::Tagged<quarl::library::Root> {
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view name = "Root";
  static constexpr std::array<std::string_view, 3> words{"app", "folder", "tree"};
};
