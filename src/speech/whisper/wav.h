#pragma once
// A note's recording (its take) is one WAV file of 16 kHz mono signed 16-bit
// PCM behind a fixed 44-byte header, and nothing after the data. This writes
// takes, tells whether a file is one, and reads any common WAV file into the
// 16 kHz mono floats the speech engine takes.
//
// The header's two size fields are 32-bit, so a take of 4 GiB or more keeps
// only the low 32 bits of each count there; every count here is 64-bit, and
// a take is always read to the end of its file, whatever its header says,
// but for an append under way (counted_take.h).
//
// All of it is synchronous file work, for the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace quarl::whisper::wav {

inline constexpr std::size_t HEADER_BYTES = 44;
inline constexpr std::uint32_t SAMPLE_RATE = 16000;

// The one lock over every take in the process. Two writers on one take at
// once (a stop that appends and a reassignment onto the same note, or two
// stops) would interleave their data and headers and lose audio, so each
// caller holds this around each write_take and each
// capture_commands::move_recording. Neither takes it itself.
std::mutex& takes_lock();

// The 44 bytes of a take's header for `data_bytes` of samples (each size
// field holding the low 32 bits of its count).
std::string take_header(std::uint64_t data_bytes);

// What a take's header says and what its file holds.
struct RecorderHeader {
  std::uint64_t declared = 0;  // the data length in the header (offset 40)
  std::uint64_t present = 0;   // the file size rounded down to even, less 44

  // A take that can be appended to: it holds at least what it declares.
  bool usable() const { return declared <= present; }
  // The data length the header stands for, of a usable take: the declared
  // low 32 bits raised by as many whole 4 GiB as the file holds past them.
  std::uint64_t length() const {
    constexpr std::uint64_t WRAP = std::uint64_t{1} << 32;
    return declared + (present - declared) / WRAP * WRAP;
  }
  bool operator==(const RecorderHeader&) const = default;
};

// A file's first bytes and its size read as a take's header: "RIFF" at 0,
// "fmt " at 12, 16 in the u32 at 16 and "data" at 36, and nothing else
// compared. None for fewer than 44 bytes or any other field.
std::optional<RecorderHeader> recorder_header(std::string_view head, std::uint64_t size);
// The same of a file, read through one open of it (44 bytes) that never
// follows a link nor blocks; none for every failure, a missing file, a
// link and anything but a regular file included.
std::optional<RecorderHeader> recorder_header(const std::filesystem::path& path,
                                              files::Files& files);

// Writes `samples` as a take at `path`, after all the data the file holds
// when `append` is set and the file is a usable take (counted by its header
// or not: the take layout is read to the end of the file); otherwise the
// take is made afresh: written whole beside its name, flushed, and put in
// place in one rename with the folder flushed, so the name holds what was
// there (a file, or a link, never followed) or the new take, whole, and
// never less. An append first puts its mark
// on the disk (appending_name), then the data, synced, then the header, and
// removes the mark last; one that fails is taken back to where it began,
// and one cut short is taken back by the next settle_append, so a failed or
// killed append tried again holds its samples once, and nothing but an
// unfinished append's data is ever cut. settle_append runs first. Answers
// the take's sample count after the write, or "could not write the
// recording: <cause>".
std::expected<std::uint64_t, std::string> write_take(const std::filesystem::path& path,
                                                     std::span<const std::int16_t> samples,
                                                     bool append, files::Files& files);

// The same with a step between the data, synced first, and the header: whose
// samples come from another file moves that file to appended_name(path)
// there, so that from then on the samples count as the take's whatever
// stops the write, and a retry cannot add them twice. A take made afresh
// has no such moment: the step runs once it is in place, so a caller whose
// retry would append again moves its source by other means. The step's
// failure sentence is answered as it is.
std::expected<std::uint64_t, std::string> write_take(
    const std::filesystem::path& path, std::span<const std::int16_t> samples, bool append,
    files::Files& files, const std::function<std::expected<void, std::string>()>& before_header);

// Where an append's source waits, beside the take, from the moment its
// samples are in the take until the take's header counts them:
// ".<take's name>.appended".
std::filesystem::path appended_name(const std::filesystem::path& take);

// The mark of an append under way, beside the take, from before its first
// byte of data until its header counts it: ".<take's name>.appending",
// holding the data length the append began from, the length it means to
// reach and the take file's identity.
std::filesystem::path appending_name(const std::filesystem::path& take);

// Whether a name in the recordings folder is one of a take's side files
// (the two above): never a recording of its own, so never listed, exported
// or served as one.
bool side_file_name(std::string_view name);

// The name of the take a side file belongs to: "<take>" of
// ".<take>.appending" or ".<take>.appended". Only for a side_file_name.
std::string_view side_file_take(std::string_view side_file);

// Finishes an append cut short: with a file at appended_name(path), the
// take's header is made to count all the data it holds and that file and
// the mark are removed; else with a mark, the data past where its append
// began is cut off (unless the header already counts the append's end: only
// the mark was left) and the header made to count what is left, and the
// mark removed. A mark that does not read was made before any data, and
// goes alone; so does one whose take is gone or another file now. Answers
// whether a source was aside, or "could not write the recording: <cause>".
// Every write of a take (write_take, move_recording, a recording kept from
// sync) does this first.
std::expected<bool, std::string> settle_append(const std::filesystem::path& path,
                                               files::Files& files);

// Removes a take and then its side files; the side files' removals are
// best effort (a mark left behind names a take that is gone, and goes at
// the next settle_append). Flushes nothing: whoever removes takes flushes
// their folder once after the last (flush_takes_folder), and only when a
// take was removed. Answers the take's removal: ENOENT when there was none.
files::Result<void> remove_take_unflushed(const std::filesystem::path& path, files::Files& files);

// Flushes a folder of takes (the working folder for an empty path), so the
// removals in it last.
void flush_takes_folder(const std::filesystem::path& folder, files::Files& files);

// remove_take_unflushed, then the folder flushed when the take was there.
files::Result<void> remove_take(const std::filesystem::path& path, files::Files& files);

// The samples of a WAV file: "cannot read <path>: <cause>" when it cannot be
// read (a FIFO, a device or a folder is refused as "not a regular file"
// before it is opened: such a file would never end, or block the reader),
// "<path>: <sentence>" when parse refuses it. A take under an append is
// read as open_take counts it.
std::expected<std::vector<float>, std::string> read_file(const std::filesystem::path& path,
                                                         files::Files& files);

// The samples of a whole WAV file in memory: its chunks walked from offset
// 12 to the first "data" chunk after a "fmt " chunk. 16 kHz is required;
// nothing is resampled. Sentences: "not a RIFF/WAVE file", "no data chunk",
// "fmt chunk too short", "data chunk before any fmt chunk", "sample rate is
// <rate> Hz; transcription needs 16000 Hz mono", "zero channels", and those
// of samples().
std::expected<std::vector<float>, std::string> parse(std::string_view bytes);

// One data chunk's bytes as mono floats: 16-bit PCM (tag 1) as v / 32768,
// 32-bit float (tag 3) as it is; channels averaged frame by frame in float
// arithmetic, a trailing part-frame dropped (0 channels read as one). Any
// other format: "unsupported sample format (tag <tag>, <bits>-bit); expected
// 16-bit PCM or 32-bit float".
std::expected<std::vector<float>, std::string> samples(std::string_view data,
                                                       std::uint16_t format_tag,
                                                       std::uint16_t channels, std::uint16_t bits);

// Whether a plausible chunk header starts at `offset`: eight bytes there,
// an id of ASCII letters, digits and spaces, and a body (its pad byte not
// counted) that ends within the bytes.
bool chunk_header(std::string_view bytes, std::uint64_t offset);

}  // namespace quarl::whisper::wav
