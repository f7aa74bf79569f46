/*
 * Resolves both fixed mirrors through the shared address setting, each with its own compiled-in
 * fallback.
 */
#include "models/model_downloads/settings.h"

#include "url/base_address.h"

namespace quarl::model_downloads {

FixedMirrors fixed_mirrors(const base::Environment& env) {
  return {url::address_setting(env, "QUARL_MODEL_SERVER", MODEL_SERVER),
          url::address_setting(env, "QUARL_SPEECH_MODEL_HUB", SPEECH_MODEL_HUB)};
}

}  // namespace quarl::model_downloads
