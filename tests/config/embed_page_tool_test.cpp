// Runs the build-time page generator on small page folders and checks the
// manifest it writes, and that it refuses a page it cannot describe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "page_digest.h"
#include "support/temp_dir.h"

namespace quarl::config {
namespace {

namespace fs = std::filesystem;
using quarl::testing::read_file;
using quarl::testing::TempDir;
using quarl::testing::write_file;
using testing::sha256_hex;

// The generator is built into the build folder, one level above the tests.
fs::path tool() {
  // The first parent_path() drops the test's file name, the second its folder.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quarl_embed_page";
}

// The generator's exit status on `page`, its manifest written to `out`.
int run_tool(const fs::path& page, const fs::path& out) {
  // The paths go through a shell inside single quotes, so they must not contain a single quote
  // themselves. The C++ table is written next to the manifest, and the fixed build, version and
  // native values reappear in the expected text below.
  std::string cmd = "'" + tool().string() + "' --page '" + page.string() + "' --out '" +
                    (out.parent_path() / "table.cpp").string() + "' --ota-json '" + out.string() +
                    "' --build 20261007175045 --version 1.15.0 --native 19 2>/dev/null";
  int status = std::system(cmd.c_str());
  // A run ended by a signal gives -1, which the callers see as a failure like any nonzero status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds one element of the "files" list exactly as the tool prints it, indentation included. The
// last element has no comma after it.
std::string file_entry(const std::string& path, const std::string& bytes, bool last) {
  return "    {\n      \"path\": \"" + path + "\",\n      \"sha256\": \"" + sha256_hex(bytes) +
         "\",\n      \"bytes\": " + std::to_string(bytes.size()) + "\n    }" +
         (last ? "\n" : ",\n");
}

TEST(EmbedPageTool, WritesTheManifestOfTheAssetsFolder) {
  // If the tool were missing, the shell would return a nonzero status that looks like a refusal,
  // so its presence is checked first.
  ASSERT_TRUE(fs::exists(tool())) << tool();
  TempDir t;
  auto page = t / "dist";
  const std::string app = "console.log('app');\n";
  const std::string vendor = "export const v = 1;\n";
  const std::string first = "body{margin:0}";
  const std::string second = "h1{color:red}";
  // The page mixes forms the tool must tell apart: a preload link that is neither entry nor style,
  // an unquoted attribute with a "./" path, a script from another host, and a stylesheet outside
  // the assets folder. Only the module script under assets may become the entry.
  write_file(page / "index.html",
             "<!doctype html><html><head>"
             "<link rel=\"modulepreload\" href=\"/assets/vendor-Ab_d-123.js\">"
             "<link rel=stylesheet href='./assets/first-AAAAAAAA.css'>"
             "<script src=\"https://elsewhere.test/x.js\"></script>"
             "<script type=\"module\" crossorigin src=\"/assets/app-BBBBBBBB.js\"></script>"
             "<link rel=\"stylesheet\" href=\"/assets/second-CCCCCCCC.css\">"
             "<link rel=\"stylesheet\" href=\"/outside.css\">"
             "</head></html>");
  write_file(page / "assets/app-BBBBBBBB.js", app);
  write_file(page / "assets/vendor-Ab_d-123.js", vendor);
  write_file(page / "assets/first-AAAAAAAA.css", first);
  write_file(page / "assets/second-CCCCCCCC.css", second);
  write_file(page / "outside.css", "p{}");
  write_file(page / "ota.json", "{\"stale\": true}");  // replaced, never embedded as is

  // The test does not create the "gen" folder, so the tool has to make it.
  auto out = t / "gen" / "ota.json";
  ASSERT_EQ(run_tool(page, out), 0);
  // Styles keep the order of the page, which decides how CSS rules override each other, while
  // files are sorted by path. The vendor script is therefore last among the files though it comes
  // first in the page, and outside.css is not listed at all.
  EXPECT_EQ(read_file(out),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"build\": \"20261007175045\",\n"
            "  \"version\": \"1.15.0\",\n"
            "  \"native\": 19,\n"
            "  \"entry\": \"assets/app-BBBBBBBB.js\",\n"
            "  \"styles\": [\n"
            "    \"assets/first-AAAAAAAA.css\",\n"
            "    \"assets/second-CCCCCCCC.css\"\n"
            "  ],\n"
            "  \"files\": [\n" +
                file_entry("assets/app-BBBBBBBB.js", app, false) +
                file_entry("assets/first-AAAAAAAA.css", first, false) +
                file_entry("assets/second-CCCCCCCC.css", second, false) +
                file_entry("assets/vendor-Ab_d-123.js", vendor, true) +
                "  ]\n"
                "}");
  // The C++ table covers more than the manifest: it also holds files outside the assets folder,
  // under paths with a leading slash, and the manifest itself.
  auto table = read_file(t / "gen" / "table.cpp");
  EXPECT_NE(table.find("{\"/outside.css\""), std::string::npos);
  EXPECT_NE(table.find("{\"/ota.json\""), std::string::npos);
}

// A page whose loader starts its files itself keeps them inert in a
// template; they are still the embedded page's entry and styles.
TEST(EmbedPageTool, TakesTheFilesALoaderStartsFromTheirTemplate) {
  TempDir t;
  auto page = t / "dist";
  const std::string app = "document.documentElement.dataset.loaded = 'true';\n";
  const std::string style = "body{margin:0}";
  // The inline script after the template has no src, so it must not be taken for the entry or make
  // the tool refuse the page.
  write_file(page / "index.html",
             "<!doctype html><html><head>"
             "<template id=\"embedded-page\">"
             "<script type=\"module\" src=\"/assets/app-BBBBBBBB.js\"></script>"
             "<link rel=\"stylesheet\" href=\"/assets/app-AAAAAAAA.css\" />"
             "</template>"
             "<script>\n  const add = (name) => document.createElement(name);\n</script>"
             "</head><body></body></html>");
  write_file(page / "assets/app-BBBBBBBB.js", app);
  write_file(page / "assets/app-AAAAAAAA.css", style);

  auto out = t / "gen" / "ota.json";
  ASSERT_EQ(run_tool(page, out), 0);
  const std::string manifest = read_file(out);
  // Only the part with the entry and styles is compared; the full layout is covered by the test
  // above.
  EXPECT_NE(manifest.find("  \"entry\": \"assets/app-BBBBBBBB.js\",\n"
                          "  \"styles\": [\n"
                          "    \"assets/app-AAAAAAAA.css\"\n"
                          "  ],\n"),
            std::string::npos)
      << manifest;
}

TEST(EmbedPageTool, RefusesAPageWhoseScriptItCannotName) {
  TempDir t;
  auto out = t / "gen" / "ota.json";

  // A script is present in the assets folder, but without index.html nothing says that it is the
  // entry.
  write_file(t / "no-index" / "assets/app-BBBBBBBB.js", "1");
  EXPECT_NE(run_tool(t / "no-index", out), 0);

  // The page's only script lies outside the assets folder, so it does not count as an entry, and
  // the unused file in assets must not be picked instead.
  write_file(t / "no-entry" / "index.html",
             "<!doctype html><script src=\"/elsewhere.js\"></script>");
  write_file(t / "no-entry" / "assets/app-BBBBBBBB.js", "1");
  EXPECT_NE(run_tool(t / "no-entry", out), 0);

  // The page folder itself does not exist.
  EXPECT_NE(run_tool(t / "missing", out), 0);
  // The three runs share one output path, so this single check shows that none of them wrote a
  // manifest.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace quarl::config
