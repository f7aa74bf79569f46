#pragma once
// SQLite's default file system made one whose flushes do nothing, for the
// rest of the process: for tests whose power cuts are the files twin's,
// which never rolls back the index's own files, so a real flush of them
// only waits for the disk.

namespace quarl::testing {

// Idempotent; every connection opened after it goes through it.
void sqlite_without_flushes();

}  // namespace quarl::testing
