#include "speech/whisper/wav.h"
#include "speech/whisper/append_mark.h"
#include "speech/whisper/counted_take.h"
#include "files/error.h"
#include "files/ops.h"

#include <algorithm>
#include <cerrno>
#include <bit>
#include <limits>
#include <memory>

namespace quarl::whisper::wav {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// A WAV file is read into memory in pieces of this size.
constexpr std::size_t READ_PIECE_BYTES = 1 << 20;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2))
                                                         << 16;
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

bool id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

std::string write_failure(const files::IoError& e) {
  return "could not write the recording: " + e.text;
}

}  // namespace

std::mutex& takes_lock() {
  static std::mutex lock;
  return lock;
}

std::string take_header(std::uint64_t data_bytes) {
  std::string h;
  h.reserve(HEADER_BYTES);
  h += "RIFF";
  // The file format keeps the low 32 bits of each count.
  put_u32(h, static_cast<std::uint32_t>(data_bytes + 36));
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // integer PCM
  put_u16(h, 1);  // mono
  put_u32(h, SAMPLE_RATE);
  put_u32(h, SAMPLE_RATE * 2);
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, static_cast<std::uint32_t>(data_bytes));
  return h;
}

std::optional<RecorderHeader> recorder_header(std::string_view head, std::uint64_t size) {
  if (head.size() < HEADER_BYTES || size < HEADER_BYTES) return std::nullopt;
  if (head.substr(0, 4) != "RIFF" || head.substr(12, 4) != "fmt " || u32_at(head, 16) != 16 ||
      head.substr(36, 4) != "data") {
    return std::nullopt;
  }
  return RecorderHeader{u32_at(head, 40), (size & ~std::uint64_t{1}) - HEADER_BYTES};
}

std::optional<RecorderHeader> recorder_header(const fs::path& path, files::Files& files) {
  // A link at a take's name is no take: its target is never read as one,
  // so an append never goes through it.
  auto input = files.open_input(path, {.no_links = true, .regular_only = true});
  if (!input) return std::nullopt;
  std::string head(HEADER_BYTES, '\0');
  auto got = (*input)->read_at(0, head);
  if (!got) return std::nullopt;
  head.resize(*got);
  return recorder_header(head, (*input)->stat().size);
}

fs::path appended_name(const fs::path& take) {
  return take.parent_path() / ("." + take.filename().string() + ".appended");
}

fs::path appending_name(const fs::path& take) {
  return take.parent_path() / ("." + take.filename().string() + ".appending");
}

bool side_file_name(std::string_view name) {
  return name.size() > 1 && name.front() == '.' &&
         (name.ends_with(".wav.appending") || name.ends_with(".wav.appended"));
}

std::string_view side_file_take(std::string_view side_file) {
  const std::string_view suffix =
      side_file.ends_with(".appending") ? std::string_view(".appending") : ".appended";
  return side_file.substr(1, side_file.size() - 1 - suffix.size());
}

namespace {

// The take opened to be set right where it lies, with what it is now; none
// when it is gone or replaced by a link since: it has nothing to settle.
struct InPlace {
  std::unique_ptr<files::Output> out;
  files::Stat stat;
};

std::expected<std::optional<InPlace>, std::string> open_in_place(const fs::path& path,
                                                                 files::Files& files) {
  auto opened = files.open_output(path, files::At::start);
  if (!opened) {
    if (opened.error().not_found() || opened.error().code == ELOOP) return std::nullopt;
    return std::unexpected(write_failure(opened.error()));
  }
  auto st = (*opened)->stat();
  if (!st) return std::unexpected(write_failure(st.error()));
  return InPlace{std::move(*opened), *st};
}

// Makes the header count `data` bytes, synced, and closes the take.
std::expected<void, std::string> header_then_close(files::Output& out, std::uint64_t data) {
  if (auto written = out.write_at(0, take_header(data)); !written) {
    return std::unexpected(write_failure(written.error()));
  }
  if (auto synced = out.sync(); !synced) return std::unexpected(write_failure(synced.error()));
  if (auto closed = out.close(); !closed) return std::unexpected(write_failure(closed.error()));
  return {};
}

// Sets the take's header to count all the data it holds: the samples of an
// append whose source has gone aside are on the disk in it.
std::expected<void, std::string> count_all(const fs::path& path, files::Files& files) {
  auto take = open_in_place(path, files);
  if (!take) return std::unexpected(std::move(take.error()));
  if (!*take) return {};
  auto& [out, st] = **take;
  if (st.size >= HEADER_BYTES) {
    return header_then_close(*out, (st.size & ~std::uint64_t{1}) - HEADER_BYTES);
  }
  if (auto closed = out->close(); !closed) return std::unexpected(write_failure(closed.error()));
  return {};
}

// Takes the take back to the length an unfinished append started from:
// what lies past it is that append's, the bytes before it the take's own,
// which the header then counts. A take whose header already counts the
// append's end holds it whole (only the mark was left), and one that is no
// longer the file the mark names, or shorter than where the append began,
// is not this append's and is left alone.
std::expected<void, std::string> cut_back(const fs::path& path, const AppendMark& mark,
                                          bool whole_counts, files::Files& files) {
  const auto header = recorder_header(path, files);
  if (!header) return {};
  if (whole_counts && header->present >= mark.to && header->declared == (mark.to & 0xFFFFFFFFu)) {
    return {};
  }
  if (header->present < mark.from) return {};
  auto take = open_in_place(path, files);
  if (!take) return std::unexpected(std::move(take.error()));
  if (!*take) return {};
  auto& [out, st] = **take;
  if (st.id != mark.take) return {};
  if (st.size > HEADER_BYTES + mark.from) {
    if (auto cut = out->truncate(HEADER_BYTES + mark.from); !cut) {
      return std::unexpected(write_failure(cut.error()));
    }
  }
  return header_then_close(*out, mark.from);
}

// The mark at a take's side as it reads. One that does not read is there
// without a mark: cut short, it was made before any of its append's data,
// and a link or anything but a file at its name is none of ours.
struct FoundMark {
  bool there = false;
  std::optional<AppendMark> mark;
};

std::expected<FoundMark, std::string> read_mark(const fs::path& path, files::Files& files) {
  auto text = files::read_own(files, appending_name(path));
  if (text) return FoundMark{true, parse_mark(*text)};
  if (text.error().not_found()) return FoundMark{};
  if (text.error().code == ELOOP || text.error().code == EINVAL) return FoundMark{true, {}};
  return std::unexpected(write_failure(text.error()));
}

std::expected<void, std::string> remove_mark(const fs::path& path, files::Files& files) {
  if (auto removed = files::remove_if_present(files, appending_name(path)); !removed) {
    return std::unexpected(write_failure(removed.error()));
  }
  return {};
}

// Ends an append that failed after its mark: finished as settle_append does
// when its source went aside, else taken back to where it began. Best
// effort: what this cannot do, the next write's settle_append does.
void undo_append(const fs::path& path, const AppendMark& mark, files::Files& files) {
  if (files.stat(appended_name(path))) {
    (void)settle_append(path, files);
    return;
  }
  if (cut_back(path, mark, false, files)) (void)remove_mark(path, files);
}

// The folder a take lies in, as the system names it.
fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// A take made anew: written whole beside its name, flushed, and put in
// place in one rename with its folder flushed, so whatever stops it, the
// name holds the old take or the new one, whole. A link at the name is
// replaced, never followed.
std::expected<std::uint64_t, std::string> write_afresh(
    const fs::path& path, std::string_view data, files::Files& files,
    const std::function<std::expected<void, std::string>()>& after) {
  const fs::path aside = folder_of(path) / files::temporary_name();
  auto made = files.create(aside, 0644);
  if (!made) return std::unexpected(write_failure(made.error()));
  auto failed = [&](const files::IoError& e) -> std::expected<std::uint64_t, std::string> {
    made->reset();
    (void)files.remove(aside);
    return std::unexpected(write_failure(e));
  };
  files::Output& out = **made;
  if (auto written = out.write(take_header(data.size())); !written) return failed(written.error());
  if (auto written = out.write(data); !written) return failed(written.error());
  if (auto synced = out.sync(); !synced) return failed(synced.error());
  if (auto closed = out.close(); !closed) return failed(closed.error());
  if (auto moved = files.rename(aside, path); !moved) return failed(moved.error());
  if (auto synced = files.sync(folder_of(path)); !synced) {
    return std::unexpected(write_failure(synced.error()));
  }
  if (after) {
    if (auto done = after(); !done) return std::unexpected(std::move(done.error()));
  }
  return data.size() / 2;
}

}  // namespace

std::expected<bool, std::string> settle_append(const fs::path& path, files::Files& files) {
  const fs::path aside = appended_name(path);
  if (auto st = files.stat(aside); !st) {
    if (!st.error().not_found()) return std::unexpected(write_failure(st.error()));
    // No source went aside: data past what an unfinished append began
    // from is that append's, and goes; with no mark, all is the take's.
    auto mark = read_mark(path, files);
    if (!mark) return std::unexpected(std::move(mark.error()));
    if (!mark->there) return false;
    if (mark->mark) {
      if (auto cut = cut_back(path, *mark->mark, true, files); !cut) {
        return std::unexpected(std::move(cut.error()));
      }
    }
    if (auto removed = remove_mark(path, files); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    return false;
  }
  // The source was moved aside only once its samples were synced into the
  // take: all the data there is the take's. The mark goes before the
  // source, so no state is left where the mark alone would cut them.
  if (auto counted = count_all(path, files); !counted) return std::unexpected(counted.error());
  if (auto removed = remove_mark(path, files); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  if (auto removed = files::remove_if_present(files, aside); !removed) {
    return std::unexpected(write_failure(removed.error()));
  }
  return true;
}

files::Result<void> remove_take_unflushed(const fs::path& path, files::Files& files) {
  auto removed = files.remove(path);
  // The side files go after the take, so that none is gone while the take
  // it keeps whole is still there.
  (void)files.remove(appending_name(path));
  (void)files.remove(appended_name(path));
  return removed;
}

void flush_takes_folder(const fs::path& folder, files::Files& files) {
  (void)files.sync(folder.empty() ? fs::path(".") : folder);
}

files::Result<void> remove_take(const fs::path& path, files::Files& files) {
  auto removed = remove_take_unflushed(path, files);
  if (removed) flush_takes_folder(path.parent_path(), files);
  return removed;
}

std::expected<std::uint64_t, std::string> write_take(const fs::path& path,
                                                     std::span<const std::int16_t> samples,
                                                     bool append, files::Files& files) {
  return write_take(path, samples, append, files, {});
}

std::expected<std::uint64_t, std::string> write_take(
    const fs::path& path, std::span<const std::int16_t> samples, bool append, files::Files& files,
    const std::function<std::expected<void, std::string>()>& before_header) {
  if (auto settled = settle_append(path, files); !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  std::string data;
  data.reserve(samples.size() * 2);
  for (std::int16_t s : samples) put_u16(data, static_cast<std::uint16_t>(s));

  // A file that is not a usable take is replaced, never appended to.
  if (!append) return write_afresh(path, data, files, before_header);
  const auto header = recorder_header(path, files);
  if (!header || !header->usable()) return write_afresh(path, data, files, before_header);

  auto opened = files.open_output(path, files::At::start);
  if (!opened) return std::unexpected(write_failure(opened.error()));
  std::unique_ptr<files::Output> out = std::move(*opened);
  // Whatever lies past what the header counts is the take's too (no
  // append left it, or settle_append would have cut it): the new data
  // goes after all of it.
  const std::uint64_t existing = header->present;
  auto st = out->stat();
  if (!st) return std::unexpected(write_failure(st.error()));
  // The mark is on the disk before any of the data, so whatever stops
  // this append, what it wrote can be told from the take's own samples.
  const AppendMark mark{existing, existing + data.size(), st->id};
  if (auto made = files.write_new_synced(appending_name(path), mark_text(mark), 0644); !made) {
    (void)files.remove(appending_name(path));
    return std::unexpected(write_failure(made.error()));
  }
  if (auto synced = files.sync(folder_of(path)); !synced) {
    undo_append(path, mark, files);
    return std::unexpected(write_failure(synced.error()));
  }
  auto failed = [&](std::string sentence) -> std::expected<std::uint64_t, std::string> {
    out.reset();
    undo_append(path, mark, files);
    return std::unexpected(std::move(sentence));
  };
  // An odd file's stray last byte is overwritten by the new data.
  if (auto written = out->write_at(HEADER_BYTES + existing, data); !written) {
    return failed(write_failure(written.error()));
  }
  // The data is on the disk before the header counts it, so a header that
  // counts an append's end stands for data that is there; and before the
  // step lets its source go, so no power cut loses both.
  if (auto synced = out->sync(); !synced) return failed(write_failure(synced.error()));
  if (before_header) {
    if (auto done = before_header(); !done) return failed(std::move(done.error()));
  }
  const std::uint64_t total = existing + data.size();
  if (auto written = out->write_at(0, take_header(total)); !written) {
    return failed(write_failure(written.error()));
  }
  if (auto synced = out->sync(); !synced) return failed(write_failure(synced.error()));
  if (auto closed = out->close(); !closed) return failed(write_failure(closed.error()));
  // The append is whole and its header counts it: a mark left behind now
  // only names an end the take has reached, which settle_append keeps.
  (void)remove_mark(path, files);
  return total / 2;
}

std::expected<std::vector<float>, std::string> read_file(const fs::path& path,
                                                         files::Files& files) {
  // Looked at before it is opened: opening a FIFO blocks until a writer
  // comes, and a device may never end.
  auto st = files.stat(path);
  if (!st) return std::unexpected("cannot read " + path.string() + ": " + st.error().text);
  if (st->kind != files::Kind::file) {
    return std::unexpected("cannot read " + path.string() + ": not a regular file");
  }
  // A take under an append is read as that append found it (open_take).
  auto input = open_take(path, files, {.regular_only = true});
  if (!input) return std::unexpected("cannot read " + path.string() + ": " + input.error().text);
  std::string bytes;
  bytes.reserve((*input)->stat().size);
  std::vector<char> buffer(READ_PIECE_BYTES);
  auto read = files::read_pieces(**input, buffer, [&](std::string_view p) { bytes.append(p); });
  if (!read) return std::unexpected("cannot read " + path.string() + ": " + read.error().text);
  auto parsed = parse(bytes);
  if (!parsed) return std::unexpected(path.string() + ": " + parsed.error());
  return parsed;
}

std::expected<std::vector<float>, std::string> parse(std::string_view bytes) {
  const std::uint64_t n = bytes.size();
  if (n < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::unexpected("not a RIFF/WAVE file");
  }
  // A take is read to the end of its file: an append whose header write
  // failed leaves more data than the header says.
  const bool take_layout = n >= HEADER_BYTES && bytes.substr(12, 4) == "fmt " &&
                           u32_at(bytes, 16) == 16 && bytes.substr(36, 4) == "data";

  bool have_format = false;
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint64_t p = 12;
  for (;;) {
    if (add(p, 8) > n) return std::unexpected("no data chunk");
    const std::string_view id = bytes.substr(p, 4);
    const std::uint64_t size = u32_at(bytes, p + 4);
    const std::uint64_t body = p + 8;
    if (id == "fmt ") {
      const std::uint64_t available = std::min(size, n - body);
      if (available < 16) return std::unexpected("fmt chunk too short");
      const std::string_view fmt = bytes.substr(body, std::min<std::uint64_t>(available, 40));
      tag = u16_at(fmt, 0);
      if (tag == 0xFFFE && available >= 26) tag = u16_at(fmt, 24);  // the sub-format's first two
      channels = u16_at(fmt, 2);
      rate = u32_at(fmt, 4);
      bits = u16_at(fmt, 14);
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return std::unexpected("data chunk before any fmt chunk");
      std::uint64_t end = n;
      if (!take_layout) {
        // A size that runs past the file, or is followed by no plausible
        // chunk, is not believed: the data then runs to the end.
        const std::uint64_t e = add(body, size);
        if (e <= n && chunk_header(bytes, add(e, size & 1))) end = e;
      }
      std::uint64_t length = end - body;
      std::uint64_t frame = std::uint64_t{bits} / 8 * channels;
      if (frame == 0) frame = 1;
      length -= length % frame;
      if (rate != SAMPLE_RATE) {
        return std::unexpected("sample rate is " + std::to_string(rate) +
                               " Hz; transcription needs " + std::to_string(SAMPLE_RATE) +
                               " Hz mono");
      }
      if (channels == 0) return std::unexpected("zero channels");
      return samples(bytes.substr(body, length), tag, channels, bits);
    }
    p = add(add(body, size), size & 1);
  }
}

std::expected<std::vector<float>, std::string> samples(std::string_view data,
                                                       std::uint16_t format_tag,
                                                       std::uint16_t channels, std::uint16_t bits) {
  std::size_t width = 0;
  if (format_tag == 1 && bits == 16) {
    width = 2;
  } else if (format_tag == 3 && bits == 32) {
    width = 4;
  } else {
    return std::unexpected("unsupported sample format (tag " + std::to_string(format_tag) + ", " +
                           std::to_string(bits) + "-bit); expected 16-bit PCM or 32-bit float");
  }
  auto value = [&](std::size_t i) -> float {
    const std::size_t at = i * width;
    if (width == 2)
      return static_cast<float>(static_cast<std::int16_t>(u16_at(data, at))) / 32768.0f;
    return std::bit_cast<float>(u32_at(data, at));
  };
  const std::size_t count = data.size() / width;
  const std::size_t per_frame = std::max<std::size_t>(channels, 1);
  std::vector<float> out(count / per_frame);
  if (per_frame == 1) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = value(i);
    return out;
  }
  const auto divisor = static_cast<float>(per_frame);
  for (std::size_t f = 0; f < out.size(); ++f) {
    float sum = value(f * per_frame);
    for (std::size_t c = 1; c < per_frame; ++c) sum += value(f * per_frame + c);
    out[f] = sum / divisor;
  }
  return out;
}

bool chunk_header(std::string_view bytes, std::uint64_t offset) {
  const std::uint64_t n = bytes.size();
  if (add(offset, 8) > n) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!id_byte(bytes[offset + i])) return false;
  }
  return add(offset + 8, u32_at(bytes, offset + 4)) <= n;
}

}  // namespace quarl::whisper::wav
