#pragma once
// SQLite's default file system made one whose flushes do nothing, for the
// rest of the process: for tests whose power cuts are the files twin's, so
// a real flush of the index's files only waits for the disk.
//
// It keeps, as the files twin does, what no flush has made durable: each
// write and truncation of a file since that file's last flush, with the
// bytes it replaced. So a test can cut the index's power as well:
// index_power_cut() stops every change of the index's files (the process
// is gone: what its connections still try, closing, checkpointing, is
// refused), and index_power_back(), once those connections are closed,
// puts every file back as its last flush left it, as a disk would after
// the cut, and takes changes again.

namespace quarl::testing {

// Idempotent; every connection opened after it goes through it.
void sqlite_without_flushes();

// From now on no index file changes, until index_power_back().
void index_power_cut();

// Forgets what no flush made durable, then takes changes again. Call it
// once every connection open at the cut is closed.
void index_power_back();

}  // namespace quarl::testing
