#pragma once
// Which of the engine's permission requests the window grants. One left
// unanswered is denied by the engine, so the window answers each itself:
// the microphone alone, for a document that is the application's own code
// (the embedded page, or a verified update bundle under its scheme), and
// nothing else: no camera, no screen, no other kind, for no other page.

#include <span>
#include <string>
#include <string_view>

namespace quarl::framework::webkit {

enum class PermissionKind {
  microphone,             // audio capture only
  camera,                 // video capture only
  microphone_and_camera,  // both in one request
  screen,                 // display capture
  other,                  // any other kind of request
};

// Whether a request of `kind` from the document at `address` (the address
// the engine shows for it) is granted. `own_origins` are the addresses the
// application's own code is served from, each ending in "/"; one that does
// not end so counts for nothing.
bool grants_permission(PermissionKind kind, std::string_view address,
                       std::span<const std::string> own_origins);

}  // namespace quarl::framework::webkit
