/*
 * Checks how declared records are read from JSON and written back, down to the exact error words.
 * The structs come first, then the specializations of Record, Words and Tagged that describe them,
 * then the tests. Input takes one of two routes: file text is read straight into the record as it
 * streams and its errors carry a line and column, while an argument is first parsed into a Value
 * and then read from that, so its errors have no position. Many tables hold rows for both routes,
 * because the same input can fail differently in each.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include "json/json.h"

// Small records of the kinds the program declares: a plain record with every
// flavour of field, a nested list, a word list, a tagged record, one that
// refuses unknown keys, and one with maps, pairs, floats and a free value.

namespace quarl::json_test {

// The comparison is needed by Entry, whose own defaulted comparison reaches into its list of
// segments.
struct Segment {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const Segment&) const = default;
};

// Its optional members are described in two ways below, so that being absent can be written as
// null or leave the key out.
struct Entry {
  std::string id;
  std::int64_t created_at = 0;
  bool starred = false;
  std::optional<std::int64_t> archived_at;
  std::optional<std::vector<Segment>> segments;
  std::optional<std::string> path;
  // Agrees with the default given in Record<Entry>, so an Entry built in code and one read without
  // the key both hold 1.
  std::int64_t revision = 1;
  bool operator==(const Entry&) const = default;
};

// The enumerators stand in the same order as the words in Words<Phase>. Nothing else pairs them,
// so a change to one list needs the same change to the other.
enum class Phase { queued, waiting, done };

struct Request {
  std::string id;
  std::string utterance;
  std::optional<std::string> model;
};

// An alternative with no data of its own: its tag is all there is to write.
struct Home {};
struct Folder {
  std::filesystem::path path;
};
struct Tree {
  std::string uri;
  std::string name;
};
using Place = std::variant<Home, Folder, Tree>;

struct Job {
  std::string id;
  Phase phase = Phase::queued;
  float temperature = 0.3f;
  std::uint32_t percent = 0;
  std::int32_t offset = 0;
  std::uint16_t status = 0;
  // Each pair is read from an array of exactly two numbers, so [[1,2],[3,4]] gives two spans.
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> spans;
  std::map<std::string, std::uint64_t> unnamed;
  std::optional<json::Value> body;
};

// Both members can be left out in writing, which makes it the one record here that can become an
// empty object.
struct Marks {
  std::optional<std::string> hash;
  std::optional<std::int64_t> modified;
};

}  // namespace quarl::json_test

namespace quarl::json {

using namespace quarl::json_test;

// The order of the tuple is part of the format: it is the order in which keys are written and the
// order of the elements in the array form, where ["hi",0,20] fills text, startMs and endMs.
template <>
struct Record<Segment> {
  static constexpr std::string_view name = "Segment";
  static inline const auto fields = std::tuple{
      required("text", &Segment::text),
      required("startMs", &Segment::start_ms),
      required("endMs", &Segment::end_ms),
  };
};

// The three kinds differ when a field is missing. A required key must be there; an optional one
// may be missing from an object but needs its place in an array; a defaulted one may also be cut
// off the end of an array. Inserting or moving a field changes what existing arrays mean, and the
// count of 7 in the error texts follows the size of this tuple.
template <>
struct Record<Entry> {
  static constexpr std::string_view name = "Entry";
  static inline const auto fields = std::tuple{
      required("id", &Entry::id),
      required("createdAt", &Entry::created_at),
      defaulted("starred", &Entry::starred),
      optional("archivedAt", &Entry::archived_at),
      optional("segments", &Entry::segments),
      defaulted("path", &Entry::path).omit_when_absent(),
      defaulted("revision", &Entry::revision, 1),
  };
};

// These spellings are matched exactly, so "Waiting" is unknown, and the error for an unknown word
// lists them in this order.
template <>
struct Words<Phase> {
  static constexpr std::array<std::string_view, 3> words{"queued", "waiting", "done"};
};

// With refuse_unknown set, a key outside the tuple is an error that lists the known keys. The
// other records skip such keys.
template <>
struct Record<Request> {
  static constexpr std::string_view name = "Request";
  static constexpr bool refuse_unknown = true;
  static inline const auto fields = std::tuple{
      required("id", &Request::id),
      required("utterance", &Request::utterance),
      optional("model", &Request::model),
  };
};

// An empty tuple means that an object needs no key besides the tag. Further keys are skipped
// without a look at their type, so a "path" of 5 does no harm.
template <>
struct Record<Home> {
  static inline const auto fields = std::tuple{};
};
// The text in expecting stands whole in a length error, where a record with a name gets "struct"
// and that name.
template <>
struct Record<Folder> {
  static constexpr std::string_view expecting = "struct variant Place::Folder";
  static inline const auto fields = std::tuple{required("path", &Folder::path)};
};
template <>
struct Record<Tree> {
  static constexpr std::string_view expecting = "struct variant Place::Tree";
  static inline const auto fields = std::tuple{
      required("uri", &Tree::uri),
      required("name", &Tree::name),
  };
};
// The words follow the order of the alternatives in Place: "home" is index 0, "folder" 1 and
// "tree" 2. Reordering the variant without this list would write the wrong tag.
template <>
struct Tagged<Place> {
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view name = "Place";
  static constexpr std::array<std::string_view, 3> words{"home", "folder", "tree"};
};

// Every field but id is defaulted, so even the array ["j"] reads as a whole Job. Where no default
// value is given, a missing key leaves zero, the first phase, an empty map or nothing, according
// to the type.
template <>
struct Record<Job> {
  static constexpr std::string_view name = "Job";
  static inline const auto fields = std::tuple{
      required("id", &Job::id),
      defaulted("phase", &Job::phase),
      defaulted("temperature", &Job::temperature, 0.3f),
      defaulted("percent", &Job::percent),
      defaulted("offset", &Job::offset),
      defaulted("status", &Job::status),
      defaulted("spans", &Job::spans),
      defaulted("unnamed", &Job::unnamed),
      defaulted("body", &Job::body),
  };
};

// Leaving out absent members keeps null out of the output: with no hash and a modified of 7, the
// result is {"modified":7}.
template <>
struct Record<Marks> {
  static constexpr std::string_view name = "Marks";
  static inline const auto fields = std::tuple{
      defaulted("hash", &Marks::hash).omit_when_absent(),
      defaulted("modified", &Marks::modified).omit_when_absent(),
  };
};

namespace {

// Reads `text` as a T from file text, or as a command argument (parsed
// first, as the command surface does); answers the error or "ok".
enum class From { text, argument };

// The two routes part here. An argument has been parsed in full before any field is looked at, so
// a syntax error anywhere in it comes first, and the prefix keeps such an error apart from one
// about the record.
template <class T>
Result<T> read_from(From from, std::string_view text) {
  if (from == From::text) return read_text<T>(text);
  auto parsed = parse_argument(text);
  if (!parsed) return fail("argument did not parse: " + parsed.error());
  return read_value<T>(*parsed);
}

// Success becomes a plain string too, so that one table can hold inputs that read and inputs that
// fail.
template <class T>
std::string error_of(From from, std::string_view text) {
  auto r = read_from<T>(from, text);
  return r ? "ok" : r.error();
}

// All fields are set except archived_at, which shows that an optional field without
// omit_when_absent is written as null.
const Entry sample{
    .id = "a",
    .created_at = 5,
    .starred = true,
    .archived_at = std::nullopt,
    .segments = std::vector<Segment>{{"hi", 0, 20}},
    .path = "Inbox/a.md",
    .revision = 3,
};

TEST(Record, ReadsBothFormsFromTextAndArgumentAndWritesExactly) {
  const char* compact =
      R"({"id":"a","createdAt":5,"starred":true,"archivedAt":null,)"
      R"("segments":[{"text":"hi","startMs":0,"endMs":20}],"path":"Inbox/a.md","revision":3})";
  const char* pretty =
      "{\n"
      "  \"id\": \"a\",\n"
      "  \"createdAt\": 5,\n"
      "  \"starred\": true,\n"
      "  \"archivedAt\": null,\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"text\": \"hi\",\n"
      "      \"startMs\": 0,\n"
      "      \"endMs\": 20\n"
      "    }\n"
      "  ],\n"
      "  \"path\": \"Inbox/a.md\",\n"
      "  \"revision\": 3\n"
      "}";
  EXPECT_EQ(to_compact(sample), compact);
  EXPECT_EQ(to_pretty(sample), pretty);

  // Four spellings of the same Entry. The third is the array form, with its segment in array form
  // as well; the fourth is an object with its keys out of order and an unknown key whose nested
  // value has to be skipped.
  const char* forms[] = {
      compact,
      pretty,
      R"(["a",5,true,null,[["hi",0,20]],"Inbox/a.md",3])",
      R"({"revision":3,"path":"Inbox/a.md","segments":[["hi",0,20]],"starred":true,"createdAt":5,"id":"a","other":{"x":[1]}})",
  };
  for (From from : {From::text, From::argument}) {
    for (const char* form : forms) {
      auto r = read_from<Entry>(from, form);
      ASSERT_TRUE(r) << form << ": " << r.error();
      EXPECT_EQ(*r, sample) << form;
    }
  }
}

TEST(Record, MissingKeysTakeAbsentOrTheirDefaultAndAbsentPathIsLeftOut) {
  // The number is the smallest 64-bit integer. Its digits without the sign exceed the largest
  // positive value, so reading them first as a signed number and negating would overflow.
  auto r = read_value<Entry>(*parse_argument(R"({"id":"d","createdAt":-9223372036854775808})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->starred);
  EXPECT_EQ(r->revision, 1);
  EXPECT_FALSE(r->path);
  EXPECT_FALSE(r->segments);
  // Three absent members, two results: archivedAt and segments come out as null, while path is
  // gone altogether because of omit_when_absent.
  EXPECT_EQ(to_compact(*r),
            R"({"id":"d","createdAt":-9223372036854775808,"starred":false,"archivedAt":null,)"
            R"("segments":null,"revision":1})");

  // The array form may stop where only defaults remain.
  auto cut = read_text<Entry>(R"(["d",1,false,null,null])");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->revision, 1);
  EXPECT_FALSE(cut->path);
}

TEST(Record, ErrorWordsInBothModes) {
  struct Case {
    From from;
    std::string text;
    const char* error;
  };
  const From T = From::text;
  const From A = From::argument;
  // In the text rows the column tells how far the reader had come. The second "id" ends at column
  // 14 and is refused there, before its value is read. With too many elements, the argument route
  // knows the full length, 8, while the text route stops at column 30, where the eighth element
  // begins.
  const Case cases[] = {
      {T, "{}", "missing field `id` at line 1 column 2"},
      {A, R"({"body":"x"})", "missing field `id`"},
      {A, R"({"id":"x"})", "missing field `createdAt`"},
      {T, R"({"id":"a","id":"b","createdAt":1})", "duplicate field `id` at line 1 column 14"},
      {A, R"({"id":5,"createdAt":1})", "invalid type: integer `5`, expected a string"},
      {A, R"({"id":null,"createdAt":1})", "invalid type: null, expected a string"},
      {A, R"({"id":"a","createdAt":1,"starred":null})", "invalid type: null, expected a boolean"},
      {T, R"({"createdAt":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
      {A, R"({"id":"a","createdAt":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {A, R"({"id":"a","createdAt":1e21})", "invalid type: floating point `1e21`, expected i64"},
      {A, R"({"id":"a","createdAt":1,"revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {A, R"({"id":"a","createdAt":1,"segments":[{"text":"x","startMs":-5,"endMs":1}]})",
       "invalid value: integer `-5`, expected u64"},
      {A, R"({"id":"a","createdAt":1,"segments":[{"text":"x","startMs":5}]})",
       "missing field `endMs`"},
      {A, R"({"id":"a","createdAt":1,"segments":{}})", "invalid type: map, expected a sequence"},
      {A, R"("x\"y")", R"(invalid type: string "x\"y", expected struct Entry)"},
      {T, "true", "invalid type: boolean `true`, expected struct Entry at line 1 column 4"},
      {A, R"(["a"])", "invalid length 1, expected struct Entry with 7 elements"},
      // The defaulted "starred" stands between the last element and the
      // first field that has no default.
      {A, R"(["a",1])", "invalid length 3, expected struct Entry with 7 elements"},
      {T, R"(["a",1,true])",
       "invalid length 3, expected struct Entry with 7 elements at line 1 column 12"},
      {A, R"(["a",1,true,null])", "invalid length 4, expected struct Entry with 7 elements"},
      {A, R"(["a",1,true,null,null,null,1,9])",
       "invalid length 8, expected fewer elements in array"},
      {T, R"(["a",1,true,null,null,null,1,9])", "trailing characters at line 1 column 30"},
      {T, R"(["a",1,true,null,null,null,1,])", "trailing comma at line 1 column 30"},
      // File text is read as it streams: a fault before a later syntax error
      // is the one named.
      {T, R"({"id":5,)", "invalid type: integer `5`, expected a string at line 1 column 7"},
      // Well-formedness still holds inside a skipped value.
      {T, R"({"x":[1,}],"id":"a","createdAt":1})", "expected value at line 1 column 9"},
      {T, R"({"id":"a","createdAt":1} [])", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Entry>(c.from, c.text), c.error) << c.text;
  }
}

// In file text the same repetition is an error, "duplicate field". Here the parsed object has
// already kept one value for each key, so the record reader has nothing to object to.
TEST(Record, KeyGivenTwiceInAnArgumentReachesTheReaderOnceWithTheLastValue) {
  auto r = read_from<Entry>(From::argument, R"({"id":"a","id":"b","createdAt":1,"createdAt":2})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "b");
  EXPECT_EQ(r->created_at, 2);
}

// "ID" and "Revision" count as unknown keys and are skipped. That is why id comes from the exact
// key and revision stays at its default of 1 instead of 7.
TEST(Record, KeysAreComparedByteForByte) {
  auto r = read_text<Entry>(R"({"ID":"x","id":"a","createdAt":1,"Revision":7})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->revision, 1);
}

TEST(Record, RefusingRecordNamesTheFirstUnknownKeyInReadingOrder) {
  EXPECT_EQ(error_of<Request>(From::argument, R"({"id":"1","utterance":"u","note":1})"),
            "unknown field `note`, expected one of `id`, `utterance`, `model`");
  // An argument's keys arrive sorted: "id" comes before "zzz", so its fault
  // is the one named; file text goes in the order written.
  EXPECT_EQ(error_of<Request>(From::argument, R"({"zzz":1,"id":5})"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of<Request>(From::text, R"({"zzz":1,"id":5})"),
            "unknown field `zzz`, expected one of `id`, `utterance`, `model` at line 1 column 6");
  // The model is optional but not defaulted, so an array must hold its place with null, as the
  // next row does. In an object the key could simply be missing.
  EXPECT_EQ(error_of<Request>(From::argument, R"(["1","u"])"),
            "invalid length 2, expected struct Request with 3 elements");
  EXPECT_EQ(error_of<Request>(From::argument, R"(["1","u",null])"), "ok");
}

TEST(Record, WordsReadAsStringsOrSingleEntryObjects) {
  struct Case {
    From from;
    std::string text;
    const char* error;  // "ok" when it reads
  };
  const From T = From::text;
  const From A = From::argument;
  // The routes check the object form differently. An argument's entries can be counted up front,
  // so none or two give the "single key" error. The text reader takes one entry and then wants the
  // closing brace, so a second entry fails at column 12, where the null ends. A bare 5 is a type
  // error in an argument but "expected value" in text.
  const Case cases[] = {
      {A, R"("waiting")", "ok"},
      {T, R"({"done":null})", "ok"},
      {A, R"({"done":null})", "ok"},
      {A, R"("Waiting")", "unknown variant `Waiting`, expected one of `queued`, `waiting`, `done`"},
      {T, R"("x")",
       "unknown variant `x`, expected one of `queued`, `waiting`, `done` at line 1 column 3"},
      {A, "5", "invalid type: integer `5`, expected string or map"},
      {T, "5", "expected value at line 1 column 1"},
      {A, "{}", "invalid value: map, expected map with a single key"},
      {A, R"({"done":null,"queued":null})", "invalid value: map, expected map with a single key"},
      {A, R"({"done":5})", "invalid type: integer `5`, expected unit"},
      {T, R"({"done":5})", "invalid type: integer `5`, expected unit at line 1 column 9"},
      {T, R"({"done":null,"x":1})", "expected value at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Phase>(c.from, c.text), c.error) << c.text;
  }
  // The table above shows that the word reads; this shows that it reads as the right enumerator.
  EXPECT_EQ(*read_text<Phase>(R"({"done":null})"), Phase::done);
  EXPECT_EQ(to_compact(std::vector<Phase>{Phase::queued, Phase::done}), R"(["queued","done"])");
}

TEST(Record, TaggedRecordWritesItsTagFirstAndFindsItAnywhere) {
  // A Place may hold a filesystem path, which can fail to be written, so the try_ functions are
  // used and their results unwrapped.
  Place folder = Folder{"/home/me/notes"};
  EXPECT_EQ(*try_to_pretty(folder),
            "{\n  \"kind\": \"folder\",\n  \"path\": \"/home/me/notes\"\n}");
  EXPECT_EQ(*try_to_compact(Place(Tree{"content://t", "Notes"})),
            R"({"kind":"tree","uri":"content://t","name":"Notes"})");
  EXPECT_EQ(*try_to_compact(Place(Home{})), R"({"kind":"home"})");

  // The path comes before the tag, so it has to be kept until "kind" tells which alternative it
  // belongs to. The unknown key between them is dropped.
  auto r = read_text<Place>(R"({"path":"/x","other":[1,{"a":2}],"kind":"folder"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Folder>(*r).path, "/x");
  // In the array form the tag is the first element and the fields follow in tuple order.
  r = read_text<Place>(R"(["tree","u","n"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Tree>(*r).name, "n");
  r = read_text<Place>(R"({"kind":"home","path":5})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->index(), 0u);
}

TEST(Record, TaggedRecordErrors) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Faults in the tag are reported where they stand: the second "kind" ends at column 23. Faults
  // in the fields appear once the object has been read to its end, so the path of 7 at column 25
  // is reported at column 26, the closing brace. Lengths leave out the tag: ["tree","u"] has
  // length 1 where Tree needs 2.
  const Case cases[] = {
      {R"({"path":"/x"})", "missing field `kind` at line 1 column 13"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"folder","kind":"tree"})", "duplicate field `kind` at line 1 column 23"},
      {R"({"kind":"Folder"})",
       "unknown variant `Folder`, expected one of `home`, `folder`, `tree` at line 1 column 16"},
      {R"({"kind":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"folder"})", "missing field `path` at line 1 column 17"},
      {R"({"kind":"tree","uri":"u"})", "missing field `name` at line 1 column 25"},
      {R"({"kind":"folder","path":"/a","path":"/b"})",
       "duplicate field `path` at line 1 column 41"},
      {R"({"kind":"folder","path":7})",
       "invalid type: integer `7`, expected a string at line 1 column 26"},
      {R"(["tree","u"])",
       "invalid length 1, expected struct variant Place::Tree with 2 elements at line 1 column 12"},
      {R"(["folder","/a","/b"])", "trailing characters at line 1 column 16"},
      {"\"folder\"",
       "invalid type: string \"folder\", expected internally tagged enum Place at line 1 column 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Place>(From::text, c.text), c.error) << c.text;
  }
}

TEST(Record, FieldKindsKeepTheirWidthsAndForms) {
  struct Case {
    From from;
    std::string text;
    const char* error;
  };
  const From T = From::text;
  const From A = From::argument;
  // The first row takes each integer type to its limit, and later rows go one past: 4294967296,
  // 2147483648, -2147483649 and 65536. These are refused, not wrapped. A number with a fraction
  // part is refused for an integer even when it is whole, like 50.0.
  const Case cases[] = {
      {A, R"({"id":"j","percent":4294967295,"offset":-2147483648,"status":65535})", "ok"},
      {A, R"({"id":"j","percent":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {A, R"({"id":"j","percent":-1})", "invalid value: integer `-1`, expected u32"},
      {A, R"({"id":"j","percent":50.0})", "invalid type: floating point `50.0`, expected u32"},
      {A, R"({"id":"j","offset":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {A, R"({"id":"j","offset":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {A, R"({"id":"j","status":65536})", "invalid value: integer `65536`, expected u16"},
      {A, R"({"id":"j","temperature":null})", "invalid type: null, expected f32"},
      {A, R"({"id":"j","temperature":"hot"})", R"(invalid type: string "hot", expected f32)"},
      {A, R"({"id":"j","spans":[[1,2],[3,4]]})", "ok"},
      {A, R"({"id":"j","spans":[[1]]})", "invalid length 1, expected a tuple of size 2"},
      {A, R"({"id":"j","spans":[[]]})", "invalid length 0, expected a tuple of size 2"},
      {A, R"({"id":"j","spans":[{}]})", "invalid type: map, expected a tuple of size 2"},
      {T, R"({"id":"j","spans":[[1,2,3]]})", "trailing characters at line 1 column 25"},
      {A, R"({"id":"j","spans":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
      {A, R"({"id":"j","unnamed":[]})", "invalid type: sequence, expected a map"},
      {A, R"({"id":"j","unnamed":{"a":-1}})", "invalid value: integer `-1`, expected u64"},
      {A, R"({"id":"j","phase":"late"})",
       "unknown variant `late`, expected one of `queued`, `waiting`, `done`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Job>(c.from, c.text), c.error) << c.text;
  }
}

TEST(Record, FloatsMapsAndFreeValuesReadAsTheRulesSay) {
  // A map keeps the last of a repeated key (unlike a record's keys) and
  // writes in byte order; a free value keeps its objects sorted.
  auto j = read_text<Job>(R"({"id":"j","temperature":1,"unnamed":{"b.mp4":2,"a.mp4":1,"b.mp4":3},)"
                          R"("body":{"z":[1,{"y":1,"x":2}],"a":null},"spans":null})");
  ASSERT_TRUE(j) << j.error();
  // An integer is accepted for a float field, and it is written back as 1.0.
  EXPECT_EQ(j->temperature, 1.0f);
  EXPECT_FALSE(j->spans);
  EXPECT_EQ(
      to_compact(*j),
      R"({"id":"j","phase":"queued","temperature":1.0,"percent":0,"offset":0,"status":0,)"
      R"("spans":null,"unnamed":{"a.mp4":1,"b.mp4":3},"body":{"a":null,"z":[1,{"x":2,"y":1}]}})");

  // Defaults: temperature 0.3 written as the shortest 32-bit digits; a float
  // too large for 32 bits becomes infinite and is written as null.
  auto d = read_value<Job>(*parse_argument(R"({"id":"j","temperature":1e300,"body":null})"));
  ASSERT_TRUE(d) << d.error();
  // 1e300 fits a double, so parsing succeeds; it is the narrowing to float that makes it infinite.
  EXPECT_TRUE(std::isinf(d->temperature));
  // A null for an optional free value reads as absent, not as a present Value that holds null.
  EXPECT_FALSE(d->body);
  EXPECT_NE(to_compact(*read_text<Job>(R"(["j"])")).find(R"(,"temperature":0.3,)"),
            std::string::npos);
  EXPECT_NE(to_compact(*d).find(R"(,"temperature":null,)"), std::string::npos);
  // Beyond the largest float, rounding to nearest still gives it up to half
  // a step above; from there on the value is infinite.
  EXPECT_EQ(read_text<Job>(R"({"id":"j","temperature":3.4028235e38})")->temperature,
            std::numeric_limits<float>::max());
  // The largest float is about 3.40282347e38 and half a step above it lies near 3.40282357e38. So
  // 3.4028235e38 still rounds down to it, while 3.4028236e38 is past the middle, here with a minus
  // sign.
  EXPECT_TRUE(std::isinf(read_text<Job>(R"({"id":"j","temperature":-3.4028236e38})")->temperature));
}

TEST(Record, AllFieldsLeftOutWritesAnEmptyObjectThatReadsBack) {
  EXPECT_EQ(to_compact(Marks{}), "{}");
  EXPECT_EQ(to_pretty(Marks{}), "{}");
  auto m = read_text<Marks>("{}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->hash);
  EXPECT_EQ(to_compact(Marks{std::nullopt, 7}), R"({"modified":7})");
  // Every field defaulted: an empty array reads, and so does a cut-off one.
  EXPECT_TRUE(read_text<Marks>("[]"));
  EXPECT_EQ(read_text<Marks>(R"(["h"])")->hash, "h");
  // The third element begins at column 8. Running short is fine in this record, running over is
  // not.
  EXPECT_EQ(error_of<Marks>(From::text, R"(["h",1,2])"), "trailing characters at line 1 column 8");
}

// The byte 0xff occurs in no valid UTF-8, yet a POSIX file name may contain it. The failure comes
// back as an error in the result, so a caller has to look before using the text.
TEST(Record, PathThatIsNotUtf8CannotBeWritten) {
  Place bad = Folder{std::filesystem::path("/tmp/\xff")};
  auto w = try_to_compact(bad);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "path contains invalid UTF-8 characters");
  static_assert(may_fail_to_write<Place>);
  // Whether writing can fail is settled by the type at compile time. Entry also has a member
  // called path, but it is a std::string, so it does not count and plain to_compact serves.
  static_assert(!may_fail_to_write<Entry>);
}

TEST(Record, NestingLimitCountsRecordsAndSkippedValues) {
  // The record is level 1, so a skipped value may hold 126 more levels.
  std::string inner = std::string(126, '[') + std::string(126, ']');
  EXPECT_TRUE(read_text<Entry>(R"({"id":"a","createdAt":1,"x":)" + inner + "}"));
  // The extra bracket makes 128 levels: the record, this one and the 126 inside. The text before
  // those 126 is 29 bytes long, so the last of them stands at column 29 + 126 = 155.
  EXPECT_EQ(error_of<Entry>(From::text, R"({"id":"a","createdAt":1,"x":[)" + inner + "]}"),
            "recursion limit exceeded at line 1 column 155");
}

}  // namespace
}  // namespace quarl::json
