/*
 * Checks the lookup of embedded page files by path and the MIME type chosen for them. A lookup
 * gives the file's bytes and type, or nothing when no file has that path.
 */
#include "config/asset_lookup.h"

#include <gtest/gtest.h>

namespace quarl::config {
namespace {

TEST(AssetLookup, TakesThePathWithOrWithoutTheLeadingSlash) {
  auto files = embedded_page();
  auto bare = asset_lookup(files, "index.html");
  auto rooted = asset_lookup(files, "/index.html");
  ASSERT_TRUE(bare && rooted);
  EXPECT_EQ(bare->bytes, rooted->bytes);
  EXPECT_TRUE(bare->bytes.starts_with("<!doctype html>"));
  EXPECT_EQ(bare->mime_type, "text/html");

  auto manifest = asset_lookup(files, "ota.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->bytes, *files.get("/ota.json"));
  EXPECT_EQ(manifest->mime_type, "application/json");

  // Case counts, only one leading slash is optional, and neither an empty path nor a folder falls
  // back to index.html.
  for (std::string_view path : {"INDEX.HTML", "", "/", "assets/", "//index.html", "missing.js"}) {
    EXPECT_FALSE(asset_lookup(files, path)) << '"' << path << '"';
  }
}

TEST(AssetLookup, MimeTypeFollowsTheExtension) {
  // Unlike paths, extensions ignore case, so ".CSS" is text/css. The dot in "/a.dir/file" belongs
  // to a folder, so that file has no extension and gets the general type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DkrCbGXH.js", "text/javascript"},
      {"/assets/a-12345678.CSS", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/apple-touch-icon.png", "image/png"},
      {"/assets/f-12345678.woff2", "font/woff2"},
      {"/assets/f-12345678.woff", "font/woff"},
      {"/assets/p-12345678.webp", "image/webp"},
      {"/assets/p-12345678.jpg", "image/jpeg"},
      {"/assets/f-12345678.ttf", "font/ttf"},
      {"/assets/x-12345678.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/a.dir/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace quarl::config
