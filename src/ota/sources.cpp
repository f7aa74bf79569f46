/*
 * Decides which update sources are tried and in what order. The compiled or configured text is
 * split into lines and merged behind the addresses remembered from a manifest. remember_sources
 * replaces that remembered record under files_lock(), so its comparison and its write see the same
 * file.
 */
#include "ota/sources.h"

#include <algorithm>
#include <mutex>

#include "base/mutex.h"
#include "files/ops.h"
#include "files/json_file.h"
#include "json/json.h"
#include "base/unicode.h"
#include "ota/checks.h"
#include "ota/compiled_texts.h"
#include "ota/state.h"

namespace quarl::ota::sources {

namespace fs = std::filesystem;

std::vector<std::string> parse_source_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = unicode::trim(line.substr(0, line.find('#')));
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string compiled_list(const base::Environment& env) {
  std::string set = env("QUARL_OTA_SOURCES");
  if (!set.empty()) return set;
  return std::string(SOURCES_TEXT);
}

std::vector<std::string> sources_to_try(const Known& known, std::string_view list) {
  std::vector<std::string> out;
  auto take = [&](const std::string& candidate) {
    if (!valid_source_url(candidate)) return;
    // The first occurrence keeps its place: remembered A, B and listed B, C give A, B, C.
    if (std::ranges::find(out, candidate) != out.end()) return;
    out.push_back(candidate);
  };
  for (const auto& s : known.sources) take(s);
  for (const auto& s : parse_source_lines(list)) take(s);
  return out;
}

void remember_sources(const fs::path& ota_folder, const Manifest& manifest, files::Files& files) {
  if (manifest.sources.empty()) return;
  base::MutexLock held(files_lock());
  const fs::path path = ota_folder / "sources.json";
  const Known known = files::read_own_json_or(files, path, Known{});
  if (auto remembered = known.build ? parse_build_id(*known.build) : std::nullopt) {
    // An equal build passes: with 7 remembered, 6 stops here while 7 may still replace the lists.
    if (parse_build_id(manifest.build).value_or(0) < *remembered) return;
  }
  // Nothing new: the file is left as it is, its older build included.
  if (known.sources == manifest.sources && known.services == manifest.services) return;
  const Known next{manifest.sources, manifest.services, manifest.build};
  (void)files::write_whole(files, path, json::to_pretty(next));
}

}  // namespace quarl::ota::sources
