/*
 * Tests how a library root is turned into the path of its index file. A root becomes a text key,
 * the key is hashed with FNV-1a, and the 16 hex digits of the hash name a file in the data
 * folder's index folder; the app's own root has a fixed path instead. A change in any of these
 * steps would point an existing library at another index file. The display name of a folder is
 * tested as well.
 */
#include "library/location/root_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quarl::library {
namespace {

namespace fs = std::filesystem;

TEST(IndexKey, NamesTheRootByKindAndPathOrAddress) {
  struct Case {
    Root root;
    std::string key;
  } cases[] = {
      {root::App{}, "app"},
      {root::Folder{"D:\\Notes"}, "folder:D:\\Notes"},
      // Not made canonical: another spelling is another key.
      {root::Folder{"/home/me/Notes/"}, "folder:/home/me/Notes/"},
      {root::Folder{"/home/me/./Notes"}, "folder:/home/me/./Notes"},
      {root::Folder{fs::path("/media/caf\xe9")}, "folder:/media/caf\xef\xbf\xbd"},
      {root::Tree{"content://tree/primary%3ANotes", "Notes"},
       "tree:content://tree/primary%3ANotes"},
  };
  for (const Case& c : cases) EXPECT_EQ(index_key(c.root), c.key);
  // Seven characters for "folder:" and eight for D:\Notes, so the backslash is counted once.
  EXPECT_EQ(index_key(root::Folder{"D:\\Notes"}).size(), 15u);
}

TEST(IndexKey, HashesWithFnv1a64) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  // The same value, as hex digits, is the file name expected in the next test.
  EXPECT_EQ(fnv1a_64("folder:D:\\Notes"), 0x302f9b1877df2edaULL);
}

TEST(IndexPath, AChosenRootsIndexLivesInTheDataFoldersIndexFolder) {
  const fs::path data = "/home/me/.local/share/com.orvenworks.quarl";
  EXPECT_EQ(index_path(data, root::Folder{"D:\\Notes"}),
            data / "index" / "302f9b1877df2eda.sqlite");
  EXPECT_EQ(index_path(data, root::App{}), data / "Library" / ".quarl" / "index.sqlite");
  // Sixteen digits, with leading zeros.
  for (const Root& root : {Root(root::Folder{"/a"}), Root(root::Tree{"u", "n"})}) {
    std::string name = index_path(data, root).filename().string();
    // Sixteen digits and the seven characters of ".sqlite".
    ASSERT_EQ(name.size(), 16u + 7u) << name;
    EXPECT_EQ(name.substr(16), ".sqlite");
    // The first character that is not a lowercase hex digit must be the dot at position 16, so
    // capitals would fail too.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  }
  EXPECT_NE(index_path(data, root::Folder{"/a"}), index_path(data, root::Folder{"/a/"}));
}

TEST(FolderName, IsTheLastPartOrTheWholePath) {
  struct Case {
    fs::path path;
    std::string name;
  } cases[] = {
      {"/home/me/Notes", "Notes"},
      {"/home/me/Notes/", "Notes"},
      {"/home/me/Notes/.", "Notes"},
      {"Notes", "Notes"},
      {"/", "/"},
      {"/home/..", "/home/.."},
      {fs::path("/media/caf\xe9"), "caf\xef\xbf\xbd"},
      {"D:\\Notes", "D:\\Notes"},  // one name on this system
  };
  for (const Case& c : cases) EXPECT_EQ(folder_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace quarl::library
