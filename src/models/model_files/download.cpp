/*
 * Fetches one model file from a list of mirrors, checks its size and SHA-256, and renames it to
 * its final name. The mirrors are tried in order; each gets its own part file and a sink that
 * writes, hashes and counts the pieces as they arrive. Count, hash and part file must stay in
 * step, because a retry asks for the bytes from the count onwards. A failed mirror hands over to
 * the next, while a stop ends the whole download.
 */
#include "models/model_files/download.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "crypto/sha256.h"
#include "files/ops.h"
#include "files/files.h"
#include "files/error.h"
#include "base/hex.h"
#include "base/text.h"
#include "models/model_files/into_place.h"
#include "models/model_files/presence.h"

namespace quarl::model_files {

namespace fs = std::filesystem;

namespace {

// Tries in a row before a mirror is given up: 2 for a request without an answer while no body byte
// has come, otherwise 8. Each piece sets the count back to zero, so a mirror that keeps delivering
// between breaks is kept.
constexpr std::uint32_t LIMIT_BEFORE_BODY = 2;
constexpr std::uint32_t LIMIT_AFTER_BODY = 8;

std::string write_error(const fs::path& p, const files::IoError& error) {
  return "cannot write " + p.string() + ": " + error.text;
}

// The part file of one mirror. Dropped without `done` (any failure, the
// download abandoned), it is closed and removed; a failure to remove it is
// ignored.
class PartFile {
 public:
  PartFile(files::Files& files, fs::path path) : files_(files), path_(std::move(path)) {}
  ~PartFile() {
    out_.reset();
    if (!done) (void)files::remove_if_present(files_, path_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const fs::path& path() const { return path_; }
  bool is_open() const { return out_ != nullptr; }

  // Makes it afresh: whatever is at its name (a leftover, or a link someone
  // planted to have another file overwritten) is removed, never followed,
  // and the new file is made exclusively.
  std::optional<std::string> create() {
    auto made = files::create_afresh(files_, path_, 0644);
    if (!made) return write_error(path_, made.error());
    out_ = std::move(*made);
    return std::nullopt;
  }
  // Back to length 0, writing from the start.
  std::optional<std::string> rewind() {
    if (auto cut = out_->truncate(0); !cut) return write_error(path_, cut.error());
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    if (auto written = out_->write(bytes); !written) return write_error(path_, written.error());
    return std::nullopt;
  }
  // A failure to close is one to write back: the flush failed.
  std::optional<std::string> flush_and_close() {
    auto flushed = out_->sync();
    // Closed even when the sync failed; the sync's error is then the one reported.
    auto closed = out_->close();
    out_.reset();
    if (flushed && !closed) flushed = std::move(closed);
    if (!flushed) return "cannot flush " + path_.string() + ": " + flushed.error().text;
    return std::nullopt;
  }

  // Set only once the rename has succeeded; until then each return from run_mirror removes the
  // part file.
  bool done = false;

 private:
  files::Files& files_;
  fs::path path_;
  std::unique_ptr<files::Output> out_;
};

// The download state of one mirror, and the sink its requests fill.
struct Mirror final : http::Sink {
  Mirror(const ModelSpec& spec, PartFile& part, const Progress& progress)
      : spec(spec), part(part), progress(progress), step(progress_step(spec.bytes)) {}

  const ModelSpec& spec;
  PartFile& part;
  const Progress& progress;
  std::uint64_t received = 0;
  crypto::Sha256 hasher;
  std::uint64_t step;
  // Zero makes the first piece report at once. With a step of 10, a first piece of 4 bytes reports
  // 4, and the next report comes at 14 or later.
  std::uint64_t next_progress = 0;
  std::uint32_t attempts = 0;
  bool body_seen = false;

  // Why the sink stopped the answer: the mirror fails with it.
  std::optional<std::string> failure;

  bool head(const http::Head& h) override {
    // Stopping here keeps an error page's body out of the part file. The mirror then fails without
    // a retry.
    if (h.status >= 400 && h.status <= 599) {
      failure = error_chain(http::Error{"HTTP status " + std::to_string(h.status), {}});
      return false;
    }
    if (received > 0 && !range_header(h, received)) {
      // The server sends the whole file again: start over from byte 0.
      received = 0;
      next_progress = 0;
      // The hash forgets the dropped bytes along with the file, or the digest would cover them
      // twice.
      hasher.reset();
      if (part.is_open()) failure = part.rewind();
      if (failure) return false;
    }
    // Made at the first accepted head, so a mirror that refuses outright leaves no file; later
    // requests go on with the same one.
    if (!part.is_open()) failure = part.create();
    return !failure;
  }

  bool piece(std::string_view bytes) override {
    body_seen = true;
    attempts = 0;
    received += bytes.size();
    // Checked before hashing and writing, so the surplus never reaches the file: with 8 of 10
    // bytes held, a piece of 3 makes 11 and fails the mirror.
    if (received > spec.bytes) {
      failure = "sent more than the expected " + std::to_string(spec.bytes) + " bytes";
      return false;
    }
    hasher.update(bytes);
    failure = part.write(bytes);
    if (failure) return false;
    if (received >= next_progress) {
      if (progress) progress(received, spec.bytes);
      next_progress = received + step;
    }
    return true;
  }
};

enum class Ending { succeeded, failed, stopped };

struct MirrorResult {
  Ending ending;
  std::string text;  // the failure
  // Set only when the ending is succeeded.
  std::optional<ModelStatus> status;
};

}  // namespace

// One hundredth of the file, at least 1: 250 bytes give 2, and 50 bytes give 1 instead of 0.
std::uint64_t progress_step(std::uint64_t bytes) { return std::max<std::uint64_t>(bytes / 100, 1); }

http::Policy download_policy(const DownloadOptions& o, clock::Clock& clock) {
  http::Policy p;
  p.clock = clock::borrowed(clock);
  p.connect_timeout = o.connect_timeout;
  p.read_timeout = o.read_timeout;
  p.total_timeout = std::chrono::milliseconds(0);
  p.max_redirects = o.max_redirects;
  p.extra_root_pem = o.extra_root_pem;
  return p;
}

std::vector<std::string> mirrors(const std::vector<std::string>& manifest,
                                 std::string_view first_fixed, std::string_view second_fixed) {
  std::vector<std::string> out;
  auto add = [&](std::string_view m) {
    while (!m.empty() && m.back() == '/') m.remove_suffix(1);
    if (m.empty()) return;
    if (std::ranges::find(out, m) != out.end()) return;
    out.emplace_back(m);
  };
  for (const auto& m : manifest) add(m);
  add(first_fixed);
  add(second_fixed);
  return out;
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempt) {
  // Two seconds per attempt up to the fifth: attempt 1 waits 2 s, attempt 3 waits 6 s, attempt 5
  // and later 10 s. Capping before multiplying rules out an overflow.
  return std::chrono::milliseconds(std::min<std::uint32_t>(attempt, 5) * 2000);
}

// False when there is no sleeper or the sleeper answers false; run_mirror takes either as a stop,
// not as a failure.
bool backoff(std::uint32_t attempt, const Sleeper& sleep) {
  auto d = backoff_delay(attempt);
  return sleep && sleep(d);
}

bool range_header(const http::Head& answer, std::uint64_t offset) {
  if (answer.status != 206) return false;
  auto value = answer.header("Content-Range");
  if (!value) return false;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  // The dash ends the number: for offset 500, "bytes 500-999/1000" passes and "bytes
  // 5000-5999/6000" does not.
  return base::trim(*value, " \t").starts_with("bytes " + std::to_string(offset) + "-");
}

std::string error_chain(const http::Error& error) {
  std::string s = error.text;
  // A cause the text already contains is not repeated: "a: b" with the causes b and c becomes "a:
  // b: c".
  for (const auto& cause : error.causes)
    if (s.find(cause) == std::string::npos) s += ": " + cause;
  return s;
}

namespace {

MirrorResult run_mirror(http::Client& client, const fs::path& folder, const ModelSpec& spec,
                        const std::string& url, const Progress& progress, const DownloadOptions& o,
                        files::Files& files) {
  fs::path target = folder / fs::path(std::string(spec.file));
  // Lies beside the target, so the final rename stays within one folder.
  PartFile part(files, fs::path(target.string() + ".part"));
  Mirror m(spec, part, progress);
  auto stopped = [&] { return o.stop && o.stop(); };
  auto fail = [](std::string t) { return MirrorResult{Ending::failed, std::move(t), {}}; };
  auto stop = MirrorResult{Ending::stopped, "the download was stopped", {}};

  for (;;) {
    if (stopped()) return stop;
    http::Request req{url, {}};
    // With 500 bytes held this asks for "bytes=500-"; the sink's head then decides whether the
    // answer continues there or starts over.
    if (m.received > 0)
      req.headers.emplace_back("Range", "bytes=" + std::to_string(m.received) + "-");
    m.failure.reset();
    http::Outcome out = client.send(req, m, o.stop);
    using K = http::Outcome::Kind;
    // A stop is looked at before any other outcome, so nothing is retried or blamed on the mirror
    // once it is raised.
    if (out.kind == K::stopped || stopped()) return stop;
    if (out.kind == K::stopped_by_sink) return fail(m.failure.value_or("the download was stopped"));
    if (out.kind == K::unsent || out.kind == K::no_answer) {
      ++m.attempts;
      std::uint32_t limit = m.body_seen ? LIMIT_AFTER_BODY : LIMIT_BEFORE_BODY;
      if (m.attempts < limit) {
        if (!backoff(m.attempts, o.sleep)) return stop;
        continue;
      }
      return fail(error_chain(out.error) + " (tried " + std::to_string(m.attempts) + " times)");
    }
    if (out.kind == K::broken_body) {
      ++m.attempts;
      if (m.attempts < LIMIT_AFTER_BODY) {
        if (!backoff(m.attempts, o.sleep)) return stop;
        continue;
      }
      return fail(error_chain(out.error) + " after " + std::to_string(m.received) + " of " +
                  std::to_string(spec.bytes) + " bytes (tried " + std::to_string(m.attempts) +
                  " times)");
    }
    // The answer ended.
    if (m.received < spec.bytes) {
      // An answer that ended properly but short is retried from the count, like a broken one.
      ++m.attempts;
      if (m.attempts < LIMIT_AFTER_BODY) {
        if (!backoff(m.attempts, o.sleep)) return stop;
        continue;
      }
      return fail("ended after " + std::to_string(m.received) + " of " +
                  std::to_string(spec.bytes) + " bytes (tried " + std::to_string(m.attempts) +
                  " times)");
    }
    break;
  }

  if (!part.is_open()) {
    // A zero-byte model: the answer's head opened nothing only if it failed.
    if (auto e = part.create()) return fail(*e);
  }
  // Flushed and closed before the rename, so the final name never stands for bytes still waiting
  // to be written.
  if (auto e = part.flush_and_close()) return fail(*e);
  // The hash grew with the pieces, across resumed requests too, so the file is not read again.
  std::string digest = base::to_hex(m.hasher.finish());
  if (digest != spec.sha256)
    return fail("SHA-256 " + digest + " does not match " + std::string(spec.sha256));
  auto moved = files::rename_durably(files, part.path(), target);
  if (auto e = into_place_error(moved, part.path())) return fail(*e);
  part.done = true;
  // The last piece may have fallen between two steps, so the full count is reported here.
  if (progress) progress(spec.bytes, spec.bytes);
  return MirrorResult{Ending::succeeded, "", status(folder, spec, files)};
}

}  // namespace

std::expected<ModelStatus, std::string> download(files::Files& files, clock::Clock& clock,
                                                 const fs::path& folder, const ModelSpec& spec,
                                                 const std::vector<std::string>& mirror_list,
                                                 const Progress& progress,
                                                 const DownloadOptions& options) {
  ModelStatus present = status(folder, spec, files);
  // A model already present ends the call before a folder, client or request is made.
  if (present.present) return present;
  if (auto made = files::make_dirs(files, folder); !made)
    return std::unexpected("cannot create " + folder.string() + ": " + made.error().text);
  auto client = http::Client::make(download_policy(options, clock));
  if (!client)
    return std::unexpected("cannot start an HTTP client: " + error_chain(client.error()));

  // Collects each failed mirror's address and reason, joined by "; ", so the final error tells
  // what happened at every one tried.
  std::string failures;
  for (const auto& base : mirror_list) {
    std::string url = base + "/" + std::string(spec.file);
    MirrorResult r = run_mirror(*client, folder, spec, url, progress, options, files);
    if (r.ending == Ending::succeeded) return *r.status;
    if (!failures.empty()) failures += "; ";
    failures += url + ": " + r.text;
    // Ending: the part file is gone with its guard; no further mirror.
    if (r.ending == Ending::stopped) break;
  }
  return std::unexpected("could not download " + std::string(spec.file) + ". " + failures);
}

}  // namespace quarl::model_files
