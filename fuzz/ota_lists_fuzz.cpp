// The bytes as an update source list (the compiled one, or the setting in
// its place) through ota::sources::parse_source_lines and sources_to_try,
// and as a trusted-key text through ota::fetch::verify_with_trusted_keys.
//
// Properties: a list line is never empty, holds no "#" and no line break
// and has no white space at its ends; the bases to try are valid source
// addresses, each once, in the order of the lines. A key text verifies a
// known signature exactly when it names the signer's key (whose one strict
// base64 form must then stand in the text), and any text followed by a line
// of that key verifies it: no line, however damaged, hides the next.

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/base64/base64.h"
#include "check.h"
#include "base/unicode.h"
#include "ota/checks.h"
#include "ota/fetch.h"
#include "ota/sources.h"

namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// RFC 8032, section 7.1, test 1: the empty message.
const std::string KEY = quarl::base64::encode(
    unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
const std::string SIGNATURE = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarl::fuzz::require;
  namespace sources = quarl::ota::sources;
  const std::string_view text = quarl::fuzz::text_of(data, size);

  const auto lines = sources::parse_source_lines(text);
  for (const auto& line : lines) {
    require(!line.empty(), "no empty line");
    require(line.find_first_of("#\n") == std::string::npos, "no comment or line break");
    require(quarl::unicode::trim(line) == line, "trimmed");
  }
  const auto tried = sources::sources_to_try(quarl::ota::Known{}, text);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tried.size(); ++i) {
    require(quarl::ota::valid_source_url(tried[i]), "only valid bases");
    for (std::size_t j = 0; j < i; ++j) require(tried[j] != tried[i], "each base once");
    while (next < lines.size() && lines[next] != tried[i]) ++next;
    require(next < lines.size(), "in the order of the lines");
  }

  using quarl::ota::fetch::verify_with_trusted_keys;
  const bool verifies = verify_with_trusted_keys("", SIGNATURE, text);
  if (text.find(KEY) == std::string_view::npos)
    require(!verifies, "only the signer's key verifies");
  require(verify_with_trusted_keys("", SIGNATURE, std::string(text) + "\n" + KEY),
          "a key line after any text counts");
  return 0;
}
