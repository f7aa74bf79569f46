// The update commands beside their floors, each measured in the same run:
//
// - `ota_claim_boot` with an active bundle of 383 files, through the command
//   seam, beside a stat of the same 383 files, a read and parse of the
//   bundle's "ota.json" and one fsync'ed write of "state.json" (target at
//   most 2x);
// - `ota_fetch_apk` of a 64 MiB package from a loopback HTTPS source,
//   beside the update client's plain download of the same bytes into a file
//   (target at most 1.5x).
//
// Each figure and its floor take turns, round by round, the one going first
// alternating, so a change of load falls on both; the ratio is the median
// of the rounds' own ratios, printed with their least and greatest.
//
// The bundle's files are 0.5 to 8.5 KB. After each claim `ota_boot_ok`
// takes the stake away, so every claim stakes the bundle afresh; the
// claim's floor writes the state's text to a file beside "state.json",
// fsyncs and renames it. The claim takes 51 rounds, the download 7; the
// package is removed before each fetch, since a finished file would be
// taken as it is. The source's address reaches the application through
// QUARL_OTA_SOURCES, which it sets for itself. Each part prints the two
// medians and the paired ratio with its spread; the targets are checked
// against that ratio, "met" or "not met", and it exits 0.
//
//   quarl_ota_bench [MiB]      (default: 64)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/harness.h"
#include "files/ops.h"
#include "files/files.h"
#include "http/client.h"
#include "in_turn.h"
#include "json/json.h"
#include "ota/fetch.h"
#include "ota/manifest.h"
#include "process/paths.h"
#include "support/application.h"
#include "support/ota_source.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quarl::framework::testing::Harness;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "quarl_ota_bench: %s\n", why.c_str());
  std::exit(1);
}

// The two medians, then the median of the paired ratios with its spread.
void lines(const char* figure, const char* floor, const quarl::bench::InTurn& turns) {
  std::printf("  %-36s %10.3f ms  (median)\n", floor, turns.floor_median());
  std::printf("  %-36s %10.3f ms  (median)\n", figure, turns.figure_median());
  std::printf("  %-36s %10.2fx   %s\n", "paired ratio, median", turns.ratio(),
              turns.spread().c_str());
}

void target(const char* what, const quarl::bench::InTurn& turns, double most) {
  std::printf("  %-36s %5.2fx    target <= %.1fx    %s    %s\n", what, turns.ratio(), most,
              turns.ratio() <= most ? "met" : "not met", turns.spread().c_str());
}

std::unique_ptr<Harness> started(quarl::ota::Trust trust) {
  Harness::Options options;
  options.answer_timeout = std::chrono::minutes(5);
  auto h = std::make_unique<Harness>(quarl::testing::assembled({}, std::move(trust)),
                                     std::move(options));
  if (auto failed = h->startup_failure()) die(*failed);
  return h;
}

// A page bundle of 383 files of a few kilobytes, as a real one is.
quarl::testing::BundleSpec big_bundle() {
  quarl::testing::BundleSpec spec;
  spec.build = "29991231235959";
  spec.styles = {"assets/index.css"};
  std::mt19937 gen(11);
  for (int i = 0; i < 383; ++i) {
    std::string path = i == 0   ? "assets/index.js"
                       : i == 1 ? "assets/index.css"
                                : "assets/chunk-" + std::to_string(i) + ".js";
    std::string bytes(512 + gen() % 8192, 'x');
    spec.files.emplace_back(std::move(path), std::move(bytes));
  }
  return spec;
}

// The claim's floor: what it cannot do without, done plainly.
double claim_floor(const fs::path& bundle, const std::vector<std::string>& paths,
                   const fs::path& state_file, const std::string& state_text) {
  return quarl::bench::time_ms([&] {
    struct stat st {};
    for (const auto& p : paths) {
      if (::stat((bundle / p).c_str(), &st) != 0) die("stat " + p);
    }
    auto text = quarl::files::system().read(bundle / "ota.json");
    if (!text) die("cannot read the bundle's manifest");
    auto manifest = quarl::json::read_text<quarl::ota::Manifest>(*text);
    if (!manifest) die("cannot parse the bundle's manifest");
    const fs::path temp = state_file.string() + ".floor";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 ||
        ::write(fd, state_text.data(), state_text.size()) !=
            static_cast<ssize_t>(state_text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0) {
      die("cannot write the floor's state file");
    }
    fs::rename(temp, state_file.string() + ".floor-placed");
  });
}

quarl::bench::InTurn claims(int runs) {
  auto h = started(quarl::ota::compiled_trust());
  const fs::path ota = *quarl::paths::ota_dir(h->app().path());
  const auto spec = big_bundle();
  const fs::path bundle = ota / spec.build;
  quarl::testing::place_bundle(bundle, spec);
  const fs::path state_file = ota / "state.json";
  quarl::files::write_whole(quarl::files::system(), state_file,
                            R"({"active":")" + spec.build + "\"}");
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : spec.files) paths.push_back(path);

  auto claim = [&] {
    quarl::framework::Answer claimed;
    const double ms = quarl::bench::time_ms([&] { claimed = h->invoke("ota_claim_boot"); });
    if (!claimed || claimed->find(spec.build) == std::string::npos) {
      die("ota_claim_boot did not hand out the bundle: " + (claimed ? *claimed : claimed.error()));
    }
    // The page mounted: the stake goes, so the next claim stakes it again.
    if (auto ok = h->invoke("ota_boot_ok", R"({"build":")" + spec.build + "\"}"); !ok) {
      die("ota_boot_ok: " + ok.error());
    }
    return ms;
  };
  auto floor = [&] {
    auto state = quarl::files::system().read(state_file);
    if (!state) die("no state.json");
    return claim_floor(bundle, paths, state_file, *state);
  };
  const auto turns = quarl::bench::in_turn(runs, claim, floor);
  std::printf("\nboot claim: a bundle of %zu files, %d rounds in turn\n", paths.size(), runs);
  lines("ota_claim_boot", "stat + manifest + fsync'ed state", turns);
  return turns;
}

struct ToFile final : quarl::http::Sink {
  int fd = -1;
  bool head(const quarl::http::Head&) override { return true; }
  bool piece(std::string_view b) override {
    return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  }
};

quarl::bench::InTurn package(std::size_t mib, int runs) {
  std::string body(mib << 20, '\0');
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const auto v = gen();
    std::memcpy(body.data() + i, &v, 8);
  }
  quarl::testing::OtaSource source;
  source.serve("quarl.apk", body);
  source.publish_apk(quarl::testing::OtaSource::apk_of(body, 12, "quarl.apk"));
  ::setenv("QUARL_OTA_SOURCES", source.base().c_str(), 1);
  auto h = started(source.trust());
  const fs::path updates = *quarl::paths::updates_dir(h->app().path());
  quarl::testing::TempDir tmp;

  auto client = quarl::ota::fetch::update_client(quarl::clock::system(),
                                                 {.extra_root_pem = source.root_pem()});
  if (!client) die(client.error());
  auto plain = [&] {
    ToFile sink;
    sink.fd = ::open((tmp / "floor.apk").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    quarl::http::Outcome out;
    const double ms = quarl::bench::time_ms([&] {
      out = client->send({source.base() + "/quarl.apk", {}}, sink);
      ::close(sink.fd);
    });
    if (!out.ok()) die("the floor's download failed");
    return ms;
  };
  auto fetch = [&] {
    // The finished file would be taken as it is: each run downloads.
    std::error_code ignored;
    fs::remove_all(updates, ignored);
    quarl::framework::Answer fetched;
    const double ms = quarl::bench::time_ms([&] { fetched = h->invoke("ota_fetch_apk"); });
    if (!fetched) die("ota_fetch_apk: " + fetched.error());
    return ms;
  };
  const auto turns = quarl::bench::in_turn(runs, fetch, plain);
  std::printf("\npackage download: %zu MiB over loopback HTTPS, %d rounds in turn\n", mib, runs);
  lines("ota_fetch_apk", "the client's plain download to a file", turns);
  return turns;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  if (mib == 0 || mib > 4096) die("usage: quarl_ota_bench [MiB, 1..4096]");
  std::printf(
      "quarl_ota_bench: each figure and its floor in turn, the one going first alternating; "
      "ratios are medians of the rounds' own ratios\n");
  const auto claim = claims(51);
  const auto fetch = package(mib, 7);
  std::printf("\ntargets\n");
  target("ota_claim_boot / its floor", claim, 2.0);
  target("ota_fetch_apk / plain download", fetch, 1.5);
  return 0;
}
