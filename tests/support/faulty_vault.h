/*
 * Passes vault calls on to an owned FsVault, and before the calls that write contents or keep a
 * modified time it asks a predicate set by the test whether to refuse. A refusal returns an EIO
 * error before the inner vault is reached, so the folder stays as it was. Reads, listings,
 * renames, removals and flushes go straight through.
 */
#pragma once
// A vault over a real folder that can be told to fail some operations, so
// tests can show what the library does when the disk refuses a step.

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/vault.h"
#include "files/error.h"

namespace quarl::testing {

class FaultyVault final : public library::Vault {
 public:
  // Takes ownership; inner must not be null, since the calls below dereference it unchecked.
  explicit FaultyVault(std::unique_ptr<library::FsVault> inner) : inner_(std::move(inner)) {}

  // Paths whose write (or keep_modified) fails with EIO while the test says so.
  std::function<bool(std::string_view)> fail_write = [](std::string_view) { return false; };
  // Asked by keep_modified alone, so a test can let a write succeed and refuse only the step that
  // follows. Assign a callable here: calling an empty std::function throws.
  std::function<bool(std::string_view)> fail_keep_modified = [](std::string_view) { return false; };

  library::VaultResult<std::vector<library::VaultFile>> list() override { return inner_->list(); }
  library::VaultResult<library::VaultListing> list_with(std::string_view suffix) override {
    return inner_->list_with(suffix);
  }
  library::VaultResult<std::string> read(std::string_view p) override { return inner_->read(p); }
  library::VaultResult<library::VaultFile> write(std::string_view p, std::string_view t) override {
    if (fail_write(p)) return std::unexpected(io_error());
    return inner_->write(p, t);
  }
  // Asks about p only; the aside path never reaches the predicate, so a test cannot refuse by it.
  library::VaultResult<library::VaultFile> write_swapping(
      std::string_view p, std::string_view t, const std::filesystem::path& aside) override {
    if (fail_write(p)) return std::unexpected(io_error());
    return inner_->write_swapping(p, t, aside);
  }
  // Not subject to fail_write: a file can still be moved to a path whose writes are refused.
  library::VaultResult<void> rename(std::string_view f, std::string_view t) override {
    return inner_->rename(f, t);
  }
  library::VaultResult<void> remove(std::string_view p) override { return inner_->remove(p); }
  bool exists(std::string_view p) override { return inner_->exists(p); }
  library::VaultResult<library::VaultFile> stat(std::string_view p) override {
    return inner_->stat(p);
  }
  library::VaultResult<library::VaultFile> keep_modified(std::string_view p,
                                                         std::int64_t ms) override {
    if (fail_keep_modified(p)) return std::unexpected(io_error());
    return inner_->keep_modified(p, ms);
  }
  std::filesystem::path meta_dir() const override { return inner_->meta_dir(); }
  std::filesystem::path root() const override { return inner_->root(); }
  void fetch(std::string_view p) override { inner_->fetch(p); }
  // Hands out the inner vault's own files, so changes made directly through them bypass both
  // predicates.
  files::Files& files() const override { return inner_->files(); }
  std::size_t remove_stale_temporaries(std::int64_t before_ms) override {
    return inner_->remove_stale_temporaries(before_ms);
  }
  library::VaultResult<std::vector<library::VaultFile>> list_sweeping(
      std::int64_t before_ms) override {
    return inner_->list_sweeping(before_ms);
  }
  // Shares fail_write with the other writes, asked with the path the caller passed.
  library::VaultResult<library::Aside> write_aside(std::string_view p, std::string_view t,
                                                   std::optional<std::int64_t> modified) override {
    if (fail_write(p)) return std::unexpected(io_error());
    return inner_->write_aside(p, t, modified);
  }
  library::VaultResult<void> remove_unflushed(std::string_view p) override {
    return inner_->remove_unflushed(p);
  }
  std::size_t remove_empty_folders(std::string_view folder) override {
    return inner_->remove_empty_folders(folder);
  }
  library::VaultResult<void> flush_all() override { return inner_->flush_all(); }

 private:
  static library::VaultError io_error() {
    return library::VaultError(files::IoError{EIO, "the disk said no"});
  }
  std::unique_ptr<library::FsVault> inner_;
};

}  // namespace quarl::testing
