#pragma once
// A request on one of the window's schemes, read whole from the engine into
// ours, and our response handed back to it.

#include <webkit2/webkit2.h>

#include <string>

#include "framework/scheme.h"

namespace quarl::framework::webkit {

SchemeRequest read_request(WebKitURISchemeRequest* request);

// The body's own bytes, handed to the engine without a copy.
GBytes* bytes_of(std::string&& body);

void finish(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace quarl::framework::webkit
