#pragma once
// The `ota` scheme: the files of the bundle claimed at this process's last
// launch claim, each at its relative path inside the bundle folder. Answers
// at once, on the thread that delivered the request: it never waits on the
// network, the update gate or the state file. Nothing is logged and no
// state changes.

#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "framework/scheme.h"
#include "ota/state.h"

namespace quarl::ota::scheme {

// Only the request's URI path is looked at, without its query and with no
// percent-decoding; its leading "/" (any number) dropped, it must be a safe
// bundle path (400 "bad path", checked before anything else). 503 with no
// body while `state` is null (the update state not yet registered: the
// scheme serves before setup has run); 404 "no bundle claimed", or "not in
// this bundle" when the file cannot be read through `files`; else 200 with
// the whole file.
framework::SchemeResponse serve(OtaState* state, const framework::SchemeRequest& request,
                                files::Files& files);

// The file a request's address asks for inside the bundle: the path after
// the host, up to the query, with its leading "/" (any number) dropped and
// nothing decoded. Nothing when that is no safe bundle path.
std::optional<std::string_view> bundle_path(std::string_view uri);

// Every answer the scheme gives: Content-Type, Access-Control-Allow-Origin
// "*" and Cache-Control "no-store", in that order, so the web view keeps no
// copy of a bundle that may be quarantined.
framework::SchemeResponse respond(int status, std::string_view content_type, std::string body);

// The content type of a path by the extension of its last segment (after
// its last "."; a segment whose only "." leads it has none), matched
// exactly: "application/octet-stream" for any other.
std::string_view mime_for(std::string_view path);

}  // namespace quarl::ota::scheme
