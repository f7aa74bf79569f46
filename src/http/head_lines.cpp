#include "http/head_lines.h"

#include "base/ascii.h"
#include "base/text.h"

namespace quarl::http {
namespace {

// A part of a line less the blanks before it and the blanks and line end
// after it.
std::string_view head_part(std::string_view s) {
  return base::trim_end(base::trim_start(s, " \t"), " \t\r\n");
}

// The status code after the first space: exactly three digits, the first
// not 0, so a long run of digits is no status rather than an overflow.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && ascii::is_digit(rest[digits])) ++digits;
  if (digits != 3 || rest[0] == '0') return 0;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

HeadLine read_head_line(std::string_view line, Head& head) {
  if (line.starts_with("HTTP/")) {
    head = Head{};
    head.status = status_of(line);
    return HeadLine::status;
  }
  std::string_view body = head_part(line);
  if (body.empty()) return HeadLine::end;
  const auto colon = body.find(':');
  if (colon == std::string_view::npos) return HeadLine::other;
  head.headers.emplace_back(std::string(head_part(body.substr(0, colon))),
                            std::string(head_part(body.substr(colon + 1))));
  return HeadLine::field;
}

}  // namespace quarl::http
