// What a preview takes from a document's head: the meta tags of five keys,
// read with their quotes and attributes as browsers write them, and the
// first title element.

#include "web/link_preview/read_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"

namespace quarl::link_preview {
namespace {

// The fields read_head sets, as the page receives them.
std::string fields(const std::string& document) {
  return json::to_compact(read_head(document, Preview{"u", "old", "old", "old"}));
}

TEST(ReadHead, TheFirstNonEmptyCandidateOfEachFieldWins) {
  struct Row {
    std::string document;
    std::string preview;
  };
  const Row rows[] = {
      {R"(<meta property="og:title" content="A"><meta name="twitter:title" content="B"><title>C</title>)",
       R"({"url":"u","title":"A"})"},
      {R"(<meta name="twitter:title" content="B"><title>C</title>)", R"({"url":"u","title":"B"})"},
      {"<title>C</title>", R"({"url":"u","title":"C"})"},
      {R"(<meta property="og:title" content="First"><meta property="og:title" content="Second">)",
       R"({"url":"u","title":"First"})"},
      {R"(<meta property="og:title" content=""><meta property="og:title" content=" &nbsp; "><meta property="og:title" content="Later">)",
       R"({"url":"u","title":"Later"})"},
      {"<title> \t\n </title>", R"({"url":"u"})"},
      {R"(<meta property="og:site_name" content="Site"><meta property="og:description" content="D1"><meta name="description" content="D2">)",
       R"({"url":"u","site":"Site","description":"D1"})"},
      {R"(<meta name="description" content="D2">)", R"({"url":"u","description":"D2"})"},
      // No other key counts, and a key is compared whole.
      {R"(<meta name="og:image" content="I"><meta name="title" content="T"><meta name=" og:title" content="X">)",
       R"({"url":"u"})"},
      {"", R"({"url":"u"})"},
      {"<html><head></head><body>text</body></html>", R"({"url":"u"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(fields(row.document), row.preview) << row.document;
}

TEST(ReadHead, MetaTagsAreReadAsWrittenInAnyCaseOrderAndQuoting) {
  struct Row {
    std::string document;
    std::string preview;
  };
  const Row rows[] = {
      {R"(<META PROPERTY="OG:TITLE" CONTENT="Caps">)", R"({"url":"u","title":"Caps"})"},
      {R"(<meta content="Reversed" name="description">)",
       R"({"url":"u","description":"Reversed"})"},
      {R"(<meta property="og:title" content="a > b">)", R"({"url":"u","title":"a > b"})"},
      {R"(<meta property='og:title' content='it"s'>)", R"({"url":"u","title":"it\"s"})"},
      {R"(<meta property=og:title content=Plain/>)", R"({"url":"u","title":"Plain/"})"},
      {R"(<meta property = "og:title"   content = "Spaced" />)", R"({"url":"u","title":"Spaced"})"},
      {"<meta\tproperty=\"og:title\"\ncontent=\"Lines\">", R"({"url":"u","title":"Lines"})"},
      // The first of "property" and "name" is the key; the first content counts.
      {R"(<meta name="description" property="og:title" content="N" content="M">)",
       R"({"url":"u","description":"N"})"},
      // Values are cleaned; keys are not decoded.
      {R"(<meta property="og:title" content="Tom &amp; Jerry">)",
       R"({"url":"u","title":"Tom & Jerry"})"},
      {R"(<meta property="og&#58;title" content="X">)", R"({"url":"u"})"},
      // "<meta" opens any tag whose name begins so.
      {R"(<metadata property="og:title" content="Data">)", R"({"url":"u","title":"Data"})"},
      // An unclosed tag runs to the end of the head.
      {R"(<meta property="og:title" content="Open)", R"({"url":"u","title":"Open"})"},
      {R"(<title>T</title><meta property="og:title" content="A)", R"({"url":"u","title":"A"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(fields(row.document), row.preview) << row.document;
}

TEST(ReadHead, OnlyTheHeadIsRead) {
  EXPECT_EQ(fields(R"(<head><title>In</title></head><meta property="og:site_name" content="Out">)"),
            R"({"url":"u","title":"In"})");
  EXPECT_EQ(fields(R"(<head></HEAD><title>Out</title><meta name="description" content="Out">)"),
            R"({"url":"u"})");
  // The title element needs its own close, after its ">".
  EXPECT_EQ(fields("<title>Unclosed"), R"({"url":"u"})");
  EXPECT_EQ(fields("<title"), R"({"url":"u"})");
  EXPECT_EQ(fields(R"(<TITLE lang="en">  Big   Title </Title>)"),
            R"({"url":"u","title":"Big Title"})");
  EXPECT_EQ(fields("<title>A</head></title>"), R"({"url":"u"})");
}

TEST(ReadHead, AttributesAreNamePairsWithQuotesRemovedAndNothingDecoded) {
  struct Row {
    std::string tag;
    Attributes attributes;
  };
  const Row rows[] = {
      {R"( name="a" content='b' )", {{"name", "a"}, {"content", "b"}}},
      {"NAME=X/", {{"name", "X/"}}},
      {R"( a b=c d )", {{"a", ""}, {"b", "c"}, {"d", ""}}},
      {R"(/ x = "1 2" / y)", {{"x", "1 2"}, {"y", ""}}},
      {R"(x="unclosed)", {{"x", "unclosed"}}},
      {R"(x=a"b y='c")", {{"x", "a\"b"}, {"y", "c\""}}},
      {R"(="v" z)", {{"z", ""}}},
      {R"(==)", {}},
      {R"(k=&amp; k=2)", {{"k", "&amp;"}, {"k", "2"}}},
      {"\u00c9=\u00e9", {{"\u00c9", "\u00e9"}}},
      {"a\u00a0b", {{"a", ""}, {"b", ""}}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_attributes(row.tag), row.attributes) << row.tag;
}

}  // namespace
}  // namespace quarl::link_preview
