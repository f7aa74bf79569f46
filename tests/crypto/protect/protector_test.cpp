#include "crypto/protect/protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "files/error.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace quarl::protect {
namespace {

using testing::FaultyFiles;
using testing::Op;
using testing::TempDir;
namespace fs = std::filesystem;

// A protect then an unprotect of its text gives the text back, and the
// folder holds the whole key and nothing else.
void expect_round_trip(const Protector& p) {
  auto sealed = p.protect("notion.json", "after");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  auto opened = p.unprotect("notion.json", *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->bytes, "after");
  EXPECT_EQ(fs::file_size(p.key_path()), 32u);
  EXPECT_EQ(TempDir::names_in(p.key_path().parent_path()),
            std::vector<std::string>{std::string(KEY_FILE)});
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Protector, ARoundTripKeepsTheTextAndHidesIt) {
  TempDir tmp;
  Protector p(tmp / "config" / "com.orvenworks.quarl", files::system());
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
  Protector p(tmp / "a", files::system());
  Protector other(tmp / "b", files::system());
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
  Protector p(tmp / "config", files::system());
  for (std::string text : {R"({"accessToken":"a"})", " {}", "", "[1]", "null"}) {
    auto opened = p.unprotect("notion.json", text);
    ASSERT_TRUE(opened.has_value()) << text;
    EXPECT_EQ(opened->kind, Unprotected::Kind::not_protected) << text;
  }
  // Protected bytes with no key to open them: a failure, and still no key.
  Protector elsewhere(tmp / "elsewhere", files::system());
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
    std::thread a([&] {
      first = Protector(dir, files::system()).protect("notion.json", "one").value_or("");
    });
    std::thread b([&] {
      second = Protector(dir, files::system()).protect("slack.json", "two").value_or("");
    });
    a.join();
    b.join();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(TempDir::names_in(dir), std::vector<std::string>{std::string(KEY_FILE)});
    Protector later(dir, files::system());
    EXPECT_EQ(later.unprotect("notion.json", first).value().bytes, "one");
    EXPECT_EQ(later.unprotect("slack.json", second).value().bytes, "two");
  }
}

TEST(Protector, NoRandomnessMeansNoKeyAndAFailure) {
  TempDir tmp;
  Protector p(tmp / "config", files::system(), [](std::span<std::uint8_t>) { return false; });
  EXPECT_FALSE(p.protect("notion.json", "{}").has_value());
  EXPECT_FALSE(fs::exists(p.key_path()));
}

TEST(Protector, ADamagedKeyFileIsAFailureNotANewKey) {
  TempDir tmp;
  testing::write_file(tmp / "config" / std::string(KEY_FILE), "short");
  Protector p(tmp / "config", files::system());
  EXPECT_FALSE(p.protect("notion.json", "{}").has_value());
  EXPECT_EQ(testing::read_file(p.key_path()), "short");
}

// The disk refusing a step of the key's making: the sentence carries the
// step's real cause (a short write's too), no key and no temporary file is
// left, and the next protect makes the key.
TEST(Protector, AKeyStepThatFailsLeavesNoKeyAndTheNextProtectMakesOne) {
  struct Case {
    Op op;
    std::size_t nth;  // the temporary's create is write 1, the key's write 2
    int code;
  } cases[] = {
      // The new folder's flush into its parent is sync 1, the key's sync 2.
      {Op::write, 2, EIO},   {Op::write, 2, ENOSPC}, {Op::write, 1, ENOSPC}, {Op::sync, 2, EIO},
      {Op::sync, 2, ENOSPC}, {Op::close, 1, EIO},    {Op::rename, 1, EIO},  // the link into place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + files::os_error_text(c.code));
    TempDir tmp;
    FaultyFiles twin;
    Protector p(tmp / "config", twin);
    twin.fail_nth(c.op, c.nth, c.code);
    auto sealed = p.protect("notion.json", "{}");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_FALSE(twin.fault_pending());
    EXPECT_EQ(sealed.error(),
              "cannot keep the data-protection key: " + files::os_error_text(c.code));
    EXPECT_TRUE(TempDir::names_in(tmp / "config").empty());
    expect_round_trip(p);
  }
}

// The key's folder not flushed once it is linked: nothing is sealed with a
// key a power cut could take, and the next protect goes on with the key.
TEST(Protector, AKeyWhoseNameIsNotFlushedSealsNothing) {
  TempDir tmp;
  FaultyFiles twin;
  Protector p(tmp / "config", twin);
  // The new folder's flush is sync 1, the key's bytes sync 2, its name 3.
  twin.fail_nth(Op::sync, 3);
  auto sealed = p.protect("notion.json", "{}");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), "cannot keep the data-protection key: " + files::os_error_text(EIO));
  expect_round_trip(p);
}

TEST(Protector, ANewKeyFolderIsFlushedIntoItsParent) {
  TempDir tmp;
  {
    // Its flush refused: the folder's making fails, and says where.
    FaultyFiles twin;
    Protector p(tmp / "config", twin);
    twin.fail_nth(Op::sync, 1);
    auto sealed = p.protect("notion.json", "{}");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(),
              "cannot make " + (tmp / "config").string() + ": " + files::os_error_text(EIO));
    EXPECT_FALSE(fs::exists(p.key_path()));
  }
  // A power cut right after a first protect keeps the folder and its key,
  // so what was protected still opens.
  fs::remove_all(tmp / "config");
  FaultyFiles twin;
  Protector p(tmp / "config" / "deeper", twin);
  auto sealed = p.protect("notion.json", "kept");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  twin.power_cut();
  EXPECT_EQ(mode_of(tmp / "config"), 0700u);
  EXPECT_EQ(Protector(tmp / "config" / "deeper", files::system())
                .unprotect("notion.json", *sealed)
                .value()
                .bytes,
            "kept");
}

// A process killed at any step of the key's making, with the disk kept or
// its unflushed changes lost: there is no key or a whole one, and the next
// protect and unprotect work.
TEST(Protector, AKillAtAnyStepOfTheFirstProtectLeavesNoKeyOrAWholeOne) {
  std::size_t steps = 0;
  {
    TempDir tmp;
    FaultyFiles twin;
    ASSERT_TRUE(Protector(tmp / "config", twin).protect("notion.json", "{}").has_value());
    steps = twin.changes();
  }
  ASSERT_GT(steps, 0u);
  for (bool power_cut : {false, true}) {
    for (std::size_t n = 0; n < steps; ++n) {
      SCOPED_TRACE((power_cut ? "power cut after " : "kill after ") + std::to_string(n));
      TempDir tmp;
      FaultyFiles twin;
      Protector p(tmp / "config", twin);
      twin.crash_after(n);
      EXPECT_THROW((void)p.protect("notion.json", "{}"), testing::Crashed);
      if (power_cut) {
        twin.power_cut();
      } else {
        twin.recover();
      }
      if (fs::exists(p.key_path())) {
        EXPECT_EQ(fs::file_size(p.key_path()), 32u);
        EXPECT_EQ(mode_of(p.key_path()), 0600u);
      }
      auto sealed = p.protect("notion.json", "after");
      ASSERT_TRUE(sealed.has_value()) << sealed.error();
      EXPECT_EQ(fs::file_size(p.key_path()), 32u);
      EXPECT_EQ(Protector(tmp / "config", files::system())
                    .unprotect("notion.json", *sealed)
                    .value()
                    .bytes,
                "after");
    }
  }
}

}  // namespace
}  // namespace quarl::protect
