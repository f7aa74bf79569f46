#pragma once
// The assembled application with its media folders made, files laid in
// them with a known pattern (sparse in the middle, so the big sizes cost
// nothing), and a twin of the files that can shorten a file once opened.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "framework/testing/harness.h"
#include "process/paths.h"
#include "process/guards.h"
#include "support/application.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::ranged::test {

namespace fs = std::filesystem;

// The byte at `at` of a file of `size` laid by lay(): patterned within
// 64 KiB of either end, a hole of zeros between.
inline char byte_at(std::uint64_t at, std::uint64_t size) {
  constexpr std::uint64_t edge = 65'536;
  if (at >= edge && at + edge < size) return 0;
  return static_cast<char>(at % 251 + 1);
}

inline std::string bytes_of(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  std::string out;
  out.reserve(last - first + 1);
  for (std::uint64_t i = first; i <= last; ++i) out += byte_at(i, size);
  return out;
}

inline void lay(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::uint64_t edge = std::min<std::uint64_t>(size, 65'536);
  if (edge == 0) return;
  const std::string head = bytes_of(0, edge - 1, size);
  f.write(head.data(), static_cast<std::streamsize>(head.size()));
  if (size > edge) {
    const std::uint64_t from = std::max(edge, size - 65'536);
    const std::string tail = bytes_of(from, size - 1, size);
    f.seekp(static_cast<std::streamoff>(from));
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
}

struct MediaApp {
  std::shared_ptr<quarl::testing::FaultyFiles> files =
      std::make_shared<quarl::testing::FaultyFiles>();
  // The size a file is cut to right after it was opened, as another
  // program writing it would; none leaves it whole.
  std::optional<std::uint64_t> shorten_to;
  // The twin is the application's files, set up before the application
  // starts with it.
  framework::testing::Harness h{assembled_over(*this)};

  MediaApp() {
    // The launch's sweep works through the same twin: it is over before a
    // test lays a file or cuts one short.
    (void)guards::wait_idle(clock::system(), framework::testing::TEST_WAIT);
  }
  MediaApp(const MediaApp&) = delete;
  MediaApp& operator=(const MediaApp&) = delete;

  static framework::Builder assembled_over(MediaApp& media) {
    media.files->after_open = [&media](const fs::path& path) {
      if (media.shorten_to) fs::resize_file(path, *media.shorten_to);
    };
    app::Seams seams = app::system_seams();
    return testing::assembled({}, ota::compiled_trust(),
                              {.files = *media.files,
                               .clock = seams.clock,
                               .locks = seams.locks,
                               .environment = seams.environment,
                               .engine = seams.engine});
  }

  fs::path images() const { return *paths::images_dir(h.app().path()); }
  fs::path films() const { return *paths::video_dir(h.app().path()); }
  fs::path recordings() const { return *paths::recordings_dir(h.app().path()); }
};

}  // namespace quarl::ranged::test
