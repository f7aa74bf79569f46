// The kept channels: how ids and addresses are checked, and how slack.json
// is read, written and forgotten.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "slack_fixture.h"

namespace quarl::slack {
namespace {

using test::NOT_OURS;
using test::Reply;
using test::shown;
using test::Slack;

TEST_F(Slack, AnIdIsKeptOnlyWhenItIsOneToSixtyFourPlainBytesAndItsRuleComesFirst) {
  start();
  // Exactly the longest length allowed; the 65 bytes in the loop below are one too many.
  const std::string longest(64, 'c');
  EXPECT_EQ(save(longest, hook()), "ok: null");
  // Empty, one byte too long, an underscore, and a letter outside ASCII: each breaks the id rule
  // while the address is good, so the id alone causes the refusal.
  for (std::string id :
       {std::string(""), std::string(65, 'c'), std::string("a_b"), std::string("caf\u00e9")}) {
    EXPECT_EQ(save(id, hook()), NOT_OURS) << id;
  }
  // Both wrong: the id is told first.
  EXPECT_EQ(save("a_b", "http://elsewhere.test/"), NOT_OURS);
  // Only the first id is listed, so none of the refused saves left anything in the file.
  EXPECT_EQ(channels(), R"(ok: [")" + longest + R"("])");
}

TEST_F(Slack, AnAddressIsTrimmedThenHeldToTheWebhookRule) {
  start();
  // The backslashes are doubled so that the C++ string holds the two-character escapes; they
  // become a tab and line ends only when the JSON argument is parsed. The kept text below shows
  // the address without them.
  EXPECT_EQ(save("trim", " \\t" + hook("T0SECRET/B1/trim") + "\\n\\r\\n "), "ok: null");
  EXPECT_EQ(kept(), R"({"channels":{"trim":")" + hook("T0SECRET/B1/trim") + R"("}})");
  // In turn: nothing after the prefix, http in place of https, a query, dots in the path, 257
  // characters after the prefix, and no scheme.
  for (std::string address :
       {"https://" + host() + "/services/", "http://" + host() + "/services/T0SECRET/B1/x",
        hook("T0SECRET/B1/x?y=1"), hook("T0SECRET/../x"), hook(std::string(257, 'x')),
        std::string("hooks.slack.com/services/T0SECRET")}) {
    EXPECT_EQ(save("bad", address), not_a_webhook()) << address;
  }
  EXPECT_EQ(save("flow", "https://" + host() + "/workflows/T0SECRET/A1/x"), "ok: null");
  // 256 characters after the prefix is the most that passes, the other side of the 257 refused
  // above.
  EXPECT_EQ(save("long", hook(std::string(256, 'x'))), "ok: null");
  // The id "bad" is absent because each of its saves was refused.
  EXPECT_EQ(channels(), R"(ok: ["flow","long","trim"])");
}

TEST_F(Slack, ChannelsAreListedInByteOrderOnceEachWithTheLastAddressKept) {
  start();
  EXPECT_EQ(channels(), "ok: []");
  EXPECT_EQ(save("b", hook("T0SECRET/b")), "ok: null");
  EXPECT_EQ(save("a", hook("T0SECRET/a1")), "ok: null");
  EXPECT_EQ(save("B", hook("T0SECRET/B")), "ok: null");
  // Saving an id again replaces its address: a2 takes the place of a1 and "a" is still listed
  // once.
  EXPECT_EQ(save("a", hook("T0SECRET/a2")), "ok: null");
  // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62, whatever the order of
  // saving.
  EXPECT_EQ(channels(), R"(ok: ["B","a","b"])");
  EXPECT_EQ(kept(), R"({"channels":{"B":")" + hook("T0SECRET/B") + R"(","a":")" +
                        hook("T0SECRET/a2") + R"(","b":")" + hook("T0SECRET/b") + R"("}})");
  // No answer ever carries an address.
  EXPECT_EQ(channels().find("T0SECRET"), std::string::npos);
}

TEST_F(Slack, TheFileIsProtectedAnd0600AndAPlainOneIsStillRead) {
  start();
  ASSERT_EQ(save("c1", hook()), "ok: null");
  const std::string bytes = quarl::testing::read_file(file());
  EXPECT_TRUE(bytes.starts_with(protect::MAGIC));
  EXPECT_EQ(bytes.find("T0SECRET"), std::string::npos);
  // The member name is hidden as well, so the whole document is sealed and not just the addresses
  // in it.
  EXPECT_EQ(bytes.find("channels"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Replaces the protected file outright, which is why c1 is missing from the last list of this
  // test.
  put_file(R"({"channels":{"plain":")" + hook("T0SECRET/plain") + R"("}})");
  EXPECT_EQ(channels(), R"(ok: ["plain"])");
  server.script("/services/T0SECRET/plain", {Reply::answer_with(200, "ok", "text/plain")});
  // Only the address in the plain file leads to the scripted path, so this answer shows that
  // posting reads that form too.
  EXPECT_EQ(post("plain", "{}"), "ok: null");
  // The next save protects it.
  ASSERT_EQ(save("c2", hook()), "ok: null");
  EXPECT_TRUE(quarl::testing::read_file(file()).starts_with(protect::MAGIC));
  // The save read the plain file before writing: its channel is carried over beside c2.
  EXPECT_EQ(channels(), R"(ok: ["c2","plain"])");
}

TEST_F(Slack, AFileThatIsNoUsableListReadsAsNoChannelsAndIsLeftAlone) {
  start();
  // Gives this user a key first, so that the foreign file below is refused for its key and not
  // because no key exists.
  ASSERT_EQ(save("mine", hook()), "ok: null");  // this user's key now exists
  quarl::testing::TempDir elsewhere;
  auto foreign = protect::Protector(elsewhere.path(), quarl::files::system())
                     .protect("slack.json", R"({"channels":{"x":")" + hook() + R"("}})");
  ASSERT_TRUE(foreign.has_value());
  // Sealed under another key, marked as protected but not openable, empty, a number as address,
  // text after the object, and JSON that breaks off.
  for (std::string bytes : {*foreign, std::string(protect::MAGIC) + std::string(40, 'x'),
                            std::string(""), std::string(R"({"channels":{"x":5}})"),
                            std::string(R"({"channels":{}} trailing)"), std::string("[1")}) {
    put_file(bytes);
    EXPECT_EQ(channels(), "ok: []");
    EXPECT_EQ(post("x", "{}"), test::NOT_KEPT);
    // An id that can't be found counts as forgotten, so the answer is a success, yet the
    // unreadable file must not be removed or rewritten.
    EXPECT_EQ(forget("x"), "ok: null");
    EXPECT_EQ(quarl::testing::read_file(file()), bytes);
  }
  // The next save writes a file holding only its one channel.
  EXPECT_EQ(save("new", hook()), "ok: null");
  EXPECT_EQ(kept(), R"({"channels":{"new":")" + hook() + R"("}})");
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(Slack, ForgettingAnUnknownIdWritesNothingAndTheLastTakesTheFile) {
  start();
  EXPECT_EQ(forget("none"), "ok: null");
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_EQ(save("a", hook("T0SECRET/a")), "ok: null");
  ASSERT_EQ(save("b", hook("T0SECRET/b")), "ok: null");
  const std::string before = quarl::testing::read_file(file());
  // Comparing bytes alone would miss a rewrite with the same content, so the count of changes to
  // the file system is compared too.
  const std::size_t changes = files->changes();
  EXPECT_EQ(forget("c"), "ok: null");
  // Ids are matched by case: "A" is not the kept "a", so nothing is forgotten.
  EXPECT_EQ(forget("A"), "ok: null");
  EXPECT_EQ(quarl::testing::read_file(file()), before);
  EXPECT_EQ(files->changes(), changes);
  EXPECT_EQ(forget("a"), "ok: null");
  EXPECT_EQ(kept(), R"({"channels":{"b":")" + hook("T0SECRET/b") + R"("}})");
  // With no channel left the file is removed, not written with an empty map.
  EXPECT_EQ(forget("b"), "ok: null");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(channels(), "ok: []");
}

TEST_F(Slack, AFailedWriteOrRemovalIsToldAndLeavesTheEarlierFile) {
  start();
  ASSERT_EQ(save("a", hook("T0SECRET/a")), "ok: null");
  const std::string before = quarl::testing::read_file(file());
  // Makes the next write fail. The error is passed on with its cause, and the earlier file must
  // come through unchanged.
  files->fail_nth(quarl::testing::Op::write, 1);
  EXPECT_EQ(save("b", hook("T0SECRET/b")),
            "error: cannot keep the Slack webhook: Input/output error (os error 5)");
  EXPECT_EQ(quarl::testing::read_file(file()), before);
  // The listing also shows that the failed save left no half-written file beside slack.json.
  EXPECT_EQ(quarl::testing::TempDir::names_in(h().data_dir()),
            std::vector<std::string>{"slack.json"});

  // "a" is the only channel kept, so forgetting it removes the file instead of writing it; that is
  // why the removal is made to fail here.
  files->fail_nth(quarl::testing::Op::remove, 1);
  EXPECT_EQ(forget("a"), "error: cannot forget the Slack webhook: Input/output error (os error 5)");
  EXPECT_EQ(channels(), R"(ok: ["a"])");
}

TEST(SlackChannels, WithoutFoldersNothingIsListedAndSavingSaysWhy) {
  framework::Builder b = test::with_settings(Settings{});
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [](const char*) -> std::optional<std::string> { return {}; }));
  test::Harness h(std::move(b));
  EXPECT_EQ(shown(h.invoke("slack_channels")), "ok: []");
  EXPECT_EQ(shown(h.invoke("slack_forget_channel", R"({"id":"a"})")), "ok: null");
  // Shared by the save and the post below. The id a_b breaks the id rule, yet the folder is what
  // is told, so the folder is looked for before the id is checked. Posting likewise gives this
  // error and not that the channel isn't kept.
  const std::string no_folder = "error: no app data directory: unknown path";
  EXPECT_EQ(shown(h.invoke("slack_save_channel",
                           R"({"id":"a_b","url":"https://hooks.slack.com/services/T0SECRET"})")),
            no_folder);
  EXPECT_EQ(shown(h.invoke("slack_post", R"({"id":"a","payload":{}})")), no_folder);
}

TEST(SlackChannels, ADataFolderThatCannotBeMadeIsNamed) {
  quarl::testing::TempDir tmp;
  // A file in place of the base folder makes creating anything under it fail, whichever user runs
  // the test.
  quarl::testing::write_file(tmp / "file", "x");
  framework::Builder b = test::with_settings(Settings{});
  const std::string base = (tmp / "file").string();
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [base](const char* n) -> std::optional<std::string> {
                                    if (std::string(n) == "XDG_DATA_HOME") return base;
                                    if (std::string(n) == "XDG_CONFIG_HOME") return base;
                                    return std::nullopt;
                                  }));
  test::Harness h(std::move(b));
  const std::string folder = base + "/com.orvenworks.quarl";
  EXPECT_EQ(shown(h.invoke("slack_save_channel",
                           R"({"id":"a","url":"https://hooks.slack.com/services/T0SECRET"})")),
            "error: cannot make " + folder + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarl::slack
