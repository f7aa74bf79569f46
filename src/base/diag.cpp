/*
 * Builds the whole line in memory before writing it to standard error.
 */
#include "base/diag.h"

#include <unistd.h>

#include <string>

namespace quarl {

void diag(std::string_view line) {
  std::string out;
  // Eight bytes of prefix plus the newline.
  out.reserve(line.size() + 9);
  out += "[quarl] ";
  out += line;
  out += '\n';
  const char* p = out.data();
  size_t left = out.size();
  // A short write resumes at the first unsent byte.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quarl
