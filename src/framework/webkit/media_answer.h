#pragma once
// The window's side of the media player's reads (media_message.h).

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/scheme.h"

namespace quarl::framework::webkit {

// The response of the handler of `uri`'s scheme, one of `media_schemes`
// (the window's options'), to a GET of `uri` with `range` as its Range
// header (none when empty). Any other address is refused with 403 and
// reaches no handler: the player reads nothing else this way.
SchemeResponse answer_media(const App& app, const std::vector<std::string>& media_schemes,
                            std::string_view uri, std::string_view range);

}  // namespace quarl::framework::webkit
