#include "framework/webkit/media_answer.h"

#include <algorithm>
#include <string>

namespace quarl::framework::webkit {

SchemeResponse answer_media(const App& app, const std::vector<std::string>& media_schemes,
                            std::string_view uri, std::string_view range) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return SchemeResponse{.status = 403};
  const std::string_view scheme = uri.substr(0, colon);
  if (std::ranges::find(media_schemes, scheme) == media_schemes.end())
    return SchemeResponse{.status = 403};
  SchemeRequest request{.method = "GET", .uri = std::string(uri)};
  if (!range.empty()) request.headers.add("Range", std::string(range));
  // The same call the scheme's own request makes, so every rule of the
  // handler holds for the player too.
  SchemeResponse out{.status = 500};
  bool answered = false;
  app.serve(scheme, request, [&](SchemeResponse response) {
    if (answered) return;
    answered = true;
    out = std::move(response);
  });
  return out;
}

}  // namespace quarl::framework::webkit
