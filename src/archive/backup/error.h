#pragma once
// The one failure of the backup: a kind, which decides the sentence the
// page shows, and the text that goes with it.

#include <string>

namespace quarl::backup {

enum class ErrorKind {
  permission_denied,
  read_only,
  storage_full,
  interrupted,
  invalid_input,
  not_found,
  other,
};

struct BackupError {
  ErrorKind kind = ErrorKind::other;
  std::string text;

  bool operator==(const BackupError&) const = default;
};

// The system's errno as a kind, with files::os_error_text's text.
BackupError os_failure(int code);

}  // namespace quarl::backup
