#pragma once
// The failure of every library operation, in one of three arms so callers
// (and people) can tell what failed: the note files, the index, or the old
// notes database the library was first filled from. Its text is the arm's
// prefix followed by the cause.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "library/store/vault.h"
#include "sqlite/connection.h"
#include "files/error.h"

namespace quarl::library {

// How a disk out of room is told to people.
inline constexpr std::string_view DISK_FULL = "the disk is full";

class LibraryError {
 public:
  enum class Arm { Vault, Index, OldStore };

  // The files arm: an I/O error of the file system or the vault
  // (NotDownloaded among them).
  LibraryError(VaultError e)
      : v_(std::move(e)) {}  // NOLINT: implicit, so `return err;` reads plainly
  LibraryError(files::IoError e) : v_(VaultError(std::move(e))) {}  // NOLINT
  // The index arm: an SQLite error.
  LibraryError(sqlite::Error e) : v_(std::move(e)) {}  // NOLINT
  // The old notes arm: a text about the old notes database.
  static LibraryError old_store(std::string text);

  Arm arm() const { return static_cast<Arm>(v_.index()); }
  const VaultError* vault_error() const { return std::get_if<VaultError>(&v_); }
  const sqlite::Error* index_error() const { return std::get_if<sqlite::Error>(&v_); }
  sqlite::Error* index_error() { return std::get_if<sqlite::Error>(&v_); }

  // "the library's files: ", "the library's index: " or "the old notes: ",
  // then the cause; a disk out of room is told as "the disk is full",
  // whatever words the system or SQLite had for it.
  std::string text() const;
  // The carried error's own message or text.
  const std::string& cause() const;
  // The files or the index failed for want of room on the disk.
  bool disk_full() const;

 private:
  struct OldStore {
    std::string text;
  };
  explicit LibraryError(OldStore o) : v_(std::move(o)) {}

  std::variant<VaultError, sqlite::Error, OldStore> v_;
};

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

}  // namespace quarl::library
