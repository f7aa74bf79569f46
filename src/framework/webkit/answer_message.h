#pragma once
// A large answer handed to the page through the page's process instead of
// through a script's argument: the window sends the web page a message of
// this name whose parameters are ANSWER_PARAMETERS (the bridge's number for
// the call, then the origin of the page that made it) and whose one
// descriptor is the answer's JSON text as a sealed memory file
// (sealed_text.h). The extension in the page's process (page_extension/)
// maps the text, parses it and gives the value to the bridge's
// __quarlAnswer, only in a document of that origin, and replies with a
// boolean: whether the bridge took it. Any other outcome (no extension, a
// refusal, an error) leaves the answer to the script road.

namespace quarl::framework::webkit {

inline constexpr const char* ANSWER_MESSAGE = "quarl.answer";
inline constexpr const char* ANSWER_PARAMETERS = "(ts)";

// The folder, beside the executable, that holds the extension and nothing
// else: the engine loads every module in it.
inline constexpr const char* PAGE_EXTENSION_DIR = "page_extension";

}  // namespace quarl::framework::webkit
