/*
 * Fetches a native package from the update sources and leaves it in the updates folder under its
 * final name. fetch_apk asks the sources in order for a signed description, then lets PackageSink
 * feed the HTTP body to a Download. Download needs its calls in order: begin() empties the part
 * file, take() counts, hashes and buffers chunks, and finish() checks size and digest before the
 * rename. Failures travel as texts up to fetch_apk.
 */
#include "ota/apk.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "crypto/sha256.h"
#include "files/ops.h"
#include "base/hex.h"
#include "http/client.h"
#include "json/json.h"
#include "base/unicode.h"
#include "ota/checks.h"
#include "ota/fetch.h"
#include "ota/install.h"
#include "ota/sources.h"
#include "ota/state_files.h"
#include "ota/transfers.h"
#include "process/paths.h"

namespace quarl::ota::apk {

namespace fs = std::filesystem;

namespace {

using Failed = std::unexpected<std::string>;

// Version code 42 gives "quarl-42.apk". The content plays no part in the name, so a file found
// under it still has to pass the digest check.
std::string finished_name(const ApkInfo& info) {
  return "quarl-" + std::to_string(info.version_code) + ".apk";
}

const char* const TOO_LONG = "the server sent more than the published APK size";
const char* const MISMATCH = "the APK did not match its published checksum";

// Hands the body to the download as it arrives; the first failure ends the
// transfer and is kept.
struct PackageSink final : http::Sink {
  explicit PackageSink(Download& download) : download(download) {}

  Download& download;
  std::optional<std::string> failure;

  bool head(const http::Head& h) override {
    // An error answer is refused before begin(), so its body stays out of the part file; 404 gives
    // "APK download: HTTP status 404". Other statuses go on, and finish() judges what they
    // delivered.
    if (h.status >= 400 && h.status <= 599) {
      failure = "APK download: HTTP status " + std::to_string(h.status);
      return false;
    }
    return keep(download.begin());
  }
  bool piece(std::string_view bytes) override { return keep(download.take(bytes)); }

  bool keep(std::expected<void, std::string> step) {
    if (step) return true;
    failure = std::move(step.error());
    return false;
  }
};

void emit_progress(const process::Emit& emit, std::uint64_t received, std::uint64_t total) {
  // A page that cannot be told is no reason to stop the download.
  (void)emit(std::string(PROGRESS_EVENT), json::to_compact(ApkProgress{received, total}));
}

// Every file of the updates folder; what cannot be listed or removed stays.
void empty_folder(files::Files& files, const fs::path& folder) {
  auto entries = files.list(folder);
  if (!entries) return;
  for (const files::Entry& e : *entries)
    if (e.stat.kind != files::Kind::folder) (void)files.remove(folder / e.name);
}

}  // namespace

files::Result<bool> matches_sha256(const files::Result<std::string>& read,
                                   std::string_view expected) {
  if (!read) return std::unexpected(read.error());
  return install::sha256_hex(*read) == ascii::lowered(expected);
}

std::expected<std::string, std::string> download_address(const ApkInfo& info,
                                                         std::string_view base) {
  // A full address is tried first. Otherwise "quarl-42.apk" is joined to the base, and a name that
  // itself holds a slash is refused even when safe_relative_path accepts it.
  if (valid_source_url(info.url)) return info.url;
  if (safe_relative_path(info.url) && info.url.find('/') == std::string::npos)
    return std::string(base) + "/" + info.url;
  return Failed("bad APK name");
}

Download::Download(files::Files& files, fs::path updates_folder, const ApkInfo& info, Report report)
    : files_(files),
      part_(updates_folder / "download.part"),
      finished_(updates_folder / finished_name(info)),
      info_(info),
      report_(std::move(report)),
      digest_(std::make_unique<crypto::Sha256>()) {}

// Defined here because the header only declares crypto::Sha256, and the unique_ptr needs the
// complete type to delete it.
Download::~Download() = default;

std::expected<void, std::string> Download::begin() {
  // Writing no bytes with Open::emptied creates or empties the part file. Digest and counters are
  // reset with it, since they must all describe the same bytes from offset 0.
  if (auto made = files_.write_at(part_, 0, {}, files::Open::emptied); !made)
    return Failed("cannot write the APK: " + made.error().text);
  digest_->reset();
  received_ = 0;
  next_report_ = 0;
  waiting_.clear();
  written_ = 0;
  return {};
}

std::expected<void, std::string> Download::take(std::string_view chunk) {
  // Checked before anything of the chunk is kept: an oversized answer
  // stops at its first chunk beyond the published size.
  if (chunk.size() > info_.bytes - received_) {
    discard();
    return Failed(TOO_LONG);
  }
  // received_ stays at or below info_.bytes, which keeps the unsigned subtraction above from
  // wrapping. With 1000 bytes published and 900 received, a chunk of 100 passes and one of 101 is
  // refused.
  received_ += chunk.size();
  digest_->update(chunk);
  waiting_.append(chunk);
  if (waiting_.size() >= WRITE_RUN)
    if (auto written = write_waiting(); !written) return written;
  // next_report_ starts at 0, so the first chunk reports. If it brought 16,384 bytes, the next
  // report comes once 540,672 have arrived.
  if (received_ >= next_report_) {
    if (report_) report_(ApkProgress{received_, info_.bytes});
    next_report_ = received_ + REPORT_EVERY;
  }
  return {};
}

std::expected<void, std::string> Download::write_waiting() {
  if (waiting_.empty()) return {};
  if (auto written = files_.write_at(part_, written_, waiting_, files::Open::existing); !written)
    return Failed("cannot write the APK: " + written.error().text);
  // The offset moves on only after a successful write, so written_ plus the waiting bytes equals
  // received_ between calls.
  written_ += waiting_.size();
  waiting_.clear();
  return {};
}

std::expected<fs::path, std::string> Download::finish() {
  // The last bytes, fewer than WRITE_RUN, are still in memory, and the file has to be complete
  // before it is synced and renamed.
  if (auto written = write_waiting(); !written) return std::unexpected(std::move(written.error()));
  const std::string digest = base::to_hex(digest_->finish());
  if (received_ != info_.bytes || digest != ascii::lowered(info_.sha256)) {
    discard();
    return Failed(MISMATCH);
  }
  // The path answered names a whole package after a power cut too: its
  // bytes are on the disk before its name is.
  if (auto synced = files_.sync(part_); !synced)
    return Failed("cannot place the APK: " + synced.error().text);
  if (auto moved = files::rename_durably(files_, part_, finished_); !moved)
    return Failed("cannot place the APK: " + moved.error().text);
  if (report_) report_(ApkProgress{info_.bytes, info_.bytes});
  return finished_;
}

void Download::discard() { (void)files::remove_if_present(files_, part_); }

std::expected<std::string, std::string> fetch_apk(const paths::Resolved& ota_folder,
                                                  const paths::Resolved& updates_folder,
                                                  files::Files& files, clock::Clock& clock,
                                                  const process::Emit& emit,
                                                  framework::Runtime& runtime,
                                                  const base::Environment& env, OtaState& state) {
  framework::Gate::Held gate = state.update_gate.lock();
  auto prepared = prepare_transfers(ota_folder, files, clock, runtime, env, state);
  if (!prepared) return Failed(std::move(prepared.error()));
  // These three are references into prepared, which therefore has to outlive the transfer.
  http::Client& client = prepared->client;
  const http::StopCheck& stop = prepared->stop;
  const std::vector<std::string>& bases = prepared->bases;
  if (bases.empty()) return Failed("no update sources");
  std::optional<ApkInfo> info;
  std::string base;
  std::string failures;
  for (const std::string& b : bases) {
    auto described = fetch::fetch_signed<ApkInfo>(
        client, b + "/apk.json", state.trust.package_context, state.trust.keys, stop);
    if (described) {
      // The first source with an accepted description wins, and its base is kept because a bare
      // package name is resolved against it. Later sources are not asked, even if the package
      // download then fails.
      info = std::move(*described);
      base = b;
      break;
    }
    if (!failures.empty()) failures += "; ";
    failures += described.error();
  }
  if (!info) return Failed(std::move(failures));

  auto address = download_address(*info, base);
  if (!address) return Failed(std::move(address.error()));
  if (!updates_folder) return Failed(updates_folder.error());
  const fs::path& folder = *updates_folder;
  if (auto made = files::make_dirs(files, folder); !made)
    return Failed("cannot create " + folder.string() + ": " + made.error().text);

  const auto shown = [](const fs::path& path) { return unicode::lossy_utf8(path.string()); };
  Download download(files, folder, *info,
                    [&emit](const ApkProgress& p) { emit_progress(emit, p.received, p.total); });
  // Only the content counts here, not the size.
  if (auto same = matches_sha256(files.read(download.finished()), info->sha256); same && *same) {
    emit_progress(emit, info->bytes, info->bytes);
    return shown(download.finished());
  }
  // This comes after the check above, or a finished package worth keeping would be lost, and
  // before send(), because it would delete the new part file too.
  empty_folder(files, folder);

  PackageSink sink(download);
  http::Outcome out = client.send(http::Request(*address), sink, stop);
  std::optional<std::string> failure = std::move(sink.failure);
  if (!failure && !out.ok()) failure = "APK download: " + http::describe(out.error);
  if (failure) {
    download.discard();
    return Failed(std::move(*failure));
  }
  auto finished = download.finish();
  if (!finished) {
    // finish() discards only on a mismatch; after a failed write, sync or rename the part file is
    // left for this call to remove.
    download.discard();
    return Failed(std::move(finished.error()));
  }
  return shown(*finished);
}

}  // namespace quarl::ota::apk
