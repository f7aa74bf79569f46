/*
 * Answers the commands that decide which bundle a launch runs, keeping the state in "state.json"
 * of the ota folder. A claim stakes a bundle; ota_boot_ok clears the stake, while ota_boot_failed
 * and ota_revert take bundles out of use. These four hold state_file_lock from reading the file to
 * writing it back, so none overwrites another's change. What was handed out is also kept in memory
 * under claimed_lock, and ota_status reports both.
 */
#include "ota/boot_commands.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "base/mutex.h"
#include "config/config.h"
#include "config/package_info.h"
#include "files/ops.h"
#include "files/files.h"
#include "files/json_file.h"
#include "json/json.h"
#include "ota/boot.h"
#include "ota/bundle_folder.h"
#include "ota/checks.h"
#include "ota/embedded_manifest.h"
#include "ota/install.h"
#include "ota/sources.h"
#include "process/paths.h"

namespace quarl::ota {

namespace {

namespace fs = std::filesystem;

// The ota folder, made when missing.
std::expected<fs::path, std::string> made_folder(const paths::Resolved& dir, files::Files& files) {
  if (!dir) return std::unexpected(dir.error());
  if (auto made = files::make_dirs(files, *dir); !made) {
    return std::unexpected("cannot create " + dir->string() + ": " + made.error().text);
  }
  return *dir;
}

Stored read_stored(const fs::path& ota_folder, files::Files& files) {
  return files::read_own_json_or(files, ota_folder / "state.json", Stored{});
}

// Nothing stands for the embedded page. Callers may already hold state_file_lock, so claimed_lock
// is the inner one and must not be held while taking the other.
void set_claimed(OtaState& state, std::optional<ClaimedBundle> claimed) {
  base::MutexLock held(state.claimed_lock);
  state.claimed = std::move(claimed);
}

// The compact form, or an empty text when it cannot be written: a state
// that fails to serialize is then never taken as unchanged.
std::string compact_or_empty(const Stored& stored) {
  auto text = json::try_to_compact(stored);
  return text ? std::move(*text) : std::string();
}

std::string native_version() {
  auto info = config::package_info();
  return info ? info->version.text() : std::string(config::VERSION_TEXT);
}

}  // namespace

ClaimReply ota_claim_boot(const framework::EmbeddedPage& page, const paths::Resolved& ota_folder,
                          files::Files& files, OtaState& state) {
  const std::optional<Manifest> embedded = embedded_manifest(page.assets, state);
  auto dir = made_folder(ota_folder, files);
  if (!dir) {
    // Without a folder no bundle can be chosen or staked, so the empty reply leaves the launch to
    // the embedded page.
    set_claimed(state, std::nullopt);
    return {};
  }

  base::MutexLock file_held(state.state_file_lock);
  Stored stored = read_stored(*dir, files);
  const std::string before = compact_or_empty(stored);
  // claim changes stored in place. If an active build never reports a start, the first launch
  // stakes it, the second counts strike 1 and stakes it again, and the third reaches strike 2 and
  // quarantines it.
  auto chosen = boot::claim(*dir, stored, embedded, files);

  ClaimReply reply;
  if (!chosen) {
    set_claimed(state, std::nullopt);
  } else {
    set_claimed(state, ClaimedBundle{chosen->manifest.build, chosen->folder});
    Manifest& m = chosen->manifest;
    reply.bundle = BootClaim{m.build, m.version, page.origin, m.entry, m.styles};
  }
  // A claim that changed nothing skips the write, for example one with no active bundle and no
  // stake left.
  if (compact_or_empty(stored) != before) {
    // The page still gets its answer; the next claim counts from what is
    // on disk.
    (void)write_state(*dir, stored, files);
  }
  return reply;
}

std::expected<void, std::string> ota_boot_ok(const paths::Resolved& ota_folder, files::Files& files,
                                             OtaState& state, std::optional<std::string> build) {
  auto dir = made_folder(ota_folder, files);
  if (!dir) return std::unexpected(std::move(dir.error()));

  base::MutexLock file_held(state.state_file_lock);
  Stored stored = read_stored(*dir, files);
  // With no stake there is nothing to settle, so a repeated report succeeds without a write.
  if (!stored.pending) return {};
  if (!build) {
    stored.pending.reset();  // the embedded page started: the strikes stand
  } else if (*build == *stored.pending) {
    stored.pending.reset();
    stored.strikes = 0;
  } else {
    // A report for a build other than the staked one must not clear the stake, so it is ignored
    // without an error.
    return {};
  }
  return write_state(*dir, stored, files);
}

std::expected<void, std::string> ota_boot_failed(const paths::Resolved& ota_folder,
                                                 files::Files& files, OtaState& state,
                                                 std::string build, std::string /*reason*/) {
  // The text is checked before it can reach the quarantine list or the removal of a folder.
  if (!parse_build_id(build)) return std::unexpected(std::string("bad build id"));
  auto dir = made_folder(ota_folder, files);
  if (!dir) return std::unexpected(std::move(dir.error()));

  base::MutexLock file_held(state.state_file_lock);
  Stored stored = read_stored(*dir, files);
  // A reported failure quarantines at once, without waiting for a second strike.
  boot::quarantine(*dir, stored, build, files);
  set_claimed(state, std::nullopt);
  return write_state(*dir, stored, files);
}

std::expected<void, std::string> ota_revert(const paths::Resolved& ota_folder, files::Files& files,
                                            OtaState& state) {
  auto dir = made_folder(ota_folder, files);
  if (!dir) return std::unexpected(std::move(dir.error()));

  base::MutexLock file_held(state.state_file_lock);
  Stored stored = read_stored(*dir, files);
  boot::revert(*dir, stored, files);
  // The folders are removed before this write. If it fails, the file still names the old bundles,
  // and the next claim drops a name whose manifest cannot be read.
  return write_state(*dir, stored, files);
}

UpdateStatus ota_status(const framework::EmbeddedPage& page, const paths::Resolved& ota_folder,
                        files::Files& files, const base::Environment& env, OtaState& state) {
  const std::optional<Manifest> embedded = embedded_manifest(page.assets, state);
  auto dir = made_folder(ota_folder, files);
  const Stored stored = dir ? read_stored(*dir, files) : Stored{};
  dir = made_folder(ota_folder, files);
  const Known known =
      dir ? files::read_own_json_or(files, *dir / "sources.json", Known{}) : Known{};

  std::optional<std::string> active_version;
  if (stored.active && dir) {
    // Only a build id names a folder; any other `active` has no version.
    if (auto folder = bundle_folder(*dir, *stored.active)) {
      // A manifest that cannot be read leaves the version empty, while active_build is still
      // reported.
      if (auto manifest = install::read_bundle_manifest(*folder, files)) {
        active_version = std::move(manifest->version);
      }
    }
  }
  std::optional<std::string> running;
  {
    // The running build is what this process handed out last, whereas the active one comes from
    // the file, so the two can differ.
    base::MutexLock held(state.claimed_lock);
    if (state.claimed) running = state.claimed->build;
  }

  UpdateStatus status;
  status.native_version = native_version();
  status.native_generation = NATIVE_GENERATION;
  if (embedded) {
    status.embedded_build = embedded->build;
    status.embedded_version = embedded->version;
  }
  status.active_build = stored.active;
  status.active_version = std::move(active_version);
  status.running_build = std::move(running);
  status.quarantined = stored.quarantined;
  status.sources = sources::sources_to_try(known, sources::compiled_list(env));
  status.services = known.services;
  status.store = std::nullopt;  // no store flavour on this platform
  return status;
}

}  // namespace quarl::ota
