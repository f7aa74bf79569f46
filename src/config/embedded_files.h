#pragma once
// The page's files, compiled into the executable as one read-only table.
// Every file is stored as one brotli stream and decompressed anew on each
// lookup, so nothing is cached and the table is never changed. The table is
// generated at build time (tools/embed_page.cpp) from the page folder.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarl::config {

// One file as stored: its absolute path ("/assets/index-AbCd1234.js") and
// its bytes as one complete brotli stream.
struct StoredFile {
  std::string_view path;
  std::string_view stored;
};

class EmbeddedFiles {
 public:
  // `files` sorted by path in byte order with no path twice (the generator
  // writes them so); both spans must outlive the table. `page_hashes` holds
  // an HTML page's own script hashes beside the shared ones.
  EmbeddedFiles(std::span<const StoredFile> files, std::span<const std::string_view> script_hashes,
                std::map<std::string, std::vector<std::string>> page_hashes = {});

  // The file's uncompressed bytes in a new buffer, or none when no key equals
  // `path` exactly (leading "/" and letter case count) or when its stored
  // stream is corrupt, truncated or followed by stray bytes.
  std::optional<std::string> get(std::string_view path) const;

  // Every file in table order (by path), its bytes as stored (compressed).
  std::span<const StoredFile> iter() const { return files_; }

  // One "'sha256-<base64>'" per script file (.js), the digest of its
  // uncompressed bytes, in table order.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // The hashes a content security policy for the HTML page `html_path` would
  // name: every script hash, then the page's own.
  std::vector<std::string> csp_hashes(std::string_view html_path) const;

 private:
  std::span<const StoredFile> files_;
  std::span<const std::string_view> script_hashes_;
  std::map<std::string, std::vector<std::string>> page_hashes_;
};

// The page compiled into this executable (defined by the generated table).
EmbeddedFiles embedded_page();

// Decompresses one whole brotli stream; none when it is corrupt, ends early
// or has bytes after its end.
std::optional<std::string> brotli_decompress(std::string_view stored);

}  // namespace quarl::config
