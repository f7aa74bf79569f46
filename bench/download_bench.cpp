// Times a 256 MiB model download from a loopback server through
// model_files::download, beside its floor: one plain transfer of the same
// bytes through the HTTP client into SHA-256 and a file, nothing else. The
// ratio should stay near 1: the download hashes and writes as the bytes
// arrive and reads nothing back.
//
//   quarl_download_bench [MiB]      (default: 256)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "crypto/sha256.h"
#include "clock/clock.h"
#include "files/files.h"
#include "http/client.h"
#include "models/model_files/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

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
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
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

  // The floor.
  quarl::http::Policy policy;
  policy.clock = quarl::clock::system_shared();
  auto client = quarl::http::Client::make(std::move(policy));
  HashAndWrite sink;
  sink.fd = ::open((tmp / "floor.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto t0 = Clock::now();
  auto out = client->send({server.base() + "/m.bin", {}}, sink);
  ::fsync(sink.fd);
  ::close(sink.fd);
  (void)sink.hasher.finish();
  double floor = seconds_since(t0);
  if (!out.ok()) {
    std::fprintf(stderr, "floor transfer failed\n");
    return 1;
  }

  quarl::model_files::ModelSpec spec{"m.bin", digest, body.size()};
  auto t1 = Clock::now();
  quarl::model_files::DownloadOptions options;
  options.sleep = [](std::chrono::milliseconds d) {
    quarl::clock::system().sleep(d);
    return true;
  };
  auto r = quarl::model_files::download(quarl::files::system(), quarl::clock::system(),
                                        tmp / "models", spec, {server.base()}, {}, options);
  double took = seconds_since(t1);
  if (!r) {
    std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("model download of %zu MiB: %.3f s (%.0f MiB/s); floor %.3f s; ratio %.2f\n", mib,
              took, mib / took, floor, took / floor);
  return 0;
}
