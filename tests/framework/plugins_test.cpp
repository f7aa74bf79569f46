// The plugins as commands use them, through the harness's stand-ins.
#include "framework/plugins.h"

#include <gtest/gtest.h>

#include <latch>
#include <pthread.h>

#include "framework/builder.h"
#include "framework/testing/harness.h"
#include "framework/thread_name.h"

namespace quarl::framework {
namespace {

using testing::Harness;
using testing::shown;

// "choose" asks for a folder on a task, as a folder-choosing command does.
Builder choosing() {
  Builder b;
  b.invoke_handler([](const App& app, InvokeCall& call) {
    // Leaving other names unclaimed gives them a "not found" answer, which a later test uses to
    // see that the loop is still serving.
    if (call.command != "choose") return false;
    // The task runs on after the handler has returned, so it takes its own App and the call itself
    // instead of references to them.
    app.runtime().spawn([app, call = std::move(call)]() mutable {
      // This call lasts as long as the dialog is open, so it must not run on the loop's thread.
      auto choice = app.plugin<Dialogs>()->pick_folder("Choose a folder for your notes");
      if (!choice) {
        call.reply.err(choice.error());
      } else {
        // Success has two forms: a path, or an empty value when the dialog was closed without a
        // choice, which the page sees as null.
        call.reply.ok(*choice ? '"' + (*choice)->string() + '"' : "null");
      }
    });
    return true;
  });
  return b;
}

TEST(Dialogs, AnswerFromTheScriptInOrderThenClose) {
  Harness h(choosing());
  // Answers are used up in the order they were added, so they have to be scripted before the calls
  // that need them.
  h.dialogs().answer(std::filesystem::path("/home/u/Notes"));
  h.dialogs().answer(std::unexpected(not_a_path_text()));
  EXPECT_EQ(shown(h.invoke("choose")), R"(ok: "/home/u/Notes")");
  EXPECT_EQ(shown(h.invoke("choose")), "error: URL is not a valid path");
  EXPECT_EQ(shown(h.invoke("choose")), "ok: null");  // nothing scripted: closed
  auto asked = h.dialogs().asked();
  // The third dialog is counted although no answer was scripted for it.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, ScriptedDialogs::Asked::Kind::folder);
  EXPECT_EQ(asked[0].title, "Choose a folder for your notes");
}

TEST(Dialogs, AScriptCanHoldTheDialogOpen) {
  Harness h(choosing());
  // Two latches fix the order: open tells the test that the dialog has been asked for, and close
  // keeps it open until the test has made its other call.
  auto open = std::make_shared<std::latch>(1);
  auto close = std::make_shared<std::latch>(1);
  // An answer may also be a function, which runs when the dialog is asked for and may block there.
  h.dialogs().answer([open, close](const ScriptedDialogs::Asked&) -> Dialogs::Choice {
    open->count_down();
    close->wait();
    // An empty optional means closed without a choice; it is not an error.
    return std::optional<std::filesystem::path>();
  });
  // Started without waiting. A plain invoke would block here for good, since close is counted down
  // further below.
  auto answer = h.start({.command = "choose"});
  open->wait();  // the dialog is up; the loop still serves other calls
  EXPECT_EQ(shown(h.invoke("other")), "error: Command other not found");
  // Must come before the get, which waits for the answer that the held dialog is delaying.
  close->count_down();
  EXPECT_EQ(shown(answer.get()), "ok: null");
}

TEST(Dialogs, SaveRecordsWhatWasAsked) {
  ScriptedDialogs d;
  d.answer(std::filesystem::path("/tmp/x.zip"));
  auto c = d.save_file("Export everything", "Pellow.md", {"Zip archive", {"zip"}});
  // Two layers are checked before the path is read: the dialog did not fail, and it was not closed
  // without a choice.
  ASSERT_TRUE(c && *c);
  EXPECT_EQ(**c, "/tmp/x.zip");
  auto asked = d.asked().at(0);
  EXPECT_EQ(asked.kind, ScriptedDialogs::Asked::Kind::save);
  EXPECT_EQ(asked.file_name, "Pellow.md");
  EXPECT_EQ(asked.filter.label, "Zip archive");
  EXPECT_EQ(asked.filter.extensions, std::vector<std::string>{"zip"});
}

TEST(Opener, RecordsEveryRequestAndCanRefuse) {
  Harness h;
  Opener* opener = h.app().plugin<Opener>();
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->open_url("geo:1,2", std::nullopt));
  EXPECT_TRUE(opener->open_path("/data/Library", "nautilus"));
  // From here on requests fail with this text, yet they are still recorded: the reveal below is
  // the third entry in the list.
  h.opener().refuse("no file manager");
  EXPECT_EQ(opener->reveal_item_in_dir("/data/Library/a.md"),
            std::unexpected(std::string("no file manager")));
  using K = RecordingOpener::Opened::Kind;
  EXPECT_EQ(h.opener().opened(), (std::vector<RecordingOpener::Opened>{
                                     {K::url, "geo:1,2", std::nullopt},
                                     {K::path, "/data/Library", "nautilus"},
                                     {K::reveal, "/data/Library/a.md", std::nullopt},
                                 }));
}

TEST(DeepLink, StartLinksAndArrivingLinks) {
  // The constructor takes the links the program was started with; links that come later go through
  // arrive.
  auto links = std::make_shared<StandInDeepLink>(std::vector<std::string>{"voradodi://open/a"});
  std::vector<std::string> heard;
  links->on_open_url([&](const std::string& payload) { heard.push_back(payload); });
  auto current = links->get_current();
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(**current, std::vector<std::string>{"voradodi://open/a"});
  // A listener gets the links as the text of a JSON array, while get_current gives them as a list
  // of strings.
  links->arrive(R"(["voradodi://open/b"])");
  EXPECT_EQ(heard, std::vector<std::string>{R"(["voradodi://open/b"])"});
  auto none = StandInDeepLink().get_current();
  // No start link is a success that holds nothing, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ThreadName, TheSystemKeepsFifteenBytesAndWeKeepAll) {
  // Named on a thread of its own, so the thread running the tests keeps its name.
  std::thread([] {
    // Seventeen bytes. Linux keeps fifteen plus a closing zero, so the system's copy loses the
    // final "ep".
    name_this_thread("quarl-video-sweep");
    char os[32] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    EXPECT_STREQ(os, "quarl-video-swe");
    EXPECT_EQ(this_thread_name(), "quarl-video-sweep");
  }).join();
}

TEST(Harness, GivesTheApplicationTemporaryFoldersItHasNotMade) {
  std::filesystem::path data;
  {
    Harness h;
    data = h.data_dir();
    EXPECT_EQ(data.filename(), "com.orvenworks.quarl");
    EXPECT_EQ(data.parent_path().filename(), "data");
    EXPECT_EQ(h.cache_dir().parent_path().filename(), "cache");
    // The harness chooses the folder but leaves making it to the application.
    EXPECT_FALSE(std::filesystem::exists(data));
    // Made here so that the check after the block shows a removal and not just a folder that was
    // never there.
    std::filesystem::create_directories(data);
  }
  EXPECT_FALSE(std::filesystem::exists(data));  // removed with the harness
}

}  // namespace
}  // namespace quarl::framework
