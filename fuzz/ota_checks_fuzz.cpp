// The update checks on outside input: the bytes as a build id, as a path
// inside a bundle, as a source address, in quoted form, and as a bundle
// manifest through json::read_text and ota::validate_manifest, and as a
// package description's `url` through ota::apk::download_address.
//
// Properties: an accepted build id is 14 digits whose value prints back to
// it; an accepted path is relative, ASCII, with no NUL, no empty, "." or
// ".." segment, and stays inside its folder when normalized; an accepted
// address is https, at most 512 bytes, with none of the refused bytes; the
// quoted form is valid UTF-8 between double quotes with no control byte; a
// manifest that passes has only values the checks accept, and one that
// fails answers one of the failure sentences; a package is downloaded only
// from a valid address or from a bare safe name under its base.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "check.h"
#include "json/json.h"
#include "base/utf8.h"
#include "ota/apk.h"
#include "ota/checks.h"

namespace {

using quarl::fuzz::require;
namespace ota = quarl::ota;

void build_id(std::string_view text) {
  auto value = ota::parse_build_id(text);
  if (!value) return;
  char printed[32];
  std::snprintf(printed, sizeof printed, "%014llu", static_cast<unsigned long long>(*value));
  require(text == printed, "a build id is 14 digits that print back to it");
}

void path(std::string_view text) {
  auto accepted = ota::safe_relative_path(text);
  if (!accepted) return;
  require(*accepted == text, "an accepted path is answered unchanged");
  require(!text.empty() && text.front() != '/', "an accepted path is relative");
  for (unsigned char c : text) require(c > 0x20 && c < 0x7F, "an accepted path is plain ASCII");
  require(text.find('\0') == std::string_view::npos, "no NUL");
  const std::string framed = "/" + std::string(text) + "/";
  for (const char* bad : {"//", "/./", "/../"}) {
    require(framed.find(bad) == std::string::npos, "no empty, \".\" or \"..\" segment");
  }
  const auto normal = std::filesystem::path(std::string(text)).lexically_normal();
  require(normal.is_relative() && *normal.begin() != "..", "a path stays inside its folder");
}

void address(std::string_view text) {
  if (!ota::valid_source_url(text)) return;
  require(text.starts_with("https://") && text.size() > 8 && text.size() <= 512,
          "an address is https and at most 512 bytes");
  require(!text.ends_with('/'), "an address does not end in /");
  for (unsigned char c : text) {
    require(c >= 0x20 && c != ' ' && c != '"' && c != '#' && c != '\\' && c != 0x7F,
            "no refused byte in an address");
  }
  require(text.substr(8, 3) != "://", "a host part after the scheme");
}

void quoted(std::string_view text) {
  const std::string q = ota::quoted(text);
  require(q.size() >= 2 && q.front() == '"' && q.back() == '"', "between double quotes");
  require(quarl::base::valid_utf8(q), "the quoted form is valid UTF-8");
  for (unsigned char c : q) require(c >= 0x20 && c != 0x7F, "no control byte shown as is");
  // Every inner quote has its backslash.
  const std::string_view inner = std::string_view(q).substr(1, q.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\') {
      ++i;
      continue;
    }
    require(inner[i] != '"', "an inner quote is escaped");
  }
}

void manifest(std::string_view text) {
  auto m = quarl::json::read_text<ota::Manifest>(text);
  if (!m) return;
  auto checked = ota::validate_manifest(*m);
  if (!checked) {
    const std::string& e = checked.error();
    const bool known =
        e == "notes longer than 2000 bytes" || e == "too many sources or mirrors" ||
        e.starts_with("unacceptable URL \"") || e.starts_with("unknown manifest schema ") ||
        e.starts_with("bad build id \"") || e.starts_with("unsafe path \"") ||
        e.ends_with(": bad sha256") ||
        (e.starts_with("the manifest names ") && e.ends_with(" but does not ship it"));
    require(known, "a failure is one of the sentences");
    return;
  }
  require(!m->notes || m->notes->size() <= 2000, "notes within bounds");
  require(m->sources.size() <= 8 && m->services.model_mirrors.size() <= 8, "at most 8 addresses");
  for (const auto& s : m->sources) require(ota::valid_source_url(s), "every source checked");
  for (const auto& s : m->services.model_mirrors) require(ota::valid_source_url(s), "mirrors");
  require(!m->services.format || ota::valid_source_url(*m->services.format), "format");
  require(m->schema == 1 && ota::parse_build_id(m->build), "schema and build");
  std::unordered_set<std::string> shipped;
  for (const auto& f : m->files) {
    require(ota::safe_relative_path(f.path).has_value(), "every path checked");
    require(f.sha256.size() == 64, "every hash checked");
    shipped.insert(f.path);
  }
  require(shipped.contains(m->entry), "the entry is shipped");
  for (const auto& s : m->styles) require(shipped.contains(s), "every style is shipped");
}

void package_address(std::string_view text) {
  const std::string base = "https://source.test/q";
  ota::ApkInfo info;
  info.url = std::string(text);
  auto address = ota::apk::download_address(info, base);
  const bool bare = ota::safe_relative_path(text) && text.find('/') == std::string_view::npos;
  if (!address) {
    require(address.error() == "bad APK name", "a refusal is its one sentence");
    require(!ota::valid_source_url(text) && !bare, "only what is neither is refused");
    return;
  }
  if (ota::valid_source_url(text)) {
    require(*address == text, "a valid address is taken as it is");
    return;
  }
  require(bare && *address == base + "/" + std::string(text), "a bare name goes under the base");
  require(text != "." && text != "..", "no folder climbs out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quarl::fuzz::text_of(data, size);
  build_id(text);
  path(text);
  address(text);
  quoted(text);
  manifest(text);
  package_address(text);
  return 0;
}
