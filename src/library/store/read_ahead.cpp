#include "library/store/read_ahead.h"

#include <system_error>
#include <utility>

namespace quarl::library {

ReadAhead::ReadAhead(Vault& vault, std::vector<std::string> paths)
    : vault_(vault), paths_(std::move(paths)), slots_(paths_.size()) {
  try {
    reader_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // take() reads each itself.
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  room_.notify_one();
  if (reader_.joinable()) reader_.join();
}

void ReadAhead::run() {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    {
      std::unique_lock lock(mu_);
      auto room = [&] {
        return stop_ || (i - taken_ < READ_AHEAD_FILES && held_bytes_ < READ_AHEAD_BYTES);
      };
      if (!room()) {
        reader_waits_ = true;
        room_.wait(lock, room);
        reader_waits_ = false;
      }
      if (stop_) return;
    }
    Slot slot;
    try {
      slot.read.emplace(read(paths_[i]));
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (slot.read && *slot.read) held_bytes_ += (*slot.read)->body.size();
      // After a throw the taker rethrows and ends the scan.
      if (slot.thrown) stop_ = true;
      slots_[i] = std::move(slot);
      done_ = i + 1;
      wake = taker_waits_;
    }
    // A wake costs a system call, so only a waiting taker is woken.
    if (wake) filled_.notify_one();
  }
}

VaultResult<FileFacts> ReadAhead::read(const std::string& path) {
  auto text = vault_.read(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return file_facts(*text, &vault_);
}

VaultResult<FileFacts> ReadAhead::take() {
  const std::size_t i = taken_;
  if (!reader_.joinable()) {
    ++taken_;
    return read(paths_[i]);
  }
  Slot slot;
  bool wake = false;
  {
    std::unique_lock lock(mu_);
    // The reader stops early only at the destructor or after a throw,
    // which the taker meets first, so every slot taken is filled.
    auto ready = [&] { return done_ > i; };
    if (!ready()) {
      taker_waits_ = true;
      filled_.wait(lock, ready);
      taker_waits_ = false;
    }
    slot = std::move(slots_[i]);
    if (slot.read && *slot.read) held_bytes_ -= (*slot.read)->body.size();
    ++taken_;
    // A waiting reader is woken once half its room is free, not at every
    // take; with nothing left ahead (held_bytes_ is then 0) it always is.
    wake = reader_waits_ && done_ - taken_ <= READ_AHEAD_FILES / 2 &&
           held_bytes_ <= READ_AHEAD_BYTES / 2;
  }
  if (wake) room_.notify_one();
  if (slot.thrown) std::rethrow_exception(slot.thrown);
  return std::move(*slot.read);
}

}  // namespace quarl::library
