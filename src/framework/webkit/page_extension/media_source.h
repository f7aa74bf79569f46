#pragma once
// A GStreamer source for the application's film and recording addresses
// (those of its media schemes) in the page's process. It reads each piece
// through the web view (media_message.h), so the window's own handler
// answers it.

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace quarl::framework::webkit {

// Registers the source with GStreamer for the addresses of `schemes`,
// ranked above every other, once; the first call's schemes hold. With no
// scheme, nothing is registered.
void register_media_source(const std::vector<std::string>& schemes);

// The page whose view the source asks; the newest one (the window has one).
void media_source_use_page(WebKitWebPage* page);

}  // namespace quarl::framework::webkit
