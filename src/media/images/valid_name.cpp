/*
 * Applies the shared media name rule with the four picture extensions.
 */
#include "media/images/valid_name.h"

#include "media/media_name.h"

namespace quarl::images {

bool valid_name(std::string_view name) {
  return valid_media_name(name, {"jpg", "jpeg", "png", "webp"});
}

}  // namespace quarl::images
