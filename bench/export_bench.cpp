// Times `export_save` of a generated library of about 1 GiB through the
// command seam of the assembled application, from the call to its answer,
// with the save dialog answered at once: the walk, the archive written
// under a temporary name, its sync, the rename, the folder's sync, the
// sweep and the progress events, all that a person waits for. Beside it,
// in the same rounds and page cache warm: zip(1) of the same folders
// (9,000 notes of text deflated by both, 1,000 pictures, films and
// recordings of random bytes stored by both: `zip -n` is given the
// suffixes the export stores), and a plain store-only archive of the same
// files (`zip -0`), the least an archive of them can cost. Each round the
// export and the two zips take turns, the export going first in even
// rounds and last in odd ones; the ratios are medians of the rounds' own.
//
// The notes are 2 to 20 KB. Seven rounds by default, each about three
// exports' time: with three, two runs gave medians outside each other's
// spread. Each archive is removed after its run, outside the timing, so
// the disk holds one at a time. It prints the three medians with the
// archives' sizes, then export / zip and export / store-only zip, each
// with its spread. Target: export / zip at most 1.1; it exits 2 above it.
//
//   quarl_export_bench [MiB of media] [rounds]      (defaults: 1000 7)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "in_turn.h"
#include "support/application.h"
#include "support/temp_dir.h"

namespace {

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

// A zip(1) run of the four folders into `archive`, from `data`.
void zip_folders(const fs::path& data, const std::string& flags, const fs::path& archive) {
  const std::string command = "cd '" + data.string() + "' && zip -q -r " + flags + " '" +
                              archive.string() + "' Library images video recordings";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void line(const char* what, const quarl::bench::InTurn& turns) {
  std::printf("%-34s %6.3f (median of paired ratios), %s\n", what, turns.ratio(),
              turns.spread().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t media_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  quarl::framework::testing::Harness::Options options;
  options.answer_timeout = std::chrono::minutes(30);
  quarl::framework::testing::Harness h(quarl::testing::assembled(), std::move(options));
  if (const auto& failed = h.startup_failure()) {
    std::fprintf(stderr, "the application did not start: %s\n", failed->c_str());
    return 1;
  }
  // Where the export looks: the library and the media folders in the
  // application's data folder.
  const fs::path data = h.data_dir();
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
  std::printf("library: 9,000 notes and 1,000 media files of %.2f MiB each; %d rounds in turn\n",
              static_cast<double>(each) / (1 << 20), rounds);

  // The archives are written beside each other and each removed after its
  // run, outside the timing, so the disk holds one at a time.
  quarl::testing::TempDir out;
  const fs::path ours = out / "ours.zip";
  const fs::path deflated = out / "deflated.zip";
  const fs::path stored = out / "stored.zip";
  const std::string request =
      R"({"request":{"name":"Notes-bench.zip","offsetMinutes":0,"page":"p1",)"
      R"("exportedAt":"2026-03-01T10:00:00.000Z","files":[{"name":"README.txt","text":"Read me."}]}})";
  std::uint64_t export_bytes = 0, deflated_bytes = 0, stored_bytes = 0;
  auto export_save = [&] {
    h.dialogs().answer(quarl::framework::Dialogs::Choice(ours));
    const double ms = quarl::bench::time_ms([&] {
      auto answer = h.invoke("export_save", request);
      if (!answer || !answer->starts_with(R"({"name":)")) {
        std::fprintf(stderr, "export_save: %s\n", quarl::framework::testing::shown(answer).c_str());
        std::exit(1);
      }
    });
    export_bytes = fs::file_size(ours);
    fs::remove(ours);
    return ms;
  };
  // The two zips go in the same order each round: the export goes first in
  // one round and after both in the next.
  std::vector<double> stored_ms;
  auto zips = [&] {
    const double ms =
        quarl::bench::time_ms([&] { zip_folders(data, "-6 -n .jpg:.mp4:.wav", deflated); });
    deflated_bytes = fs::file_size(deflated);
    fs::remove(deflated);
    stored_ms.push_back(quarl::bench::time_ms([&] { zip_folders(data, "-0", stored); }));
    stored_bytes = fs::file_size(stored);
    fs::remove(stored);
    return ms;
  };
  const auto against_zip = quarl::bench::in_turn(rounds, export_save, zips);
  quarl::bench::InTurn against_stored;
  for (int r = 0; r < rounds; ++r) against_stored.add(against_zip.figure[r], stored_ms[r]);

  std::printf("export_save                    %8.3f s median (%llu bytes)\n",
              against_zip.figure_median() / 1000, static_cast<unsigned long long>(export_bytes));
  std::printf("zip -r -6 -n .jpg:.mp4:.wav    %8.3f s median (%llu bytes)\n",
              against_zip.floor_median() / 1000, static_cast<unsigned long long>(deflated_bytes));
  std::printf("zip -r -0 (store only)         %8.3f s median (%llu bytes)\n",
              against_stored.floor_median() / 1000, static_cast<unsigned long long>(stored_bytes));
  line("ratio export / zip:", against_zip);
  line("ratio export / store-only zip:", against_stored);
  const double ratio = against_zip.ratio();
  std::printf("target export / zip at most 1.1: %s\n", ratio <= 1.1 ? "met" : "not met");
  return ratio <= 1.1 ? 0 : 2;
}
