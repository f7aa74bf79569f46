// The README lists the commands that are not in this build yet; the list
// must stay true as their bodies land.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app/commands/table.h"
#include "support/temp_dir.h"

namespace quarl::commands {
namespace {

std::filesystem::path readme() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
         "README.md";
}

TEST(Readme, ListsExactlyTheCommandsNotInThisBuild) {
  const std::string text = quarl::testing::read_file(readme());
  // The list follows the sentence those commands answer, up to the next
  // blank line; the sentence may be broken across lines anywhere.
  auto section_at = text.find("## What the system does not do yet");
  ASSERT_NE(section_at, std::string::npos);
  std::smatch sentence;
  const std::regex answered(R"(is\s+not\s+available\s+in\s+this\s+build\s+yet\.":)");
  const std::string rest = text.substr(section_at);
  ASSERT_TRUE(std::regex_search(rest, sentence, answered));
  auto start = section_at + static_cast<std::size_t>(sentence.position(0));
  ASSERT_NE(start, std::string::npos);
  std::smatch blank;
  const std::string after = text.substr(start);
  ASSERT_TRUE(std::regex_search(after, blank, std::regex(R"(\n[ \t]*\n)")));
  auto end = start + static_cast<std::size_t>(blank.position(0));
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
