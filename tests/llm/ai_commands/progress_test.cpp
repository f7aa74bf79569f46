/*
 * Drives progress reports and the device query through a test harness and compares the exact JSON
 * that comes out. A filled-in GenerationProgress goes to emit_progress with an emitter bound to
 * the harness's application, and the harness's recorded events show what was sent. The device
 * query is invoked as a command instead, its answer matched by pattern because the figures vary by
 * machine.
 */
#include "llm/ai_commands/progress.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/command_fixture.h"
#include "framework/testing/harness.h"
#include "llm/threads.h"

namespace quarl::ai_commands {
namespace {

using framework::testing::Harness;
using llm::GenerationPhase;
using llm::GenerationProgress;

// What the command table hands a body: the application's own emit.
process::Emit emitter_of(const Harness& h) {
  // The closure keeps its own app object and not the harness reference, so the emitter does not
  // depend on h.
  return [app = h.app()](std::string event, std::string payload) {
    return app.emit(std::move(event), std::move(payload));
  };
}

TEST(EmitProgress, ThePageHearsEachReportAsItsJson) {
  Harness h;
  GenerationProgress running;
  running.id = "job-1";
  running.phase = GenerationPhase::generating;
  running.prompt_tokens = 120;
  running.prompt_tokens_done = 120;
  running.output_tokens = 3;
  running.tokens_per_second = 7.5f;
  running.elapsed_ms = 1830;
  // A quote and a newline must come out escaped, while the accented letter stays as plain UTF-8.
  running.partial = "Dear \"Ann\",\n\u00e9";
  running.thinking = true;
  // Fields left unset here still appear, as 0, 0.0, false or an empty string; message and hardware
  // appear only in this report, since the first sets neither.
  GenerationProgress failed;
  failed.id = "job-1";
  failed.phase = GenerationPhase::error;
  failed.prompt_tokens = 120;
  failed.elapsed_ms = 2000;
  failed.message = "the model file is damaged";
  // Filled by position: 4096 is read back as rssBytes, 2048 as freeBytes, 8192 as totalBytes.
  failed.hardware = llm::SystemStats{4096, 2048, 8192, 87.5f, 4, 8, 63.0f};
  emit_progress(emitter_of(h), running);
  emit_progress(emitter_of(h), failed);
  ASSERT_TRUE(h.wait_for_events(2));
  const auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "ai://progress");
  EXPECT_EQ(events[0].payload,
            R"({"id":"job-1","phase":"generating","promptTokens":120,"promptTokensDone":120,)"
            R"("outputTokens":3,"tokensPerSecond":7.5,"elapsedMs":1830,)"
            "\"partial\":\"Dear \\\"Ann\\\",\\n\u00e9\",\"thinking\":true}");
  EXPECT_EQ(events[1].name, "ai://progress");
  EXPECT_EQ(events[1].payload,
            R"({"id":"job-1","phase":"error","promptTokens":120,"promptTokensDone":0,)"
            R"("outputTokens":0,"tokensPerSecond":0.0,"elapsedMs":2000,"partial":"",)"
            R"("thinking":false,"message":"the model file is damaged","hardware":{"rssBytes":4096,)"
            R"("freeBytes":2048,"totalBytes":8192,"cpuPercent":87.5,"threads":4,"cores":8,)"
            R"("tempC":63.0}})");
}

TEST(EmitProgress, AReportThatCannotBeSentIsDropped) {
  Harness h;
  // The application must have ended before the report is emitted.
  ASSERT_EQ(h.exit(0), 0);
  GenerationProgress late;
  late.id = "late";
  late.phase = GenerationPhase::done;
  emit_progress(emitter_of(h), late);
  EXPECT_TRUE(h.events().empty());
}

TEST(AiDevice, AnswersTheNineFiguresWithTheProcessorsThisProcessMayUse) {
  Harness h(testing::surface(true));
  auto answer = h.invoke("ai_device");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Key order is part of the match; group 1 is the total memory and group 3 the cores, both read
  // below.
  const std::regex shape(
      R"(\{"totalRamBytes":(\d+|null),"availableRamBytes":(\d+|null),"cores":(\d+),)"
      R"("fastCores":(\d+|null),"chip":null,"chipMaker":null,"phone":null,"phoneName":null,)"
      R"("freeDiskBytes":null\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*answer, m, shape)) << *answer;
  EXPECT_EQ(m[3].str(), std::to_string(llm::available_parallelism()));
  // This machine tells its memory through /proc/meminfo.
  EXPECT_NE(m[1].str(), "null");
}

}  // namespace
}  // namespace quarl::ai_commands
