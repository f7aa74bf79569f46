// The checks on what the update code takes from outside: build ids, paths
// inside a bundle, source addresses and whole manifests, all on bytes.
#include "ota/checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarl::ota {
namespace {

// Only the form is checked, not the calendar, so fourteen nines pass. Fourteen digits fit easily
// into 64 bits, so the value cannot overflow.
TEST(OtaChecks, BuildIdsAreFourteenAsciiDigitsValuedAsNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // A sign or a space brings thirteen digits up to fourteen characters, so a check of the length
  // alone would let those through. The full-width five makes fourteen characters but sixteen
  // bytes. The NUL case gives its length, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"20261007175045", 20261007175045u},
      {"00000000000000", 0u},
      {"99999999999999", 99999999999999u},
      {"00000000000042", 42u},
      {"2026100717504", std::nullopt},
      {"202610071750451", std::nullopt},
      {"+2026100717504", std::nullopt},
      {"2026100717504 ", std::nullopt},
      {" 2026100717504", std::nullopt},
      {"2026100717504\xef\xbc\x95", std::nullopt},  // a full-width five
      {std::string("2026100717504\0", 14), std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_build_id(c.text), c.value) << c.text;
}

// Only a segment that is exactly "." or ".." counts as a dot segment, so ".hidden" and "..." are
// ordinary names. Empty segments are refused wherever they stand: at the start, in the middle or
// at the end.
TEST(OtaChecks, PathsInsideABundleAreRelativeAsciiWithoutDotSegments) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The backslash and the colon are refused as characters, wherever they stand, so no separator or
  // drive prefix of another system gets in. The space and the two-byte é fail in the same way.
  const Case cases[] = {
      {"assets/index-DkrCbGXH.js", true},
      {"index.html", true},
      {".well-known/x", true},
      {"a/.hidden", true},
      {".../x", true},
      {"a/b_c/D-9.e", true},
      {"", false},
      {"/assets/x.js", false},
      {"assets//x.js", false},
      {"assets/", false},
      {"./x", false},
      {"a/./x", false},
      {"../x", false},
      {"a/..", false},
      {"..", false},
      {".", false},
      {"a b", false},
      {"a\\b", false},
      {"c:x", false},
      {"caf\xc3\xa9.js", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    auto got = safe_relative_path(c.text);
    EXPECT_EQ(got.has_value(), c.accepted) << c.text;
    // An accepted path comes back byte for byte; nothing is tidied up on the way.
    if (got) {
      EXPECT_EQ(*got, c.text);
    }
  }
}

// The scheme has to be in lower case, and a trailing slash is refused even straight after the
// host. Bytes above ASCII are allowed, while spaces, control characters, the quote, the backslash
// and # are not.
TEST(OtaChecks, SourceAddressesAreHttpsBasesOfAtMost512Bytes) {
  // These are 15 bytes, so 497 more reach the limit of 512 exactly and 498 go one over.
  const std::string base = "https://u.test/";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"https://updates.example.test", true},
      {"https://u", true},
      {"https://h\xc3\xa9.test/p", true},
      {base + std::string(512 - base.size(), 'a'), true},
      {base + std::string(513 - base.size(), 'a'), false},
      {"https://", false},
      {"https://://", false},
      {"https://:///x", false},
      {"https://a://b", true},
      {"https://u.test/", false},
      {"http://u.test", false},
      {"HTTPS://u.test", false},
      {"Https://u.test", false},
      {"https://u.test/a b", false},
      {"https://u.test/a\tb", false},
      {"https://u.test/#a", false},
      {"https://u.test/\"a", false},
      {"https://u.test/a\\b", false},
      {"https://u.test/a\x7f", false},
      {std::string("https://u.test/a\0", 17), false},
      {"https:/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_source_url(c.text), c.accepted) << c.text;
}

// A manifest that passes every check. Each case starts from a new one and spoils a part of it, so
// the answer can only come from that change.
Manifest good() {
  Manifest m;
  m.schema = 1;
  m.build = "20261007175045";
  m.version = "1.15.0";
  m.native = NATIVE_GENERATION;
  m.entry = "assets/index.js";
  m.styles = {"assets/index.css"};
  // Any 64 hex digits will do, since the manifest is checked without looking at the files it
  // lists.
  const std::string hash(64, 'a');
  m.files = {{"assets/index.js", hash, 10}, {"assets/index.css", hash, 5}};
  m.sources = {"https://u.test", "https://v.test"};
  m.services.model_mirrors = {"https://m.test"};
  return m;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Brings both results into one text, so that passing and failing cases share a single table.
std::string outcome(const Manifest& m) {
  auto checked = validate_manifest(m);
  return checked ? "ok" : checked.error();
}

// The cases with two faults pin the order of the checks: the notes come before the number of
// sources, addresses before the schema, the schema before the build id, a file's path before its
// hash, one file before the next, and the entry before the styles. Moving a check changes which
// sentence is answered.
TEST(OtaChecks, EachManifestCheckAnswersItsOwnSentenceAndTheFirstFailureWins) {
  // The limit counts bytes: 666 of these and two more letters make 2000 and pass, while 667 make
  // 2001 and fail, though that is far fewer than 2000 characters.
  const std::string curly = "\xe2\x80\x9c";  // three bytes
  // One more than the eight allowed. The addresses themselves are good, so only their number can
  // be at fault.
  const std::vector<std::string> nine(9, "https://u.test");
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    std::string answer;
  };
  const Case cases[] = {
      {"good", [](Manifest&) {}, "ok"},
      {"notes of 2000 bytes, curly quotes counted as three",
       [&](Manifest& m) { m.notes = repeat(curly, 666) + "xx"; }, "ok"},
      {"notes of 2001 bytes in curly quotes", [&](Manifest& m) { m.notes = repeat(curly, 667); },
       "notes longer than 2000 bytes"},
      {"notes of 2001 bytes", [&](Manifest& m) { m.notes = std::string(2001, 'x'); },
       "notes longer than 2000 bytes"},
      {"notes of 2001 bytes and nine sources",
       [&](Manifest& m) {
         m.notes = std::string(2001, 'x');
         m.sources = nine;
       },
       "notes longer than 2000 bytes"},
      {"nine sources", [&](Manifest& m) { m.sources = nine; }, "too many sources or mirrors"},
      {"nine mirrors", [&](Manifest& m) { m.services.model_mirrors = nine; },
       "too many sources or mirrors"},
      {"eight of each",
       [&](Manifest& m) {
         // The limit holds for each list on its own, so eight sources and eight mirrors pass
         // together.
         m.sources.assign(8, "https://u.test");
         m.services.model_mirrors.assign(8, "https://m.test");
       },
       "ok"},
      {"a bad second source, schema 2",
       [](Manifest& m) {
         // The second entry is the bad one, so the whole list has to be looked at and not just its
         // head.
         m.sources[1] = "http://v.test";
         m.schema = 2;
       },
       "unacceptable URL \"http://v.test\""},
      {"a bad mirror, shown quoted",
       [](Manifest& m) { m.services.model_mirrors[0] = "https://m.test/\"x"; },
       "unacceptable URL \"https://m.test/\\\"x\""},
      {"a source before a mirror",
       [](Manifest& m) {
         m.services.model_mirrors[0] = "https://m/";
         m.sources[0] = "https://u/";
       },
       "unacceptable URL \"https://u/\""},
      {"a bad format", [](Manifest& m) { m.services.format = "x"; }, "unacceptable URL \"x\""},
      {"a good format", [](Manifest& m) { m.services.format = "https://f.test"; }, "ok"},
      {"schema 2 with a bad build",
       [](Manifest& m) {
         m.schema = 2;
         m.build = "abc";
       },
       "unknown manifest schema 2"},
      {"schema 0", [](Manifest& m) { m.schema = 0; }, "unknown manifest schema 0"},
      {"build abc", [](Manifest& m) { m.build = "abc"; }, "bad build id \"abc\""},
      {"build with a line break", [](Manifest& m) { m.build = "2026\n"; },
       "bad build id \"2026\\n\""},
      {"unsafe path",
       [](Manifest& m) {
         m.files[1].path = "../x";
         m.files[1].sha256 = "g";
       },
       "unsafe path \"../x\""},
      {"path checked before the next file's hash",
       [](Manifest& m) {
         // The first file's hash is reported although the second file's path is bad too, so the
         // files are checked one after the other and not all paths first.
         m.files[0].sha256 = "g";
         m.files[1].path = "/x";
       },
       "assets/index.js: bad sha256"},
      {"sha256 in upper case", [](Manifest& m) { m.files[0].sha256 = std::string(64, 'F'); }, "ok"},
      {"sha256 of mixed digits",
       [](Manifest& m) { m.files[0].sha256 = std::string(32, '0') + std::string(32, 'b'); }, "ok"},
      {"sha256 of 63 digits", [](Manifest& m) { m.files[1].sha256 = std::string(63, 'a'); },
       "assets/index.css: bad sha256"},
      {"sha256 of 65 digits", [](Manifest& m) { m.files[1].sha256 = std::string(65, 'a'); },
       "assets/index.css: bad sha256"},
      {"sha256 with a g", [](Manifest& m) { m.files[1].sha256 = std::string(63, 'a') + "g"; },
       "assets/index.css: bad sha256"},
      {"entry differing in case", [](Manifest& m) { m.entry = "assets/Index.js"; },
       "the manifest names assets/Index.js but does not ship it"},
      {"a style not shipped", [](Manifest& m) { m.styles.push_back("b.css"); },
       "the manifest names b.css but does not ship it"},
      {"entry before styles",
       [](Manifest& m) {
         m.styles = {"b.css"};
         m.entry = "a.js";
       },
       "the manifest names a.js but does not ship it"},
      {"no files", [](Manifest& m) { m.files.clear(); },
       "the manifest names assets/index.js but does not ship it"},
      {"a path listed twice, unchecked version, native and bytes",
       [](Manifest& m) {
         // None of these is looked at here. A bundle that asks for too new a native generation is
         // turned down when it is claimed, not by this check.
         m.files.push_back(m.files[0]);
         m.version = "\x01";
         m.native = 999;
         m.files[0].bytes = 0;
       },
       "ok"},
  };
  for (const Case& c : cases) {
    Manifest m = good();
    c.change(m);
    EXPECT_EQ(outcome(m), c.answer) << c.name;
  }
}

TEST(OtaChecks, TheQuotedFormEscapesWhatCouldHideOrReorderText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The split literals are needed: a hex escape takes in every hex digit after it, so a "b"
  // straight behind \x8b or \xff would become part of the escape.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x01", "\"\\u{1}\""},
      {"\x1b", "\"\\u{1b}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},  // C1 next line
      {"a\xe2\x80\x8b"
       "b",
       "\"a\\u{200b}b\""},                // zero-width space (Cf)
      {"\xe2\x80\xae", "\"\\u{202e}\""},  // right-to-left override (Cf)
      {"\xef\xbb\xbf", "\"\\u{feff}\""},  // byte-order mark (Cf)
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u{2028}\\u{2029}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji stays
      {"a\xff"
       "b",
       "\"a\\xffb\""},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(ota::quoted(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace quarl::ota
