#pragma once
// The media schemes' one way to a file: opened once per request, its size
// taken from the open file, then read at exact offsets. The handlers run on
// the window's main thread, so the open never waits: a FIFO, a device or a
// folder in a media folder is refused at once, as a file that is not there.
// A test puts a twin in its place (managed as the application's
// FileOpener) to fail a read or change the file under an open one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarl::framework {
class App;
}

namespace quarl::ranged {

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // The size when the file was opened.
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes from `offset`, in one buffer of that length;
  // none when the buffer cannot be had, or on a read error or an end of
  // file before it is full.
  virtual std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) = 0;
};

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // The regular file at `path`, open for reading; none for anything else
  // or when it cannot be opened. The file is closed with the handle.
  virtual std::unique_ptr<OpenFile> open(const std::filesystem::path& path) = 0;
};

// The system's files, one for the process and never destroyed.
FileOpener& system_opener();

// The application's FileOpener when one is managed, else the system's.
FileOpener& opener(const framework::App& app);

}  // namespace quarl::ranged
