// The README lists the commands that are not in this build yet; the list
// must stay true as their bodies land.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "commands/table.h"
#include "support/temp_dir.h"

namespace quarl::commands {
namespace {

std::filesystem::path readme() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";
}

TEST(Readme, ListsExactlyTheCommandsNotInThisBuild) {
  const std::string text = quarl::testing::read_file(readme());
  // The list follows the sentence those commands answer, up to the next
  // blank line.
  auto section_at = text.find("## What the system does not do yet");
  ASSERT_NE(section_at, std::string::npos);
  auto start = text.find("is not available in this\n  build yet.\":", section_at);
  ASSERT_NE(start, std::string::npos);
  auto end = text.find("\n\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string section = text.substr(start, end - start);

  std::set<std::string> listed;
  const std::regex name("`([a-z]+(?:_[a-z]+)+)`");
  for (std::sregex_iterator it(section.begin(), section.end(), name), done; it != done; ++it) {
    listed.insert((*it)[1]);
  }
  std::set<std::string> missing;
  for (const Command& c : command_table()) {
    if (!c.built) missing.insert(std::string(c.name));
  }
  EXPECT_EQ(listed, missing);
}

}  // namespace
}  // namespace quarl::commands
