/*
 * Builds ranged answers from one common header set; the 416 goes through the same function, so it
 * carries those headers too.
 */
#include "media/ranged/answer.h"

namespace quarl::ranged {

framework::SchemeResponse respond(int status, std::string_view content_type, Further further,
                                  std::string body) {
  framework::SchemeResponse out{.status = status};
  out.headers.add("Content-Type", std::string(content_type));
  out.headers.add("Access-Control-Allow-Origin", "*");
  out.headers.add("Accept-Ranges", "bytes");
  out.headers.add("Cache-Control", "no-store");
  // The list was taken by value, so its strings can be moved out.
  for (auto& [name, value] : further) out.headers.add(std::move(name), std::move(value));
  out.body = std::move(body);
  return out;
}

framework::SchemeResponse unsatisfiable(std::string_view content_type, std::uint64_t size) {
  return respond(416, content_type, {{"Content-Range", "bytes */" + std::to_string(size)}}, {});
}

}  // namespace quarl::ranged
