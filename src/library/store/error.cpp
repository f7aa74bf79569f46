/*
 * Reads the error held in the variant to give its cause and the text shown to people.
 */
#include "library/store/error.h"

#include <cerrno>

namespace quarl::library {

LibraryError LibraryError::old_store(std::string text) {
  return LibraryError(OldStore{std::move(text)});
}

const std::string& LibraryError::cause() const {
  // arm() is the variant's index cast to Arm, so both must list their alternatives in the same
  // order, or std::get throws here.
  switch (arm()) {
    case Arm::Vault: return std::get<VaultError>(v_).text;
    case Arm::Index: return std::get<sqlite::Error>(v_).message;
    case Arm::OldStore: break;
  }
  return std::get<OldStore>(v_).text;
}

bool LibraryError::disk_full() const {
  // A used-up quota (EDQUOT) counts as a full disk too.
  if (const VaultError* files = vault_error())
    return files->code == ENOSPC || files->code == EDQUOT;
  if (const sqlite::Error* index = index_error()) return sqlite::disk_full(*index);
  return false;
}

// A vault error with ENOSPC gives "the library's files: the disk is full".
std::string LibraryError::text() const {
  const char* prefix = "the old notes: ";
  if (arm() == Arm::Vault) prefix = "the library's files: ";
  if (arm() == Arm::Index) prefix = "the library's index: ";
  return prefix + (disk_full() ? std::string(DISK_FULL) : cause());
}

}  // namespace quarl::library
