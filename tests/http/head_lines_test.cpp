// The head's lines as libcurl hands them over, read one at a time.
#include "http/head_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl::http {
namespace {

TEST(HeadLines, AStatusIsThreeDigitsAndFieldsAreTrimmed) {
  struct Row {
    const char* line;
    HeadLine read;
    int status;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\n", HeadLine::status, 200},
      {"HTTP/2 204\r\n", HeadLine::status, 204},
      {"HTTP/1.0 404\n", HeadLine::status, 404},
      // No three digits, no status: never an overflow.
      {"HTTP/1.1 99999999999999999999999 Big\r\n", HeadLine::status, 0},
      {"HTTP/1.1 2000 OK\r\n", HeadLine::status, 0},
      {"HTTP/1.1 20 OK\r\n", HeadLine::status, 0},
      {"HTTP/1.1\r\n", HeadLine::status, 0},
      {"HTTP/1.1  200 OK\r\n", HeadLine::status, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Head head;
    // A leftover header is planted so that each row also proves that a status line starts the head
    // afresh: the old headers go and the status is set anew, even where no status can be read and
    // 0 results.
    head.headers.emplace_back("Old", "head");
    EXPECT_EQ(read_head_line(row.line, head), row.read);
    EXPECT_EQ(head.status, row.status);
    EXPECT_TRUE(head.headers.empty());
  }

  Head head;
  EXPECT_EQ(read_head_line("HTTP/1.1 301 Moved\r\n", head), HeadLine::status);
  EXPECT_EQ(read_head_line(" Location :  /b \t\r\n", head), HeadLine::field);
  EXPECT_EQ(read_head_line("X-Empty:\r\n", head), HeadLine::field);
  EXPECT_EQ(read_head_line("no colon\r\n", head), HeadLine::other);
  // The split falls at the first colon, so this line gives the name "a" and the value "b: c", with
  // the later colon kept.
  EXPECT_EQ(read_head_line("a: b: c\r\n", head), HeadLine::field);
  EXPECT_EQ(read_head_line(" \t\r\n", head), HeadLine::end);
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Location", "/b"}, {"X-Empty", ""}, {"a", "b: c"}}));
  // The name was stored as "Location" and still answers to lower case, as HTTP field names ignore
  // case.
  EXPECT_EQ(head.header("location"), "/b");
}

}  // namespace
}  // namespace quarl::http
