// The wrapper every command is made from, on bodies of our own: values
// handed over in order, answers written as JSON, failures passed on, and a
// call answered even when its body throws.
#include "app/commands/wrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/command_fixture.h"
#include "library/store/note.h"

namespace quarl::commands {
namespace {

using framework::App;
using framework::Builder;
using framework::InvokeCall;
using framework::testing::Harness;
using framework::testing::shown;

// An application whose only commands are `commands`.
Builder serving(std::vector<Command> commands) {
  Builder b = testing::surface(true);
  b.invoke_handler([cs = std::move(commands)](const App& app, InvokeCall& call) {
    for (const Command& c : cs) {
      if (c.name == call.command) {
        c.run(app, call);
        return true;
      }
    }
    return false;
  });
  return b;
}

const Inject<export_commands::ExportState> export_state{"state", "ExportState"};

TEST(Wrapper, HandsTheBodyItsValuesInOrderAndWritesWhatItAnswers) {
  const App* built = nullptr;  // the application the commands run in, once it is
  std::vector<Command> cs;
  cs.push_back(command<Mode::sync>(
      "ordered",
      [&built](framework::Opener* opener, export_commands::ExportState& state, std::string id,
               std::int64_t n, std::optional<bool> flag) {
        state.under_way = true;
        const bool same = opener != nullptr && opener == built->plugin<framework::Opener>() &&
                          &state == built->state<export_commands::ExportState>();
        return id + ":" + std::to_string(n) + ":" + (flag ? (*flag ? "yes" : "no") : "none") + ":" +
               (same ? "same" : "other");
      },
      OpenerPlugin{}, export_state, Arg<std::string>{"id"}, Arg<std::int64_t>{"n"},
      Arg<std::optional<bool>>{"flag"}));
  cs.push_back(command<Mode::sync>("note", [] { return Note{.id = "a", .revision = 2}; }));
  cs.push_back(command<Mode::sync>("absent", [] { return std::optional<Note>(); }));
  cs.push_back(command<Mode::sync>("list", [] { return std::vector<std::string>{"x", "y"}; }));
  cs.push_back(command<Mode::sync>("nothing", [] {}));
  cs.push_back(command<Mode::sync>("fails", []() -> std::expected<bool, std::string> {
    return std::unexpected("Choose a folder first.");
  }));
  cs.push_back(
      command<Mode::sync>("done", []() -> std::expected<void, std::string> { return {}; }));
  cs.push_back(command<Mode::sync>("unwritable", [] { return std::filesystem::path("bad\xff"); }));
  Harness h(serving(std::move(cs)));
  built = &h.app();

  EXPECT_EQ(shown(h.invoke("ordered", R"({"n":-3,"id":"a"})")), R"(ok: "a:-3:none:same")");
  EXPECT_EQ(shown(h.invoke("ordered", R"({"n":1,"id":"b","flag":false})")), R"(ok: "b:1:no:same")");
  EXPECT_TRUE(h.app().state<export_commands::ExportState>()->under_way);
  EXPECT_EQ(shown(h.invoke("note")), "ok: " + json::to_compact(Note{.id = "a", .revision = 2}));
  EXPECT_EQ(shown(h.invoke("absent")), "ok: null");
  EXPECT_EQ(shown(h.invoke("list")), R"(ok: ["x","y"])");
  EXPECT_EQ(shown(h.invoke("nothing")), "ok: null");
  EXPECT_EQ(shown(h.invoke("fails")), "error: Choose a folder first.");
  EXPECT_EQ(shown(h.invoke("done")), "ok: null");
  EXPECT_EQ(shown(h.invoke("unwritable")), "error: path contains invalid UTF-8 characters");
}

TEST(Wrapper, ABodyThatThrowsIsAnsweredAndLogged) {
  std::vector<Command> cs;
  cs.push_back(
      command<Mode::sync>("sync_boom", []() -> int { throw std::runtime_error("disk on fire"); }));
  cs.push_back(command<Mode::async>(
      "async_boom", [](std::string) -> int { throw 7; }, Arg<std::string>{"id"}));
  Harness h(serving(std::move(cs)));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shown(h.invoke("sync_boom")), "error: sync_boom failed unexpectedly.");
  EXPECT_EQ(shown(h.invoke("async_boom", R"({"id":"x"})")),
            "error: async_boom failed unexpectedly.");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[quarl] command sync_boom failed: disk on fire\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[quarl] command async_boom failed\n"), std::string::npos) << log;
}

// A reply that tells where and what it was answered.
struct Seen {
  std::thread::id thread;
  std::string answer;
};

InvokeCall call_to(std::string command, std::string args, std::promise<Seen>& seen) {
  InvokeCall call{.command = command, .payload = framework::Payload::json(std::move(args))};
  call.reply = framework::Reply(command, [&seen](framework::Answer a) {
    seen.set_value({std::this_thread::get_id(), shown(a)});
  });
  return call;
}

TEST(Wrapper, ASyncCommandAnswersBeforeItReturnsAnAsyncOneInItsTask) {
  Harness h(testing::surface(true));
  {
    std::promise<Seen> seen;
    InvokeCall call = call_to("get_note", R"({"id":1})", seen);
    ASSERT_TRUE(invoke_handler(h.app(), call));
    auto answered = seen.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(answered.get().thread, std::this_thread::get_id());
  }
  {
    // The task takes the arguments: the refusal comes from its thread.
    std::promise<Seen> seen;
    InvokeCall call = call_to("capture_rewind", R"({"toMs":-1})", seen);
    ASSERT_TRUE(invoke_handler(h.app(), call));
    Seen s = seen.get_future().get();
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.answer,
              "error: invalid args `toMs` for command `capture_rewind`: invalid value: integer "
              "`-1`, expected u64");
  }
  {
    std::promise<Seen> seen;
    InvokeCall call = call_to("no_such_command", "{}", seen);
    EXPECT_FALSE(invoke_handler(h.app(), call));
    EXPECT_FALSE(call.reply.answered());  // left for the framework
  }
}

}  // namespace
}  // namespace quarl::commands
