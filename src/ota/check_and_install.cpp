#include "ota/check_and_install.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/ascii.h"
#include "files/ops.h"
#include "files/json_file.h"
#include "http/client.h"
#include "json/json.h"
#include "ota/bundle_folder.h"
#include "ota/checks.h"
#include "ota/embedded_manifest.h"
#include "ota/fetch.h"
#include "ota/install.h"
#include "ota/sources.h"
#include "ota/state_files.h"
#include "ota/transfers.h"
#include "process/paths.h"

namespace quarl::ota {

namespace fs = std::filesystem;

namespace {

using Failed = std::unexpected<std::string>;

std::string joined(const std::vector<std::string>& texts, std::string_view between) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += between;
    out += t;
  }
  return out;
}

bool listed(const std::vector<std::string>& builds, std::string_view build) {
  return std::ranges::find(builds, build) != builds.end();
}

// The file from the source, checked against its manifest entry.
std::expected<std::string, std::string> download_file(http::Client& client, std::string_view source,
                                                      const ManifestFile& file,
                                                      const std::string& sha256,
                                                      const http::StopCheck& stop) {
  http::Request request(std::string(source) + "/" + file.path);
  const auto no_error = [](const http::Head& h) { return h.status < 400 || h.status > 599; };
  // The body is taken only up to its published length: a source that sends
  // more is cut off at the first piece beyond it, so a hostile answer never
  // costs more memory than the file should.
  http::CappedAnswer got = client.read_capped(request, file.bytes, stop, no_error);
  const std::string mismatch = file.path + ": the download did not match the manifest";
  if (got.head && !no_error(*got.head))
    return Failed(file.path + ": HTTP status " + std::to_string(got.head->status));
  if (got.too_long) return Failed(mismatch);
  if (!got.outcome.ok()) return Failed(file.path + ": " + http::describe(got.outcome.error));
  if (got.body.size() != file.bytes || install::sha256_hex(got.body) != sha256)
    return Failed(mismatch);
  return std::move(got.body);
}

struct Found {
  Manifest manifest;
  std::string source;
};

// Written directly, unflushed: nothing reads the staging folder until it is
// whole, and one flush of the file system takes every file at once before
// the folder is put in place. The file is made afresh, so a link planted at
// its name goes rather than have the bundle's bytes written where it points.
files::Result<void> write_staged(files::Files& files, const fs::path& path,
                                 std::string_view bytes) {
  if (auto removed = files.remove(path); !removed && !removed.error().not_found()) return removed;
  return files.write_new(path, bytes, 0644);
}

// Fills the staging folder one file at a time, checks it and renames it
// into place as the build's bundle folder. Any failure before the rename
// removes the staging folder again.
std::expected<void, std::string> stage_and_place(const framework::Assets& assets,
                                                 files::Files& files, http::Client& client,
                                                 const fs::path& ota_folder, const Found& found,
                                                 const Stored& stored,
                                                 const http::StopCheck& stop) {
  const Manifest& m = found.manifest;
  const fs::path staging = ota_folder / (".staging-" + m.build);
  (void)files::remove_tree(files, staging);
  auto fail = [&](std::string sentence) -> std::expected<void, std::string> {
    (void)files::remove_tree(files, staging);
    return Failed(std::move(sentence));
  };

  // A hand-edited `active` that is no build id names no folder at all.
  const std::optional<fs::path> active =
      stored.active ? bundle_folder(ota_folder, *stored.active) : std::nullopt;
  for (const ManifestFile& f : m.files) {
    const fs::path target = staging / f.path;
    if (auto made = files::make_dirs(files, target.parent_path()); !made)
      return fail("cannot stage " + f.path + ": " + made.error().text);
    const std::string sha256 = ascii::lowered(f.sha256);
    std::optional<std::string> bytes;
    if (active) {
      auto held = files::read_own(files, *active / f.path);
      if (held && install::sha256_hex(*held) == sha256) bytes = std::move(*held);
    }
    if (!bytes) {
      auto embedded = assets.get("/" + f.path);
      if (embedded && install::sha256_hex(*embedded) == sha256) bytes = std::move(*embedded);
    }
    if (!bytes) {
      auto fetched = download_file(client, found.source, f, sha256, stop);
      if (!fetched) return fail(std::move(fetched.error()));
      bytes = std::move(*fetched);
    }
    if (auto written = write_staged(files, target, *bytes); !written)
      return fail("cannot write " + f.path + ": " + written.error().text);
  }
  if (auto written = write_staged(files, staging / "ota.json", json::to_pretty(m)); !written)
    return fail("cannot write the manifest: " + written.error().text);
  if (!install::read_bundle_manifest(staging, files))
    return fail("the staged bundle is incomplete");
  // The state written next names this folder, and the answer says it is
  // installed: every staged file and name is on the disk before the folder
  // takes the bundle's name, and that name before the state is written.
  if (auto flushed = files::flush_file_system(files, staging); !flushed)
    return fail("cannot place the bundle: " + flushed.error().text);

  const fs::path bundle = ota_folder / m.build;
  (void)files::remove_tree(files, bundle);
  if (auto moved = files.rename(staging, bundle); !moved)
    return fail("cannot place the bundle: " + moved.error().text);
  // The staging folder is gone: from here a failure leaves the bundle
  // unused, for the next install's prune.
  if (auto synced = files.sync(ota_folder); !synced)
    return Failed("cannot place the bundle: " + synced.error().text);
  return {};
}

}  // namespace

UpdateCheck check_result(std::string_view web, const Manifest& manifest,
                         const std::optional<ApkInfo>& apk, std::string_view source) {
  return UpdateCheck{std::string(web), manifest.build,     manifest.version, apk,
                     std::nullopt,     std::string(source)};
}

std::expected<UpdateCheck, std::string> check_and_install(const framework::EmbeddedPage& page,
                                                          const paths::Resolved& ota_folder,
                                                          files::Files& files, clock::Clock& clock,
                                                          framework::Runtime& runtime,
                                                          const base::Environment& env,
                                                          OtaState& state) {
  auto prepared = prepare_transfers(ota_folder, files, clock, runtime, env, state);
  if (!prepared) return Failed(std::move(prepared.error()));
  http::Client& client = prepared->client;
  const std::filesystem::path& folder = prepared->ota_folder;
  const http::StopCheck& stop = prepared->stop;
  const std::vector<std::string>& bases = prepared->bases;
  std::optional<Found> found;
  std::vector<std::string> failures;
  for (const std::string& base : bases) {
    auto manifest = fetch::fetch_signed<Manifest>(
        client, base + "/ota.json", state.trust.manifest_context, state.trust.keys, stop);
    if (!manifest) {
      failures.push_back(std::move(manifest.error()));
      continue;
    }
    if (auto valid = validate_manifest(*manifest); !valid) {
      failures.push_back(std::move(valid.error()));
      continue;
    }
    found = Found{std::move(*manifest), base};
    break;
  }
  if (!found) {
    UpdateCheck offline;
    offline.web = "offline";
    offline.error = failures.empty() ? "no update sources" : joined(failures, "; ");
    return offline;
  }
  const Manifest& m = found->manifest;
  sources::remember_sources(folder, m, files);
  std::optional<ApkInfo> apk;
  if (auto described = fetch::fetch_signed<ApkInfo>(
          client, found->source + "/apk.json", state.trust.package_context, state.trust.keys, stop))
    apk = std::move(*described);
  auto result = [&](std::string_view web) { return check_result(web, m, apk, found->source); };

  framework::Gate::Held gate = state.update_gate.lock();
  const std::optional<Manifest> embedded = embedded_manifest(page.assets, state);
  Stored stored;
  {
    base::MutexLock held(state.state_file_lock);
    stored = files::read_own_json_or(files, folder / "state.json", Stored{});
  }
  std::uint64_t floor = 0;
  if (stored.active) floor = parse_build_id(*stored.active).value_or(0);
  if (embedded) floor = std::max(floor, parse_build_id(embedded->build).value_or(0));
  // The manifest passed validate_manifest: its build is a build id.
  if (parse_build_id(m.build).value_or(0) <= floor) return result("current");
  if (listed(stored.quarantined, m.build)) return result("quarantined");
  if (m.native > NATIVE_GENERATION) return result("needs-native");

  if (auto placed = stage_and_place(page.assets, files, client, folder, *found, stored, stop);
      !placed)
    return Failed(std::move(placed.error()));

  base::MutexLock held(state.state_file_lock);
  // Read again: a boot command may have changed the state meanwhile.
  Stored now = files::read_own_json_or(files, folder / "state.json", Stored{});
  if (listed(now.quarantined, m.build)) {
    install::remove_bundle(folder, m.build, files);
    return result("quarantined");
  }
  if (now.active != m.build) {
    now.previous = std::exchange(now.active, m.build);
  }
  now.strikes = 0;
  std::optional<std::string> claimed;
  {
    base::MutexLock claim(state.claimed_lock);
    if (state.claimed) claimed = state.claimed->build;
  }
  if (auto written = write_state(folder, now, files); !written)
    return Failed(std::move(written.error()));
  // Only once the state on disk names the new bundle: pruning first would
  // remove the folder a failed write leaves as `previous`.
  std::vector<std::string> keep;
  for (const auto& build : {now.active, now.previous, claimed})
    if (build) keep.push_back(*build);
  install::prune_bundles(folder, keep, files);
  install::record_installed(folder, m.build, files);
  return result("installed");
}

}  // namespace quarl::ota
