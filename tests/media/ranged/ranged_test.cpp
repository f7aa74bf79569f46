// Films and recordings answered in byte ranges, through the schemes as the
// page's player asks for them: every row checks the status, the headers in
// order and the body's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/ranged/media_files.h"
#include "media/ranged/read_file.h"
#include "media/ranged/range_header.h"

namespace quarl::ranged::test {
namespace {

enum class Set { film, recording };
using Fields = std::vector<std::pair<std::string, std::string>>;

// One request and its whole expected answer. Rows are filled in field order, so the defaulted
// fields can be left out only from the end: a row that sets shorten_to must also spell out body
// and method.
struct Row {
  const char* what;
  Set set;
  std::uint64_t size;
  Fields sent;  // request headers
  int status;
  Fields further;                                                 // after the fixed four
  // A HEAD row leaves this unset although its Content-Length still gives the length a GET would
  // carry.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> body{};  // inclusive; none: empty
  std::string method = "GET";
  // Zero is a real value here and differs from unset: the row "film shortened, whole" uses 0. Rows
  // that set it expect 500 with the fixed four headers and nothing more.
  std::optional<std::uint64_t> shorten_to{};
};

Fields range(std::string value) { return {{"Range", std::move(value)}}; }
// Both ends are inclusive, hence the + 1: span(990, 999, 1000) gives "bytes 990-999/1000" and a
// length of 10. Content-Range must come first, because the headers are compared in order.
Fields span(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(size)},
          {"Content-Length", std::to_string(last - first + 1)}};
}
Fields whole(std::uint64_t size) { return {{"Content-Length", std::to_string(size)}}; }
Fields refused(std::uint64_t size) {
  return {{"Content-Range", "bytes */" + std::to_string(size)}};
}

// A film of exactly LIMIT bytes is answered whole, while one byte more without a Range is a 416
// for GET and a 200 for HEAD. Recordings have no such limit: FIVE_MIB is sent whole and in one
// closed range.
constexpr std::uint64_t TEN_MIB = 10'485'760, FIVE_MIB = 5'242'880, LIMIT = 8'388'608;
constexpr auto F = Set::film;
constexpr auto R = Set::recording;
using B = std::pair<std::uint64_t, std::uint64_t>;

// A film range that cannot be read as one range falls back to 200 with the whole film, while a
// readable one that selects no byte gives 416. Recordings answer 200 in both cases.
TEST(Ranged, EveryRangeIsAnsweredByItsSetsRules) {
  // The film span is 4,194,304 bytes, so a range from 100 ends at 100 + 4,194,303 = 4,194,403. A
  // suffix is placed first and cut afterwards: the last 5,000,000 of 10,485,760 bytes start at
  // 5,485,760 and end at 9,680,063, short of the film's end.
  const std::vector<Row> rows = {
      // Films: open ranges are cut at 4 MiB, a start past the end is 416.
      {"film bytes=0-", F, TEN_MIB, range("bytes=0-"), 206, span(0, 4'194'303, TEN_MIB),
       B{0, 4'194'303}},
      {"film past its end", F, TEN_MIB, range("bytes=10485760-"), 416, refused(TEN_MIB)},
      {"film closed range wider than the span", F, TEN_MIB, range("bytes=100-9999999"), 206,
       span(100, 4'194'403, TEN_MIB), B{100, 4'194'403}},
      {"film closed range past the end", F, 1000, range("bytes=990-5000"), 206,
       span(990, 999, 1000), B{990, 999}},
      {"film suffix", F, 1000, range("bytes=-500"), 206, span(500, 999, 1000), B{500, 999}},
      {"film suffix of nothing", F, 1000, range("bytes=-0"), 416, refused(1000)},
      {"film suffix longer than the film", F, 1000, range("bytes=-5000"), 206, span(0, 999, 1000),
       B{0, 999}},
      {"film suffix of a long film is cut at the span", F, TEN_MIB, range("bytes=-5000000"), 206,
       span(5'485'760, 9'680'063, TEN_MIB), B{5'485'760, 9'680'063}},
      {"film backwards range", F, 1000, range("bytes=100-50"), 200, whole(1000), B{0, 999}},
      {"film several ranges", F, 1000, range("bytes=0-1,5-9"), 200, whole(1000), B{0, 999}},
      {"film other unit", F, 1000, range("items=0-1"), 200, whole(1000), B{0, 999}},
      {"film no dash", F, 1000, range("bytes=5"), 200, whole(1000), B{0, 999}},
      {"film at the whole-file limit", F, LIMIT, {}, 200, whole(LIMIT), B{0, LIMIT - 1}},
      {"film past the whole-file limit", F, LIMIT + 1, {}, 416, refused(LIMIT + 1)},
      {"film past the limit, HEAD", F, LIMIT + 1, {}, 200, whole(LIMIT + 1), std::nullopt, "HEAD"},
      {"film range, HEAD", F, 1000, range("bytes=0-9"), 206, span(0, 9, 1000), std::nullopt,
       "HEAD"},
      {"film blanks around the parts", F, 1000, range("  bytes= 5 - 9 "), 206, span(5, 9, 1000),
       B{5, 9}},
      {"film tab around the parts", F, 1000, range("bytes=\t5-\t9"), 206, span(5, 9, 1000),
       B{5, 9}},
      {"film empty, bytes=0-", F, 0, range("bytes=0-"), 416, refused(0)},
      {"film empty, suffix", F, 0, range("bytes=-5"), 416, refused(0)},
      {"film empty, whole", F, 0, {}, 200, whole(0)},
      {"film capital Bytes", F, 1000, range("Bytes=0-9"), 200, whole(1000), B{0, 999}},
      {"film plus signs", F, 1000, range("bytes=+5-+9"), 206, span(5, 9, 1000), B{5, 9}},
      {"film lone plus", F, 1000, range("bytes=+-9"), 200, whole(1000), B{0, 999}},
      {"film first byte past 64 bits", F, 1000, range("bytes=18446744073709551616-"), 200,
       whole(1000), B{0, 999}},
      {"film first byte at 64 bits", F, 1000, range("bytes=18446744073709551615-"), 416,
       refused(1000)},
      {"film last byte at 64 bits", F, 1000, range("bytes=990-18446744073709551615"), 206,
       span(990, 999, 1000), B{990, 999}},
      {"film control byte in the value", F, 1000, range("bytes=0-9\x01"), 200, whole(1000),
       B{0, 999}},
      {"film byte above ASCII in the value", F, 1000, range("bytes=0-9\xc3\xa9"), 200, whole(1000),
       B{0, 999}},
      {"film first Range header taken, any case",
       F,
       1000,
       {{"range", "items=1-2"}, {"Range", "bytes=0-9"}},
       200,
       whole(1000),
       B{0, 999}},
      {"film shortened after its open",
       F,
       1000,
       range("bytes=500-999"),
       500,
       {},
       std::nullopt,
       "GET",
       600},
      {"film shortened, whole", F, 1000, {}, 500, {}, std::nullopt, "GET", 0},

      // Recordings: strict form, open ranges cut at 2 MiB, never 416.
      {"recording bytes=0-", R, FIVE_MIB, range("bytes=0-"), 206, span(0, 2'097'151, FIVE_MIB),
       B{0, 2'097'151}},
      {"recording closed range, no limit", R, FIVE_MIB, range("bytes=0-5242879"), 206,
       span(0, FIVE_MIB - 1, FIVE_MIB), B{0, FIVE_MIB - 1}},
      {"recording open range near the end", R, FIVE_MIB, range("bytes=5242000-"), 206,
       span(5'242'000, FIVE_MIB - 1, FIVE_MIB), B{5'242'000, FIVE_MIB - 1}},
      {"recording whole, no limit", R, FIVE_MIB, {}, 200, whole(FIVE_MIB), B{0, FIVE_MIB - 1}},
      {"recording suffix", R, 1000, range("bytes=-500"), 200, whole(1000), B{0, 999}},
      {"recording backwards range", R, 1000, range("bytes=10-5"), 200, whole(1000), B{0, 999}},
      {"recording first byte past its end", R, 1000, range("bytes=1000-"), 200, whole(1000),
       B{0, 999}},
      {"recording last byte past its end", R, 1000, range("bytes=0-1000"), 200, whole(1000),
       B{0, 999}},
      {"recording blanks", R, 1000, range("bytes= 5 - 9"), 200, whole(1000), B{0, 999}},
      {"recording several ranges", R, 1000, range("bytes=0-1,5-9"), 200, whole(1000), B{0, 999}},
      {"recording empty", R, 0, range("bytes=0-"), 200, whole(0)},
      {"recording capital Bytes", R, 1000, range("Bytes=0-9"), 200, whole(1000), B{0, 999}},
      {"recording plus signs", R, 1000, range("bytes=+5-+9"), 206, span(5, 9, 1000), B{5, 9}},
      {"recording range, HEAD", R, 1000, range("bytes=5-"), 206, span(5, 999, 1000), std::nullopt,
       "HEAD"},
      {"recording whole, HEAD", R, 1000, {}, 200, whole(1000), std::nullopt, "HEAD"},
      {"recording shortened after its open",
       R,
       1000,
       range("bytes=0-"),
       500,
       {},
       std::nullopt,
       "GET",
       10},
  };

  // The rows share one app, so whatever a row sets or leaves behind could reach the next. Numbered
  // ids (m0, m1 and so on) keep their files apart.
  MediaApp app;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = "m" + std::to_string(n++);
    const bool film = row.set == Set::film;
    const fs::path path = film ? app.films() / (id + ".webm") : app.recordings() / (id + ".wav");
    lay(path, row.size);
    // Assigned for each row, unset ones included, so that a shortening does not carry over into
    // the rows after it.
    app.shorten_to = row.shorten_to;

    framework::SchemeRequest request{
        .method = row.method,
        .uri = (film ? "vid://localhost/" : "rec://localhost/") + id + (film ? ".webm" : ".wav")};
    // Added one at a time and in order: the row with "range" before "Range" needs both headers to
    // arrive, with the unusable one first.
    for (const auto& [name, value] : row.sent) request.headers.add(name, value);
    const auto got = app.h.fetch(request);

    // These four lead every answer, the 416 and 500 ones too. The comparison is of ordered pairs,
    // so a header that is moved, doubled or added fails the row.
    Fields expected = {{"Content-Type", film ? "video/webm" : "audio/wav"},
                       {"Access-Control-Allow-Origin", "*"},
                       {"Accept-Ranges", "bytes"},
                       {"Cache-Control", "no-store"}};
    expected.insert(expected.end(), row.further.begin(), row.further.end());
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(got.headers.fields(), expected);
    // The expected bytes are worked out from positions in a file of row.size, so a body of the
    // right length taken from the wrong offset still fails.
    const std::string body = row.body ? bytes_of(row.body->first, row.body->second, row.size) : "";
    EXPECT_EQ(got.body.size(), body.size());
    // Compared as a plain bool, since EXPECT_EQ would print both bodies on failure, and some are
    // several MiB long.
    EXPECT_TRUE(got.body == body) << "the body's bytes differ";
    fs::remove(path);
  }
}

// The text must be a number from end to end, so "1a" is refused and not read as 1. UINT64_MAX is
// accepted and one more is refused without wrapping to 0. The range rows show the same edge:
// 18446744073709551615 as a first byte is past the end (416), while 18446744073709551616 is no
// number (200).
TEST(Ranged, NumbersAreDecimal64BitWithAnOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"-1", {}},
      {"++1", {}},
      {" 1", {}},
      {"1a", {}},
      {"18446744073709551616", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(number(text), want) << text;
}

// Arguments are the offset, then the length. Any read that cannot give exactly that many bytes
// answers nullopt, with neither an exception nor a shorter body.
TEST(Ranged, ABodyThatCannotBeHeldIsAFailedRead) {
  quarl::testing::TempDir tmp;
  lay(tmp / "f", 10);
  auto file = files::system().open_input(tmp / "f", {.regular_only = true});
  ASSERT_TRUE(file);
  files::Input& f = **file;
  EXPECT_EQ(f.stat().size, 10u);
  // One more than a string can ever hold, so the length has to be refused before a buffer of that
  // size is asked for.
  EXPECT_EQ(read_exact(f, 0, std::string().max_size() + 1), std::nullopt);
  // The offset is beyond what a signed 64-bit file offset can express, though offset plus length
  // still fits in 64 bits.
  EXPECT_EQ(read_exact(f, UINT64_MAX - 1, 1), std::nullopt);
  // 8 + 2 = 10 ends exactly at the end of the file, the longest read possible from offset 8.
  EXPECT_EQ(read_exact(f, 8, 2), bytes_of(8, 9, 10));
  EXPECT_EQ(read_exact(f, 8, 3), std::nullopt);  // the file ends first
}

}  // namespace
}  // namespace quarl::ranged::test
