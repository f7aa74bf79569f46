#include "crypto/protect/protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace quarl::protect {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Protector, ARoundTripKeepsTheTextAndHidesIt) {
  TempDir tmp;
  Protector p(tmp / "config" / "com.orvenworks.quarl");
  const std::string plain = R"({"accessToken":"secret_round_trip"})";
  auto sealed = p.protect("notion.json", plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_TRUE(sealed->starts_with(MAGIC));
  EXPECT_EQ(sealed->find("secret_round_trip"), std::string::npos);
  // A fresh nonce each time: the same text never seals the same way twice.
  EXPECT_NE(*sealed, *p.protect("notion.json", plain));

  auto opened = p.unprotect("notion.json", *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->kind, Unprotected::Kind::plain);
  EXPECT_EQ(opened->bytes, plain);

  EXPECT_EQ(mode_of(p.key_path()), 0600u);
  EXPECT_EQ(mode_of(p.key_path().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(p.key_path()), 32u);
  // Only the key is left in the folder: the temporary file went.
  EXPECT_EQ(TempDir::names_in(p.key_path().parent_path()),
            std::vector<std::string>{std::string(KEY_FILE)});
}

TEST(Protector, RefusesAChangedByteAnotherKeyAndAnotherFilesName) {
  TempDir tmp;
  Protector p(tmp / "a");
  Protector other(tmp / "b");
  auto sealed = p.protect("notion.json", "{\"accessToken\":\"secret_x\"}");
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(other.protect("notion.json", "{}").has_value());  // b's own key

  struct Row {
    const char* what;
    const Protector* by;
    std::string name;
    std::string bytes;
  };
  std::vector<Row> rows;
  for (std::size_t at : {MAGIC.size(), MAGIC.size() + 12, sealed->size() - 1}) {
    std::string changed = *sealed;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    rows.push_back({"a changed byte", &p, "notion.json", changed});
  }
  rows.push_back({"another key", &other, "notion.json", *sealed});
  rows.push_back({"another file's name", &p, "slack.json", *sealed});
  rows.push_back({"cut short", &p, "notion.json", sealed->substr(0, MAGIC.size() + 20)});
  for (const Row& row : rows) {
    auto opened = row.by->unprotect(row.name, row.bytes);
    EXPECT_FALSE(opened.has_value()) << row.what;
    if (!opened) {
      EXPECT_EQ(opened.error().find("secret_"), std::string::npos);
    }
  }
}

TEST(Protector, TextWithoutTheMarkIsNotProtectedAndReadingMakesNoKey) {
  TempDir tmp;
  Protector p(tmp / "config");
  for (std::string text : {R"({"accessToken":"a"})", " {}", "", "[1]", "null"}) {
    auto opened = p.unprotect("notion.json", text);
    ASSERT_TRUE(opened.has_value()) << text;
    EXPECT_EQ(opened->kind, Unprotected::Kind::not_protected) << text;
  }
  // Protected bytes with no key to open them: a failure, and still no key.
  Protector elsewhere(tmp / "elsewhere");
  auto sealed = elsewhere.protect("notion.json", "{}");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_FALSE(p.unprotect("notion.json", *sealed).has_value());
  EXPECT_FALSE(fs::exists(tmp / "config"));
}

TEST(Protector, TwoFirstSecretsAtOnceEndWithOneKeyThatOpensBoth) {
  for (int round = 0; round < 20; ++round) {
    TempDir tmp;
    const fs::path dir = tmp / "config";
    std::string first, second;
    std::thread a([&] { first = Protector(dir).protect("notion.json", "one").value_or(""); });
    std::thread b([&] { second = Protector(dir).protect("slack.json", "two").value_or(""); });
    a.join();
    b.join();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(TempDir::names_in(dir), std::vector<std::string>{std::string(KEY_FILE)});
    Protector later(dir);
    EXPECT_EQ(later.unprotect("notion.json", first).value().bytes, "one");
    EXPECT_EQ(later.unprotect("slack.json", second).value().bytes, "two");
  }
}

TEST(Protector, NoRandomnessMeansNoKeyAndAFailure) {
  TempDir tmp;
  Protector p(tmp / "config", [](std::span<std::uint8_t>) { return false; });
  EXPECT_FALSE(p.protect("notion.json", "{}").has_value());
  EXPECT_FALSE(fs::exists(p.key_path()));
}

TEST(Protector, ADamagedKeyFileIsAFailureNotANewKey) {
  TempDir tmp;
  testing::write_file(tmp / "config" / std::string(KEY_FILE), "short");
  Protector p(tmp / "config");
  EXPECT_FALSE(p.protect("notion.json", "{}").has_value());
  EXPECT_EQ(testing::read_file(p.key_path()), "short");
}

}  // namespace
}  // namespace quarl::protect
