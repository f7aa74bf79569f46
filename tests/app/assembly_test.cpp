/*
 * Checks the assembled application from outside: what it registers, what deleting a note and
 * syncing a file do on disk, and what start returns. The first two tests drive a Harness by
 * command name and compare the text that shown makes of each answer, "ok: " or "error: " and the
 * rest. The last two call start itself through headless, so the exit code and the messages on
 * stderr are checked without a window.
 */
#include "app/assembly.h"

#include <gtest/gtest.h>

#include "framework/headless_shell.h"
#include "framework/testing/harness.h"
#include "process/guards.h"
#include "support/application.h"
#include "support/temp_dir.h"

namespace quarl::app {
namespace {

using framework::testing::Harness;
using framework::testing::shown;

TEST(Assembly, PluginsSchemesAndCommandsAreThoseTheApplicationRegisters) {
  Harness h(testing::assembled());
  ASSERT_FALSE(h.startup_failure());
  std::vector<std::string> names;
  for (const auto& p : h.app().plugins()) names.emplace_back(p->name());
  // Compares whole lists, so an added, missing or reordered plugin fails the test.
  EXPECT_EQ(names,
            (std::vector<std::string>{"opener", "haptics", "deep-link", "decorations", "dialog"}));

  EXPECT_EQ(h.app().scheme_names(), (std::vector<std::string>{"img", "ota", "rec", "vid"}));
  // The update scheme reaches its handler: nothing is claimed before the
  // page's loader asks.
  auto ota = h.fetch({.uri = "ota://localhost/x"});
  EXPECT_EQ(ota.status, 404);
  EXPECT_EQ(ota.body, "no bundle claimed");
  // The media schemes reach their handlers: a name no rule admits is 404.
  for (const char* scheme : {"rec", "img", "vid"}) {
    EXPECT_EQ(h.fetch({.uri = std::string(scheme) + "://localhost/x"}).status, 404) << scheme;
  }
  EXPECT_EQ(shown(h.invoke("links_take")), "ok: []");
  // An unknown command comes back as an error answer like any other, so the page can show it.
  EXPECT_EQ(shown(h.invoke("no_such_command")), "error: Command no_such_command not found");
}

// The note commands reach the media files and speech through what setup
// registers beside the notes store.
TEST(Assembly, ADeletedNoteTakesWhatOnlyItKeptAndSyncKeepsPicturesInTheMedia) {
  Harness h(testing::assembled());
  ASSERT_FALSE(h.startup_failure());
  const auto data = h.data_dir();
  // n1 alone names p.png and f.mp4, both notes name shared.png, and the recording and job files
  // carry a note's id. Deleting n1 must therefore leave only shared.png and n2.json of these
  // seven.
  for (const auto& p :
       {data / "images" / "p.png", data / "images" / "shared.png", data / "video" / "f.mp4",
        data / "recordings" / "n1.wav", data / "jobs" / "n1.progress", data / "jobs" / "n1.json",
        data / "jobs" / "n2.json"}) {
    testing::write_file(p, "x");
  }
  // The raw strings need the delimiter j because the Markdown links put a closing parenthesis
  // right before a quote, which would end a plain raw string early.
  const char* n1 =
      R"j({"id":"n1","body":"![](image/p.png) ![](image/shared.png) [x](video/f.mp4)",)j"
      R"j("source":"editor"})j";
  ASSERT_TRUE(shown(h.invoke("create_note", n1)).starts_with("ok: "));
  ASSERT_TRUE(shown(h.invoke("create_note",
                             R"j({"id":"n2","body":"![](image/shared.png)","source":"editor"})j"))
                  .starts_with("ok: "));
  EXPECT_EQ(shown(h.invoke("delete_note", R"({"id":"n1"})")), "ok: true");
  EXPECT_EQ(testing::TempDir::names_in(data / "images"), std::vector<std::string>{"shared.png"});
  EXPECT_FALSE(std::filesystem::exists(data / "video" / "f.mp4"));
  EXPECT_EQ(testing::TempDir::names_in(data / "recordings"), std::vector<std::string>{});
  EXPECT_EQ(testing::TempDir::names_in(data / "jobs"), std::vector<std::string>{"n2.json"});

  // Both picture calls carry empty data and differ only in the name's case. The different
  // sentences show that the name is judged before the content.
  EXPECT_EQ(shown(h.invoke("sync_put_file", R"({"kind":"image","name":"a.PNG","base64":""})")),
            "error: That is not a picture name.");
  EXPECT_EQ(shown(h.invoke("sync_put_file", R"({"kind":"image","name":"a.png","base64":""})")),
            "error: That is not a picture Quarl can add.");
  // A recording is named by its bare id; the file on disk gains ".wav" and holds the decoded bytes
  // unchanged.
  EXPECT_EQ(
      shown(h.invoke("sync_put_file", R"({"kind":"recording","name":"n3","base64":"UklGRg=="})")),
      "ok: null");
  EXPECT_EQ(testing::read_file(data / "recordings" / "n3.wav"), "RIFF");
}

// A desktop without a window: stand-in plugins, a window-less shell, and
// the folders the test gives.
MakeDesktop headless(std::shared_ptr<framework::HeadlessShell> shell,
                     framework::PathResolver paths) {
  // Captures by value, so the shell and the resolver outlive this call. The shell is shared with
  // the test, which can queue work on it before the start.
  return [shell, paths](const config::GeneratedContext&) {
    Desktop d;
    d.plugins = {std::make_shared<framework::RecordingOpener>(),
                 std::make_shared<framework::StandInDeepLink>(),
                 std::make_shared<framework::ScriptedDialogs>()};
    d.attach = [shell, paths](framework::Builder& b) { b.shell(shell).paths(paths); };
    return d;
  };
}

TEST(Assembly, EveryStartUpFailureEndsWith101AndSaysWhy) {
  testing::TempDir tmp;
  // A plain file stands where the second start expects its data folder, so creating a folder
  // beneath it fails with "Not a directory" whatever rights the test runs with.
  testing::write_file(tmp / "file", "");
  auto shell = std::make_shared<framework::HeadlessShell>();
  const auto good = testing::resolver_over(tmp / "data", tmp / "cache");

  ::testing::internal::CaptureStderr();
  // The folders are good here, so the context maker's error is the only cause of failure.
  const int no_context = start(headless(shell, good), [](config::EmbeddedFiles) {
    return std::expected<config::GeneratedContext, std::string>(
        std::unexpected("the page is broken"));
  });
  EXPECT_EQ(no_context, 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quarl] the generated context failed during its creation: the page is broken\n");

  ::testing::internal::CaptureStderr();
  const int no_folder = start(headless(shell, testing::resolver_over(tmp / "file", tmp / "cache")));
  EXPECT_EQ(no_folder, 101);
  // The whole of stderr is compared, so an extra line would fail the test as well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quarl] the application could not start: cannot create " +
                (tmp / "file" / "com.orvenworks.quarl").string() +
                ": Not a directory (os error 20)\n");
}

TEST(Assembly, AStartRunsUntilTheLoopEndsAndThenTheExitSteps) {
  testing::TempDir tmp;
  auto shell = std::make_shared<framework::HeadlessShell>();
  // Queued before the start because start blocks until the loop ends; without it the test would
  // hang.
  shell->post([shell] { shell->quit(0); });  // runs once setup has finished
  // Leaves a different last entry in the process-wide registry, so that "shutdown" below must come
  // from this start and not from an earlier test.
  guards::enter("before").end();
  EXPECT_EQ(start(headless(shell, testing::resolver_over(tmp / "data", tmp / "cache"))), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "data" / "com.orvenworks.quarl"));
  EXPECT_EQ(guards::registry().last_begun(), "shutdown");
}

}  // namespace
}  // namespace quarl::app
