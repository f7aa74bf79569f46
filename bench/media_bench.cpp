// Times films and recordings served in pieces from a 1 GiB file of random
// bytes, page cache warm: 4 MiB film ranges and 2 MiB open recording
// ranges, through the handlers called directly and through the harness's
// fetch (the scheme's way in on the event loop's thread), each beside its
// floor: pread of the same pieces into one reused buffer.
//
//   quarl_media_bench [MiB]      (default: 1024)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "process/paths.h"
#include "media/recordings/respond.h"
#include "support/application.h"
#include "media/videos/respond.h"

namespace {

using Clock = std::chrono::steady_clock;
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

// Best of three passes over every piece, in seconds.
double best_of_three(const std::function<void()>& pass) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

double pread_pieces(const fs::path& path, std::uint64_t size, std::uint64_t piece) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buffer(piece, '\0');
  const double took = best_of_three([&] {
    for (std::uint64_t at = 0; at < size; at += piece) {
      const auto want = std::min(piece, size - at);
      if (::pread(fd, buffer.data(), want, static_cast<off_t>(at)) != static_cast<ssize_t>(want)) {
        std::abort();
      }
    }
  });
  ::close(fd);
  return took;
}

// Every piece asked with an open Range "bytes=<at>-", as a player asks:
// films cut it at 4 MiB, recordings at 2 MiB.
double served(const std::function<
                  quarl::framework::SchemeResponse(const quarl::framework::SchemeRequest&)>& serve,
              const std::string& uri, std::uint64_t size, std::uint64_t piece) {
  return best_of_three([&] {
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

void line(const char* what, std::uint64_t size, double took, double floor) {
  std::printf("%-34s %8.3f s  %6.2f GB/s  %5.2fx pread\n", what, took,
              static_cast<double>(size) / took / 1e9, took / floor);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib << 20;
  quarl::framework::testing::Harness h(quarl::testing::assembled());
  const auto& app = h.app();
  const fs::path film = *quarl::paths::video_dir(app.path()) / "bench.webm";
  const fs::path wav = *quarl::paths::recordings_dir(app.path()) / "bench.wav";
  write_random(film, size);
  fs::create_directories(wav.parent_path());
  fs::create_hard_link(film, wav);          // the same bytes, one page cache
  (void)pread_pieces(film, size, 4 << 20);  // warms the page cache

  std::printf("quarl_media_bench: %llu MiB of random bytes, page cache warm, best of 3 passes\n",
              static_cast<unsigned long long>(mib));
  const auto direct_film = [&](const auto& r) {
    return quarl::videos::respond(film.parent_path(), quarl::files::system(), r);
  };
  const auto direct_wav = [&](const auto& r) {
    return quarl::recordings::respond(wav.parent_path(), quarl::files::system(), r);
  };
  const auto fetched = [&](const auto& r) { return h.fetch(r); };

  constexpr std::uint64_t FILM = 4 << 20, REC = 2 << 20;
  const double film_floor = pread_pieces(film, size, FILM);
  line("pread, 4 MiB pieces", size, film_floor, film_floor);
  line("vid 4 MiB ranges, handler", size,
       served(direct_film, "vid://localhost/bench.webm", size, FILM), film_floor);
  line("vid 4 MiB ranges, harness fetch", size,
       served(fetched, "vid://localhost/bench.webm", size, FILM), film_floor);
  const double rec_floor = pread_pieces(wav, size, REC);
  line("pread, 2 MiB pieces", size, rec_floor, rec_floor);
  line("rec 2 MiB open ranges, handler", size,
       served(direct_wav, "rec://localhost/bench.wav", size, REC), rec_floor);
  line("rec 2 MiB open ranges, harness fetch", size,
       served(fetched, "rec://localhost/bench.wav", size, REC), rec_floor);
  return 0;
}
