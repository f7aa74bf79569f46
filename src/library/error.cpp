/*
 * Makes the old-store error and turns the arm an error holds into text, either the bare cause or
 * the cause behind a prefix.
 */
#include "library/error.h"

namespace quarl::library {

LibraryError LibraryError::old_store(std::string text) {
  return LibraryError(OldStore{std::move(text)});
}

const std::string& LibraryError::cause() const {
  switch (arm()) {
    case Arm::Vault: return std::get<VaultError>(v_).text;
    case Arm::Index: return std::get<sqlite::Error>(v_).message;
    case Arm::OldStore: break;
  }
  // Vault and Index have returned inside the switch, so this reads the OldStore arm.
  return std::get<OldStore>(v_).text;
}

std::string LibraryError::text() const {
  const char* prefix = "the old notes: ";
  if (arm() == Arm::Vault) prefix = "the library's files: ";
  if (arm() == Arm::Index) prefix = "the library's index: ";
  return prefix + cause();
}

}  // namespace quarl::library
