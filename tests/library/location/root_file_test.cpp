/*
 * Tests the small JSON file, library-root.json, that records where the library lives: the app's
 * own folder, a chosen folder, or a tree named by address. Loading gives a Root in every case,
 * falling back to the app's folder when the file is missing or unreadable, and only the unreadable
 * case logs a line. Saving a folder or tree writes the file, saving App removes it, and failures
 * come back as text. The tests pair the two by saving and loading again from one temporary data
 * folder.
 */
#include "library/location/root_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace quarl::library {
namespace {

namespace fs = std::filesystem;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;

const std::string UNREADABLE_LINE =
    "[quarl] library-root.json could not be read: the library opens in the app's own folder\n";

// Root::load with standard error captured.
std::pair<Root, std::string> load_logged(const fs::path& data_dir) {
  return quarl::testing::capture_stderr([&] { return root::load(data_dir, files::system()); });
}

// A missing file is the normal state for the app's own folder, so it must not log the line an
// unreadable file does.
TEST(RootFile, NoFileIsTheAppsOwnFolderWithoutAWord) {
  TempDir dir;
  auto [root, err] = load_logged(dir.path());
  EXPECT_EQ(root, Root(root::App{}));
  EXPECT_EQ(err, "");
  // Not even the folder needs to be there.
  EXPECT_EQ(load_logged(dir / "nowhere").first, Root(root::App{}));
}

TEST(RootFile, AnUnreadableFileIsTheAppsOwnFolderAndStays) {
  // The later texts are valid JSON or close to it: a folder without a path, a kind in the wrong
  // case, no kind, a key given twice, and words after the closing brace. One fault is enough to
  // refuse the file.
  const char* texts[] = {
      "",
      "{",
      "not json",
      R"({"kind":"folder"})",
      R"({"kind":"Folder","path":"/x"})",
      R"({"path":"/x"})",
      R"({"kind":"folder","path":"/x","path":"/y"})",
      R"({"kind":"folder","path":"/x"} x)",
  };
  for (const char* text : texts) {
    TempDir dir;
    write_file(dir / "library-root.json", text);
    auto [root, err] = load_logged(dir.path());
    // root is now a variable here, but root::App still finds the namespace, because C++ ignores
    // variables when it looks up a name before "::".
    EXPECT_EQ(root, Root(root::App{})) << text;
    EXPECT_EQ(err, UNREADABLE_LINE) << text;
    // The file must keep its text, so that loading never destroys a choice it could not read.
    EXPECT_EQ(read_file(dir / "library-root.json"), text);
  }
  // A folder where the file should be has metadata but cannot be read.
  TempDir dir;
  fs::create_directories(dir / "library-root.json");
  auto [root, err] = load_logged(dir.path());
  EXPECT_EQ(root, Root(root::App{}));
  EXPECT_EQ(err, UNREADABLE_LINE);
}

TEST(RootFile, ReadsWhatItFindsIgnoringUnknownKeys) {
  struct Case {
    const char* text;
    Root root;
  } cases[] = {
      {R"({"kind":"folder","path":"/home/me/Notes","pinned":true})"
       "\n\n",
       root::Folder{"/home/me/Notes"}},
      {R"({"kind":"tree","uri":"content://t","name":"Notes"})", root::Tree{"content://t", "Notes"}},
      {R"({"kind":"app","path":"/x"})", root::App{}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "library-root.json", c.text);
    auto [root, err] = load_logged(dir.path());
    EXPECT_EQ(root, c.root) << c.text;
    EXPECT_EQ(err, "") << c.text;
  }
}

TEST(RootFile, SavesPrettyWholeAndReadsBack) {
  TempDir dir;
  const fs::path data = dir / "new" / "data";  // made with its parents
  ASSERT_TRUE(root::save(root::Folder{"D:\\Notes"}, data, files::system()));
  // The file holds two backslashes for the one in D:\Notes, since JSON escapes it; the literal
  // doubles each again. There is no line break at the end.
  EXPECT_EQ(read_file(data / "library-root.json"),
            "{\n  \"kind\": \"folder\",\n  \"path\": \"D:\\\\Notes\"\n}");
  EXPECT_EQ(root::load(data, files::system()), Root(root::Folder{"D:\\Notes"}));
  // Nothing but the finished file may remain, so a temporary file used for writing has to be gone.
  EXPECT_EQ(TempDir::names_in(data), std::vector<std::string>{"library-root.json"});

  ASSERT_TRUE(root::save(root::Tree{"content://t", "Notes"}, data, files::system()));
  // The whole file is replaced: the path key from the folder saved before is gone.
  EXPECT_EQ(read_file(data / "library-root.json"),
            "{\n  \"kind\": \"tree\",\n  \"uri\": \"content://t\",\n  \"name\": \"Notes\"\n}");

  // App is the absence of the file, and saving it twice is fine.
  ASSERT_TRUE(root::save(root::App{}, data, files::system()));
  EXPECT_FALSE(fs::exists(data / "library-root.json"));
  EXPECT_TRUE(root::save(root::App{}, data, files::system()));
  // Saving App succeeds even where the data folder does not exist.
  EXPECT_TRUE(root::save(root::App{}, dir / "never-made", files::system()));
}

// The bytes ff and fe never occur in UTF-8, so the path cannot be written as JSON text. It has to
// be refused before the old file is touched, and loading still gives the folder saved earlier.
TEST(RootFile, AFolderWhoseNameIsNotUnicodeIsRefusedAndNothingIsWritten) {
  TempDir dir;
  ASSERT_TRUE(root::save(root::Folder{"/home/me/Notes"}, dir.path(), files::system()));
  auto saved =
      root::save(root::Folder{fs::path("/media/\xff\xfe notes")}, dir.path(), files::system());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(root::load(dir.path(), files::system()), Root(root::Folder{"/home/me/Notes"}));
  EXPECT_EQ(TempDir::names_in(dir.path()), std::vector<std::string>{"library-root.json"});
}

TEST(RootFile, ASaveThatCannotWriteAnswersTheSystemsError) {
  TempDir dir;
  // A file stands where the data folder should be, so the folder cannot be made.
  write_file(dir / "data", "a file, not a folder");
  auto saved = root::save(root::Folder{"/x"}, dir / "data", files::system());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();

  // App cannot remove a folder standing at the file's name.
  fs::create_directories(dir / "d" / "library-root.json" / "inside");
  auto removed = root::save(root::App{}, dir / "d", files::system());
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find("(os error"), std::string::npos) << removed.error();
}

}  // namespace
}  // namespace quarl::library
