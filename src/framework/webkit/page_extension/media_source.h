#pragma once
// A GStreamer source for the application's film and recording addresses
// (vid:, rec:) in the page's process. It reads each piece through the web
// view (media_message.h), so the window's own handler answers it.

#include <webkit2/webkit-web-extension.h>

namespace quarl::framework::webkit {

// Registers the source with GStreamer, ranked above every other, once.
void register_media_source();

// The page whose view the source asks; the newest one (the window has one).
void media_source_use_page(WebKitWebPage* page);

}  // namespace quarl::framework::webkit
