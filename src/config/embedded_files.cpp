/*
 * Looks files up in a sorted read-only table and decompresses them on request, and collects the
 * script hashes for a page's security policy. get finds the entry by binary search and passes its
 * stored bytes to brotli_decompress, which returns a whole file or nothing. No state changes
 * between calls, so each lookup pays for its own decompression.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quarl::config {

EmbeddedFiles::EmbeddedFiles(std::span<const StoredFile> files,
                             std::span<const std::string_view> script_hashes,
                             std::map<std::string, std::vector<std::string>> page_hashes)
    : files_(files), script_hashes_(script_hashes), page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const {
  // The search lands on the first path not below the one asked for, so equality is still to be
  // checked: with "/a" and "/c" stored, "/b" lands on "/c".
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const StoredFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->stored);
}

std::vector<std::string> EmbeddedFiles::csp_hashes(std::string_view html_path) const {
  std::vector<std::string> hashes(script_hashes_.begin(), script_hashes_.end());
  // A page without hashes of its own still gets the shared ones.
  if (auto it = page_hashes_.find(std::string(html_path)); it != page_hashes_.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

std::optional<std::string> brotli_decompress(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  // The stored length is a fair first guess; the buffer doubles as needed.
  std::string out(std::max<size_t>(stored.size(), 64), '\0');
  size_t written = 0;
  size_t avail_in = stored.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
  for (;;) {
    // Grows only when full: 20 stored bytes start with a 64-byte buffer, then 128, then 256. The
    // minimum of 64 also matters for empty input, since doubling zero would never make room.
    if (written == out.size()) out.resize(out.size() * 2);
    size_t avail_out = out.size() - written;
    // Computed anew in each round because resize may have moved the buffer; the input pointer and
    // count carry on from where the decoder stopped.
    auto next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    written = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // One stored file is exactly one stream; anything after it is damage.
      if (avail_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    // The whole input was offered from the first call, so a request for more input means the
    // stream ends early.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return std::nullopt;  // corrupt or cut short
  }
}

}  // namespace quarl::config
