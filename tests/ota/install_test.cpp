// The update check through the command seam, against two signed loopback
// HTTPS sources and their request logs: which source wins, what counts as
// current, what is reused and what downloaded, and what a failed install
// leaves behind (nothing) in the ota folder.
#include "ota/check_and_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "ota/fetch.h"
#include "ota/install.h"
#include "ota/state.h"
#include "ota/state_files.h"
#include "process/paths.h"
#include "support/application.h"
#include "support/faulty_files.h"
#include "support/ota_source.h"
#include "support/temp_dir.h"

namespace quarl::ota {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::BundleSpec;
using quarl::testing::OtaSource;
using quarl::testing::read_file;
using quarl::testing::Reply;
using quarl::testing::TempDir;
using quarl::testing::write_file;
using List = std::vector<std::string>;

const std::string EMBEDDED_BUILD = "20261101000000";
const std::string ACTIVE = "20261110000000";
const std::string NEW = "20261120000000";

// The embedded page as the asset table holds it.
class PageAssets final : public framework::Assets {
 public:
  explicit PageAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

BundleSpec bundle(std::string build, std::string script = "console.log('new')") {
  BundleSpec spec;
  spec.build = std::move(build);
  spec.version = "1.1.0";
  spec.styles = {"assets/app.css"};
  spec.files = {{"assets/index.js", std::move(script)},
                {"assets/app.css", "body { color: teal }"},
                {"assets/logo.svg", "<svg/>"}};
  return spec;
}

class OtaInstall : public ::testing::Test {
 protected:
  OtaSource a, b;

  ~OtaInstall() override { ::unsetenv("QUARL_OTA_SOURCES"); }

  // The application, trusting both sources, with `page` as its embedded
  // page (its "ota.json" made from that bundle) when one is given.
  void start(std::optional<BundleSpec> page = std::nullopt) {
    std::map<std::string, std::string> files;
    if (page) {
      files["/ota.json"] = json::to_pretty(testing::manifest_of(*page));
      for (const auto& [path, bytes] : page->files) files["/" + path] = bytes;
    }
    Trust trust{a.key_line() + b.key_line(), std::string(fetch::MANIFEST_CONTEXT),
                std::string(fetch::PACKAGE_CONTEXT), a.root_pem() + b.root_pem()};
    Harness::Options options;
    options.context.assets = std::make_shared<PageAssets>(std::move(files));
    h_ = std::make_unique<Harness>(quarl::testing::assembled({}, trust), options);
    ASSERT_FALSE(h_->startup_failure()) << *h_->startup_failure();
    fs::create_directories(ota());
  }
  void sources(const std::string& list) { ::setenv("QUARL_OTA_SOURCES", list.c_str(), 1); }

  // Starts a check of `published`, served by the first source with its
  // stylesheet held back until a.release(), once that file is asked for.
  std::future<framework::Answer> check_held_at_the_stylesheet(const BundleSpec& published) {
    start();
    sources(a.base());
    a.publish(published);
    Reply held = Reply::serve("body { color: teal }");
    held.held = true;
    a.reply("assets/app.css", {held});
    auto answer = harness().start({"ota_check"});
    EXPECT_TRUE(a.wait_for("assets/app.css"));
    return answer;
  }

  std::string check() { return shown(h_->invoke("ota_check")); }
  // The check's whole body, over `files`.
  std::expected<UpdateCheck, std::string> check_over(files::Files& files) {
    const framework::App& app = h_->app();
    const framework::EmbeddedPage page{app.assets(), app.origin("ota")};
    return check_and_install(page, paths::ota_dir(app.path()), files, clock::system(),
                             app.runtime(), base::system_environment, state());
  }
  fs::path ota() const { return h_->data_dir() / "ota"; }
  OtaState& state() const { return *h_->app().state<OtaState>(); }
  Harness& harness() { return *h_; }

  void write_state(const Stored& s) { write_file(ota() / "state.json", json::to_pretty(s)); }
  Stored read_state() const {
    return json::read_text<Stored>(read_file(ota() / "state.json")).value();
  }
  // The entries of the ota folder, sorted.
  List entries() const { return TempDir::names_in(ota()); }

  std::string answer(const std::string& web, const BundleSpec& spec, const OtaSource& source,
                     const std::string& apk = "null") const {
    return R"(ok: {"web":")" + web + R"(","webBuild":")" + spec.build + R"(","webVersion":")" +
           spec.version + R"(","apk":)" + apk + R"(,"error":null,"source":")" + source.base() +
           R"("})";
  }

 private:
  std::unique_ptr<Harness> h_;
};

const std::string OFFLINE_HEAD =
    R"(ok: {"web":"offline","webBuild":null,"webVersion":null,"apk":null,"error":)";

TEST_F(OtaInstall, OfflineWhenNoSourceGivesAGoodManifest) {
  start();
  // No usable source at all.
  sources("# none\nhttp://127.0.0.1:1\n");
  EXPECT_EQ(check(), OFFLINE_HEAD + R"("no update sources","source":null})");

  // The first answers 404, the second's signature is by an unknown key.
  sources(a.base() + "\n" + b.base());
  OtaSource stranger;
  const std::string text = json::to_pretty(testing::manifest_of(bundle(NEW)));
  b.serve("ota.json", text);
  b.serve("ota.json.sig", stranger.key().sign(fetch::MANIFEST_CONTEXT, text));
  EXPECT_EQ(check(), OFFLINE_HEAD + "\"" + a.base() + "/ota.json: HTTP status 404; " + b.base() +
                         "/ota.json: the signature did not verify against any trusted key\"" +
                         R"(,"source":null})");

  // A manifest naming nine sources fails its check, without an address.
  BundleSpec nine = bundle(NEW);
  for (int i = 0; i < 9; ++i) nine.sources.push_back("https://s" + std::to_string(i) + ".test");
  b.publish(nine);
  EXPECT_EQ(check(), OFFLINE_HEAD + "\"" + a.base() +
                         "/ota.json: HTTP status 404; too many sources or mirrors\"" +
                         R"(,"source":null})");
  // Offline writes nothing.
  EXPECT_EQ(entries(), List{});
}

TEST_F(OtaInstall, TheSecondSourceServesWhenTheFirstHasNoManifest) {
  start();
  sources(a.base() + "\n" + b.base());
  const BundleSpec spec = bundle(NEW);
  b.publish(spec);
  EXPECT_EQ(check(), answer("installed", spec, b));
  EXPECT_EQ(a.requested(), List{"/ota.json"});
  // The files come from the source that gave the manifest.
  EXPECT_EQ(b.requests_for("assets/index.js"), 1u);
  EXPECT_EQ(read_file(ota() / NEW / "assets/index.js"), "console.log('new')");
}

TEST_F(OtaInstall, CurrentWhenNotAboveTheActiveOrEmbeddedBuild) {
  struct Case {
    const char* name;
    std::optional<std::string> embedded, active;
    std::string offered;
    std::string web;
  } cases[] = {
      {"the active build", EMBEDDED_BUILD, ACTIVE, ACTIVE, "current"},
      {"below the active build", EMBEDDED_BUILD, ACTIVE, "20261105000000", "current"},
      {"the embedded build, none active", EMBEDDED_BUILD, std::nullopt, EMBEDDED_BUILD, "current"},
      {"below the embedded build", EMBEDDED_BUILD, std::nullopt, "20261001000000", "current"},
      {"below the embedded, above the active", EMBEDDED_BUILD, "20261001000000", "20261002000000",
       "current"},
      {"a bad active counts as absent", EMBEDDED_BUILD, "../x", "20261102000000", "installed"},
      {"nothing to compare with", std::nullopt, std::nullopt, "00000000000001", "installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.embedded ? std::optional(bundle(*c.embedded, "embedded")) : std::nullopt);
    sources(a.base());
    if (c.active) write_state(Stored{c.active, std::nullopt, std::nullopt, 0, {}});
    const BundleSpec offered = bundle(c.offered);
    a.publish(offered);
    const std::size_t before = a.log().size();
    EXPECT_EQ(check(), answer(c.web, offered, a));
    if (c.web == "current") {
      // The manifest and the package description were asked for, no file.
      EXPECT_EQ(a.log().size(), before + 3);
      EXPECT_FALSE(fs::exists(ota() / c.offered));
    } else {
      EXPECT_EQ(read_state().active, c.offered);
    }
  }
}

TEST_F(OtaInstall, QuarantinedAndNeedsNativeDownloadNothing) {
  start();
  sources(a.base());
  BundleSpec spec = bundle(NEW);
  write_state(Stored{std::nullopt, std::nullopt, std::nullopt, 0, {NEW}});
  a.publish(spec);
  EXPECT_EQ(check(), answer("quarantined", spec, a));

  write_state(Stored{});
  spec.native = 28;
  a.publish(spec);
  EXPECT_EQ(check(), answer("needs-native", spec, a));
  EXPECT_EQ(a.requests_for("assets/index.js"), 0u);
  EXPECT_EQ(entries(), List{"state.json"});

  spec.native = 27;
  a.publish(spec);
  EXPECT_EQ(check(), answer("installed", spec, a));
  EXPECT_EQ(a.requests_for("assets/index.js"), 1u);
}

TEST_F(OtaInstall, FilesHeldByTheActiveBundleOrTheEmbeddedPageAreNotDownloaded) {
  BundleSpec page = bundle(EMBEDDED_BUILD, "embedded");
  page.files.push_back({"assets/font.woff2", "font bytes"});
  start(page);
  sources(a.base());
  BundleSpec old = bundle(ACTIVE, "old script");
  old.files.push_back({"assets/old.js", "gone in the new build"});
  testing::place_bundle(ota() / ACTIVE, old);
  write_state(Stored{ACTIVE, std::nullopt, std::nullopt, 0, {}});

  BundleSpec next = bundle(NEW, "new script");
  next.files.push_back({"assets/font.woff2", "font bytes"});
  Manifest m = testing::manifest_of(next);
  // A digest in upper case still matches the held file.
  for (ManifestFile& f : m.files)
    if (f.path == "assets/app.css")
      std::ranges::transform(f.sha256, f.sha256.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
      });
  a.serve_files(next);
  a.publish_manifest(m);
  EXPECT_EQ(check(), answer("installed", next, a));

  // The stylesheet and the logo come from the active bundle, the font from
  // the embedded page; only the changed script travels.
  List files;
  for (const auto& l : a.log()) {
    if (!l.path.starts_with("/assets/")) continue;
    files.push_back(l.path);
    EXPECT_FALSE(l.header("cache-control")) << l.path;
  }
  EXPECT_EQ(files, List{"/assets/index.js"});
  for (const auto& [path, bytes] : next.files) EXPECT_EQ(read_file(ota() / NEW / path), bytes);
  // The bundle's manifest is written pretty, as the program writes it.
  EXPECT_EQ(read_file(ota() / NEW / "ota.json"), json::to_pretty(m));
}

TEST_F(OtaInstall, AFileLongerThanItsManifestSaysFailsAndLeavesNothing) {
  start();
  sources(a.base());
  write_state(Stored{std::nullopt, std::nullopt, std::nullopt, 1, {"20260101000000"}});
  const std::string state_bytes = read_file(ota() / "state.json");
  const BundleSpec spec = bundle(NEW);
  a.publish(spec);
  a.serve("assets/app.css", "body { color: teal }!");
  EXPECT_EQ(check(), "error: assets/app.css: the download did not match the manifest");
  EXPECT_EQ(entries(), List{"state.json"});
  EXPECT_EQ(read_file(ota() / "state.json"), state_bytes);

  // A status or a broken body names the path and the client's description.
  a.reply("assets/app.css", {Reply::with_status(503)});
  EXPECT_EQ(check(), "error: assets/app.css: HTTP status 503");
  a.reply("assets/app.css", {Reply::cut_at("body { color: teal }", 4)});
  EXPECT_TRUE(check().starts_with("error: assets/app.css: "));
  EXPECT_EQ(entries(), List{"state.json"});
}

TEST_F(OtaInstall, AnEndlessFileIsCutJustPastItsLength) {
  start();
  sources(a.base());
  const BundleSpec spec = bundle(NEW);
  a.publish(spec);
  Reply endless = Reply::serve("body { color: teal }");
  endless.endless = true;
  endless.pace_bytes = 16 * 1024;
  endless.pace_delay = std::chrono::milliseconds(5);
  a.reply("assets/app.css", {endless});
  EXPECT_EQ(check(), "error: assets/app.css: the download did not match the manifest");
  EXPECT_EQ(entries(), List{});
  std::size_t sent = 0;
  for (const auto& l : a.log())
    if (l.path == "/assets/app.css") sent = l.body_sent;
  // The first piece is already past the file's 20 bytes; the client hangs
  // up there, so the server gets only a few more pieces out.
  EXPECT_GE(sent, 16u * 1024);
  EXPECT_LE(sent, 16u * 16 * 1024);
}

TEST_F(OtaInstall, ExitStopsTheDownloadAndRemovesTheStagingFolder) {
  start();
  sources(a.base());
  a.publish(bundle(NEW));
  a.reply("assets/app.css", {Reply::head_only("body { color: teal }")});
  auto answer_of = harness().start({"ota_check"});
  ASSERT_TRUE(a.wait_for("assets/app.css"));
  harness().exit();
  EXPECT_EQ(entries(), List{});
}

TEST_F(OtaInstall, ABuildQuarantinedWhileItDownloadsIsRemoved) {
  const BundleSpec spec = bundle(NEW);
  auto answer_of = check_held_at_the_stylesheet(spec);
  // The page reports that the build failed to start meanwhile.
  EXPECT_EQ(shown(harness().invoke("ota_boot_failed",
                                   R"({"build":")" + NEW + R"(","reason":"did not mount"})")),
            "ok: null");
  a.release();
  ASSERT_EQ(answer_of.wait_for(framework::testing::TEST_WAIT), std::future_status::ready);
  EXPECT_EQ(shown(answer_of.get()), answer("quarantined", spec, a));
  EXPECT_EQ(entries(), List{"state.json"});
  EXPECT_EQ(read_state().quarantined, List{NEW});
}

TEST_F(OtaInstall, InstalledKeepsOnlyTheActivePreviousAndClaimedBundles) {
  start();
  sources(a.base());
  const std::string claimed = "20261001000000", older = "20260901000000";
  for (const auto& build : {ACTIVE, claimed, older, std::string("20261115000000")})
    testing::place_bundle(ota() / build, bundle(build));
  fs::create_directories(ota() / ".staging-20261115000000");
  write_file(ota() / "notes.txt", "not ours");
  write_state(Stored{ACTIVE, older, claimed, 1, {"20260101000000"}});
  {
    std::lock_guard lock(state().claimed_lock);
    state().claimed = ClaimedBundle{claimed, ota() / claimed};
  }
  const BundleSpec spec = bundle(NEW);
  a.publish(spec);
  const ApkInfo apk = OtaSource::apk_of("package", 7, "quarl.apk");
  a.publish_apk(apk);
  EXPECT_EQ(check(), answer("installed", spec, a, json::to_compact(apk)));
  const Stored s = read_state();
  EXPECT_EQ(s.active, NEW);
  EXPECT_EQ(s.previous, ACTIVE);
  EXPECT_EQ(s.pending, claimed);  // left alone
  EXPECT_EQ(s.strikes, 0u);
  EXPECT_EQ(s.quarantined, List{"20260101000000"});
  EXPECT_EQ(entries(), (List{claimed, ACTIVE, NEW, "installed.json", "notes.txt", "state.json"}));
  EXPECT_EQ(read_file(ota() / "installed.json"), R"({"build":")" + NEW + R"("})");
  // The state file is pretty, as people may read it.
  EXPECT_EQ(read_file(ota() / "state.json"), json::to_pretty(s));
}

TEST_F(OtaInstall, AFailedStateWriteKeepsTheOldPreviousBundle) {
  start();
  sources(a.base());
  const std::string older = "20260901000000";
  testing::place_bundle(ota() / ACTIVE, bundle(ACTIVE));
  testing::place_bundle(ota() / older, bundle(older));
  write_state(Stored{ACTIVE, older, std::nullopt, 0, {}});
  const std::string state_bytes = read_file(ota() / "state.json");
  const BundleSpec spec = bundle(NEW, "changed");
  a.publish(spec);

  // The three files and the manifest are written in place, then the state.
  testing::FaultyFiles faulty;
  faulty.fail_nth(testing::Op::write, 5);
  auto result = check_over(faulty);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("cannot write OTA state: ")) << result.error();
  EXPECT_FALSE(faulty.fault_pending());
  EXPECT_EQ(read_file(ota() / "state.json"), state_bytes);
  // Nothing was pruned: the bundle on disk's `previous` is still there, and
  // the new one waits unused.
  EXPECT_EQ(entries(), (List{older, ACTIVE, NEW, "state.json"}));
}

// The ota folder is the application's own: a link planted in the staging
// folder while it fills is replaced, never written through, and a link in
// the active bundle is not taken for one of its files.
TEST_F(OtaInstall, LinksInTheOtaFolderAreNeitherWrittenThroughNorRead) {
  start();
  sources(a.base());
  testing::place_bundle(ota() / ACTIVE, bundle(ACTIVE));
  write_state(Stored{ACTIVE, std::nullopt, std::nullopt, 0, {}});
  const fs::path outside = harness().data_dir() / "outside";
  write_file(outside / "theirs.css", "body { color: teal }");
  write_file(outside / "precious", "precious");
  // The active bundle's logo is a link to a file with the right bytes.
  fs::remove(ota() / ACTIVE / "assets/logo.svg");
  write_file(outside / "logo.svg", "<svg/>");
  fs::create_symlink(outside / "logo.svg", ota() / ACTIVE / "assets/logo.svg");
  const BundleSpec spec = bundle(NEW, "changed");
  a.publish(spec);

  testing::FaultyFiles faulty;
  const fs::path staged = ota() / (".staging-" + std::string(NEW)) / "assets/app.css";
  faulty.after_open = [&](const fs::path& path) {
    if (path == ota() / ACTIVE / "assets/app.css" && !fs::is_symlink(staged)) {
      fs::create_symlink(outside / "precious", staged);
    }
  };
  auto result = check_over(faulty);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(fs::is_symlink(ota() / ACTIVE / "assets/logo.svg"));
  EXPECT_EQ(read_file(outside / "precious"), "precious");
  for (const auto& [path, bytes] : spec.files) {
    EXPECT_FALSE(fs::is_symlink(ota() / NEW / path)) << path;
    EXPECT_EQ(read_file(ota() / NEW / path), bytes) << path;
  }
  // The logo came over the network, not through the link.
  EXPECT_EQ(a.requests_for("assets/logo.svg"), 1u);
  EXPECT_EQ(a.requests_for("assets/app.css"), 0u);
}

TEST_F(OtaInstall, ASecondCheckWaitingForTheGateFindsTheBuildCurrent) {
  const BundleSpec spec = bundle(NEW);
  auto first = check_held_at_the_stylesheet(spec);
  auto second = harness().start({"ota_check"});
  // The second has fetched its manifest and package description, and
  // waits for the gate.
  const bool waiting = a.wait_for("apk.json", std::size_t{2});
  a.release();
  ASSERT_TRUE(waiting) << "the second check never asked for the package description";
  EXPECT_EQ(shown(first.get()), answer("installed", spec, a));
  EXPECT_EQ(shown(second.get()), answer("current", spec, a));
  EXPECT_EQ(a.requests_for("assets/app.css"), 1u);
}

}  // namespace
}  // namespace quarl::ota
