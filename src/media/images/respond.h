#pragma once
// The img scheme: a kept picture, answered whole with a one-year immutable
// cache header (a picture's name is never reused for other bytes), or 404.

#include "files/files.h"
#include "framework/scheme.h"
#include "process/paths.h"

namespace quarl::images {

// 200 with Access-Control-Allow-Origin, Content-Type, Cache-Control and
// Content-Length, and the bytes, for HEAD too; 404 with only
// Access-Control-Allow-Origin for every way of not finding the picture.
// `pictures` is the pictures folder as resolved; the file is read through
// `files`.
framework::SchemeResponse respond(const paths::Resolved& pictures, files::Files& files,
                                  const framework::SchemeRequest& request);

}  // namespace quarl::images
