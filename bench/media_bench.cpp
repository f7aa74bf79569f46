// Times films and recordings served in pieces from a 1 GiB file of random
// bytes, page cache warm: 4 MiB film ranges and 2 MiB open recording
// ranges, through the handlers called directly and through the harness's
// fetch (the scheme's way in on the event loop's thread), each beside its
// floor: pread of the same pieces, each into a buffer of its own. Each figure and
// its floor take turns, one pass each a round, the one going first
// alternating, so a change of load falls on both; the ratio is the median
// of the rounds' own ratios.
//
// The file lies in the films folder of an in-process application and is
// hard-linked into the recordings folder, so both share one page cache.
// Each range is asked open-ended, "bytes=<at>-", as a player asks.
// It prints, for each figure, the two medians (seconds and GB/s) and under
// them the median of the paired ratios with their spread. No target is set.
//
//   quarl_media_bench [MiB] [rounds]      (defaults: 1024 9)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "in_turn.h"
#include "process/paths.h"
#include "media/recordings/respond.h"
#include "support/application.h"
#include "media/videos/respond.h"

namespace {

namespace fs = std::filesystem;

void write_random(const fs::path& path, std::uint64_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::mt19937_64 gen(11);
  for (std::uint64_t done = 0; done < bytes; done += 1 << 20) {
    for (auto& v : block) v = gen();
    if (::write(fd, block.data(), 1 << 20) != 1 << 20) std::abort();
  }
  ::close(fd);
}

// One pass of pread over every piece, in ms, each piece into a buffer of
// its own, sized as an answer sizes the bytes it owns and let go after: a
// buffer reused throughout never pays the allocator, which an answer
// always does, and how dear a fresh 4 MiB is differs from one process to
// the next.
double pread_pieces(const fs::path& path, std::uint64_t size, std::uint64_t piece) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const double took = quarl::bench::time_ms([&] {
    for (std::uint64_t at = 0; at < size; at += piece) {
      const auto want = std::min(piece, size - at);
      std::string buffer;
      buffer.resize(static_cast<std::size_t>(want));
      if (::pread(fd, buffer.data(), want, static_cast<off_t>(at)) != static_cast<ssize_t>(want)) {
        std::abort();
      }
    }
  });
  ::close(fd);
  return took;
}

// One pass, in ms: every piece asked with an open Range "bytes=<at>-", as a player asks:
// films cut it at 4 MiB, recordings at 2 MiB.
double served(const std::function<
                  quarl::framework::SchemeResponse(const quarl::framework::SchemeRequest&)>& serve,
              const std::string& uri, std::uint64_t size, std::uint64_t piece) {
  return quarl::bench::time_ms([&] {
    for (std::uint64_t at = 0; at < size; at += piece) {
      quarl::framework::SchemeRequest request{.uri = uri};
      request.headers.add("Range", "bytes=" + std::to_string(at) + "-");
      const auto got = serve(request);
      if (got.status != 206 || got.body.size() != std::min(piece, size - at)) {
        std::fprintf(stderr, "piece at %llu: status %d, %zu bytes\n",
                     static_cast<unsigned long long>(at), got.status, got.body.size());
        std::exit(1);
      }
    }
  });
}

// The figure's and the floor's medians, then the median of the paired
// ratios with its spread.
void lines(const char* what, std::uint64_t size, const quarl::bench::InTurn& turns) {
  const double took = turns.figure_median() / 1000, floor = turns.floor_median() / 1000;
  std::printf("%-36s %8.3f s  %6.2f GB/s  (pread %.3f s, %.2f GB/s)\n", what, took,
              static_cast<double>(size) / took / 1e9, floor,
              static_cast<double>(size) / floor / 1e9);
  std::printf("%-36s %8.2fx pread, %s\n", "", turns.ratio(), turns.spread().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib << 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  quarl::framework::testing::Harness h(quarl::testing::assembled());
  const auto& app = h.app();
  const fs::path film = *quarl::paths::video_dir(app.path()) / "bench.webm";
  const fs::path wav = *quarl::paths::recordings_dir(app.path()) / "bench.wav";
  write_random(film, size);
  fs::create_directories(wav.parent_path());
  fs::create_hard_link(film, wav);          // the same bytes, one page cache
  (void)pread_pieces(film, size, 4 << 20);  // warms the page cache

  std::printf(
      "quarl_media_bench: %llu MiB of random bytes, page cache warm, one pass each a round, "
      "%d rounds in turn\n",
      static_cast<unsigned long long>(mib), rounds);
  const auto direct_film = [&](const auto& r) {
    return quarl::videos::respond(film.parent_path(), quarl::files::system(), r);
  };
  const auto direct_wav = [&](const auto& r) {
    return quarl::recordings::respond(wav.parent_path(), quarl::files::system(), r);
  };
  const auto fetched = [&](const auto& r) { return h.fetch(r); };

  constexpr std::uint64_t FILM = 4 << 20, REC = 2 << 20;
  const auto film_floor = [&] { return pread_pieces(film, size, FILM); };
  const auto rec_floor = [&] { return pread_pieces(wav, size, REC); };
  const std::string vid = "vid://localhost/bench.webm", rec = "rec://localhost/bench.wav";
  lines("vid 4 MiB ranges, handler", size,
        quarl::bench::in_turn(
            rounds, [&] { return served(direct_film, vid, size, FILM); }, film_floor));
  lines("vid 4 MiB ranges, harness fetch", size,
        quarl::bench::in_turn(
            rounds, [&] { return served(fetched, vid, size, FILM); }, film_floor));
  lines("rec 2 MiB open ranges, handler", size,
        quarl::bench::in_turn(
            rounds, [&] { return served(direct_wav, rec, size, REC); }, rec_floor));
  lines("rec 2 MiB open ranges, harness fetch", size,
        quarl::bench::in_turn(
            rounds, [&] { return served(fetched, rec, size, REC); }, rec_floor));
  return 0;
}
