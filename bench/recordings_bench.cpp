// Two figures of a person's dictation, through the command seam on an
// in-process application whose speech engine is the real one.
//
// memory: 50 captures (capture_start, 4 s of speech-like audio pushed at
// once, capture_stop with a recording kept) on a generated model of the live
// model's dimensions (base.en, Q5_1), and the application's resident memory
// (anonymous pages, from /proc/self/status) after each. Its floor is the
// level after the first two captures, which load the engine and warm the
// process; the figure is the growth from there to the end. Target: at most
// 8 MiB in all (the decoding state a capture builds is about 30 MiB, so a
// process that keeps one per arena shows it at once).
//
// delete: recording_delete of 200,000 ids of which none has a recording,
// beside its floor: the same number of removals of names that are not
// there, done directly (five an id: the take, its two side files, the job's
// two files). The two take turns over the rounds, the one going first
// alternating; the ratio is the median of the rounds' own ratios. Target:
// at most 3.
//
// The application's entry fixes the allocator's thresholds
// (base::fix_allocator_thresholds) and so does this bench, unless
// --glibc-thresholds leaves them as glibc moves them.
//
//   quarl_recordings_bench [--glibc-thresholds] [captures] [ids] [rounds]
//                                                   (defaults: 50 200000 3)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/memory.h"
#include "framework/testing/harness.h"
#include "in_turn.h"
#include "streamer_floor.h"
#include "speech/capture_commands/state.h"
#include "support/capture_app.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace {

namespace fs = std::filesystem;
using quarl::framework::Payload;
using quarl::framework::testing::Harness;
using quarl::framework::testing::shown;

// The process's anonymous resident memory, in MiB.
double anonymous_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) / 1024.0;
  }
  return 0;
}

void expect_ok(const std::string& answer, const char* what) {
  if (answer.rfind("ok: ", 0) == 0) return;
  std::fprintf(stderr, "%s: %s\n", what, answer.c_str());
  std::exit(1);
}

bool memory(int captures) {
  quarl::testing::TempDir tmp;
  const fs::path model = tmp / "base-sized.bin";
  quarl::testing::write_whisper(model, quarl::testing::BASE_EN_DIMENSIONS,
                                quarl::testing::WhisperWeights::Q5_1);
  const std::string name = model.filename().string();
  auto state = std::make_shared<quarl::capture_commands::CaptureState>(
      quarl::capture_commands::speech_engine());
  state->active = {name, "", fs::file_size(model)};
  Harness h(quarl::testing::surface(true, {.capture = state}));
  fs::create_directories(h.data_dir() / "models");
  fs::copy_file(model, h.data_dir() / "models" / name);

  const auto audio = quarl::bench::speech::speech_like(4);
  const std::string piece = quarl::testing::pcm(audio.samples);
  auto capture = [&](int i) {
    expect_ok(shown(h.invoke("capture_start")), "capture_start");
    expect_ok(shown(h.invoke({.command = "capture_push", .payload = Payload::bytes(piece)})),
              "capture_push");
    expect_ok(shown(h.invoke("capture_stop",
                             R"({"recordAs":"n)" + std::to_string(i % 5) + R"(","append":false})")),
              "capture_stop");
  };
  std::printf("memory: %d captures of %.0f s of speech-like audio, a model of base.en's size\n",
              captures, audio.seconds());
  capture(0);
  capture(1);
  const double floor = anonymous_mib();
  double highest = floor;
  for (int i = 2; i < captures; ++i) {
    capture(i);
    highest = std::max(highest, anonymous_mib());
    if ((i + 1) % 10 == 0) std::printf("  after %2d captures  %8.1f MiB\n", i + 1, anonymous_mib());
  }
  const double growth = anonymous_mib() - floor;
  std::printf("  after 2 captures   %8.1f MiB (the floor); highest %.1f MiB\n", floor, highest);
  std::printf("  growth             %8.1f MiB  (target: at most 8)  %s\n", growth,
              growth <= 8 ? "met" : "not met");
  return growth <= 8;
}

// The removals recording_delete makes of one id with no recording, direct.
void remove_absent(const fs::path& recordings, const fs::path& jobs, const std::string& id) {
  for (const fs::path& p : {recordings / (id + ".wav"), recordings / ("." + id + ".wav.appending"),
                            recordings / ("." + id + ".wav.appended"), jobs / (id + ".progress"),
                            jobs / (id + ".json")}) {
    ::unlink(p.c_str());
  }
}

bool deletes(std::size_t count, int rounds) {
  Harness h(quarl::testing::surface(true));
  const fs::path recordings = h.data_dir() / "recordings";
  const fs::path jobs = h.data_dir() / "jobs";
  fs::create_directories(recordings);
  fs::create_directories(jobs);
  std::string ids;
  for (std::size_t i = 0; i < count; ++i) ids += (i ? ",\"n" : "\"n") + std::to_string(i) + "\"";
  const std::string args = R"({"ids":[)" + ids + "]}";
  const auto result = quarl::bench::timed_in_turn(
      rounds, [&] { expect_ok(shown(h.invoke("recording_delete", args)), "recording_delete"); },
      [&] {
        for (std::size_t i = 0; i < count; ++i) {
          remove_absent(recordings, jobs, "n" + std::to_string(i));
        }
      });
  std::printf("delete: recording_delete of %zu ids of no recording, %d rounds\n", count, rounds);
  std::printf("  recording_delete   %10.1f ms\n", result.figure_median());
  std::printf("  floor (unlinks)    %10.1f ms\n", result.floor_median());
  std::printf("  ratio              %10.2f  %s  (target: at most 3)  %s\n", result.ratio(),
              result.spread().c_str(), result.ratio() <= 3 ? "met" : "not met");
  return result.ratio() <= 3;
}

long number_arg(int argc, char** argv, int at, long fallback, long most) {
  if (argc <= at) return fallback;
  const long v = std::strtol(argv[at], nullptr, 10);
  if (v < 1 || v > most) {
    std::fprintf(stderr, "arguments: [captures 3-1000] [ids 1-10000000] [rounds 1-99]\n");
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the application's entry sets it, or, with
  // --glibc-thresholds, as glibc leaves it (to see what the setting saves).
  if (argc > 1 && std::string(argv[1]) == "--glibc-thresholds") {
    --argc;
    ++argv;
    std::printf("the allocator's thresholds as glibc moves them\n");
  } else {
    quarl::base::fix_allocator_thresholds();
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int captures = static_cast<int>(std::max(3L, number_arg(argc, argv, 1, 50, 1000)));
  const auto count = static_cast<std::size_t>(number_arg(argc, argv, 2, 200'000, 10'000'000));
  const int rounds = static_cast<int>(number_arg(argc, argv, 3, 3, 99));
  const bool met_memory = memory(captures);
  const bool met_delete = deletes(count, rounds);
  return met_memory && met_delete ? 0 : 1;
}
