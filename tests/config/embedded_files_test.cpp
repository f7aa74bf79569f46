/*
 * Checks the table of brotli-compressed page files compiled into the program, through both of its
 * ways in: get, which looks up a path and decompresses, and iter, which walks the stored bytes.
 * Most tests compare the two, so a path from the walk must open by get to the same content. Script
 * hashes and the asset list in /ota.json are recomputed here from the decompressed files and
 * compared with what the table carries. The last two tests build small tables of their own, to
 * reach damaged streams and page hashes that the real page does not have.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "page_digest.h"

namespace quarl::config {
namespace {

using testing::sha256_base64;
using testing::sha256_hex;

// Finds the compressed bytes by a linear walk, since get would only give the decompressed text. A
// missing path records a failure without stopping the test, and the empty string comes back.
std::string stored_of(const EmbeddedFiles& files, std::string_view path) {
  for (auto& f : files.iter()) {
    if (f.path == path) return std::string(f.stored);
  }
  ADD_FAILURE() << "no " << path;
  return {};
}

TEST(EmbeddedPage, IndexIsFoundOnlyUnderItsExactKey) {
  auto files = embedded_page();
  auto index = files.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->starts_with("<!doctype html>"));

  // Near misses of the one good key: no leading slash, other letter case, a folder, a doubled or
  // trailing slash, a cut extension. The lookup neither normalizes paths nor falls back to an
  // index file.
  for (std::string_view path : {"index.html", "/INDEX.HTML", "/Index.html", "/assets/", "/assets",
                                "", "/", "//index.html", "/index.html/", "/index.htm"}) {
    EXPECT_FALSE(files.get(path)) << '"' << path << '"';
  }
}

TEST(EmbeddedPage, EveryLookupDecompressesIntoANewBuffer) {
  auto files = embedded_page();
  auto a = files.get("/index.html");
  auto b = files.get("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Both results are still alive here, so differing addresses prove two buffers and not one reused
  // by the allocator.
  EXPECT_NE(a->data(), b->data());
}

TEST(EmbeddedPage, WalkGivesEveryFileAsStoredBrotliInPathOrder) {
  auto files = embedded_page();
  std::vector<std::string> paths;
  std::string_view previous;
  for (auto& f : files.iter()) {
    paths.emplace_back(f.path);
    EXPECT_TRUE(f.path.starts_with("/")) << f.path;
    EXPECT_LT(previous, f.path);  // sorted, no path twice
    previous = f.path;

    auto plain = files.get(f.path);
    ASSERT_TRUE(plain) << f.path;
    // Decode the walked bytes with the library's one-shot call, apart from
    // the table's own decoder.
    std::string decoded(plain->size() + 1, '\0');
    // In and out value: the room available before the call, the decoded length after it. The one
    // spare byte lets a stream that decodes one byte too long succeed and then show up in the
    // comparison below.
    size_t size = decoded.size();
    ASSERT_EQ(
        BrotliDecoderDecompress(f.stored.size(), reinterpret_cast<const uint8_t*>(f.stored.data()),
                                &size, reinterpret_cast<uint8_t*>(decoded.data())),
        BROTLI_DECODER_RESULT_SUCCESS)
        << f.path;
    decoded.resize(size);
    EXPECT_EQ(decoded, *plain) << f.path;
    // Stored and plain bytes must differ, or the walk would be handing out decompressed text.
    EXPECT_NE(f.stored, *plain) << f.path;
  }
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/index.html"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/ota.json"), paths.end());
}

TEST(EmbeddedPage, AssetsLieDirectlyInAssetsNamedByContent) {
  auto files = embedded_page();
  // One level below /assets/, then a stem, a hyphen, exactly 8 URL-safe characters and an
  // extension. The 8 characters may hold a hyphen themselves.
  const std::regex named(R"(/assets/[^/]+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+)");
  int scripts = 0;
  for (auto& f : files.iter()) {
    if (!f.path.starts_with("/assets/")) continue;
    EXPECT_TRUE(std::regex_match(std::string(f.path), named)) << f.path;
    scripts += f.path.ends_with(".js");
  }
  EXPECT_GE(scripts, 1);
}

TEST(EmbeddedPage, OneScriptHashPerScriptFile) {
  auto files = embedded_page();
  std::vector<std::string> expected;
  for (auto& f : files.iter()) {
    if (f.path.ends_with(".js"))
      expected.push_back("'sha256-" + sha256_base64(*files.get(f.path)) + "'");
  }
  std::vector<std::string> hashes(files.script_hashes().begin(), files.script_hashes().end());
  // Compared as a sequence, so the hashes must also stand in the order in which the walk meets the
  // scripts.
  EXPECT_EQ(hashes, expected);
  // An opening quote and "sha256-" make 8 characters, the base64 of 32 bytes makes 44, and the
  // closing quote 1: 53.
  for (auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
  // No page has hashes of its own, so every page gets just the scripts'.
  EXPECT_EQ(files.csp_hashes("/index.html"), expected);
}

TEST(EmbeddedPage, OtaJsonListsExactlyTheAssetsWithTheirHashAndSize) {
  auto files = embedded_page();
  auto text = files.get("/ota.json");
  ASSERT_TRUE(text);

  std::vector<std::string> expected;
  for (auto& f : files.iter()) {
    if (!f.path.starts_with("/assets/")) continue;
    auto plain = *files.get(f.path);
    // The manifest writes paths without the leading slash that table keys have, so "/assets/x.js"
    // is expected as "assets/x.js". Hash and size are those of the decompressed file.
    expected.push_back(std::string(f.path.substr(1)) + " " + sha256_hex(plain) + " " +
                       std::to_string(plain.size()));
  }
  std::vector<std::string> listed;
  // Bound to the exact indentation and field order of the manifest. An entry laid out differently
  // is skipped by the iterator and then missing from the comparison.
  const std::regex entry(
      R"re(\{\n      "path": "([^"]+)",\n      "sha256": "([0-9a-f]{64})",\n      "bytes": (\d+)\n    \})re");
  for (std::sregex_iterator it(text->begin(), text->end(), entry), end; it != end; ++it) {
    listed.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
  }
  EXPECT_EQ(listed, expected);

  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      *text,
      std::regex(
          R"re(^\{\n  "schema": 1,\n  "build": "\d{14}",\n  "version": "1\.15\.0",\n  "native": 19,\n  "entry": "assets/[^"]+\.js",\n  "styles": )re")))
      << *text;
  ASSERT_TRUE(std::regex_search(*text, m, std::regex(R"re("entry": "([^"]+)")re")));
  // The slash is put back to turn the manifest's path into a table key.
  EXPECT_TRUE(files.get("/" + m[1].str())) << m[1];
  EXPECT_TRUE(text->ends_with("\n  ]\n}"));
}

TEST(EmbeddedFiles, DamagedStreamsGiveNoneAndLeaveTheTableAsItWas) {
  auto page = embedded_page();
  const std::string good = stored_of(page, "/index.html");
  const std::string cut = good.substr(0, good.size() / 2);
  const std::string trailing = good + "x";
  const std::string garbage = "\xff\xff\xff\xff this is not brotli";
  // In order: half a stream, a whole stream with one byte after it, bytes that are no stream, and
  // no bytes at all. The intact last row shows that damaged neighbours do not spoil a good entry.
  const StoredFile table[] = {
      {"/a.html", cut}, {"/b.html", trailing}, {"/c.html", garbage},
      {"/d.html", ""},  {"/e.html", good},
  };
  EmbeddedFiles files(table, {});
  for (auto path : {"/a.html", "/b.html", "/c.html", "/d.html"})
    EXPECT_FALSE(files.get(path)) << path;
  EXPECT_EQ(files.get("/e.html"), page.get("/index.html"));
  EXPECT_EQ(files.iter()[0].stored, cut);
}

TEST(EmbeddedFiles, PageHashesAreAddedForTheirPageOnly) {
  const std::string_view scripts[] = {"'sha256-a'"};
  EmbeddedFiles files({}, scripts, {{"/read.html", {"'sha256-r'"}}});
  // The hashes shared by all pages come first, then the page's own; a page without an entry gets
  // the shared ones alone.
  EXPECT_EQ(files.csp_hashes("/read.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-r'"}));
  EXPECT_EQ(files.csp_hashes("/index.html"), std::vector<std::string>{"'sha256-a'"});
}

}  // namespace
}  // namespace quarl::config
