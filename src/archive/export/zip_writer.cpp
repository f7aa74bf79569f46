/*
 * Writes a ZIP archive as one forward stream: a local header, the data and a descriptor for each
 * entry, then a central directory and end records built from `entries_`. Since nothing can be
 * rewritten, CRC and sizes follow the data, and `written_`, the count of bytes the sink took,
 * supplies every offset. A caller goes through start_file() and any number of write() calls per
 * entry; the next start_file() or finish() ends the entry under way. finish() hands the sink back,
 * and the writer takes no entries after it.
 */
#include "archive/export/zip_writer.h"

#include "base/echo.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quarl::export_ {
namespace {

// Written low byte first, so 0x04034b50 comes out as 50 4B 03 04, beginning with the letters "PK".
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t DESCRIPTOR_SIG = 0x08074b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t END64_SIG = 0x06064b50;
constexpr std::uint32_t LOCATOR_SIG = 0x07064b50;
constexpr std::uint32_t END_SIG = 0x06054b50;

// Bit 3 says that the CRC and sizes follow the data, bit 11 that the name is UTF-8.
constexpr std::uint16_t FLAG_DESCRIPTOR = 1 << 3;
constexpr std::uint16_t FLAG_UTF8 = 1 << 11;
constexpr std::uint16_t VERSION_CLASSIC = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// The high byte names Unix as the maker, which lets readers take the file mode from the upper 16
// bits of the external attributes.
constexpr std::uint16_t MADE_BY_UNIX = 3 << 8;
constexpr std::uint32_t MODE_0644 = 0100644u << 16;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// A classic field of all ones sends the reader to the ZIP64 value instead, so neither mark can
// serve as a real value.
constexpr std::uint32_t MARK32 = 0xFFFFFFFFu;
constexpr std::uint16_t MARK16 = 0xFFFF;

constexpr std::size_t DEFLATE_OUT = 256 * 1024;

void u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

ZipError refusal(std::string text) { return ZipError{.io = std::nullopt, .text = std::move(text)}; }

}  // namespace

// One zlib stream and output buffer for all entries, so zlib's memory is set up once and then
// reset. `ready` is set after a successful deflateInit2, and only then may deflateEnd run.
struct ZipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  std::string out = std::string(DEFLATE_OUT, '\0');

  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Sink> sink)
    : sink_(std::move(sink)), deflater_(std::make_unique<Deflater>()) {}

ZipWriter::~ZipWriter() = default;

// All output goes through here; a byte sent past it would shift every later offset.
ZipResult<void> ZipWriter::put(std::string_view bytes) {
  if (auto done = sink_->write(bytes); !done)
    return std::unexpected(ZipError{.io = done.error(), .text = {}});
  written_ += bytes.size();
  return {};
}

ZipResult<void> ZipWriter::start_file(std::string_view name, const EntryOptions& options) {
  // The refusals come before end_entry(), so a refused name leaves the current entry open and
  // still writable.
  if (done_) return std::unexpected(refusal("the archive is already finished"));
  if (names_.contains(std::string(name))) {
    return std::unexpected(
        refusal("the archive already holds an entry named " + base::echoed(name)));
  }
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(refusal("an entry name is longer than 65,535 bytes"));
  }
  if (auto ended = end_entry(); !ended) return ended;

  // `written_` is read after end_entry() has put out the last descriptor; read earlier, the offset
  // would point into the previous entry.
  Entry e{.name = std::string(name), .options = options, .offset = written_};
  std::string head;
  u32(head, LOCAL_SIG);
  u16(head, options.large ? VERSION_ZIP64 : VERSION_CLASSIC);
  u16(head, FLAG_DESCRIPTOR | FLAG_UTF8);
  u16(head, static_cast<std::uint16_t>(options.method));
  u16(head, options.modified.time);
  u16(head, options.modified.date);
  u32(head, 0);  // the CRC and sizes follow the data
  u32(head, options.large ? MARK32 : 0);
  u32(head, options.large ? MARK32 : 0);
  u16(head, static_cast<std::uint16_t>(name.size()));
  // The extra field is 2 bytes of tag, 2 of length and two 8-byte sizes, 20 in all. Its sizes stay
  // zero because the descriptor tells them, and its presence says that the descriptor's sizes are
  // 8 bytes wide.
  u16(head, options.large ? 20 : 0);
  head += name;
  if (options.large) {
    u16(head, ZIP64_EXTRA);
    u16(head, 16);
    u64(head, 0);
    u64(head, 0);
  }
  if (auto done = put(head); !done) return done;

  if (options.method == Method::deflated) {
    auto& d = *deflater_;
    // Negative window bits ask zlib for raw deflate data without its own header and checksum, as
    // ZIP requires.
    const int status = d.ready ? deflateReset(&d.stream)
                               : deflateInit2(&d.stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                                              -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return std::unexpected(refusal("zlib could not start a deflate stream"));
    d.ready = true;
  }
  // The name is copied into the set before the move below empties `e`.
  names_.insert(e.name);
  entries_.push_back(std::move(e));
  open_ = true;
  return {};
}

// Runs one input piece through zlib, handing on each bufferful as it is made, and works on the
// last entry in `entries_`.
ZipResult<void> ZipWriter::deflate_into(int flush, std::string_view input) {
  auto& d = *deflater_;
  auto& e = entries_.back();
  d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  d.stream.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    d.stream.next_out = reinterpret_cast<Bytef*>(d.out.data());
    d.stream.avail_out = static_cast<uInt>(d.out.size());
    const int status = deflate(&d.stream, flush);
    if (status == Z_STREAM_ERROR) return std::unexpected(refusal("zlib failed to deflate"));
    const std::size_t made = d.out.size() - d.stream.avail_out;
    if (made > 0) {
      e.compressed += made;
      // Checked apart from the content's size, since deflate can make incompressible data slightly
      // longer than it was.
      if (!e.options.large && e.compressed > CLASSIC_LIMIT) {
        return std::unexpected(
            refusal("the entry " + e.name + " outgrew 4,294,967,294 bytes without the large form"));
      }
      if (auto done = put(std::string_view(d.out.data(), made)); !done) return done;
    }
    // Room left in the output means zlib has taken all the input; when finishing, only
    // Z_STREAM_END means done. An output filled exactly costs one more call, which may answer
    // Z_BUF_ERROR with nothing made, and that is no failure.
    if (flush == Z_FINISH ? status == Z_STREAM_END : d.stream.avail_out != 0) return {};
  }
}

ZipResult<void> ZipWriter::write(std::string_view bytes) {
  if (!open_) return std::unexpected(refusal("no entry is under way"));
  auto& e = entries_.back();
  // A size past the classic limit could no longer be told in the 4-byte
  // fields: refused before a byte of it is written.
  if (!e.options.large && e.size + bytes.size() > CLASSIC_LIMIT) {
    return std::unexpected(
        refusal("the entry " + e.name + " outgrew 4,294,967,294 bytes without the large form"));
  }
  e.size += bytes.size();
  // zlib's counts are 32-bit; pieces past that go in turns.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    const auto piece = bytes.substr(0, n);
    bytes.remove_prefix(n);
    // The CRC covers the content before compression and is carried from piece to piece.
    e.crc = static_cast<std::uint32_t>(
        crc32(e.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(n)));
    if (e.options.method == Method::deflated) {
      if (auto done = deflate_into(Z_NO_FLUSH, piece); !done) return done;
    } else {
      e.compressed += n;
      if (auto done = put(piece); !done) return done;
    }
  }
  return {};
}

ZipResult<void> ZipWriter::end_entry() {
  if (!open_) return {};
  open_ = false;
  auto& e = entries_.back();
  if (e.options.method == Method::deflated) {
    // zlib holds input back, so the last compressed bytes come out only now. This has to precede
    // the tail, which tells the final compressed size.
    if (auto done = deflate_into(Z_FINISH, {}); !done) return done;
  }
  std::string tail;
  u32(tail, DESCRIPTOR_SIG);
  u32(tail, e.crc);
  // The widths must follow the form the local header announced, whatever the real sizes are: 24
  // bytes in all for large, 16 for classic.
  if (e.options.large) {
    u64(tail, e.compressed);
    u64(tail, e.size);
  } else {
    u32(tail, static_cast<std::uint32_t>(e.compressed));
    u32(tail, static_cast<std::uint32_t>(e.size));
  }
  return put(tail);
}

ZipResult<std::unique_ptr<Sink>> ZipWriter::finish() {
  if (done_) return std::unexpected(refusal("the archive is already finished"));
  if (auto ended = end_entry(); !ended) return std::unexpected(ended.error());
  done_ = true;

  const std::uint64_t directory_at = written_;
  std::string record;
  for (const auto& e : entries_) {
    record.clear();
    // Any record that needs the ZIP64 field gets all three of its values,
    // with all three classic fields marked: readers that look at stale or
    // partial marks (Info-ZIP's unzip among them) then read it alike.
    const bool zip64 = e.options.large || e.offset >= MARK32;
    std::string extra;
    if (zip64) {
      u16(extra, ZIP64_EXTRA);
      u16(extra, 24);
      // Here the uncompressed size comes first, the reverse of the descriptor and the classic
      // fields.
      u64(extra, e.size);
      u64(extra, e.compressed);
      u64(extra, e.offset);
    }
    u32(record, CENTRAL_SIG);
    u16(record, MADE_BY_UNIX | (zip64 ? VERSION_ZIP64 : VERSION_CLASSIC));
    u16(record, zip64 ? VERSION_ZIP64 : VERSION_CLASSIC);
    u16(record, FLAG_DESCRIPTOR | FLAG_UTF8);
    u16(record, static_cast<std::uint16_t>(e.options.method));
    u16(record, e.options.modified.time);
    u16(record, e.options.modified.date);
    u32(record, e.crc);
    u32(record, zip64 ? MARK32 : static_cast<std::uint32_t>(e.compressed));
    u32(record, zip64 ? MARK32 : static_cast<std::uint32_t>(e.size));
    u16(record, static_cast<std::uint16_t>(e.name.size()));
    u16(record, static_cast<std::uint16_t>(extra.size()));
    u16(record, 0);  // comment
    u16(record, 0);  // disk
    u16(record, 0);  // internal attributes
    u32(record, MODE_0644);
    u32(record, zip64 ? MARK32 : static_cast<std::uint32_t>(e.offset));
    record += e.name;
    record += extra;
    if (auto done = put(record); !done) return std::unexpected(done.error());
  }
  const std::uint64_t directory_size = written_ - directory_at;
  const std::uint64_t count = entries_.size();

  std::string end;
  // A count of 65,535 equals the mark, so 65,534 entries are the most the classic record can tell.
  const bool zip64 = count >= MARK16 || directory_at >= MARK32 || directory_size >= MARK32;
  if (zip64) {
    const std::uint64_t end64_at = written_;
    u32(end, END64_SIG);
    // Two versions of 2 bytes, two disk numbers of 4 and four 8-byte values: 4 + 8 + 32 = 44.
    u64(end, 44);  // the record's size after this field
    u16(end, MADE_BY_UNIX | VERSION_ZIP64);
    u16(end, VERSION_ZIP64);
    u32(end, 0);
    u32(end, 0);
    u64(end, count);
    u64(end, count);
    u64(end, directory_size);
    u64(end, directory_at);
    // A reader finds the end record first, steps back over these 20 bytes and learns from them
    // where the ZIP64 record starts.
    u32(end, LOCATOR_SIG);
    u32(end, 0);
    u64(end, end64_at);
    u32(end, 1);
  }
  u32(end, END_SIG);
  u16(end, 0);
  u16(end, 0);
  u16(end, count >= MARK16 ? MARK16 : static_cast<std::uint16_t>(count));
  u16(end, count >= MARK16 ? MARK16 : static_cast<std::uint16_t>(count));
  u32(end, directory_size >= MARK32 ? MARK32 : static_cast<std::uint32_t>(directory_size));
  u32(end, directory_at >= MARK32 ? MARK32 : static_cast<std::uint32_t>(directory_at));
  u16(end, 0);  // no comment
  if (auto done = put(end); !done) return std::unexpected(done.error());
  // Nothing is flushed here: the last bytes may still sit in the sink's buffer until the caller
  // flushes or closes it.
  return std::move(sink_);
}

}  // namespace quarl::export_
