// The exit stops an export under way, which then removes its partial
// archive before the exit's wait is over.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "app/on_exit.h"
#include "archive/export_commands/state.h"
#include "framework/testing/harness.h"
#include "support/application.h"
#include "support/faulty_files.h"
#include "support/capture_app.h"
#include "support/temp_dir.h"

namespace quarl::app {
namespace {

using namespace std::chrono_literals;
using framework::testing::Harness;
using framework::testing::shown;

TEST(OnExit, StopsAnExportAndItsFileGoes) {
  testing::FaultyFiles disk;
  const Seams system = system_seams();
  Harness h(testing::assembled({}, ota::compiled_trust(),
                               {.files = disk,
                                .clock = system.clock,
                                .locks = system.locks,
                                .environment = system.environment,
                                .engine = system.engine}));
  std::promise<void> reading;
  bool told = false;
  disk.after_read = [&](std::size_t n) {
    if (n == 0 || told) return;
    told = true;
    reading.set_value();
    std::this_thread::sleep_for(100ms);  // the exit comes while this piece is written
  };
  testing::write_file(h.data_dir() / "images/big.png", std::string(3 << 20, 'x'));
  testing::TempDir outside;
  const auto place = outside / "a.zip";
  h.dialogs().answer(framework::Dialogs::Choice(place));
  auto answer = h.start({.command = "export_save",
                         .payload = framework::Payload::json(
                             R"({"request":{"name":"a.zip","offsetMinutes":0,"page":"p",)"
                             R"("exportedAt":"t","files":[]}})")});
  reading.get_future().wait();
  on_exit(h.app(), 10s);
  EXPECT_FALSE(std::filesystem::exists(place));
  EXPECT_EQ(shown(answer.get()), "error: The export was stopped.");
}

// The export takes its mark and then clears its cancel flag: an exit that
// raised the flag just before must still stop it. Held exactly: the export
// starts once the exit is waiting, a mark of the test's keeping the wait
// open until the export has taken its own.
TEST(OnExit, AnExportThatStartsWhileTheExitWaitsStopsAndLeavesNoFile) {
  Harness h(testing::assembled());
  testing::write_file(h.data_dir() / "images/a.png", std::string(1000, 'x'));
  testing::TempDir outside;
  const auto place = outside / "a.zip";
  h.dialogs().answer(framework::Dialogs::Choice(place));
  guards::enter("an export test").end();
  std::optional<guards::Mark> held{guards::enter("busy")};
  std::thread exit([&] { on_exit(h.app(), 10s); });
  testing::eventually([] { return guards::registry().last_begun() == "shutdown"; },
                      "the exit's wait");
  auto answer = h.start({.command = "export_save",
                         .payload = framework::Payload::json(
                             R"({"request":{"name":"a.zip","offsetMinutes":0,"page":"p",)"
                             R"("exportedAt":"t","files":[]}})")});
  testing::eventually([] { return guards::registry().last_begun() == "exporting"; },
                      "the export's mark");
  held.reset();
  exit.join();
  EXPECT_EQ(shown(answer.get()), "error: The export was stopped.");
  EXPECT_FALSE(std::filesystem::exists(place));
}

}  // namespace
}  // namespace quarl::app
