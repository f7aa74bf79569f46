#pragma once
// The lines of an answer's head, one at a time as libcurl hands them over
// (each with its line end), read into the head being built. A server's
// bytes, so nothing in a line is trusted: a status is three digits or 0.

#include <string_view>

#include "http/client.h"

namespace quarl::http {

enum class HeadLine {
  status,  // "HTTP/..." began a new head (of a redirect, an interim answer or the final one)
  end,     // the blank line that ends a head
  field,   // "name: value", added to the head's headers
  other,   // nothing this client reads (a line without a colon)
};

// Reads `line` into `head` and answers what it was. A status line replaces
// `head` with a new one whose status is the three digits after the first
// space (0 when there are not exactly three, or the first is 0); a field's
// name and value lose the blanks around them.
HeadLine read_head_line(std::string_view line, Head& head);

}  // namespace quarl::http
