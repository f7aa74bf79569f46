#pragma once
// How a file step fails: the system's errno with the text shown to people.

#include <cerrno>
#include <string>

namespace quarl::files {

// An operating-system failure: the errno value and the text shown to people,
// "<system message> (os error N)", or the step's own sentence for refusals
// (code EINVAL).
struct IoError {
  int code = 0;
  std::string text;

  bool not_found() const { return code == ENOENT; }
};

IoError os_error(int code);
// "<strerror> (os error N)".
std::string os_error_text(int code);

}  // namespace quarl::files
