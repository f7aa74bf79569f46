/*
 * Gathers small pieces in one string and hands them to the file in the order they came. A piece
 * that would not fit makes write() flush what came before it first, and once close() has given up
 * the file, later calls answer EBADF.
 */
#include "archive/export/sink.h"

#include <cerrno>
#include <utility>

namespace quarl::export_ {
namespace {

files::IoError closed() { return files::os_error(EBADF); }

}  // namespace

FileSink::FileSink(std::unique_ptr<files::Output> file) : file_(std::move(file)) {
  buffer_.reserve(FILE_BUFFER);
}

Result<void> FileSink::write(std::string_view bytes) {
  if (!file_) return std::unexpected(closed());
  if (buffer_.size() + bytes.size() <= FILE_BUFFER) {
    buffer_.append(bytes);
    return {};
  }
  if (auto done = flush(); !done) return done;
  // A piece as large as the buffer gains nothing by a copy.
  if (bytes.size() >= FILE_BUFFER) return file_->write(bytes);
  buffer_.append(bytes);
  return {};
}

Result<void> FileSink::flush() {
  if (!file_) return std::unexpected(closed());
  if (buffer_.empty()) return {};
  auto done = file_->write(buffer_);
  // Cleared even when the write failed, so a later flush cannot send the same bytes twice.
  buffer_.clear();
  return done;
}

Result<void> FileSink::close() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (auto synced = file_->sync(); !synced) return synced;
  auto file = std::move(file_);
  return file->close();
}

}  // namespace quarl::export_
