#pragma once
// The files a scan is about to index, read and worked out (FileFacts) on a
// thread of their own a little ahead of the scan, so the disk's reads and
// the parsing overlap the index's writes instead of taking turns with them.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/store/index.h"
#include "library/store/vault.h"

namespace quarl::library {

// The fewest changed files a scan reads ahead: below it, a thread costs
// more than the overlap saves.
inline constexpr std::size_t READ_AHEAD_FROM = 64;

// How far the reads may run ahead of the taker: as many files, or as many
// bytes of bodies held, whichever comes first (one body may be larger).
inline constexpr std::size_t READ_AHEAD_FILES = 256;
inline constexpr std::size_t READ_AHEAD_BYTES = std::size_t{16} << 20;

class ReadAhead {
 public:
  // Starts reading `paths` in order. The vault must outlive this. A thread
  // that cannot start leaves every read to take().
  ReadAhead(Vault& vault, std::vector<std::string> paths);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reads still to come and waits for the one under way.
  ~ReadAhead();

  // The next path's facts, in the order given, or the error of its read
  // (Vault::read); waits for them, and throws what the read threw.
  VaultResult<FileFacts> take();

 private:
  struct Slot {
    std::optional<VaultResult<FileFacts>> read;
    std::exception_ptr thrown;
  };
  void run();
  VaultResult<FileFacts> read(const std::string& path);

  Vault& vault_;
  std::vector<std::string> paths_;
  std::vector<Slot> slots_;
  std::size_t taken_ = 0;  // the next slot take() answers

  std::mutex mu_;
  std::condition_variable filled_;  // the taker waits for a read
  std::condition_variable room_;    // the reader waits for room ahead
  std::size_t done_ = 0;            // slots filled by the reader
  std::size_t held_bytes_ = 0;
  bool stop_ = false;
  bool taker_waits_ = false;
  bool reader_waits_ = false;
  std::thread reader_;
};

}  // namespace quarl::library
