/*
 * Keeps the bundle store on disk: it reads and checks bundles, removes them, and writes the two
 * records beside them. Nothing is held in memory between calls; the folder is read afresh through
 * `files`. A manifest's paths are joined to a folder only after validation. Only record_installed
 * takes files_lock() here, because it reads a record and then replaces it.
 */
#include "ota/install.h"

#include <algorithm>
#include <mutex>

#include "base/mutex.h"
#include "crypto/sha256.h"
#include "files/ops.h"
#include "files/json_file.h"
#include "json/json.h"
#include "ota/bundle_folder.h"
#include "ota/checks.h"
#include "ota/state.h"

namespace quarl::ota {

namespace fs = std::filesystem;

std::expected<void, std::string> write_state(const fs::path& ota_folder, const Stored& state,
                                             files::Files& files) {
  auto written = files::write_whole(files, ota_folder / "state.json", json::to_pretty(state));
  if (!written) return std::unexpected("cannot write OTA state: " + written.error().text);
  return {};
}

}  // namespace quarl::ota

namespace quarl::ota::install {

namespace fs = std::filesystem;

void remove_bundle(const fs::path& ota_folder, std::string_view build, files::Files& files) {
  auto folder = bundle_folder(ota_folder, build);
  if (!folder) return;
  (void)files::remove_tree(files, *folder);
}

std::optional<Manifest> read_bundle_manifest(const fs::path& folder, files::Files& files) {
  auto bytes = files::read_own(files, folder / "ota.json");
  if (!bytes) return std::nullopt;
  auto manifest = json::read_text<Manifest>(*bytes);
  if (!manifest) return std::nullopt;
  // The paths are safe to join only once this has accepted them.
  if (!validate_manifest(*manifest)) return std::nullopt;
  for (const ManifestFile& f : manifest->files) {
    // One bad entry rejects the whole bundle: a file listed with 500 bytes but cut to 499 on disk
    // is enough.
    auto st = files.stat(folder / f.path);
    if (!st || st->kind != files::Kind::file || st->size != f.bytes) return std::nullopt;
  }
  // The move is spelled out because returning `*manifest` alone would copy the whole file list.
  return std::move(*manifest);
}

void record_installed(const fs::path& ota_folder, std::string_view build, files::Files& files) {
  const auto wanted = parse_build_id(build);
  if (!wanted) return;
  // Held from the read to the write, so a lower build cannot overwrite a higher one recorded in
  // between.
  base::MutexLock held(files_lock());
  const fs::path path = ota_folder / "installed.json";
  const Installed old = files::read_own_json_or(files, path, Installed{});
  const std::uint64_t recorded = old.build ? parse_build_id(*old.build).value_or(0) : 0;
  // With 12 recorded, 11 and 12 stop here and 13 is written.
  if (recorded >= *wanted) return;
  (void)files::write_whole(files, path, json::to_compact(Installed{std::string(build)}));
}

void prune_bundles(const fs::path& ota_folder, std::span<const std::string> keep,
                   files::Files& files) {
  auto entries = files.list(ota_folder);
  if (!entries) return;
  for (const files::Entry& e : *entries) {
    // The name's raw bytes decide as its text would: both tests look only
    // at ASCII, which no replaced sequence can be.
    const bool bundle = parse_build_id(e.name) && std::ranges::find(keep, e.name) == keep.end();
    // `keep` has no say over these names, so prune only when no staging folder is still being
    // filled.
    const bool staging = e.name.starts_with(".staging-");
    if (bundle || staging) (void)files::remove_tree(files, ota_folder / e.name);
  }
}

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

}  // namespace quarl::ota::install
