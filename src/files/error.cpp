/*
 * Turns an errno value into the system's message with its number, paired in an IoError.
 */
#include "files/error.h"

#include <system_error>

namespace quarl::files {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) { return IoError{code, os_error_text(code)}; }

}  // namespace quarl::files
