// The better-words pass as the page meets it, by command name, decoding
// the padded tiny model for real: what is left to decode after the start,
// the phrases' times, its progress events, its refusals, one pass at a
// time and never beside a capture, and a pass stopped by a new capture.
#include "speech/capture_commands/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/faulty_files.h"
#include "support/pass_app.h"
#include "speech/whisper/text.h"

namespace quarl::capture_commands {
namespace {

using framework::testing::shown;
using quarl::testing::PassSpeech;
namespace fs = std::filesystem;

const std::string REFINE_FILE(whisper::model::REFINE.file);

struct Refine : ::testing::Test, quarl::testing::PassApp {
  std::string refine(const std::string& id, std::uint64_t from_ms, const std::string& tail = "") {
    return shown(h->invoke("capture_refine", args(id, from_ms, tail)));
  }
  std::future<framework::Answer> start_refine(const std::string& id, std::uint64_t from_ms) {
    return h->start(
        {.command = "capture_refine", .payload = framework::Payload::json(args(id, from_ms, ""))});
  }
  static std::string args(const std::string& id, std::uint64_t from_ms, const std::string& tail) {
    return R"({"id":")" + id + R"(","fromMs":)" + std::to_string(from_ms) + R"(,"promptTail":")" +
           tail + R"("})";
  }
  // The percents of the progress events, each of this pass's note.
  std::vector<int> percents() const {
    std::vector<int> out;
    const std::regex form(R"(\{"id":"n1","percent":(\d+)\})");
    for (const auto& p : progress()) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(p, m, form)) << p;
      if (!m.empty()) out.push_back(std::stoi(m[1]));
    }
    return out;
  }
  std::string invoke(const std::string& command) { return shown(h->invoke(command)); }
};

TEST_F(Refine, LessThanATenthOfASecondLeftAnswersNothingWithoutALoad) {
  write_take("n1", 10'000);  // 160,000 samples
  const std::vector<std::uint64_t> starts = {
      10'000,                 // the end
      25'000,                 // past it
      9'901,                  // 99 ms before it
      18446744073709551615u,  // the largest
      1152921504606846976u,   // x 16 is 2^64: wrapped, it would be the start
  };
  for (std::uint64_t from : starts) {
    const auto before = progress().size();
    EXPECT_EQ(refine("n1", from), "ok: []") << from;
    // One last report, of 100, even with no decode.
    ASSERT_EQ(progress().size(), before + 1) << from;
    EXPECT_EQ(progress().back(), R"({"id":"n1","percent":100})");
    EXPECT_FALSE(state->refining);
  }
  EXPECT_EQ(speech->loads(REFINE_FILE), 0);
}

TEST_F(Refine, APassFromFiveSecondsOnAnswersPhrasesFromThereWithRisingProgress) {
  state->refine_report = REFINE_REPORT;  // the real pace
  write_take("n1", 8'000);
  auto answer = h->invoke("capture_refine", args("n1", 5'000, "Some words before."));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto segments = json::read_text<std::vector<RecordedSegment>>(*answer);
  ASSERT_TRUE(segments.has_value()) << *answer;
  ASSERT_FALSE(segments->empty());
  for (const auto& s : *segments) {
    EXPECT_EQ(s.text, quarl::testing::TINY_WHISPER_TEXT);
    EXPECT_GE(s.start_ms, 5'000u);
    EXPECT_GE(s.end_ms, s.start_ms);
    EXPECT_LE(s.end_ms, 8'000u);
  }
  auto seen = percents();
  ASSERT_GE(seen.size(), 2u);  // the reporter's first at once, and the last
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(progress().front(), R"({"id":"n1","percent":0})");
  EXPECT_EQ(speech->loads(REFINE_FILE), 1);
  EXPECT_FALSE(state->refining);
  // Steered by the end of what the page already has.
  EXPECT_EQ(speech->last_prompt(), whisper::text::prompt("Some words before.", 200));

  // Exactly 100 ms left is decoded.
  EXPECT_TRUE(h->invoke("capture_refine", args("n1", 7'900, "")).has_value());
  EXPECT_EQ(speech->loads(REFINE_FILE), 2);
}

TEST_F(Refine, RefusalsNameWhatIsMissing) {
  write_take("n1", 2'000);
  EXPECT_EQ(refine("a/b", 0), "error: no such recording");
  EXPECT_EQ(refine(std::string(129, 'a'), 0), "error: no such recording");
  EXPECT_EQ(refine("", 0), "error: no such recording");
  auto missing = refine("n2", 0);
  EXPECT_TRUE(missing.starts_with("error: cannot read " + take("n2").string() + ": ")) << missing;
  EXPECT_FALSE(state->refining);

  // Without the better-words model nothing else is looked at.
  fs::remove(models() / REFINE_FILE);
  EXPECT_EQ(refine("n1", 0), "error: model missing");
  EXPECT_EQ(refine("a/b", 0), "error: model missing");
  EXPECT_EQ(speech->loads(REFINE_FILE), 0);
  EXPECT_FALSE(state->refining);
  EXPECT_TRUE(progress().empty());
}

TEST_F(Refine, TheTakeIsReadThroughTheStatesFiles) {
  write_take("n1", 2'000);
  quarl::testing::FaultyFiles files;
  std::vector<fs::path> read;
  // The model's presence is looked at through the same files.
  files.before_read = [&](const fs::path& p) {
    if (p.parent_path() != models()) read.push_back(p);
  };
  const auto twin = files_seam.during(files);
  EXPECT_EQ(refine("n1", 2'000), "ok: []");
  // With the take, the mark of an append under way to it is looked for.
  EXPECT_EQ(read,
            (std::vector<fs::path>{take("n1"), take("n1").parent_path() / ".n1.wav.appending"}));
}

TEST_F(Refine, AFailedDecodeAnswersItsTextAndABrokenOneThatThePassStopped) {
  write_take("n1", 2'000);
  speech->mode = PassSpeech::Mode::fail;
  EXPECT_EQ(refine("n1", 0), "error: " + speech->failure);
  EXPECT_FALSE(state->refining);
  speech->mode = PassSpeech::Mode::raise;
  EXPECT_EQ(refine("n1", 0), "error: the refine pass stopped: the task failed: the decoder broke");
  EXPECT_FALSE(state->refining);
  // Neither sent the last report; the lock and the reporter were let go, so
  // the next pass runs.
  for (const auto& p : progress()) EXPECT_NE(p, R"({"id":"n1","percent":100})");
  speech->mode = PassSpeech::Mode::decode;
  EXPECT_EQ(refine("n1", 0), R"(ok: [{"text":"x","startMs":0,"endMs":2000}])");
}

TEST_F(Refine, APassIsBusyBesideACaptureAndBesideAnotherPass) {
  write_take("n1", 2'000);
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(refine("n1", 0), "error: busy");
  ASSERT_EQ(invoke("capture_cancel"), "ok: null");

  speech->hold();
  auto first = start_refine("n1", 0);
  wait_for_held(1);
  EXPECT_EQ(refine("n1", 0), "error: busy");
  EXPECT_TRUE(state->refining);
  {
    // Another application in the process: the pass lock is the process's.
    quarl::testing::PassApp other;
    other.write_take("n1", 2'000);
    EXPECT_EQ(shown(other.h->invoke("capture_refine", args("n1", 0, ""))), "error: busy");
    EXPECT_FALSE(other.state->refining);
  }
  // The first was left alone.
  speech->release();
  EXPECT_EQ(shown(first.get()), R"(ok: [{"text":"x","startMs":0,"endMs":2000}])");
  EXPECT_EQ(speech->aborted, 0);
  EXPECT_FALSE(state->refining);
  EXPECT_EQ(speech->loads(REFINE_FILE), 1);
}

TEST_F(Refine, ACaptureStartStopsAPassAndTheNextOneRuns) {
  write_take("n1", 2'000);
  speech->hold();
  auto first = start_refine("n1", 0);
  wait_for_held(1);
  ASSERT_EQ(invoke("capture_start"), "ok: null");
  EXPECT_EQ(shown(first.get()), "error: cancelled");
  EXPECT_EQ(speech->aborted, 1);
  EXPECT_FALSE(state->refining);
  ASSERT_EQ(invoke("capture_cancel"), "ok: null");

  speech->release();
  EXPECT_EQ(refine("n1", 0), R"(ok: [{"text":"x","startMs":0,"endMs":2000}])");
  EXPECT_FALSE(state->refining);
}

}  // namespace
}  // namespace quarl::capture_commands
