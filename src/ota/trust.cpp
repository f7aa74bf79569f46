/*
 * Builds the program's own trust on the first call and hands every later caller the same object.
 */
#include "ota/trust.h"

#include "ota/compiled_texts.h"
#include "ota/fetch.h"

namespace quarl::ota {

const Trust& compiled_trust() {
  static const Trust trust{std::string(TRUSTED_KEYS_TEXT),
                           std::string(fetch::MANIFEST_CONTEXT),
                           std::string(fetch::PACKAGE_CONTEXT),
                           {}};
  return trust;
}

}  // namespace quarl::ota
