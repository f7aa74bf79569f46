// The invoke call as the page sees it: routing, access, and the rule that
// every call is answered exactly once.
#include "framework/invoke.h"

#include <gtest/gtest.h>

#include <atomic>

#include "framework/builder.h"
#include "framework/plugins.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using testing::Harness;
using testing::shown;

// Sends commands through a running Harness and compares the answers as text, after first trying
// Reply by itself with a sink that collects what it sends. One shared handler answers, forgets,
// throws or declines according to the command's name, and counts the calls that reach it in a
// Recorded. Later tests put plugins and an access control in front of that handler to show who
// gets a call and who may refuse it. The handlers hold references to locals of the test, so those
// locals are declared before the Harness and outlive it.
TEST(Reply, AnswersOnceAndDropsAsAnError) {
  std::vector<std::string> sent;
  auto sink = [&](Answer a) { sent.push_back(shown(a)); };
  {
    Reply r("twice", sink);
    EXPECT_TRUE(r.ok("1"));
    // The refused answer is not passed to the sink either, which is why sent has just "ok: 1" for
    // this Reply.
    EXPECT_FALSE(r.err("too late"));
    EXPECT_TRUE(r.answered());
  }
  { Reply dropped("silent", sink); }
  {
    Reply first("replaced", sink);
    // The duty to answer moves along with the Reply. The moved-from one refuses to answer and
    // sends nothing when it is destroyed, so "replaced" shows up once in sent.
    Reply moved = std::move(first);
    EXPECT_FALSE(first.ok("from the moved-from one"));  // NOLINT(bugprone-use-after-move)
    moved = Reply("other", sink);                       // the unanswered one is answered as dropped
  }
  // The entries stand in the order the replies ended: "replaced" is answered during the
  // assignment, "other" at the end of the block when moved is destroyed.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "ok: 1",
                      "error: Command silent ended without an answer",
                      "error: Command replaced ended without an answer",
                      "error: Command other ended without an answer",
                  }));
}

// A handler with a few commands that misbehave on purpose.
struct Recorded {
  // Atomic because the handler writes these while the test reads them from its own thread.
  std::atomic<bool> second_answer_refused = false;
  std::atomic<int> handled = 0;
};

Builder misbehaving(Recorded& rec) {
  Builder b;
  // The handler keeps a reference to rec, so rec must outlive the Builder and the Harness made
  // from it.
  b.invoke_handler([&rec](const App& app, InvokeCall& call) {
    ++rec.handled;
    if (call.command == "twice") {
      call.reply.ok(R"("first")");
      // Stored negated: true means that the second answer was turned away.
      rec.second_answer_refused = !call.reply.err("second");
    } else if (call.command == "forgets") {
      // claims the call and never answers
    } else if (call.command == "forgets_in_task") {
      // The closure takes over the call and its body does nothing, so the unanswered reply is
      // destroyed along with the task, after this handler has already returned true.
      app.runtime().spawn([c = std::move(call)] {});
    } else if (call.command == "throws") {
      throw std::runtime_error("boom");
    } else if (call.command == "echo") {
      std::string what = call.payload.is_bytes() ? "bytes:" : "json:";
      what += call.payload.data();
      // A "-" stands for a missing header, so the echo shows the difference between no header and
      // some value.
      what += " h=" + std::string(call.headers.get("X-Kind").value_or("-"));
      call.reply.ok('"' + what + '"');
    } else {
      // Returning false disowns the command, and the framework then answers "not found". Returning
      // true claims it, whether or not it has been answered yet.
      return false;
    }
    return true;
  });
  return b;
}

TEST(Invoke, EveryCallIsAnsweredExactlyOnce) {
  Recorded rec;
  Harness h(misbehaving(rec));
  EXPECT_EQ(shown(h.invoke("twice")), R"(ok: "first")");
  EXPECT_TRUE(rec.second_answer_refused);
  EXPECT_EQ(shown(h.invoke("forgets")), "error: Command forgets ended without an answer");
  EXPECT_EQ(shown(h.invoke("forgets_in_task")),
            "error: Command forgets_in_task ended without an answer");
  // The exception's own text, "boom", does not reach the page; the caller gets the same answer as
  // for a forgotten call.
  EXPECT_EQ(shown(h.invoke("throws")), "error: Command throws ended without an answer");
}

TEST(Invoke, NamesAreMatchedExactly) {
  Recorded rec;
  Harness h(misbehaving(rec));
  // A different case, a trailing blank and an empty name are not forgiven. For the empty name the
  // expected text has two blanks in a row, "Command  not found".
  for (const char* name : {"Twice", "twice ", "nope", ""}) {
    EXPECT_EQ(shown(h.invoke(name)), "error: Command " + std::string(name) + " not found");
  }
}

TEST(Invoke, PayloadAndHeadersReachTheHandlerAsSent) {
  Recorded rec;
  Harness h(misbehaving(rec));
  EXPECT_EQ(shown(h.invoke("echo", R"({"a":1})")), R"(ok: "json:{"a":1} h=-")");
  // The length is given because the second byte is zero, which would otherwise end the string
  // after one byte.
  std::string bytes("\x01\x00\x02", 3);
  Answer a = h.invoke(
      {.command = "echo", .payload = Payload::bytes(bytes), .headers = {{"x-kind", "pcm"}}});
  // The header was sent as "x-kind" and is looked up as "X-Kind", so this also shows that the case
  // of header names does not matter.
  EXPECT_EQ(shown(a), "ok: \"bytes:" + bytes + " h=pcm\"");
}

TEST(Invoke, PluginCallsGoToTheNamedPlugin) {
  Recorded rec;
  Builder b = misbehaving(rec);
  b.plugin(std::make_shared<Haptics>()).plugin(std::make_shared<WindowDecorations>());
  Harness h(std::move(b));
  EXPECT_EQ(shown(h.invoke("plugin:haptics|vibrate")), "ok: null");
  EXPECT_EQ(shown(h.invoke("plugin:decorations|show_snap_overlay")), "ok: null");
  // A second bar and what follows it do not keep impact_feedback from being found.
  EXPECT_EQ(shown(h.invoke("plugin:haptics|impact_feedback|extra")), "ok: null");
  // The plugin exists but the command does not, so the text names just the part after the bar. An
  // unknown plugin gets a different text, which names the plugin.
  EXPECT_EQ(shown(h.invoke("plugin:haptics|nope")), "error: Command nope not found");
  EXPECT_EQ(shown(h.invoke("plugin:nobody|x")), "error: plugin nobody not found");
  EXPECT_EQ(rec.handled, 0);  // the invoke handler never saw them
}

// Records what the framework asked it, and grants one scope.
class WatchingAccess final : public AccessControl {
 public:
  // An error refuses the call and becomes its answer. A Grant lets it through and travels with the
  // call, where the handler reads it as call.grant.
  std::expected<Grant, std::string> admit(std::string_view command, const Caller& caller,
                                          bool local) const override {
    std::lock_guard lock(mutex);
    // Recorded before the decision, so refused calls are in the list too.
    seen.push_back(std::string(command) + " from " + caller.window + " at " + caller.url +
                   (local ? " (local)" : " (remote)"));
    if (!local) return std::unexpected(not_allowed_text(command));
    return Grant{.allowed = {R"({"url":"geo:*"})"}};
  }
  // Mutable because admit is const and still has to lock and record.
  mutable std::mutex mutex;
  mutable std::vector<std::string> seen;
};

TEST(Invoke, AccessControlDecidesFromTheTransportsAddress) {
  auto access = std::make_shared<WatchingAccess>();
  std::string grant_seen;
  Builder b;
  b.register_uri_scheme("img", [](const App&, const SchemeRequest&) { return SchemeResponse{}; });
  b.invoke_handler([&](const App&, InvokeCall& call) {
    grant_seen = call.grant.allowed.empty() ? "" : call.grant.allowed[0];
    return call.reply.ok("null");
  });
  Harness::Options options;
  // The test keeps its own pointer to the access object so that it can read the record afterwards.
  options.context.access = access;
  Harness h(std::move(b), options);

  // The payload claims an origin; only the transport's address counts.
  EXPECT_EQ(shown(h.invoke("list_notes", R"({"origin":"quarl://localhost/"})")), "ok: null");
  EXPECT_EQ(grant_seen, R"({"url":"geo:*"})");
  EXPECT_EQ(
      shown(h.invoke({.command = "list_notes", .caller = Caller{.url = "img://localhost/a"}})),
      "ok: null");
  for (const char* remote :
       {"https://example.com/", "img://localhost.evil/", "vid://localhost/", ""}) {
    EXPECT_EQ(shown(h.invoke({.command = "list_notes", .caller = Caller{.url = remote}})),
              "error: Command list_notes not allowed by ACL")
        << remote;
  }
  std::lock_guard lock(access->mutex);
  // Two local calls and four remote ones. Asserted, because the entries are indexed next.
  ASSERT_EQ(access->seen.size(), 6u);
  EXPECT_EQ(access->seen[0], "list_notes from main at quarl://localhost/index.html (local)");
  // The caller gave just a url, and the window still reads "main".
  EXPECT_EQ(access->seen[1], "list_notes from main at img://localhost/a (local)");
  EXPECT_EQ(access->seen[2], "list_notes from main at https://example.com/ (remote)");
}

TEST(Invoke, TheDefaultAccessRefusesRemotePages) {
  Harness h;
  // The refusal quotes the whole name with its plugin prefix, unlike a "not found" answer, which
  // has just the command part.
  EXPECT_EQ(shown(h.invoke({.command = "plugin:haptics|vibrate",
                            .caller = Caller{.url = "https://example.com/"}})),
            "error: Command plugin:haptics|vibrate not allowed by ACL");
}

}  // namespace
}  // namespace quarl::framework
