// The kept account: how notion.json is read, written and forgotten.

#include "web/notion/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "proxy_fixture.h"

namespace quarl::notion {
namespace {

using test::Proxy;
using test::shown;

// The view told when no usable account is kept. The two workspace members are null, not left out,
// and the tests compare the whole text, so a dropped or reordered member fails them too.
const char* const SIGNED_OUT =
    R"(ok: {"connected":false,"workspaceName":null,"workspaceIcon":null})";

// Saves twice: first with only a token, to see the five missing members written out as null, then
// with a full account, to see the later save replace the earlier one.
TEST_F(Proxy, SavingWritesAllSixMembersProtectedAnd0600) {
  start();
  EXPECT_EQ(account(), SIGNED_OUT);
  EXPECT_EQ(
      shown(h().invoke("notion_save_account", R"({"account":{"accessToken":"secret_only"}})")),
      R"(ok: {"connected":true,"workspaceName":null,"workspaceIcon":null})");
  EXPECT_EQ(kept(), R"({"accessToken":"secret_only","refreshToken":null,"botId":null,)"
                    R"("workspaceId":null,"workspaceName":null,"workspaceIcon":null})");
  const std::string bytes = quarl::testing::read_file(file());
  EXPECT_TRUE(bytes.starts_with(protect::MAGIC));
  // The raw bytes are searched, not the opened text: the token must not be readable in the file
  // itself.
  EXPECT_EQ(bytes.find("secret_only"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports, so only the permissions are
  // compared: read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  sign_in(test::ACCOUNT);
  EXPECT_EQ(account(), R"(ok: {"connected":true,"workspaceName":"Home","workspaceIcon":"H"})");
  // The view never carries a token.
  EXPECT_EQ(account().find("secret_"), std::string::npos);
}

TEST_F(Proxy, AnEmptyAccessTokenIsRefusedAndNothingIsWritten) {
  start();
  EXPECT_EQ(shown(h().invoke("notion_save_account", R"({"account":{"accessToken":""}})")),
            "error: Notion didn't give Quarl an access token.");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The refusal comes before any folder is made, so a refused save leaves nothing behind, not even
  // an empty config folder.
  EXPECT_FALSE(std::filesystem::exists(h().config_dir()));
}

TEST_F(Proxy, AFileThatIsNoUsableAccountReadsAsSignedOutAndIsLeftAlone) {
  start();
  // Each row fails in its own way: an empty token, text after a complete object, no token at all,
  // an empty file, a few stray bytes, and the protected marker followed by bytes that cannot be
  // opened.
  for (std::string bytes :
       {std::string(R"({"accessToken":"","workspaceName":"W"})"),
        std::string(R"({"accessToken":"secret_a","workspaceName":"W"} trailing)"),
        std::string(R"({"workspaceName":"W"})"), std::string(""), std::string("\x01QPD1"),
        std::string(protect::MAGIC) + std::string(40, 'x')}) {
    put_file(bytes);
    EXPECT_EQ(account(), SIGNED_OUT) << bytes;
    EXPECT_EQ(request(R"({"method":"GET","path":"users/me"})"),
              "error: Quarl isn't signed in to Notion.");
    // Reading must neither repair nor delete what it can't use, so the file is compared byte for
    // byte after both the view and the request.
    EXPECT_EQ(quarl::testing::read_file(file()), bytes);
  }
  // Counted once after the loop: for all six files the request was refused before anything reached
  // the server.
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(Proxy, APlainFileIsReadAndTheNextSaveProtectsIt) {
  start();
  // No marker in front, and botId, workspaceId and workspaceIcon are absent: such a file still
  // counts as signed in, and the missing icon is told as null.
  put_file(R"({"accessToken":"secret_plain","refreshToken":null,"workspaceName":"Plain"})");
  EXPECT_EQ(account(), R"(ok: {"connected":true,"workspaceName":"Plain","workspaceIcon":null})");
  server.script("/v1/users/me", {test::Reply::answer_with(200, "{}")});
  EXPECT_EQ(request(R"({"method":"GET","path":"users/me"})"), R"(ok: {"status":200,"body":{}})");
  // Shows that the token read from the plain file is the one really sent, not just that the view
  // says connected.
  EXPECT_EQ(server.log().back().header("Authorization"), "Bearer secret_plain");
  sign_in(test::ACCOUNT);
  EXPECT_TRUE(quarl::testing::read_file(file()).starts_with(protect::MAGIC));
}

TEST_F(Proxy, AFileProtectedUnderAnotherKeyReadsAsSignedOutAndIsLeftAlone) {
  start();
  quarl::testing::TempDir elsewhere;
  // Sealed for the same file name but with a protector over another folder, so the key is what
  // differs from this user's.
  auto sealed = protect::Protector(elsewhere.path(), files::system())
                    .protect("notion.json", R"({"accessToken":"secret_o"})");
  ASSERT_TRUE(sealed.has_value());
  // Has to come before put_file: without a key of its own the program would fail for want of any
  // key, not because the key is the wrong one. The file written here is then replaced by the
  // sealed one.
  sign_in(test::ACCOUNT);  // this user's key now exists
  put_file(*sealed);
  EXPECT_EQ(account(), SIGNED_OUT);
  EXPECT_EQ(quarl::testing::read_file(file()), *sealed);
}

TEST_F(Proxy, DisconnectForgetsTheAccountAndAMissingFileCountsAsForgotten) {
  start();
  // Nothing has been saved yet, so there is no file to remove, and that is still a success. The
  // third call below repeats this after a real removal.
  EXPECT_EQ(shown(h().invoke("notion_disconnect")), "ok: null");
  sign_in(test::ACCOUNT);
  EXPECT_EQ(shown(h().invoke("notion_disconnect")), "ok: null");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(shown(h().invoke("notion_disconnect")), "ok: null");
  EXPECT_EQ(account(), SIGNED_OUT);
}

// Reading and disconnecting treat a missing folder as nothing kept and succeed. Saving needs a
// place to write, so it alone gives the error.
TEST(NotionStore, WithoutFoldersNothingIsReadAndSavingSaysWhy) {
  // A resolver that finds no folder at all.
  framework::Builder b = test::with_settings(Settings{});
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [](const char*) -> std::optional<std::string> { return {}; }));
  test::Harness h(std::move(b));
  EXPECT_EQ(shown(h.invoke("notion_account")), SIGNED_OUT);
  EXPECT_EQ(shown(h.invoke("notion_disconnect")), "ok: null");
  EXPECT_EQ(shown(h.invoke("notion_save_account", R"({"account":{"accessToken":"secret_n"}})")),
            "error: no app data directory: unknown path");
}

TEST(NotionStore, AFolderThatCannotBeMadeIsNamed) {
  quarl::testing::TempDir tmp;
  // An ordinary file stands where the base folder should be, so making a folder beneath it fails
  // with ENOTDIR, which is error 20 on Linux.
  quarl::testing::write_file(tmp / "file", "x");
  framework::Builder b = test::with_settings(Settings{});
  const std::string base = (tmp / "file").string();
  b.paths(framework::PathResolver("com.orvenworks.quarl",
                                  [base](const char* n) -> std::optional<std::string> {
                                    if (std::string(n) == "XDG_DATA_HOME") return base;
                                    if (std::string(n) == "XDG_CONFIG_HOME") return base;
                                    return {};
                                  }));
  test::Harness h(std::move(b));
  const std::string saved =
      shown(h.invoke("notion_save_account", R"({"account":{"accessToken":"secret_n"}})"));
  // The message names the folder that was to be made, the base joined with the application id, and
  // not the base alone.
  EXPECT_EQ(saved,
            "error: cannot make " + base + "/com.orvenworks.quarl: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarl::notion
