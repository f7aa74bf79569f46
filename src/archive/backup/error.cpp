/*
 * Sorts errno values into the backup's failure kinds, keeping the system's text.
 */
#include "archive/backup/error.h"

#include <cerrno>

#include "files/error.h"

namespace quarl::backup {

BackupError os_failure(int code) {
  ErrorKind kind = ErrorKind::other;
  switch (code) {
    case EACCES:
    case EPERM: kind = ErrorKind::permission_denied; break;
    case EROFS: kind = ErrorKind::read_only; break;
    // A used-up quota counts as a full disk: EDQUOT gives storage_full just as ENOSPC does.
    case ENOSPC:
    case EDQUOT: kind = ErrorKind::storage_full; break;
    case ENOENT: kind = ErrorKind::not_found; break;
    case EINVAL: kind = ErrorKind::invalid_input; break;
    default: break;
  }
  return {kind, files::os_error_text(code)};
}

}  // namespace quarl::backup
