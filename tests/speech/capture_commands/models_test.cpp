/*
 * Drives the speech-model commands through an application harness, with a loopback HTTP server in
 * place of the public hub. A test scripts the server's replies, invokes a command, and then
 * compares the answer, the emitted events, the server's request log and the files left in the
 * models folder. The capture state is shared between test and application, so a test can swap a
 * model's spec or hold a download's gate. A few tests go below the commands, to the fetch itself,
 * the sweep of part files and the rules for mirror addresses.
 */
#include "speech/capture_commands/models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/application.h"
#include "support/command_fixture.h"
#include "crypto/sha256.h"
#include "models/model_downloads/fetch.h"
#include "models/model_downloads/manifest_mirrors.h"
#include "models/model_downloads/settings.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "url/base_address.h"

namespace quarl::capture_commands {
namespace {

using framework::testing::Harness;
using quarl::testing::Reply;
using quarl::testing::TestServer;
namespace fs = std::filesystem;

// A fixed seed makes the generator repeat the same sequence on each run, so body and digest are
// reproducible, while different seeds keep the two models' contents apart. Each output is cut down
// to its low byte.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The digest is computed from the body, so body must stay declared before digest: members are
// initialised in the order of their declaration, whatever the order of the initialiser list.
struct SmallModel {
  std::string file;
  std::string body;
  std::string digest;
  SmallModel(std::string f, std::size_t n, unsigned seed)
      : file(std::move(f)), body(bytes_of(n, seed)), digest(crypto::sha256_hex(body)) {}
  // Size and digest both come from the body, so a server that sends the body unchanged satisfies
  // the spec.
  model_files::ModelSpec spec() const { return {file, digest, body.size()}; }
};

// An application whose capture state downloads two small models from a
// loopback server (as the hub; there is no model server).
struct Models : ::testing::Test {
  // The order of these members matters. The state needs the server's address and both models'
  // specs, and the harness needs the state; destruction runs the other way, so the application is
  // gone before the server it downloads from.
  TestServer server;
  SmallModel active{"active.bin", 300000, 1};
  SmallModel refine{"refine.bin", 200000, 2};
  std::shared_ptr<CaptureState> state = [&] {
    auto s = std::make_shared<CaptureState>(speech_engine());
    s->active = active.spec();
    s->refine = refine.spec();
    // This hub address ends in a slash, yet the replies are scripted under "/hub/active.bin":
    // joining must yield exactly one slash. The test that passes "/hub" without one expects the
    // same path.
    s->speech_model_hub = server.base() + "/hub/";
    return s;
  }();
  std::unique_ptr<Harness> h =
      std::make_unique<Harness>(testing::surface(true, testing::States{.capture = state}));
  fs::path models() const { return h->data_dir() / "models"; }

  // Keeps the order in which the events are held, so front() and back() of the result are the
  // first and last event of that name.
  std::vector<Harness::SeenEvent> events_named(const std::string& name) const {
    std::vector<Harness::SeenEvent> out;
    for (auto& e : h->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
};

TEST_F(Models, FetchBringsTheModelInPlaceWithEventsWithoutAnId) {
  server.script("/hub/active.bin", {Reply::serve(active.body)});
  auto a = h->invoke("capture_fetch_model");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, R"({"present":true,"name":"active.bin","path":")" +
                    (models() / "active.bin").string() + R"(","bytes":300000})");
  EXPECT_EQ(quarl::testing::read_file(models() / "active.bin"), active.body);
  // An exact listing, so a part file left beside the finished model would fail here too.
  EXPECT_EQ(quarl::testing::TempDir::names_in(models()), std::vector<std::string>{"active.bin"});
  auto events = events_named("capture://model-progress");
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.payload.find("\"id\""), std::string::npos) << e.payload;
  // The last progress event reports the full size, 300000 of 300000, so a listener that follows
  // events alone still sees the end.
  EXPECT_EQ(events.back().payload, R"({"receivedBytes":300000,"totalBytes":300000})");

  // Present now: nothing is sent and nothing asked.
  std::size_t seen = h->events().size();
  auto again = h->invoke("capture_fetch_model");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_EQ(h->events().size(), seen);
  // A fetch that finds its model in place answers with the same text as the status command.
  EXPECT_EQ(*h->invoke("capture_model_status"), *again);
}

TEST_F(Models, TwoCallsAtOnceMakeOneDownload) {
  Reply slow = Reply::serve(active.body);
  // At 20000 bytes a step the 300000 bytes take 15 steps, about 75 ms in all with 5 ms between
  // them, which gives the second call time to arrive while the first is still downloading.
  slow.pace_bytes = 20000;
  slow.pace_delay = std::chrono::milliseconds(5);
  server.script("/hub/active.bin", {slow});
  auto first = h->start({"capture_fetch_model"});
  auto second = h->start({"capture_fetch_model"});
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(a->find("\"present\":true"), std::string::npos);
  EXPECT_EQ(*a, *b);
  // One request for two successful calls: the later one gets its answer from the first one's
  // download instead of starting its own.
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(Models, TheTwoModelsDownloadSideBySideAndStatusAnswersMeanwhile) {
  // Each answer waits until both requests have arrived.
  Reply a = Reply::serve(active.body);
  a.hold_until_requests = 2;
  Reply r = Reply::serve(refine.body);
  r.hold_until_requests = 2;
  server.script("/hub/active.bin", {a});
  server.script("/hub/refine.bin", {r});
  auto one = h->start({"capture_fetch_model"});
  while (server.requests() == 0) std::this_thread::yield();
  // Asked during the download, under no gate.
  auto status = h->invoke("capture_model_status");
  ASSERT_TRUE(status.has_value());
  // This does not depend on timing: the first reply is held until a second request arrives, and
  // the second fetch is started only below, so the model cannot be complete yet.
  EXPECT_NE(status->find("\"present\":false"), std::string::npos);
  // This request releases both replies. If the two models shared one gate, it would wait for the
  // first download, which in turn waits for it, and neither would end.
  auto two = h->start({"capture_fetch_refine_model"});
  auto x = one.get(), y = two.get();
  ASSERT_TRUE(x.has_value()) << x.error();
  ASSERT_TRUE(y.has_value()) << y.error();
  EXPECT_FALSE(events_named("capture://refine-model-progress").empty());
  EXPECT_NE(h->invoke("capture_refine_model_status")->find("\"present\":true"), std::string::npos);
}

TEST_F(Models, AFailedDownloadAnswersItsTextAndLeavesNoPartFile) {
  // One byte too many: 300001 are offered where the spec says 300000. The excess is reported with
  // the file and the full address, and the bytes already received are removed.
  server.script("/hub/active.bin", {Reply::serve(active.body + "x")});
  auto a = h->invoke("capture_fetch_model");
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(a.error().find("could not download active.bin. " + server.base() +
                           "/hub/active.bin: sent more than the expected 300000 bytes"),
            std::string::npos)
      << a.error();
  EXPECT_TRUE(quarl::testing::TempDir::names_in(models()).empty());
}

TEST_F(Models, TheRealLiveModelIsCheckedAgainstItsDigest) {
  state->active = whisper::model::ACTIVE;
  // The body has exactly the length the spec asks for but random content, so the size check passes
  // and only the digest can refuse it.
  server.script("/hub/ggml-base.en-q5_1.bin",
                {Reply::serve(bytes_of(whisper::model::ACTIVE.bytes, 3))});
  auto a = h->invoke("capture_fetch_model");
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(
      a.error().find(std::string("does not match ") + std::string(whisper::model::ACTIVE.sha256)),
      std::string::npos)
      << a.error();
  EXPECT_TRUE(quarl::testing::TempDir::names_in(models()).empty());
}

TEST_F(Models, ASparseFileOfTheRealSizeIsPresent) {
  state->active = whisper::model::ACTIVE;
  fs::create_directories(models());
  std::ofstream(models() / "ggml-base.en-q5_1.bin").close();
  // Growing the empty file sets its length without writing any data. Status answers "present" for
  // it, so it goes by size and does not hash the content. The size is spelled out instead of read
  // from the spec, so a change to the spec's byte count shows up here.
  fs::resize_file(models() / "ggml-base.en-q5_1.bin", 59721011);
  auto a = h->invoke("capture_model_status");
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->find("\"present\":true"), std::string::npos) << *a;
}

TEST_F(Models, FetchWithAnIdSendsItInTheEvents) {
  server.script("/hub/active.bin", {Reply::serve(active.body)});
  // The fetch is called directly, because the capture commands send no id. It gets a gate of its
  // own, separate from the ones in the capture state.
  framework::Gate gate;
  auto spec = active.spec();
  const model_downloads::ManifestMirrors none;
  // The emitter below captures this handle by value, so it does not refer back to a local of the
  // test.
  const framework::App app = h->app();
  auto r = model_downloads::fetch(
      {app.runtime(),
       [app](std::string e, std::string p) { return app.emit(std::move(e), std::move(p)); },
       files::system(), clock::system(), none},
      gate, {spec, "ai://model-progress", "tiny", models(), "", server.base() + "/hub"});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Waits until an event has been recorded, so that the checks below do not rely on delivery being
  // finished when the fetch returns.
  ASSERT_TRUE(h->wait_for_events(1));
  auto events = events_named("ai://model-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().payload.starts_with(R"({"id":"tiny",)")) << events.front().payload;
}

// The update manifest's mirrors come first, in their order, asked at the
// download; the fixed ones only after them.
TEST_F(Models, FetchTriesTheManifestsMirrorsBeforeTheFixedOnes) {
  server.script("/gone/active.bin", {Reply::with_status(404)});
  server.script("/manifest/active.bin", {Reply::serve(active.body)});
  std::vector<std::string> remembered;
  // The reader captures the list by reference and the list is filled only afterwards. A fetch that
  // used a copy taken at this point would find no mirrors and go straight to the hub.
  h->app().state<model_downloads::ManifestMirrors>()->read = [&remembered] { return remembered; };
  // One address ends in a slash and the other does not; both must lead to a path with a single
  // slash before the file name.
  remembered = {server.base() + "/gone/", server.base() + "/manifest"};
  auto a = h->invoke("capture_fetch_model");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(quarl::testing::read_file(models() / "active.bin"), active.body);
  std::vector<std::string> asked;
  for (const auto& logged : server.log()) asked.push_back(logged.path);
  // The 404 moves the fetch on to the next mirror, and the success there ends the search: the hub,
  // though configured in the fixture, does not appear in the log.
  EXPECT_EQ(asked, (std::vector<std::string>{"/gone/active.bin", "/manifest/active.bin"}));
}

TEST_F(Models, ExitDuringASlowDownloadEndsItAndLeavesNoPartFile) {
  Reply slow = Reply::serve(active.body);
  // At 1000 bytes every 50 ms the whole body would take 300 steps, about 15 seconds, so the exit
  // below falls in the middle of the download.
  slow.pace_bytes = 1000;
  slow.pace_delay = std::chrono::milliseconds(50);
  server.script("/hub/active.bin", {slow});
  auto call = h->start({"capture_fetch_model"});
  while (server.requests() == 0) std::this_thread::yield();
  // Taken before the exit, so that the check afterwards need not ask the harness for its data
  // folder.
  fs::path models_dir = models();
  EXPECT_EQ(h->exit(0), 0);
  // Either outcome is accepted: an empty models folder, or none at all once the application has
  // ended.
  EXPECT_TRUE(quarl::testing::TempDir::names_in(models_dir).empty() || !fs::exists(models_dir));
}

// The models folder is the application's own: a link planted at the part
// file's name is replaced, never written through, and one at the model's
// own name is no model, even to a file of the right size: the download
// replaces it too. What the links point at stays as it was.
TEST_F(Models, LinksInTheModelsFolderAreReplacedNotFollowed) {
  const fs::path outside = h->data_dir() / "outside";
  quarl::testing::write_file(outside / "part", "precious");
  // Same length as the real model but other content. As status goes by size, only the refusal of
  // links can make it answer "present":false below.
  quarl::testing::write_file(outside / "model", std::string(active.body.size(), 'x'));
  fs::create_directories(models());
  fs::create_symlink(outside / "part", models() / "active.bin.part");
  fs::create_symlink(outside / "model", models() / "active.bin");
  EXPECT_NE(h->invoke("capture_model_status")->find("\"present\":false"), std::string::npos);

  server.script("/hub/active.bin", {Reply::serve(active.body)});
  auto a = h->invoke("capture_fetch_model");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_NE(a->find("\"present\":true"), std::string::npos) << *a;
  EXPECT_FALSE(fs::is_symlink(models() / "active.bin"));
  EXPECT_EQ(quarl::testing::read_file(models() / "active.bin"), active.body);
  // Had the download written through either link, these contents would have changed; removing a
  // link leaves its target untouched.
  EXPECT_EQ(quarl::testing::read_file(outside / "part"), "precious");
  EXPECT_EQ(quarl::testing::read_file(outside / "model"), std::string(active.body.size(), 'x'));
  EXPECT_EQ(quarl::testing::TempDir::names_in(models()), std::vector<std::string>{"active.bin"});
}

// A download killed half-way leaves its part file, which no later fetch
// resumes: the launch takes away both speech models' part files, but not one
// whose download holds its gate, nor what a link there points at.
TEST_F(Models, StalePartFilesGoUnlessTheirDownloadRuns) {
  quarl::testing::write_file(models() / "active.bin.part", "half");
  quarl::testing::write_file(models() / "other.bin.part", "not a speech model's");
  quarl::testing::write_file(h->data_dir() / "outside", "kept");
  fs::create_symlink(h->data_dir() / "outside", models() / "refine.bin.part");
  {
    // Holds the active model's gate just as a running download would. The result must keep its
    // name, since a temporary would give the gate back at the end of the statement, before the
    // sweep.
    const auto running = state->fetching.try_lock();
    ASSERT_TRUE(running);
    remove_stale_parts(models(), *state, files::system());
  }
  EXPECT_TRUE(fs::exists(models() / "active.bin.part"));
  // symlink_status looks at the link itself. fs::exists would follow it and could not tell a
  // removed link from one whose target is missing.
  EXPECT_EQ(fs::symlink_status(models() / "refine.bin.part").type(), fs::file_type::not_found);
  EXPECT_EQ(quarl::testing::read_file(h->data_dir() / "outside"), "kept");

  // The gate was released at the end of the block, so the active model's part file goes now.
  // other.bin.part stays, because the sweep takes only the names of the two models in the state,
  // not everything that ends in ".part".
  remove_stale_parts(models(), *state, files::system());
  EXPECT_EQ(quarl::testing::TempDir::names_in(models()),
            std::vector<std::string>{"other.bin.part"});
}

// The launch itself does it, before the page can ask for a download.
TEST(ModelLaunch, AStartTakesAwayTheSpeechModelsPartFiles) {
  quarl::testing::TempDir tmp;
  const fs::path models = tmp / "data" / "com.orvenworks.quarl" / "models";
  // These are the real specs, because the application assembled below brings its own capture state
  // and not the fixture's small models.
  for (const auto& spec : {whisper::model::ACTIVE, whisper::model::REFINE}) {
    quarl::testing::write_file(models / (std::string(spec.file) + ".part"), "half");
  }
  framework::Builder b = quarl::testing::assembled();
  // The paths have to be set before the harness takes over the builder, as the launch already
  // works on them. The part files above lie under this same data folder.
  b.paths(quarl::testing::resolver_over(tmp / "data", tmp / "cache"));
  Harness app(std::move(b));
  ASSERT_FALSE(app.startup_failure()) << *app.startup_failure();
  // Checked without any command having been invoked, so the launch alone must have emptied the
  // folder.
  EXPECT_TRUE(quarl::testing::TempDir::names_in(models).empty());
  EXPECT_EQ(app.exit(0), 0);
}

TEST(MirrorSettings, HttpsOrLoopbackHttpOnly) {
  const auto usable_mirror_address = url::usable_base_address;
  for (const char* ok : {"https://example.org/m", "http://127.0.0.1:8123", "http://127.9.9.9/x",
                         "http://localhost:1/", "http://[::1]:80/m"})
    EXPECT_TRUE(usable_mirror_address(ok)) << ok;
  for (const char* bad : {"http://example.org", "http://128.0.0.1", "file:///etc",
                          "ftp://127.0.0.1", "http://127.0.0.1@evil.org/", "https://", "",
                          // no address at all, though it begins like one
                          "https://exa mple.org/", "https://[::1/"})
    EXPECT_FALSE(usable_mirror_address(bad)) << bad;
}

TEST(MirrorSettings, DefaultsAndOverrides) {
  auto none = model_downloads::fixed_mirrors([](const char*) { return std::string(); });
  EXPECT_EQ(none.model_server, "");
  EXPECT_EQ(none.speech_model_hub, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
  // The lookup is passed in as a function, so the test needs no changes to the process
  // environment. The model server's loopback address is taken over, whereas the hub's plain http
  // address on another host fails the rule above and the default hub stays.
  auto set = model_downloads::fixed_mirrors([](const char* n) {
    return std::string(n) == "QUARL_MODEL_SERVER" ? "http://127.0.0.1:9/quarl/models"
                                                  : "http://example.org/hub";
  });
  EXPECT_EQ(set.model_server, "http://127.0.0.1:9/quarl/models");
  EXPECT_EQ(set.speech_model_hub, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
}

}  // namespace
}  // namespace quarl::capture_commands
