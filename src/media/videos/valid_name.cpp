/*
 * Narrows the shared media name check to the four film extensions.
 */
#include "media/videos/valid_name.h"

#include "media/media_name.h"

namespace quarl::videos {

bool valid_name(std::string_view name) {
  return valid_media_name(name, {"webm", "mp4", "m4v", "mov"});
}

}  // namespace quarl::videos
