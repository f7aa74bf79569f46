// Kills a process in the middle of exporting everything, over and over into
// the same place, and checks after each kill that the chosen place holds
// the archive whole or what it held before, never part of one; and that the
// temporary files the kills left go with the next export into that folder.
//
// The children are started a few at a time, side by side, and each waits
// for its turn before it exports. QUARL_EXPORT_KILLS sets the number of
// kills (50). The seed is printed; QUARL_EXPORT_SEED=<seed> runs the same
// choices again (where each kill lands still depends on timing).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/export/zip_reading.h"
#include "reliability/child_process.h"
#include "support/temp_dir.h"

namespace quarl::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using reliability::env_number;

// A child with the word that starts its exports.
struct Child : reliability::ChildProcess {
  void start_exporting() const {
    if (::write(input, "\n", 1) != 1) throw std::runtime_error("cannot start the export");
  }
};

// Bytes that deflate cannot shrink much, so the archive takes its time.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

// The media every child exports, made once for all of them.
void make_fixture(const fs::path& fixture) {
  write_file(fixture / "one.jpg", noise(4 << 20, 1));
  write_file(fixture / "r1.wav", noise(1 << 20, 2));
}

// The child, with its harness folders made under `tmp` so that a killed
// one's are removed with the test's; `tmp` holds the fixture too.
Child start_child(const fs::path& place, const fs::path& tmp, bool once) {
  std::vector<std::string> args = {QUARL_EXPORT_CHILD, place.string(), (tmp / "fixture").string()};
  if (once) args.emplace_back("once");
  return Child{reliability::start_child_process(args, tmp, /*with_input=*/true)};
}

// Children started a few at once, side by side, each then waiting for its
// turn: their start-up, most of a kill's cost, is shared out over the
// cores. None starts while another exports, so an export's pace is the
// one measured. Any left at the end are killed.
struct Waiting {
  const fs::path& place;
  const fs::path& tmp;
  std::deque<Child> ready;

  // The next child, ready to export; answers none when one did not get
  // ready.
  std::optional<Child> next(int still_to_come) {
    if (ready.empty()) {
      for (int n = 0; n < std::min(still_to_come, BATCH); ++n) {
        ready.push_back(start_child(place, tmp, false));
      }
      for (Child& c : ready) {
        if (c.next_line(std::chrono::seconds(120)) != "ready") return std::nullopt;
      }
    }
    Child c = std::move(ready.front());
    ready.pop_front();
    return c;
  }

  ~Waiting() {
    for (Child& c : ready) {
      ::kill(c.pid, SIGKILL);
      c.reap();
    }
  }

  static constexpr int BATCH = 4;
};

constexpr std::string_view OLD = "the user's old archive";

std::vector<fs::path> temporaries_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with('.') && n.ends_with(".tmp")) out.push_back(e.path());
  }
  return out;
}

// A child that ended before its word came must fail the test, not kill
// it with SIGPIPE.
struct PipesMayBreak {
  struct sigaction before {};
  PipesMayBreak() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
  }
  ~PipesMayBreak() { ::sigaction(SIGPIPE, &before, nullptr); }
};

TEST(ExportKill, AKilledExportLeavesTheChosenPlaceWholeOrAsItWas) {
  PipesMayBreak pipes_may_break;
  const std::uint64_t seed = env_number("QUARL_EXPORT_SEED", std::random_device{}());
  const int kills = static_cast<int>(env_number("QUARL_EXPORT_KILLS", 50));
  std::printf("export kill test: seed %llu, %d kills (QUARL_EXPORT_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(seed), kills, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  TempDir scratch;
  const fs::path tmp = scratch / "tmp";
  const fs::path out = scratch / "out";
  fs::create_directories(tmp);
  fs::create_directories(out);
  make_fixture(tmp / "fixture");
  const fs::path place = out / "archive.zip";

  // How long one export takes here, so the kills land across its length.
  Clock::duration one_export{};
  {
    Child child = start_child(scratch / "measure.zip", tmp, true);
    ASSERT_EQ(child.next_line(std::chrono::seconds(120)), "ready");
    child.start_exporting();
    const auto started = Clock::now();
    ASSERT_EQ(child.next_line(std::chrono::seconds(300)), "ok");
    one_export = Clock::now() - started;
    ASSERT_EQ(child.reap(), 0);
  }

  // The place holds a file from the start: an export may only ever replace
  // it whole.
  write_file(place, std::string(OLD));
  int old_kept = 0, whole = 0, mid_export = 0, answered = 0;
  Waiting waiting{place, tmp, {}};
  for (int i = 0; i < kills && !::testing::Test::HasFailure(); ++i) {
    const std::string context =
        "kill " + std::to_string(i + 1) + " of seed " + std::to_string(seed) + ": ";
    // The old file is laid again now and then; otherwise the place holds
    // what the last kill left.
    if (rng() % 2 == 0) write_file(place, std::string(OLD));
    const bool old_before = fs::exists(place) && read_file(place) == OLD;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(one_export) *
                       static_cast<long>(rng() % 1200) / 1000;

    std::optional<Child> started = waiting.next(kills - i);
    ASSERT_TRUE(started) << context << "a child did not get ready";
    Child& child = *started;
    child.start_exporting();
    std::this_thread::sleep_for(delay);
    ::kill(child.pid, SIGKILL);
    int oks = 0;
    while (auto line = child.next_line(std::chrono::milliseconds(0))) {
      if (*line == "ok") ++oks;
    }
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << context << "the child ended before it was killed (status " << status << ")";
    answered += oks;

    ASSERT_TRUE(fs::exists(place)) << context << "the chosen place was emptied";
    const std::string held = read_file(place);
    if (held == OLD) {
      EXPECT_TRUE(old_before) << context;
      EXPECT_EQ(oks, 0) << context << "an export answered but its archive is not there";
      ++old_kept;
    } else {
      EXPECT_TRUE(unzip_tests_clean(place)) << context << "half an archive at the chosen place";
      ++whole;
    }
    const auto left = temporaries_in(out);
    EXPECT_LE(left.size(), 1u) << context << "the last export's leftovers were not swept";
    if (!left.empty()) ++mid_export;
    // As if a minute had passed: the next export into the folder takes them.
    for (const auto& p : left) {
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
  }

  Child last = start_child(place, tmp, true);
  ASSERT_EQ(last.next_line(std::chrono::seconds(120)), "ready");
  last.start_exporting();
  EXPECT_EQ(last.next_line(std::chrono::seconds(300)), "ok");
  EXPECT_EQ(last.reap(), 0);
  EXPECT_TRUE(unzip_tests_clean(place));
  EXPECT_TRUE(temporaries_in(out).empty()) << "a killed export's temporary file stayed";
  // The kills must have landed inside exports for the test to mean anything.
  EXPECT_GT(mid_export, 0);
  std::printf(
      "export kill test: %d kills, %d cut mid-export, %d left the old file, %d a whole archive, "
      "%d exports answered\n",
      kills, mid_export, old_kept, whole, answered);
}

}  // namespace
}  // namespace quarl::testing
