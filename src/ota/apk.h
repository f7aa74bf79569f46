#pragma once
// The native package download: the signed package description found on the
// update sources, its package file streamed into the updates folder as
// "download.part", checked against the published size and SHA-256 while it
// streams, and renamed to "quarl-<versionCode>.apk". Nothing here installs
// the package; the page hands the answered path to its host.
//
// The whole download holds the update gate, so it runs one at a time and
// one at a time with an install. No file of the updates folder but the
// finished package survives a failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "clock/clock.h"
#include "files/files.h"
#include "framework/runtime.h"
#include "ota/package.h"
#include "ota/state.h"
#include "process/emit.h"
#include "process/paths.h"

namespace quarl::crypto {
class Sha256;
}

namespace quarl::ota::apk {

// Bytes received between two progress reports, after the first chunk.
inline constexpr std::uint64_t REPORT_EVERY = 524'288;

// Received bytes are written to the part file in runs of about this size,
// not one small network piece at a time.
inline constexpr std::size_t WRITE_RUN = std::size_t{1} << 20;

inline constexpr std::string_view PROGRESS_EVENT = "ota://apk-progress";

// A read failure passed on; otherwise whether the bytes' SHA-256 is
// `expected` in hexadecimal, of either letter case. Text of any other form
// never matches.
files::Result<bool> matches_sha256(const files::Result<std::string>& read,
                                   std::string_view expected);

// Where the package of a description found at `base` is downloaded from:
// its `url` when that is a valid source address, `base` + "/" + `url` when
// it is a bare safe file name; "bad APK name" otherwise.
std::expected<std::string, std::string> download_address(const ApkInfo& info,
                                                         std::string_view base);

// The package body as it arrives, chunk by chunk, into "download.part" of
// the updates folder: each chunk counted against the published size before
// it is written, hashed and written, with a progress report for the first
// chunk and then every REPORT_EVERY bytes.
class Download {
 public:
  using Report = std::function<void(const ApkProgress&)>;

  Download(files::Files& files, std::filesystem::path updates_folder, const ApkInfo& info,
           Report report);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Creates "download.part", emptying an old one. Failure: "cannot write
  // the APK: <cause>".
  std::expected<void, std::string> begin();
  // One chunk. Failures: "the server sent more than the published APK
  // size" (the chunk unwritten), "cannot write the APK: <cause>". The
  // chunk may wait in memory (less than WRITE_RUN bytes) until the next
  // write.
  std::expected<void, std::string> take(std::string_view chunk);
  // At the end of the body: what waits written, then the finished file's
  // path when the size and the digest match (with a last report). Failures:
  // "cannot write the APK: <cause>", "the APK did not match its published
  // checksum", "cannot place the APK: <cause>".
  std::expected<std::filesystem::path, std::string> finish();
  // Removes "download.part"; what a failure does, as nothing resumes from
  // it.
  void discard();

  std::uint64_t received() const { return received_; }
  const std::filesystem::path& part() const { return part_; }
  const std::filesystem::path& finished() const { return finished_; }

 private:
  files::Files& files_;
  std::filesystem::path part_;
  std::filesystem::path finished_;
  ApkInfo info_;
  Report report_;
  std::unique_ptr<crypto::Sha256> digest_;
  std::uint64_t received_ = 0;
  std::uint64_t next_report_ = 0;
  std::string waiting_;  // received, to be written
  std::uint64_t written_ = 0;

  std::expected<void, std::string> write_waiting();
};

// The whole command `ota_fetch_apk`, over `files`: the description, the
// shortcut for a finished package that matches, the emptied updates folder,
// the download, with its progress sent through `emit`. The sources come
// from `ota_folder` and `env` (read on each call), the transfers stop at
// `runtime`'s shutdown. Answers the finished file's path as text.
std::expected<std::string, std::string> fetch_apk(const paths::Resolved& ota_folder,
                                                  const paths::Resolved& updates_folder,
                                                  files::Files& files, clock::Clock& clock,
                                                  const process::Emit& emit,
                                                  framework::Runtime& runtime,
                                                  const base::Environment& env, OtaState& state);

}  // namespace quarl::ota::apk
