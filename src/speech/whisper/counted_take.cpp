#include "speech/whisper/counted_take.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/diag.h"
#include "files/ops.h"
#include "speech/whisper/append_mark.h"
#include "speech/whisper/wav.h"

namespace quarl::whisper::wav {
namespace {

namespace fs = std::filesystem;

// The take's data length a reader counts while `mark` stands beside the
// file `take` opened as, whose first bytes are `head`: what the append
// started from, or the end it means to reach once the header counts that;
// none when the mark is not this file's append, or the file is no take.
std::optional<std::uint64_t> counted(const AppendMark& mark, const files::Stat& take,
                                     std::string_view head) {
  if (take.id != mark.take) return std::nullopt;
  const auto header = recorder_header(head, take.size);
  if (!header) return std::nullopt;
  if (header->present >= mark.to && header->declared == (mark.to & 0xFFFFFFFFu)) return mark.to;
  // Shorter than where the append began: not that append's data, and the
  // settle leaves it as it is.
  if (header->present < mark.from) return std::nullopt;
  return mark.from;
}

// The file's input, with its size cut to the counted take and a header of
// our own that counts it, so every byte read belongs to what the take
// settles to.
class CountedTake final : public files::Input {
 public:
  CountedTake(std::unique_ptr<files::Input> file, std::uint64_t data)
      : file_(std::move(file)), stat_(file_->stat()), header_(take_header(data)) {
    stat_.size = HEADER_BYTES + data;
  }

  const files::Stat& stat() const override { return stat_; }

  files::Result<std::size_t> read(std::span<char> buffer) override {
    auto got = read_at(position_, buffer);
    if (got) position_ += *got;
    return got;
  }

  files::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    if (offset >= stat_.size) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stat_.size - offset));
    std::size_t done = 0;
    if (offset < HEADER_BYTES) {
      done = std::min<std::size_t>(wanted, HEADER_BYTES - offset);
      std::memcpy(buffer.data(), header_.data() + offset, done);
    }
    while (done < wanted) {
      auto got = file_->read_at(offset + done, buffer.subspan(done, wanted - done));
      if (!got) return got;
      if (*got == 0) break;  // cut shorter since it was opened
      done += *got;
    }
    return done;
  }

 private:
  std::unique_ptr<files::Input> file_;
  files::Stat stat_;
  std::string header_;
  std::uint64_t position_ = 0;
};

}  // namespace

files::Result<std::unique_ptr<files::Input>> open_take(const fs::path& path, files::Files& files,
                                                       files::InputOptions options) {
  // The file is opened before its mark is looked at: its size then holds
  // no data of an append that began after the look, and data of one that
  // ended before it is counted by then.
  auto file = files.open_input(path, options);
  if (!file) return file;
  auto text = files::read_own(files, appending_name(path));
  if (!text) return file;
  const auto mark = parse_mark(*text);
  if (!mark) return file;
  std::string head(HEADER_BYTES, '\0');
  auto got = (*file)->read_at(0, head);
  if (!got) return std::unexpected(got.error());
  head.resize(*got);
  const auto data = counted(*mark, (*file)->stat(), head);
  if (!data) return file;
  return std::unique_ptr<files::Input>(std::make_unique<CountedTake>(std::move(*file), *data));
}

std::size_t settle_left_appends(const fs::path& folder, files::Files& files) {
  auto names = files.list_names(folder);
  if (!names) return 0;
  // A take with both side files is one to settle.
  std::set<std::string> takes;
  for (const files::Named& entry : *names) {
    if (side_file_name(entry.name)) takes.emplace(side_file_take(entry.name));
  }
  std::size_t settled = 0;
  for (const std::string& take : takes) {
    std::lock_guard lock(takes_lock());
    if (auto done = settle_append(folder / take, files); !done) {
      diag("a recording's unfinished append was not settled: " + done.error());
    } else {
      ++settled;
    }
  }
  return settled;
}

}  // namespace quarl::whisper::wav
