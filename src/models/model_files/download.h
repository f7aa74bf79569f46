#pragma once
// The verified download of one model file. It is fetched from an ordered
// list of mirrors into "<file>.part" beside the model, hashed with SHA-256
// as it streams in, resumed with a Range request after a cut, and moved to
// its own name only when size and digest match; anything else is removed.
// So a file under a model's name can be trusted by name and size alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "files/files.h"
#include "http/client.h"
#include "models/model_files/model_file.h"
#include "models/model_files/status.h"

namespace quarl::model_files {

// Waits a duration; answers false when the wait was cut short (the
// application is ending), which ends the download.
using Sleeper = std::function<bool(std::chrono::milliseconds)>;
// Told (received, total) as the file comes in.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{30000};
  int max_redirects = 10;
  Sleeper sleep;               // the wait before a retry; empty: a retry ends it as stopped
  http::StopCheck stop;        // true ends the download: part file removed, no further mirror
  std::string extra_root_pem;  // tests only: one more trusted root
};

// The client policy a download uses, its read time-out kept against
// `clock`.
http::Policy download_policy(const DownloadOptions& options, clock::Clock& clock);

// The part file, the move into place and the presence checks go through
// `files`; the read time-out goes by `clock`.
std::expected<ModelStatus, std::string> download(files::Files& files, clock::Clock& clock,
                                                 const std::filesystem::path& folder,
                                                 const ModelSpec& spec,
                                                 const std::vector<std::string>& mirrors,
                                                 const Progress& progress,
                                                 const DownloadOptions& options = {});

// The manifest's mirrors, then the two fixed addresses; trailing "/" cut,
// empty ones and repeats dropped, order kept.
std::vector<std::string> mirrors(const std::vector<std::string>& manifest,
                                 std::string_view first_fixed, std::string_view second_fixed);

// The wait before retry `attempt`: min(attempt, 5) x 2 s.
std::chrono::milliseconds backoff_delay(std::uint32_t attempt);
// Waits it; false when the wait was cut short, or there is no `sleep` to
// wait with.
bool backoff(std::uint32_t attempt, const Sleeper& sleep);

// Whether an answer continues the part file at `offset`: status 206 and a
// Content-Range of visible ASCII (tabs allowed) that, trimmed, begins
// "bytes <offset>-".
bool range_header(const http::Head& answer, std::uint64_t offset);

// The error's text, then ": " and each cause the text so far does not
// already contain.
std::string error_chain(const http::Error& error);

// The progress spacing of a file: max(bytes / 100, 1).
std::uint64_t progress_step(std::uint64_t bytes);

}  // namespace quarl::model_files
