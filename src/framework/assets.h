#pragma once
// The asset table: the page's own files, compiled into the program and
// looked up by exact path. The framework serves the window's page from it.

#include <optional>
#include <string>
#include <string_view>

namespace quarl::framework {

class Assets {
 public:
  virtual ~Assets() = default;
  // The file's bytes, uncompressed, for a path equal to a key ("/index.html":
  // the leading "/" and the case count); none when there is no such file or
  // it cannot be read back.
  virtual std::optional<std::string> get(std::string_view path) const = 0;
};

// A table with no files, until the embedded page is built in.
class NoAssets final : public Assets {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
};

}  // namespace quarl::framework
