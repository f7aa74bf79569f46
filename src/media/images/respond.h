#pragma once
// The img scheme: a kept picture, answered whole with a one-year immutable
// cache header (a picture's name is never reused for other bytes), or 404.

#include "framework/app.h"
#include "framework/scheme.h"

namespace quarl::images {

// 200 with Access-Control-Allow-Origin, Content-Type, Cache-Control and
// Content-Length, and the bytes, for HEAD too; 404 with only
// Access-Control-Allow-Origin for every way of not finding the picture.
framework::SchemeResponse respond(const framework::App& app,
                                  const framework::SchemeRequest& request);

}  // namespace quarl::images
