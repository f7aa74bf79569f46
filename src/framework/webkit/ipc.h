#pragma once
// The page's calls as they cross the engine: the bridge script POSTs each
// call to the internal scheme at "ipc://localhost/<command>", the command
// percent-encoded, the body the JSON arguments (or the raw bytes, marked by
// the query "?bytes"). The caller's address is the Origin header, which the
// engine sets on every POST and the page cannot write; a call without one is
// from nowhere the application serves, so the access control refuses it.
//
// The answer goes back as the response: 200 with the result's JSON text, or
// 400 with the error sentence as plain text.
//
// The bridge numbers its calls ("?answer=<n>", after "bytes&" for bytes). A
// large answer to a numbered call goes into the page by script instead, for
// the bridge to take as call n's answer, and the response is then 202 with
// no body: the engine hands a response body to the page in 8 KB pieces, each
// a message between its processes, and for an answer of megabytes those
// messages cost several times the answer's own making and parsing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/access.h"
#include "framework/invoke.h"
#include "framework/scheme.h"

namespace quarl::framework::webkit {

inline constexpr std::string_view IPC_SCHEME = "ipc";

struct PageCall {
  std::string command;
  Payload payload;
  Caller caller;
  std::optional<std::uint64_t> number;  // the bridge's number for the call
};

// Answers from this size on go by script, when the call is numbered.
inline constexpr std::size_t SCRIPT_ANSWER_MIN = 128 * 1024;

// Whether `json` can travel as a script's text argument unchanged: valid
// UTF-8 with no NUL. Anything else keeps to the response, whose bytes the
// page decodes as it always did.
bool fits_script(std::string_view json);

// The response to a call whose answer went by script.
SchemeResponse delivered_response();

// The call a request carries, or the response that refuses a request that is
// no call (a GET, an address that names no command).
std::expected<PageCall, SchemeResponse> read_page_call(const SchemeRequest& request);

// The response that takes `answer` to the page.
SchemeResponse answer_response(Answer answer);

// The answer to a CORS preflight (OPTIONS) of a call from any page: the
// access control, not the engine, decides which pages may call.
SchemeResponse preflight_response();

}  // namespace quarl::framework::webkit
