#include "models/model_downloads/settings.h"

namespace quarl::model_downloads {

FixedMirrors fixed_mirrors(const base::Environment& env) {
  return {base::address_setting(env, "QUARL_MODEL_SERVER", MODEL_SERVER),
          base::address_setting(env, "QUARL_SPEECH_MODEL_HUB", SPEECH_MODEL_HUB)};
}

}  // namespace quarl::model_downloads
