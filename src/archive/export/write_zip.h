#pragma once
// Writes the whole export archive in one pass: the in-memory entries and
// the manifest first, then every listed file streamed in 1 MiB pieces, with
// progress at most every 200 ms and the cancel flag tested before each file
// and after each piece. The sink is closed at the end, so a file's bytes
// are synced before the outcome is answered. It never removes anything; the
// caller removes the file when the export fails.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "archive/export/reports.h"
#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/zip_writer.h"
#include "process/emit.h"
#include "files/error.h"
#include "files/files.h"

namespace quarl::export_ {

// The manifest's four texts; the writer adds the counts.
struct ManifestBase {
  std::string app;
  std::string binary;
  std::string exported;
  std::string page;
};

// The native program's version as the manifest tells it.
inline constexpr std::string_view BINARY_VERSION = "1.3.0";
inline constexpr std::size_t COPY_PIECE = 1 << 20;
inline constexpr std::chrono::milliseconds PROGRESS_EVERY{200};

inline constexpr std::string_view STOPPED = "The export was stopped.";

// The manifest's text: its members in byte order of their keys, one a line
// indented by two spaces, no line break after the closing brace.
std::string manifest_text(const ManifestBase& base, std::uint64_t notes, std::uint64_t files,
                          std::uint64_t bytes);

// The sentence for an error met while writing the archive, by its kind.
std::string io_message(const files::IoError& error);
// The writer's refusals as "The export could not be written: <text>"; its
// sink's errors as io_message.
std::string zip_error_message(const ZipError& error);

using ProgressSink = std::function<void(const ExportProgress&)>;

// Sends "export://progress" to the page; an event that cannot be sent is
// let go.
void emit_progress(const process::Emit& emit, const ExportProgress& progress);

// `name` gives the archive's root folder and the outcome's name. The
// in-memory entries and the manifest, and a listed file without a modified
// time, carry `started_ms` (Unix ms, the export's own time, which the
// caller reads once); `clock` only paces the progress.
std::expected<ExportOutcome, std::string> write_zip(
    std::unique_ptr<Sink> file, std::string_view name, const std::vector<ExportFile>& files,
    const std::vector<ExportItem>& items, const ManifestBase& base, std::int64_t started_ms,
    std::int32_t offset_minutes, const std::atomic<bool>& cancel, const ProgressSink& progress,
    files::Files& reader, clock::Clock& clock);

}  // namespace quarl::export_
