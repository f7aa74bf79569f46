#pragma once
// The bundle store in the ota folder: "state.json" written whole, bundles
// read back and checked, removed and pruned, and the newest build ever held
// recorded. Every operation takes the ota folder from its caller, who has
// made it. Reading "state.json" is files::read_own_json_or with the default
// Stored; it has no operation of its own.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"
#include "ota/manifest.h"
#include "ota/state_files.h"
#include "files/json_file.h"

namespace quarl::ota {

// Writes "state.json" pretty (two-space indent, every key, no final line
// break) and whole. Failure: "cannot write OTA state: <cause>"; the file on
// disk then stays as it was.
std::expected<void, std::string> write_state(const std::filesystem::path& ota_folder,
                                             const Stored& state, files::Files& files);

}  // namespace quarl::ota

namespace quarl::ota::install {

// Removes the bundle folder of `build` with all in it, only when the text is
// a build id. A link of that name goes, never what it points at. Failures
// (already gone, in use) are ignored.
void remove_bundle(const std::filesystem::path& ota_folder, std::string_view build,
                   files::Files& files);

// The folder's "ota.json" when it reads as a manifest, passes
// validate_manifest and every listed path is a file of exactly its `bytes`
// (not hashed: a launch checks hundreds of files this way). Nothing when the
// bundle is not usable; callers need not know why.
std::optional<Manifest> read_bundle_manifest(const std::filesystem::path& folder,
                                             files::Files& files);

// Raises "installed.json" (compact) to `build` when it is a build id above
// the one recorded (a missing or damaged record counts as none). Never
// lowers it; failures are ignored. Under files_lock().
void record_installed(const std::filesystem::path& ota_folder, std::string_view build,
                      files::Files& files);

// Removes every entry named by a build id that is not one of `keep`, and
// every entry whose name begins ".staging-"; links go, never what they point
// at. Anything else stays; failures are ignored.
void prune_bundles(const std::filesystem::path& ota_folder, std::span<const std::string> keep,
                   files::Files& files);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quarl::ota::install
