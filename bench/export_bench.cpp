// Times the export of a generated library of about 1 GiB beside zip(1) of
// the same folders, in the same run, page cache warm: 9,000 notes of text
// (deflated by both) and 1,000 pictures, films and recordings of random
// bytes (stored by both: `zip -n` is given the suffixes the export stores).
// Each tool runs three times, alternating; the best run of each counts.
//
//   quarl_export_bench [MiB of media]      (default: 1000)

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/export/sink.h"
#include "archive/export/walk.h"
#include "archive/export/write_zip.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::close(fd);
}

// Text of words drawn from a small vocabulary, as notes are.
std::string note_text(std::mt19937_64& gen, std::size_t bytes) {
  static const std::vector<std::string> words = {
      "the",  "meeting", "notes", "garden", "plan",  "tomorrow", "call", "list",  "ideas",
      "book", "travel",  "water", "lamp",   "quiet", "project",  "week", "draft", "review"};
  std::string out = "---\nid: n\ncreated: 2026-03-01T10:00:00.000Z\n---\n# Title\n\n";
  while (out.size() < bytes) {
    out += words[gen() % words.size()];
    out += gen() % 12 == 0 ? ".\n" : " ";
  }
  return out;
}

std::string random_bytes(std::mt19937_64& gen, std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    const auto v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t media_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  quarl::testing::TempDir dir;
  const fs::path data = dir / "data";
  std::mt19937_64 gen(43);
  for (int i = 0; i < 9000; ++i) {
    write_bytes(data / "Library" / ("Folder" + std::to_string(i % 20)) /
                    ("note " + std::to_string(i) + ".md"),
                note_text(gen, 2000 + gen() % 18000));
  }
  const char* kinds[] = {"images", "video", "recordings"};
  const char* suffixes[] = {".jpg", ".mp4", ".wav"};
  const std::uint64_t each = media_mib * (1 << 20) / 1000;
  for (int i = 0; i < 1000; ++i) {
    write_bytes(data / kinds[i % 3] / ("file" + std::to_string(i) + suffixes[i % 3]),
                random_bytes(gen, each));
  }
  std::printf("library: 9,000 notes and 1,000 media files of %.2f MiB each\n",
              static_cast<double>(each) / (1 << 20));

  const std::vector<quarl::export_::ExportSource> sources = {{data / "Library", "Library"},
                                                             {data / "images", "images"},
                                                             {data / "video", "video"},
                                                             {data / "recordings", "recordings"}};
  const fs::path ours = dir / "ours.zip";
  const fs::path theirs = dir / "theirs.zip";
  double best_ours = 1e9;
  double best_zip = 1e9;
  std::uint64_t written = 0;
  for (int round = 0; round < 3; ++round) {
    {
      fs::remove(ours);
      const auto start = Clock::now();
      auto listed = quarl::export_::walk(quarl::files::system(), sources);
      auto file = quarl::files::system().create(ours, 0644);
      if (!listed || !file) std::abort();
      std::atomic<bool> cancel{false};
      auto outcome =
          quarl::export_::write_zip(std::make_unique<quarl::export_::FileSink>(std::move(*file)),
                                    "bench.zip", *listed, {}, {"Pellow.md", "1.3.0", "t", "p"}, 0,
                                    cancel, {}, quarl::files::system(), quarl::clock::system());
      if (!outcome) {
        std::fprintf(stderr, "export failed: %s\n", outcome.error().c_str());
        return 1;
      }
      written = outcome->written;
      best_ours = std::min(best_ours, seconds_since(start));
    }
    {
      fs::remove(theirs);
      const auto start = Clock::now();
      const std::string command = "cd '" + data.string() + "' && zip -q -r -6 -n .jpg:.mp4:.wav '" +
                                  theirs.string() + "' Library images video recordings";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
      }
      best_zip = std::min(best_zip, seconds_since(start));
    }
  }
  std::printf("export: %.3f s (%llu bytes)\n", best_ours, static_cast<unsigned long long>(written));
  std::printf("zip -r -6 -n: %.3f s (%llu bytes)\n", best_zip,
              static_cast<unsigned long long>(fs::file_size(theirs)));
  const double ratio = best_ours / best_zip;
  std::printf("ratio export / zip: %.3f (at most 1.1)\n", ratio);
  return ratio <= 1.1 ? 0 : 2;
}
