#include "speech/capture_commands/move_recording.h"

#include <vector>

#include "files/ops.h"
#include "speech/whisper/wav.h"

namespace quarl::capture_commands {

namespace {

namespace fs = std::filesystem;

// A link at the name is no recording of ours, whatever it points at.
bool regular_file(files::Files& files, const fs::path& path) {
  return files.open_input(path, {.no_links = true, .regular_only = true}).has_value();
}

}  // namespace

std::expected<std::uint64_t, std::string> move_recording(const fs::path& from, const fs::path& to,
                                                         bool append, files::Files& files) {
  // An append cut short is settled first: finished once its source had
  // gone aside (the same call tried again then finds its samples already in
  // the take), else taken back to where it began.
  auto settled = whisper::wav::settle_append(to, files);
  if (!settled) return std::unexpected(std::move(settled.error()));
  const bool same = from.lexically_normal() == to.lexically_normal();
  // So is one onto the temporary recording: what it left past its start is
  // not moved with the recording's own samples.
  if (!same) {
    if (auto own = whisper::wav::settle_append(from, files); !own) {
      return std::unexpected(std::move(own.error()));
    }
  }
  if (!regular_file(files, from)) {
    if (!*settled) return 0;
    auto header = whisper::wav::recorder_header(to, files);
    return header && header->usable() ? header->length() / 2 : 0;
  }

  if (append && !same && regular_file(files, to)) {
    auto bytes = files::read_own(files, from);
    if (!bytes) {
      return std::unexpected("could not read the temporary recording: " + bytes.error().text);
    }
    if (bytes->size() < whisper::wav::HEADER_BYTES) {
      return std::unexpected("the temporary recording was not a recorder WAV");
    }
    // Only the length is looked at: whatever follows the 44 bytes is taken
    // as the samples, up to an even end.
    const std::size_t end = bytes->size() & ~std::size_t{1};
    std::vector<std::int16_t> samples;
    samples.reserve((end - whisper::wav::HEADER_BYTES) / 2);
    for (std::size_t at = whisper::wav::HEADER_BYTES; at < end; at += 2) {
      const auto lo = static_cast<unsigned char>((*bytes)[at]);
      const auto hi = static_cast<unsigned char>((*bytes)[at + 1]);
      samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8)));
    }
    if (auto header = whisper::wav::recorder_header(to, files); !header || !header->usable()) {
      // Nothing there to append to: the recording takes the name whole. It
      // is made a take of its own samples where it lies, then moved, each
      // step one rename, so its samples are never in both places.
      if (auto made = whisper::wav::write_take(from, samples, false, files); !made) return made;
      if (auto moved = files::rename_durably(files, from, to); !moved) {
        return std::unexpected("could not move the recording: " + moved.error().text);
      }
      return samples.size();
    }
    // The source goes aside in one rename once its samples are on the disk
    // in the take and before the take's header counts them, so whatever
    // stops this, the samples are in the take once or the source is still
    // there to be appended again over what the header counts.
    const fs::path aside = whisper::wav::appended_name(to);
    auto total = whisper::wav::write_take(
        to, samples, true, files, [&]() -> std::expected<void, std::string> {
          if (auto moved = files::rename_durably(files, from, aside); !moved) {
            return std::unexpected("could not remove the temporary recording: " +
                                   moved.error().text);
          }
          return {};
        });
    if (!total) return total;
    if (auto removed = files::remove_if_present(files, aside); !removed) {
      return std::unexpected("could not remove the temporary recording: " + removed.error().text);
    }
    return total;
  }

  // A rename onto itself changes nothing, so equal paths skip it.
  if (!same) {
    // Flushed before the answer: a power cut must not bring back the old
    // take and the temporary recording beside it.
    if (auto moved = files::rename_durably(files, from, to); !moved) {
      return std::unexpected("could not move the recording: " + moved.error().text);
    }
  }
  auto header = whisper::wav::recorder_header(to, files);
  if (!header || !header->usable()) {
    return std::unexpected("the moved recording was not a recorder WAV");
  }
  return header->present / 2;
}

}  // namespace quarl::capture_commands
