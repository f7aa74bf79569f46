// The stand-in page kept in the repository names its assets as a page build
// does: stem, hyphen, 8 characters derived from the content, extension. Here
// the 8 characters are the first 8 of the URL-safe base64 of the file's
// SHA-256; a file edited without renaming fails below with its new name.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/embedded_files.h"
#include "json/json.h"
#include "ota/checks.h"
#include "ota/manifest.h"
#include "page_digest.h"
#include "support/temp_dir.h"

namespace quarl::config {
namespace {

namespace fs = std::filesystem;

// Named by the build, not found from this file's own path, which a compiler
// cache may have made relative.
fs::path page_folder() { return QUARL_PAGE_FOLDER; }

TEST(StandInPage, AssetNamesFollowTheirContent) {
  auto assets = page_folder() / "assets";
  ASSERT_TRUE(fs::is_directory(assets)) << assets;
  int count = 0;
  for (auto& entry : fs::directory_iterator(assets)) {
    auto name = entry.path().filename().string();
    auto stem = entry.path().stem().string();
    ASSERT_GT(stem.size(), 9u) << name;
    std::string tag = testing::sha256_base64(quarl::testing::read_file(entry.path())).substr(0, 8);
    for (char& c : tag) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string expected =
        stem.substr(0, stem.size() - 8) + tag + entry.path().extension().string();
    EXPECT_EQ(name, expected);
    ++count;
  }
  EXPECT_GE(count, 1);
  auto index = quarl::testing::read_file(page_folder() / "index.html");
  EXPECT_TRUE(index.starts_with("<!doctype html>"));
}

// A file renamed after its content is found again by every page file that
// names it, the dictation's worklet by the script among them.
TEST(StandInPage, EveryAssetThePageNamesIsThere) {
  const std::regex named(R"re(/assets/([A-Za-z0-9_.-]+))re");
  std::vector<fs::path> sources{page_folder() / "index.html"};
  for (auto& entry : fs::directory_iterator(page_folder() / "assets"))
    sources.push_back(entry.path());
  std::set<std::string> seen;
  for (const auto& source : sources) {
    const auto text = quarl::testing::read_file(source);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), named);
         m != std::sregex_iterator(); ++m) {
      EXPECT_TRUE(fs::is_regular_file(page_folder() / "assets" / (*m)[1].str()))
          << source.filename() << " names " << (*m)[0];
      seen.insert((*m)[1].str());
    }
  }
  EXPECT_GE(seen.size(), 3u) << "the script, the stylesheet and the worklet";
}

// The embedded page's manifest names the files its loader starts: the
// stand-in's own script and stylesheet, kept in index.html.
TEST(StandInPage, TheEmbeddedManifestNamesThePagesOwnScriptAndStyles) {
  auto bytes = embedded_page().get("/ota.json");
  ASSERT_TRUE(bytes);
  auto manifest = json::read_text<ota::Manifest>(*bytes);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(ota::validate_manifest(*manifest));
  const auto index = quarl::testing::read_file(page_folder() / "index.html");
  EXPECT_TRUE(manifest->entry.ends_with(".js")) << manifest->entry;
  ASSERT_EQ(manifest->styles.size(), 1u);
  for (const std::string& file : {manifest->entry, manifest->styles[0]}) {
    EXPECT_TRUE(file.starts_with("assets/")) << file;
    EXPECT_TRUE(fs::is_regular_file(page_folder() / file)) << file;
    EXPECT_NE(index.find("\"/" + file + "\""), std::string::npos) << file;
  }
  EXPECT_NE(index.find("ota_claim_boot"), std::string::npos);
}

}  // namespace
}  // namespace quarl::config
