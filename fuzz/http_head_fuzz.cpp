// A server's answer head through http::read_head_line, line by line as
// libcurl hands the lines over (each with its "\n").
//
// Properties: a status is 0 or three digits (100 to 999), and it is the
// three digits after a status line's first space exactly when they stand
// alone and do not begin with 0; a status line starts a head with no fields; every other line adds
// one field (with a colon), ends the head (blank) or changes nothing; a
// field's name and value have no blanks at either end and no line end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/head_lines.h"

namespace {

// No blank before it, no blank or line end after it, no line break inside.
bool trimmed(std::string_view s) {
  if (s.find('\n') != std::string_view::npos) return false;
  if (s.empty()) return true;
  return std::string_view(" \t").find(s.front()) == std::string_view::npos &&
         std::string_view(" \t\r").find(s.back()) == std::string_view::npos;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarl;
  using fuzz::require;
  std::string_view rest = fuzz::text_of(data, size);
  http::Head head;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line =
        rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    const http::Head before = head;
    const http::HeadLine read = http::read_head_line(line, head);
    require(head.status == 0 || (head.status >= 100 && head.status <= 999),
            "a status is 0 or three digits");
    switch (read) {
      case http::HeadLine::status: {
        require(line.starts_with("HTTP/"), "only a line that begins HTTP/ is a status line");
        require(head.headers.empty() && head.final_url.empty(), "a status line starts a new head");
        const auto space = line.find(' ');
        std::string_view code =
            space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        const bool three = code.size() >= 3 && digit(code[0]) && code[0] != '0' && digit(code[1]) &&
                           digit(code[2]) && (code.size() == 3 || !digit(code[3]));
        const int want = three ? (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0') : 0;
        require(head.status == want, "the status is the three digits after the first space");
        break;
      }
      case http::HeadLine::field: {
        require(head.status == before.status, "a field keeps the status");
        require(head.headers.size() == before.headers.size() + 1, "a field adds one header");
        const auto& [name, value] = head.headers.back();
        require(trimmed(name) && trimmed(value), "a field's name and value are trimmed");
        require(name.find(':') == std::string::npos, "a field's name holds no colon");
        break;
      }
      case http::HeadLine::end:
      case http::HeadLine::other:
        require(head.status == before.status && head.headers == before.headers,
                "a blank line or one without a colon changes nothing");
        break;
    }
  }
  return 0;
}
