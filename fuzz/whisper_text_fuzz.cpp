// Decoded speech through whisper::text: clean, then drop_echo on what it
// leaves and on the raw bytes; the committed text through tail and prompt.
//
// Properties: every answer is valid UTF-8 whatever the bytes; a cleaned
// text has no bracket, music sign or control, no white space but single
// spaces between words, and cleans to itself; a tail has at most the
// characters asked for, no leading white space, and ends the text; a prompt
// begins with the mark cues and ends with the tail; the echo filter leaves
// a text of fewer than three sentences byte for byte, otherwise answers it
// unchanged or with fewer sentences, and filters its own answer to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "base/unicode.h"
#include "speech/whisper/text.h"

namespace {

using namespace quarl;
using fuzz::char_count;
using fuzz::require;

void check_cleaned(const std::string& c) {
  require(unicode::valid_utf8(c), "a cleaned text is valid UTF-8");
  require(c.find_first_of("()[]") == std::string::npos, "a cleaned text has no bracket");
  require(
      c.find("\xE2\x99\xAA") == std::string::npos && c.find("\xE2\x99\xAB") == std::string::npos,
      "a cleaned text has no music sign");
  for (std::size_t i = 0; i < c.size(); ++i) {
    const auto b = static_cast<unsigned char>(c[i]);
    require(b >= 0x20 && b != 0x7F, "a cleaned text has no C0 control");
    const bool c1 = b == 0xC2 && i + 1 < c.size() && static_cast<unsigned char>(c[i + 1]) <= 0x9F;
    require(!c1, "a cleaned text has no C1 control");
  }
  require(unicode::trim(c) == c, "a cleaned text is trimmed");
  require(c.find("  ") == std::string::npos, "words are one space apart");
  require(whisper::text::clean(c) == c, "a cleaned text cleans to itself");
}

void check_echo(const std::string& in) {
  const std::string out = whisper::text::drop_echo(in);
  const std::size_t before = whisper::text::sentences(in).size();
  if (before < 3) require(out == in, "fewer than three sentences are left as they are");
  require(out == in || whisper::text::sentences(out).size() < before,
          "a changed text has fewer sentences");
  if (unicode::valid_utf8(in)) require(unicode::valid_utf8(out), "valid in, valid out");
  require(whisper::text::drop_echo(out) == out, "the filter's answer filters to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how much the tail keeps.
  const std::size_t max_chars = data[0];
  const std::string_view text = fuzz::text_of(data + 1, size - 1);

  const std::string cleaned = whisper::text::clean(text);
  check_cleaned(cleaned);
  check_echo(cleaned);
  check_echo(std::string(text));

  for (std::string_view s : whisper::text::sentences(text)) {
    require(!s.empty(), "no sentence is empty");
    require(s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size(),
            "a sentence is a slice of the text");
  }

  const std::string t = whisper::text::tail(text, max_chars);
  require(unicode::valid_utf8(t), "a tail is valid UTF-8");
  require(char_count(t) <= max_chars, "a tail keeps at most the characters asked for");
  require(unicode::trim_start(t) == t, "a tail has no leading white space");
  require(unicode::lossy_utf8(text).ends_with(t), "a tail ends the text");

  const std::string p = whisper::text::prompt(text, whisper::text::PROMPT_TAIL_CHARS);
  const std::string pt = whisper::text::tail(text, whisper::text::PROMPT_TAIL_CHARS);
  require(unicode::valid_utf8(p), "a prompt is valid UTF-8");
  require(p.starts_with(whisper::text::CUE_VOCABULARY_A), "a prompt begins with the mark cues");
  require(pt.empty() || p.ends_with(" " + pt), "a prompt ends with the tail");
  return 0;
}
