#pragma once
// The bundle manifest `ota.json`: fetched from an update source (read only
// after its signature has been checked), embedded with the page, and kept,
// written anew and pretty, in each installed bundle's folder. Checks of the
// values themselves (build ids, hashes, paths, limits) belong to the update
// service, after reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "ota/services.h"

namespace quarl::ota {

// One file of a bundle.
struct ManifestFile {
  std::string path;    // inside the bundle, "/" between parts; also the served path
  std::string sha256;  // 64 hexadecimal digits
  std::uint64_t bytes = 0;
};

struct Manifest {
  std::uint32_t schema = 0;         // the manifest format's version
  std::string build;                // the bundle's build id
  std::string version;              // the page's version text
  std::uint32_t native = 0;         // the native generation the page needs
  std::string entry;                // bundle-relative path of the page's script
  std::vector<std::string> styles;  // stylesheets, in the order they are added
  std::vector<ManifestFile> files;
  std::vector<std::string> sources;  // update sources the publisher names
  Services services;
  std::optional<std::string> notes;  // what changed, for the user
};

}  // namespace quarl::ota

namespace quarl::json {

template <>
struct Record<ota::ManifestFile> {
  using F = ota::ManifestFile;
  static constexpr std::string_view name = "ManifestFile";
  static inline const auto fields = std::tuple{
      required("path", &F::path),
      required("sha256", &F::sha256),
      required("bytes", &F::bytes),
  };
};

template <>
struct Record<ota::Manifest> {
  using M = ota::Manifest;
  static constexpr std::string_view name = "Manifest";
  static inline const auto fields = std::tuple{
      required("schema", &M::schema),      required("build", &M::build),
      required("version", &M::version),    required("native", &M::native),
      required("entry", &M::entry),        required("styles", &M::styles),
      required("files", &M::files),        defaulted("sources", &M::sources),
      defaulted("services", &M::services), defaulted("notes", &M::notes),
  };
};

}  // namespace quarl::json
