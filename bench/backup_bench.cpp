// Times a backup rerun with nothing changed, through `backup_run` as the
// page calls it, beside `rsync -a` of the same files into a copy that is
// already in sync: both only look at what is there and copy nothing, the
// backup rewriting only its read-me and marker, flushed to the drive.
// The library holds 10,000 notes (200 bytes to 4 KB) with a few hundred
// pictures, films and recordings beside it; the drive is a folder. The two
// take turns, round by round, the one going first alternating, so a change
// of load falls on both; the ratio is the median of the rounds' own ratios.
//
// The media files are 64 KiB each. rsync leaves out the library's .quarl
// index folder, which the backup does not take, and both sides run once
// untimed first, which copies everything. It prints each side's median and
// best, then the median of the paired ratios with their spread. Target: at
// most 2.0x, aim 1.5x; it exits 1 above 2.0x.
//
//   quarl_backup_bench [notes] [media] [rounds]      (defaults: 10000 300 11)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/backup/volumes.h"
#include "in_turn.h"
#include "framework/testing/harness.h"
#include "support/backup_doubles.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int media = argc > 2 ? std::atoi(argv[2]) : 300;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  auto volumes = std::make_shared<quarl::testing::FakeVolumes>();
  quarl::testing::TempDir scratch;
  const fs::path drive = scratch / "drive";
  const fs::path copy = scratch / "copy";
  fs::create_directories(drive);
  fs::create_directories(copy);
  volumes->add({drive.string(), "sdb1", "BENCH"}, quarl::backup::Space{1ull << 40, 1ull << 41});

  quarl::framework::testing::Harness h(quarl::testing::surface(true, {.volumes = volumes}));
  const fs::path data = h.data_dir();
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> note_size(200, 4000);
  for (int i = 0; i < notes; ++i) {
    const std::string folder = i % 3 == 0 ? "Inbox" : "workspaces/W" + std::to_string(i % 12);
    quarl::testing::write_file(data / "Library" / folder / ("note-" + std::to_string(i) + ".md"),
                               "# Note " + std::to_string(i) + "\n\n" +
                                   std::string(static_cast<std::size_t>(note_size(gen)), 'x'));
  }
  const char* kinds[] = {"images", "video", "recordings"};
  for (int i = 0; i < media; ++i) {
    quarl::testing::write_file(data / kinds[i % 3] / ("m" + std::to_string(i) + ".bin"),
                               std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  }
  const std::string request = R"({"request":{"drive":")" + drive.string() +
                              R"(","backedUpAt":"2024-05-01T10:00:00.000Z","readme":"r"}})";
  auto backup = [&] {
    auto a = h.invoke("backup_run", request);
    if (!a) {
      std::fprintf(stderr, "backup_run: %s\n", a.error().c_str());
      std::exit(1);
    }
  };
  backup();  // the first backup writes everything
  // The same files the backup takes: the library's index folder is not one
  // of them.
  std::string rsync = "rsync -a --exclude=/Library/.quarl '" + (data / "Library").string() + "' '" +
                      (data / "images").string() + "' '" + (data / "video").string() + "' '" +
                      (data / "recordings").string() + "' '" + copy.string() + "/'";
  run_or_die(rsync);  // the first sync copies everything
  auto sync = [&] { run_or_die(rsync); };

  // Who goes first alternates, so neither always finds the other's
  // leftovers in the caches.
  const auto turns = quarl::bench::timed_in_turn(rounds, backup, sync);
  const double ratio = turns.ratio();
  const auto& ours = turns.figure;
  const auto& theirs = turns.floor;
  std::printf(
      "quarl_backup_bench: %d notes, %d media files of 64 KiB, nothing changed, "
      "%d rounds taken in turn\n",
      notes, media, rounds);
  std::printf("%-30s %8.3f s  (median; best %.3f s)\n", "backup_run rerun",
              turns.figure_median() / 1000, *std::min_element(ours.begin(), ours.end()) / 1000);
  std::printf("%-30s %8.3f s  (median; best %.3f s)\n", "rsync -a into a synced copy",
              turns.floor_median() / 1000, *std::min_element(theirs.begin(), theirs.end()) / 1000);
  std::printf("%-30s %8.2fx rsync, median of paired ratios, %s (target at most 2.0x, aim 1.5x)\n",
              "ratio", ratio, turns.spread().c_str());
  return ratio <= 2.0 ? 0 : 1;
}
