// Times a 256 MiB model download from a loopback server through
// model_files::download, beside its floor: one plain transfer of the same
// bytes through the HTTP client into SHA-256 and a file, nothing else. The
// ratio should stay near 1: the download hashes and writes as the bytes
// arrive and reads nothing back. The two take turns, round by round, the
// one going first alternating, so a change of load falls on both; the
// ratio is the median of the rounds' own ratios.
//
// The bytes are random and held in memory. A model already in place is
// taken by name and size, so each round starts from an empty folder, and
// the floor's last file goes too, both outside the timing. The floor's
// file is fsync'ed. It prints each side's median time and rate, then the
// median of the paired ratios with their spread ("spread a-b over N
// rounds"). No target is set.
//
//   quarl_download_bench [MiB] [rounds]      (defaults: 256 5)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "crypto/sha256.h"
#include "clock/clock.h"
#include "files/files.h"
#include "http/client.h"
#include "in_turn.h"
#include "models/model_files/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

struct HashAndWrite final : quarl::http::Sink {
  quarl::crypto::Sha256 hasher;
  int fd = -1;
  bool head(const quarl::http::Head&) override { return true; }
  bool piece(std::string_view b) override {
    hasher.update(b);
    return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::string body(mib << 20, '\0');
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    auto v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }
  std::string digest = quarl::crypto::sha256_hex(body);
  quarl::testing::TempDir tmp;
  quarl::testing::TestServer server;
  server.script("/m.bin", {quarl::testing::Reply::serve(body)});

  quarl::http::Policy policy;
  policy.clock = quarl::clock::system_shared();
  auto client = quarl::http::Client::make(std::move(policy));
  auto plain = [&] {
    HashAndWrite sink;
    sink.fd = ::open((tmp / "floor.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto out = client->send({server.base() + "/m.bin", {}}, sink);
    ::fsync(sink.fd);
    ::close(sink.fd);
    (void)sink.hasher.finish();
    if (!out.ok()) {
      std::fprintf(stderr, "floor transfer failed\n");
      std::exit(1);
    }
  };

  const quarl::model_files::ModelSpec spec{"m.bin", digest, body.size()};
  quarl::model_files::DownloadOptions options;
  options.sleep = [](std::chrono::milliseconds d) {
    quarl::clock::system().sleep(d);
    return true;
  };
  const auto models = tmp / "models";
  auto download = [&] {
    auto r = quarl::model_files::download(quarl::files::system(), quarl::clock::system(), models,
                                          spec, {server.base()}, {}, options);
    if (!r) {
      std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
      std::exit(1);
    }
  };
  // A model already in place is taken by name and size: each round starts
  // from an empty folder, emptied outside the timing, and the floor's file
  // goes too, so neither pays for freeing the last round's blocks.
  auto fresh_download = [&] {
    std::filesystem::remove_all(models);
    return quarl::bench::time_ms(download);
  };
  auto fresh_plain = [&] {
    std::filesystem::remove(tmp / "floor.bin");
    return quarl::bench::time_ms(plain);
  };
  const auto turns = quarl::bench::in_turn(rounds, fresh_download, fresh_plain);
  const double took = turns.figure_median() / 1000, floor = turns.floor_median() / 1000;
  std::printf("quarl_download_bench: %zu MiB from a loopback server, %d rounds in turn\n", mib,
              rounds);
  std::printf("model download   %8.3f s (%.0f MiB/s, median)\n", took,
              static_cast<double>(mib) / took);
  std::printf("plain transfer   %8.3f s (%.0f MiB/s, median)\n", floor,
              static_cast<double>(mib) / floor);
  std::printf("ratio            %8.2f (median of paired ratios), %s\n", turns.ratio(),
              turns.spread().c_str());
  return 0;
}
