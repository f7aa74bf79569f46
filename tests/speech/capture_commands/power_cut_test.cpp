// A take replaced while the power goes: a kept take made afresh over an
// earlier one and a temporary recording moved onto a note's take, each cut
// after every change it makes (by a kill, or by a power cut that forgets
// what no flush made durable), then read back as the next start would. The
// name holds the old take or the new one, whole, never a missing, empty or
// half-written one; and once the command has answered, the new one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "files/ops.h"
#include "speech/capture_commands/state.h"
#include "speech/whisper/wav.h"
#include "support/capture_app.h"
#include "support/command_fixture.h"
#include "support/faulty_files.h"
#include "support/speech_audio.h"
#include "support/speech_seam.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"

namespace quarl::capture_commands {
namespace {

namespace fs = std::filesystem;
using framework::Payload;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::FaultyFiles;
using quarl::testing::read_file;
using quarl::testing::take;
using quarl::testing::write_file;

struct PowerCut : ::testing::Test {
  quarl::testing::SwitchedFiles seam;
  std::shared_ptr<quarl::testing::FakeSpeech> speech =
      std::make_shared<quarl::testing::FakeSpeech>();
  std::shared_ptr<CaptureState> state = [this] {
    auto s = std::make_shared<CaptureState>(speech);
    s->active = quarl::testing::SMALL_LIVE_MODEL;
    s->idle_wait = std::chrono::milliseconds(2);
    return s;
  }();
  Harness h{testing::surface(true, testing::States{.capture = state, .files = &seam})};
  fs::path dir = h.data_dir() / "recordings";

  PowerCut() {
    fs::create_directories(h.data_dir() / "models");
    write_file(h.data_dir() / "models" / quarl::testing::SMALL_LIVE_MODEL.file,
               std::string(quarl::testing::SMALL_LIVE_MODEL.bytes, 'm'));
  }
  ~PowerCut() override {
    seam.use(files::system());
    (void)h.invoke("capture_cancel", "{}");
  }

  std::string invoke(const std::string& command, const std::string& args) {
    return shown(h.invoke(command, args));
  }

  // What the folder holds but for the temporaries a killed write left,
  // which the launch sweep takes.
  std::vector<std::string> names() const {
    std::vector<std::string> all = quarl::testing::TempDir::names_in(dir);
    std::erase_if(all, [](const std::string& n) { return files::is_temporary_name(n); });
    return all;
  }

  // Runs `act` over a fresh twin cut after its first change, then its
  // second, and so on until it runs through; each time with the power cut
  // too when `power`, else as a kill leaves it. `ready` lays the folder
  // first, through the system's files; `check` reads what is left and the
  // answer.
  void sweep(bool power, const std::function<void()>& ready,
             const std::function<std::string()>& act,
             const std::function<void(const std::string& answer, bool cut,
                                      const std::string& label)>& check) {
    for (std::size_t step = 0;; ++step) {
      ASSERT_LT(step, 60u) << "the command never ran through";
      seam.use(files::system());
      fs::remove_all(dir);
      ready();
      FaultyFiles twin;
      twin.flush_the_disk = false;
      seam.use(twin);
      twin.crash_after(step);
      const std::string answer = act();
      const bool cut = twin.crashed();
      if (power) {
        twin.power_cut();
      } else {
        twin.recover();
      }
      seam.use(files::system());
      check(answer, cut,
            std::string(power ? "power cut" : "kill") + " after " + std::to_string(step) +
                " changes: " + answer);
      if (!cut) return;
    }
  }
};

TEST_F(PowerCut, AKeptTakeMadeAfreshNeverLeavesLessThanTheOldOne) {
  const std::string old_take = take(16000, 'b');
  // 0.25 as the take keeps it, 800 times.
  const std::vector<float> pushed(800, 0.25f);
  const std::string new_take = whisper::wav::take_header(pushed.size() * 2) + [&] {
    std::string data;
    for (std::size_t i = 0; i < pushed.size(); ++i) data += std::string("\x00\x20", 2);
    return data;
  }();
  for (bool power : {false, true}) {
    sweep(
        power, [&] { write_file(dir / "take.wav", old_take); },
        [&] {
          // The capture itself writes nothing: only its stop is cut.
          EXPECT_EQ(invoke("capture_start", "{}"), "ok: null");
          EXPECT_EQ(shown(h.invoke({.command = "capture_push",
                                    .payload = Payload::bytes(quarl::testing::pcm(pushed))})),
                    "ok: null");
          return invoke("capture_stop", R"({"recordAs":"take"})");
        },
        [&](const std::string& answer, bool cut, const std::string& label) {
          const std::string now = read_file(dir / "take.wav");
          if (!cut) {
            EXPECT_EQ(answer, R"(ok: {"transcript":"","recordedMs":50})") << label;
            EXPECT_EQ(now, new_take) << label;
          } else {
            EXPECT_TRUE(now == old_take || now == new_take) << label << ": " << now.size();
          }
          EXPECT_EQ(names(), std::vector<std::string>{"take.wav"}) << label;
        });
  }
}

TEST_F(PowerCut, AMoveOntoATakeIsOnTheDiskOnceAnswered) {
  const std::string old_take = take(16000, 'b');
  const std::string moved = take(8000, 'a');
  for (bool power : {false, true}) {
    sweep(
        power,
        [&] {
          write_file(dir / "take2.wav", old_take);
          write_file(dir / "temp2.wav", moved);
        },
        [&] {
          return invoke("capture_reassign_recording", R"({"fromId":"temp2","toId":"take2"})");
        },
        [&](const std::string& answer, bool cut, const std::string& label) {
          const std::string now = read_file(dir / "take2.wav");
          if (!cut) {
            EXPECT_EQ(answer, "ok: 500") << label;
            EXPECT_EQ(now, moved) << label;
            EXPECT_EQ(names(), std::vector<std::string>{"take2.wav"}) << label;
          } else if (now == old_take) {
            EXPECT_EQ(names(), (std::vector<std::string>{"take2.wav", "temp2.wav"})) << label;
            EXPECT_EQ(read_file(dir / "temp2.wav"), moved) << label;
          } else {
            EXPECT_EQ(now, moved) << label;
            EXPECT_EQ(names(), std::vector<std::string>{"take2.wav"}) << label;
          }
        });
  }
}

}  // namespace
}  // namespace quarl::capture_commands
