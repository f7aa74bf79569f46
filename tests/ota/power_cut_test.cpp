// The update install and the package download through the command seam,
// with the power cut after every step of each and the folders read again:
// the old state or the new, whole, and never an answer the disk does not
// hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/seams.h"
#include "files/files.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "ota/fetch.h"
#include "ota/install.h"
#include "ota/state_files.h"
#include "support/application.h"
#include "support/faulty_files.h"
#include "support/ota_source.h"
#include "support/switched_seams.h"
#include "support/temp_dir.h"

namespace quarl::ota::cut_power {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::BundleSpec;
using quarl::testing::OtaSource;
using quarl::testing::read_file;
using quarl::testing::write_file;

const std::string OLD_BUILD = "20261110000000";
const std::string NEW_BUILD = "20261120000000";

BundleSpec release(std::string build, std::string script) {
  BundleSpec spec;
  spec.build = std::move(build);
  spec.files = {{"assets/index.js", std::move(script)},
                {"assets/app.css", "body { color: teal }"},
                {"assets/icons/logo.svg", "<svg/>"}};
  return spec;
}

// The application over a files seam that a test points at a fresh twin for
// each command it watches, trusting one loopback source.
class OtaPowerCut : public ::testing::Test {
 protected:
  OtaSource source;
  testing::SwitchedFiles seam;

  OtaPowerCut() {
    app::Seams seams = app::system_seams();
    const app::Seams over{.files = seam,
                          .clock = seams.clock,
                          .locks = seams.locks,
                          .environment = seams.environment,
                          .engine = seams.engine};
    h_ = std::make_unique<Harness>(quarl::testing::assembled({}, source.trust(), over));
    ::setenv("QUARL_OTA_SOURCES", source.base().c_str(), 1);
  }
  ~OtaPowerCut() override { ::unsetenv("QUARL_OTA_SOURCES"); }

  // The command once over `twin`.
  std::string over(testing::FaultyFiles& twin, const char* command) {
    const auto during = seam.during(twin);
    return shown(h_->invoke(command));
  }
  // The number of changes the command makes when nothing stops it, from
  // the state `lay` puts down.
  std::size_t steps_of(const char* command, const std::function<void()>& lay) {
    lay();
    testing::FaultyFiles counting;
    counting.flush_the_disk = false;
    EXPECT_TRUE(over(counting, command).starts_with("ok: ")) << command;
    return counting.changes();
  }

  fs::path ota() const { return h_->data_dir() / "ota"; }
  fs::path updates() const { return h_->cache_dir() / "updates"; }

 private:
  std::unique_ptr<Harness> h_;
};

// Whether the bundle folder of `spec` holds every file of it, and a
// manifest that reads back.
bool whole_bundle(const fs::path& folder, const BundleSpec& spec) {
  if (!install::read_bundle_manifest(folder, files::system())) return false;
  for (const auto& [path, bytes] : spec.files) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / path, ec) || read_file(folder / path) != bytes) return false;
  }
  return true;
}

TEST_F(OtaPowerCut, AnInstallCutAtAnyStepLeavesTheOldBundleOrTheNewOneInUse) {
  const BundleSpec old_release = release(OLD_BUILD, "console.log('old')");
  const BundleSpec new_release = release(NEW_BUILD, "console.log('new')");
  source.publish(new_release);
  const auto lay = [&] {
    fs::remove_all(ota());
    testing::place_bundle(ota() / OLD_BUILD, old_release);
    write_file(ota() / "state.json",
               json::to_pretty(Stored{OLD_BUILD, std::nullopt, std::nullopt, 0, {}}));
  };
  const std::size_t steps = steps_of("ota_check", lay);
  ASSERT_GE(steps, 8u);  // at least the staged files, the rename and the state
  for (std::size_t n = 0; n <= steps; ++n) {
    SCOPED_TRACE(n);
    lay();
    testing::FaultyFiles twin;
    twin.flush_the_disk = false;
    twin.crash_after(n);
    const std::string answer = over(twin, "ota_check");
    twin.power_cut();

    auto text = files::read_own(files::system(), ota() / "state.json");
    ASSERT_TRUE(text) << "the state file went";
    auto state = json::read_text<Stored>(*text);
    ASSERT_TRUE(state) << "the state file is not whole: " << *text;
    ASSERT_TRUE(state->active == OLD_BUILD || state->active == NEW_BUILD) << *text;
    const bool installed = answer.find(R"("web":"installed")") != std::string::npos;
    if (installed) {
      EXPECT_EQ(state->active, NEW_BUILD) << "answered installed, not on the disk";
    }
    EXPECT_EQ(installed, n == steps) << answer;
    // Whatever the state names is whole: the bundle in use, and the one to
    // go back to.
    const BundleSpec& in_use = state->active == NEW_BUILD ? new_release : old_release;
    EXPECT_TRUE(whole_bundle(ota() / *state->active, in_use));
    if (state->previous) {
      EXPECT_EQ(state->previous, OLD_BUILD);
      EXPECT_TRUE(whole_bundle(ota() / OLD_BUILD, old_release));
    }
    for (const char* name : {"installed.json", "sources.json"}) {
      if (!fs::exists(ota() / name)) continue;
      EXPECT_TRUE(json::read_text<json::Value>(read_file(ota() / name))) << name << " is not whole";
    }
  }
}

TEST_F(OtaPowerCut, APackageAnsweredAfterAnyCutIsWholeAtItsPath) {
  const std::string package = "the package's bytes, standing in for an APK";
  source.publish_apk(OtaSource::apk_of(package, 8, "quarl.apk"));
  source.serve("quarl.apk", package);
  const auto lay = [&] {
    fs::remove_all(updates());
    fs::remove_all(ota());
    write_file(updates() / "quarl-7.apk", "the older package");
  };
  const std::size_t steps = steps_of("ota_fetch_apk", lay);
  ASSERT_GE(steps, 4u);
  for (std::size_t n = 0; n <= steps; ++n) {
    SCOPED_TRACE(n);
    lay();
    testing::FaultyFiles twin;
    twin.flush_the_disk = false;
    twin.crash_after(n);
    const std::string answer = over(twin, "ota_fetch_apk");
    twin.power_cut();

    const fs::path finished = updates() / "quarl-8.apk";
    if (answer.starts_with("ok: ")) {
      EXPECT_EQ(n, steps);
      EXPECT_EQ(answer, "ok: " + json::to_compact(json::Value(finished.string())));
      ASSERT_TRUE(fs::exists(finished)) << "answered, not on the disk";
      EXPECT_EQ(read_file(finished), package);
    } else {
      EXPECT_LT(n, steps) << answer;
      if (fs::exists(finished)) {
        EXPECT_EQ(read_file(finished), package);
      }
    }
    // The older package is gone or still whole.
    if (fs::exists(updates() / "quarl-7.apk")) {
      EXPECT_EQ(read_file(updates() / "quarl-7.apk"), "the older package");
    }
  }
}

}  // namespace
}  // namespace quarl::ota::cut_power
