#pragma once
// The application as run() assembles it, driven through the harness, with
// an embedded page whose "ota.json" the test chooses and bundle folders
// written into its ota folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/assets.h"
#include "framework/testing/harness.h"
#include "files/files.h"
#include "files/json_file.h"
#include "json/json.h"
#include "ota/install.h"
#include "ota/manifest.h"
#include "ota/state_files.h"
#include "support/application.h"
#include "support/temp_dir.h"

namespace quarl::ota::test {

namespace fs = std::filesystem;

inline constexpr const char* EMBEDDED = "20261101000000";

// A bundle as its folder holds it: the files and the manifest naming them,
// the script and the stylesheet of the page among them.
struct Bundle {
  std::string build;
  std::uint32_t native = 19;
  std::string version = "1.16.0";
  std::map<std::string, std::string> files = {
      {"assets/index.js", "document.documentElement.dataset.loaded = 'true';\n"},
      {"assets/index.css", "body { margin: 0 }\n"},
  };
};

inline Manifest manifest_of(const Bundle& b) {
  Manifest m;
  m.schema = 1;
  m.build = b.build;
  m.version = b.version;
  m.native = b.native;
  m.entry = "assets/index.js";
  m.styles = {"assets/index.css"};
  for (const auto& [path, bytes] : b.files) {
    m.files.push_back({path, install::sha256_hex(bytes), bytes.size()});
  }
  return m;
}

// Writes the bundle into `ota` / `folder`, its manifest as the install
// writes it.
inline void write_bundle(const fs::path& ota, const std::string& folder, const Bundle& b) {
  for (const auto& [path, bytes] : b.files) testing::write_file(ota / folder / path, bytes);
  testing::write_file(ota / folder / "ota.json", json::to_pretty(manifest_of(b)));
}
inline void write_bundle(const fs::path& ota, const Bundle& b) { write_bundle(ota, b.build, b); }

// The embedded page's assets: only its manifest, or none at all.
class ManifestAssets final : public framework::Assets {
 public:
  explicit ManifestAssets(std::optional<std::string> manifest) : manifest_(std::move(manifest)) {}
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/ota.json") return manifest_;
    return std::nullopt;
  }

 private:
  std::optional<std::string> manifest_;
};

inline framework::testing::Harness::Options with_embedded(std::optional<std::string> manifest) {
  framework::testing::Harness::Options o;
  o.context.assets = std::make_shared<ManifestAssets>(std::move(manifest));
  return o;
}

inline std::string embedded_manifest_text() {
  return json::to_pretty(manifest_of({.build = EMBEDDED, .version = "1.15.0"}));
}

struct Launch {
  framework::testing::Harness h{testing::assembled(), with_embedded(embedded_manifest_text())};

  fs::path ota() const { return h.data_dir() / "ota"; }
  std::string call(const std::string& command, const std::string& args = "{}") {
    return framework::testing::shown(h.invoke(command, args));
  }
  void write_state(const std::string& json) const {
    testing::write_file(ota() / "state.json", json);
  }
  // The state on disk, compact; the default one when there is none.
  std::string state() const {
    return json::to_compact(files::read_json_or(files::system(), ota() / "state.json", Stored{}));
  }
};

}  // namespace quarl::ota::test
