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

#include <expected>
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
};

// The call a request carries, or the response that refuses a request that is
// no call (a GET, an address that names no command).
std::expected<PageCall, SchemeResponse> read_page_call(const SchemeRequest& request);

// The response that takes `answer` to the page.
SchemeResponse answer_response(Answer answer);

// The answer to a CORS preflight (OPTIONS) of a call from any page: the
// access control, not the engine, decides which pages may call.
SchemeResponse preflight_response();

}  // namespace quarl::framework::webkit
