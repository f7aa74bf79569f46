#pragma once
// The page's media player reads films and recordings through the window:
// GStreamer in the page's process has no source for the application's own
// schemes, so the extension there (page_extension/) sends the web view a
// message of this name whose parameters are MEDIA_PARAMETERS (the film's or
// recording's address, then a Range header's value), and the window answers
// it as it answers the scheme's own request, with the same handler. The
// reply has MEDIA_REPLY_PARAMETERS (the status, then the Content-Range value
// or "") and, when the body holds bytes, one descriptor: the body as a
// sealed memory file (sealed_text.h).
//
// Which schemes those are the extension learns as it starts, from the web
// context's initialisation data for it: a value of MEDIA_SCHEMES_DATA, the
// schemes' names (the window's media_schemes option).

namespace quarl::framework::webkit {

inline constexpr const char* MEDIA_MESSAGE = "quarl.media";
inline constexpr const char* MEDIA_PARAMETERS = "(ss)";
inline constexpr const char* MEDIA_REPLY_PARAMETERS = "(us)";
inline constexpr const char* MEDIA_SCHEMES_DATA = "as";

}  // namespace quarl::framework::webkit
