/*
 * Checks the reports a generation job sends as it runs: what they carry, how often they go, and
 * what they leave out. The fixture lays small proc files in a temporary folder and hands out
 * reporters that read them and a fake clock. Its sink stores a report in seen and then rewrites
 * the proc files with more ticks, so the next reading differs from the last. Time passes only when
 * a test advances the clock.
 */
#include "llm/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace quarl::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarl::testing::write_file;

// A reporter over a fake machine whose process has used 100 ticks more at
// every report, on a clock that moves only when the test says.
struct Reporter : ::testing::Test {
  quarl::testing::TempDir dir;
  std::shared_ptr<quarl::testing::FakeClock> clock = std::make_shared<quarl::testing::FakeClock>();
  // Written into stat as processor time. The sink raises it only after storing a report, so the
  // first reading sees 1000 and the second 1100.
  std::uint64_t ticks = 1000;
  std::vector<GenerationProgress> seen;
  report::ProgressSink sink = [this](const GenerationProgress& p) {
    seen.push_back(p);
    ticks += 100;
    process();
  };

  void SetUp() override {
    fs::create_directories(dir / "proc/self");
    write_file(dir / "proc/meminfo", "MemTotal: 4 kB\nMemAvailable: 2 kB\n");
    process();
  }
  void process() {
    // The second number is the resident pages: 25 of 4096 bytes each.
    write_file(dir / "proc/self/statm", "900 25 0\n");
    // The ticks stand in the fourteenth field, user time, with a system time of zero after it.
    write_file(dir / "proc/self/stat",
               "1 (q) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) + " 0 0\n");
  }
  // The job starts at the clock's present time, and the temporary folder is the root the proc
  // files are read under. The clock goes in as a bare pointer, so the fixture has to outlive the
  // reporter; cores is captured by value because the lambda may run after this call has returned.
  report::Reporter reporter(std::uint32_t cores = 16) {
    return report::Reporter("job-7", clock->monotonic(),
                            {.files = &files::system(),
                             .root = dir.path(),
                             .clock = clock.get(),
                             .parallelism = [cores] { return cores; }});
  }
};

TEST_F(Reporter, AReportCarriesTheCountersTheTimeAndAFreshReading) {
  auto r = reporter();
  clock->advance(250ms);
  const report::RunCounters counters{40, 12, 0, 96.5f, false};
  r.send(sink, GenerationPhase::prefill, counters);
  clock->advance(1s);
  r.send(sink, GenerationPhase::generating, {40, 40, 3, 8.0f, true}, "Hel");

  ASSERT_EQ(seen.size(), 2u);
  const auto& first = seen[0];
  EXPECT_EQ(first.id, "job-7");
  EXPECT_EQ(first.phase, GenerationPhase::prefill);
  EXPECT_EQ(first.prompt_tokens, 40u);
  EXPECT_EQ(first.prompt_tokens_done, 12u);
  EXPECT_EQ(first.output_tokens, 0u);
  EXPECT_EQ(first.tokens_per_second, 96.5f);
  EXPECT_EQ(first.elapsed_ms, 250u);
  EXPECT_EQ(first.partial, "");
  EXPECT_FALSE(first.thinking);
  ASSERT_TRUE(first.hardware);
  EXPECT_EQ(first.hardware->cpu_percent, 0.0f);  // every job starts afresh
  EXPECT_EQ(first.hardware->rss_bytes, 25u * 4096);
  EXPECT_EQ(first.hardware->free_bytes, 2048u);
  EXPECT_EQ(first.hardware->threads, 6u);  // the thread count of 16 cores
  EXPECT_EQ(first.hardware->cores, 16u);

  const auto& second = seen[1];
  // Counted from the start of the job, 250 + 1000 ms, not from the report before.
  EXPECT_EQ(second.elapsed_ms, 1250u);
  EXPECT_EQ(second.partial, "Hel");
  EXPECT_TRUE(second.thinking);
  EXPECT_FLOAT_EQ(second.hardware->cpu_percent, 100.0f);  // 100 ticks in 1 s

  // A new job's reporter has no reading to compare with.
  auto next = reporter(1);
  next.send(sink, GenerationPhase::loading, {});
  EXPECT_EQ(seen.back().hardware->cpu_percent, 0.0f);
  EXPECT_EQ(seen.back().hardware->threads, 2u);
  EXPECT_EQ(seen.back().elapsed_ms, 0u);
}

TEST_F(Reporter, WithinAPhaseAtMostOneReportEvery120Ms) {
  auto r = reporter();
  r.maybe_send(sink, GenerationPhase::prefill, {}, "");  // the first is always sent
  // send does not wait for the interval, and it sets the phase and the time that the maybe_send
  // calls below are measured against.
  r.send(sink, GenerationPhase::generating, {}, "");
  ASSERT_EQ(seen.size(), 2u);

  clock->advance(50ms);
  r.maybe_send(sink, GenerationPhase::generating, {.output_tokens = 1}, "a");
  clock->advance(50ms);
  r.maybe_send(sink, GenerationPhase::generating, {.output_tokens = 2}, "ab");
  clock->advance(19ms);
  // 50 + 50 + 19 = 119 ms since the last report, one short of the interval.
  r.maybe_send(sink, GenerationPhase::generating, {.output_tokens = 3}, "abc");
  EXPECT_EQ(seen.size(), 2u);
  clock->advance(11ms);
  // At 130 ms it goes, with the text and count of this call; the three held back are dropped, not
  // sent later.
  r.maybe_send(sink, GenerationPhase::generating, {.output_tokens = 4}, "abcd");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].partial, "abcd");
  EXPECT_EQ(seen[2].output_tokens, 4u);
  EXPECT_EQ(seen[2].elapsed_ms, 130u);

  // The next one counts from that report, and 120 ms is enough.
  clock->advance(100ms);
  r.maybe_send(sink, GenerationPhase::generating, {}, "abcde");
  EXPECT_EQ(seen.size(), 3u);
  clock->advance(20ms);
  r.maybe_send(sink, GenerationPhase::generating, {}, "abcdef");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].partial, "abcdef");

  // A change of phase goes at once.
  r.maybe_send(sink, GenerationPhase::done, {.output_tokens = 6}, "abcdef");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].phase, GenerationPhase::done);
  EXPECT_EQ(seen[4].partial, "abcdef");
}

TEST_F(Reporter, TheMessageGoesOnlyIntoErrorAndCancelledReports) {
  auto r = reporter();
  r.send(sink, GenerationPhase::error, {});
  EXPECT_EQ(seen.back().message, std::nullopt);
  r.message = "the model file is damaged";
  // The message stays set throughout, so it is the phase that keeps it out of these four.
  for (auto phase : {GenerationPhase::loading, GenerationPhase::prefill,
                     GenerationPhase::generating, GenerationPhase::done}) {
    r.send(sink, phase, {});
    EXPECT_EQ(seen.back().message, std::nullopt);
  }
  r.send(sink, GenerationPhase::error, {});
  EXPECT_EQ(seen.back().message, "the model file is damaged");
  r.message = "cancelled";
  r.send(sink, GenerationPhase::cancelled, {});
  EXPECT_EQ(seen.back().message, "cancelled");
}

TEST_F(Reporter, AReportGoesWithoutHardwareWhenTheProcessCannotBeRead) {
  auto r = reporter();
  fs::remove(dir / "proc/self/statm");
  // The fixture's own sink would write statm back.
  sink = [this](const GenerationProgress& p) { seen.push_back(p); };
  r.send(sink, GenerationPhase::loading, {});
  ASSERT_EQ(seen.size(), 1u);
  // stat and meminfo are still there, but one missing file leaves out the whole reading, and the
  // report goes all the same.
  EXPECT_EQ(seen[0].hardware, std::nullopt);
  // A job whose reports go nowhere.
  r.send(report::ProgressSink{}, GenerationPhase::done, {}, "x");
}

}  // namespace
}  // namespace quarl::llm
