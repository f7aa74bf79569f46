/*
 * Drives one ZipWriter from its first entry to its end and words failures as sentences. The totals
 * are added up before anything is written, because the manifest that carries them goes ahead of
 * the files. Each file is then opened, copied through one shared buffer and counted towards the
 * progress. finish() gives the sink back, and its close() must succeed before an outcome is
 * answered. An error other than a vanished file, or a set cancel flag, returns at once and leaves
 * a partial archive in the sink.
 */
#include "archive/export/write_zip.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "archive/export/names.h"
#include "archive/export/zip_time.h"
#include "json/json.h"
#include "json/writer.h"
#include "files/error.h"
#include "speech/whisper/counted_take.h"

namespace quarl::export_ {
namespace {

constexpr std::string_view NOT_WRITTEN = "The export could not be written: ";

// The file, its folder or its drive went between the listing and its turn.
bool gone(const files::IoError& e) { return e.code == ENOENT || e.code == ENOTDIR; }

std::string unreadable(const ExportFile& f, const files::IoError& e) {
  return f.entry + " could not be read: " + e.text;
}

}  // namespace

std::string manifest_text(const ManifestBase& base, std::uint64_t notes, std::uint64_t files,
                          std::uint64_t bytes) {
  std::string out = "{\n";
  // Keys go in as they stand, so they must need no escaping; only the value passes through the
  // JSON writer. `last` leaves out the comma, which JSON does not allow before a closing brace.
  auto text = [&](std::string_view key, std::string_view value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    json::append_quoted(out, value);
    out += last ? "\n" : ",\n";
  };
  auto number = [&](std::string_view key, std::uint64_t value) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += std::to_string(value);
    out += ",\n";
  };
  // Nothing sorts the keys: the order of these calls is the order in the text, so a new key has to
  // be put in at its sorted place.
  text("app", base.app);
  text("binary", base.binary);
  number("bytes", bytes);
  text("exported", base.exported);
  number("files", files);
  number("notes", notes);
  text("page", base.page, true);
  out += "}";
  return out;
}

std::string io_message(const files::IoError& error) {
  // The sentences speak of the drive being written to, so only the sink's errors belong here; a
  // listed file that fails to open or read is worded by unreadable() instead.
  switch (error.code) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ESTALE: return "The drive went away before the export finished.";
    case EACCES:
    case EPERM:
    case EROFS: return "That drive can\u2019t be written to.";
    case ENOSPC:
    case EDQUOT: return "The drive is full.";
    case EFBIG:
      return "The drive can\u2019t hold a file this big. It is probably formatted as FAT32, which "
             "stops at 4 GB; a drive formatted as exFAT can hold it.";
    default: return std::string(NOT_WRITTEN) + error.text;
  }
}

std::string zip_error_message(const ZipError& error) {
  // `io` is set when the sink failed and empty when the writer itself refused, in which case
  // `text` holds the reason.
  if (error.io) return io_message(*error.io);
  return std::string(NOT_WRITTEN) + error.text;
}

void emit_progress(const process::Emit& emit, const ExportProgress& progress) {
  (void)emit("export://progress", json::to_compact(progress));
}

std::expected<ExportOutcome, std::string> write_zip(
    std::unique_ptr<Sink> file, std::string_view name, const std::vector<ExportFile>& files,
    const std::vector<ExportItem>& items, const ManifestBase& base, std::int64_t started_ms,
    std::int32_t offset_minutes, const std::atomic<bool>& cancel, const ProgressSink& progress,
    files::Files& reader, clock::Clock& clock) {
  const std::string root = root_folder(name);
  std::uint64_t bytes = 0;
  std::uint64_t notes = 0;
  for (const auto& item : items) notes += is_note(item.path) ? 1 : 0;
  for (const auto& f : files) {
    bytes += f.size;
    notes += is_note(f.entry) ? 1 : 0;
  }
  const std::uint64_t count = files.size();

  ZipWriter zip(std::move(file));
  const DosTime started = zip_time(started_ms * 1'000'000, offset_minutes).dos();
  const std::string manifest = manifest_text(base, notes, count, bytes);

  // Writes one entry from memory in the classic form, so the writer refuses content past its
  // classic limit.
  auto whole = [&](std::string_view path,
                   std::string_view content) -> std::expected<void, std::string> {
    if (auto s = zip.start_file(root + "/" + std::string(path),
                                {.method = Method::deflated, .modified = started, .large = false});
        !s) {
      return std::unexpected(zip_error_message(s.error()));
    }
    if (auto w = zip.write(content); !w) return std::unexpected(zip_error_message(w.error()));
    return {};
  };
  for (const auto& item : items) {
    if (auto done = whole(item.path, item.bytes); !done) return std::unexpected(done.error());
  }
  if (auto done = whole("manifest.json", manifest); !done) return std::unexpected(done.error());

  std::vector<char> buffer(COPY_PIECE, '\0');
  auto timer = clock.monotonic();
  std::uint64_t done = 0;
  std::uint64_t finished = 0;
  // Takes `finished` by reference, so a report shows the files counted up to that moment. An empty
  // `progress` means no reports.
  auto report = [&](std::uint64_t d) {
    if (progress)
      progress(ExportProgress{.done = d, .total = bytes, .files = finished, .of = count});
  };
  report(0);

  for (const auto& f : files) {
    if (cancel.load()) return std::unexpected(std::string(STOPPED));
    // The form is chosen from the listed size because the local header goes out before the data.
    // 0xFFFFFFFF is itself the ZIP64 mark, so a file of 4,294,967,294 bytes is still classic and
    // one of 4,294,967,295 is large.
    const EntryOptions options{
        .method = compression_of(f.entry),
        .modified = f.modified ? zip_time(*f.modified, offset_minutes).dos() : started,
        .large = f.size >= 0xFFFFFFFFull,
    };
    // Opened before the entry is started, so a file that has gone leaves no empty entry behind.
    auto in = f.take ? whisper::wav::open_take(f.path, reader, {}) : reader.open_input(f.path);
    if (!in) {
      if (gone(in.error())) {
        // The listed size counts as done, so the progress still reaches the total without this
        // file.
        done += f.size;
        ++finished;
        continue;
      }
      return std::unexpected(unreadable(f, in.error()));
    }
    if (auto s = zip.start_file(root + "/" + f.entry, options); !s) {
      return std::unexpected(zip_error_message(s.error()));
    }
    for (;;) {
      auto n = (*in)->read(buffer);
      if (!n) return std::unexpected(unreadable(f, n.error()));
      if (*n == 0) break;
      if (auto w = zip.write(std::string_view(buffer.data(), *n)); !w) {
        return std::unexpected(zip_error_message(w.error()));
      }
      done += *n;
      const auto now = clock.monotonic();
      // `timer` moves on only when a report is sent, so short pieces add up: at 90 ms a piece, the
      // third one reports, at 270 ms.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(now - timer) >= PROGRESS_EVERY) {
        report(done);
        timer = now;
      }
      if (cancel.load()) return std::unexpected(std::string(STOPPED));
    }
    in->reset();
    ++finished;
  }

  auto sink = zip.finish();
  if (!sink) return std::unexpected(zip_error_message(sink.error()));
  if (auto closed = (*sink)->close(); !closed) return std::unexpected(io_message(closed.error()));
  const std::uint64_t written = zip.written();
  // A file may have changed length since it was listed. With a total of 100, reading 90 bytes
  // still reports 100, and reading 110 reports 110.
  report(std::max(done, bytes));
  return ExportOutcome{.name = std::string(name),
                       .notes = notes,
                       .files = count,
                       .bytes = bytes,
                       .written = written};
}

}  // namespace quarl::export_
