// The ota scheme through the harness's scheme fetch, as the web view asks
// it for a claimed bundle's files.
#include "ota/scheme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "app/seams.h"
#include "framework/builder.h"
#include "ota/launch_fixture.h"
#include "support/faulty_files.h"

namespace quarl::ota {
namespace {

namespace fs = std::filesystem;
using framework::SchemeResponse;
using test::Bundle;
using test::Launch;
using test::write_bundle;
using testing::write_file;

// Later than the fixture's EMBEDDED id, 20261101000000. The state texts below spell this id out
// again, so a change here has to be made there too.
constexpr const char* CLAIMED = "20261201000000";
// The same bytes as the fixture's default assets/index.js, which is what a fetch of that path is
// compared with.
const std::string SCRIPT = "document.documentElement.dataset.loaded = 'true';\n";

// Built by the scheme's own respond, so comparing with it covers the status, the headers and the
// body at once.
SchemeResponse text(int status, const std::string& body) {
  return scheme::respond(status, "text/plain", body);
}

// A launch that has claimed the bundle CLAIMED, which also holds a few
// files its manifest does not list.
struct Claimed : Launch {
  // The files and the state naming them have to be on the disk before the claim, which reads them.
  // The first 15 characters of the answer end in the brace that opens the bundle; with no bundle
  // the last of them would be the n of null. The font's length is given as 6 because its bytes
  // hold a zero that would otherwise end the string.
  Claimed() {
    write_bundle(ota(), {.build = CLAIMED});
    write_file(ota() / CLAIMED / "assets/logo.SVG", "<svg/>");
    write_file(ota() / CLAIMED / "assets/font.woff2", std::string("wOF2\0\x01", 6));
    write_file(ota() / CLAIMED / "assets/.css", "p{}");
    write_state(R"({"active":"20261201000000"})");
    EXPECT_EQ(call("ota_claim_boot").substr(0, 15), "ok: {\"bundle\":{");
  }
  // The path brings its own leading slash; without one, as in "" or "?x=1", the address has no
  // path at all.
  SchemeResponse get(const std::string& path) { return h.fetch({.uri = "ota://localhost" + path}); }
};

TEST(OtaScheme, EveryAnswerCarriesTheThreeHeadersInOrder) {
  Claimed l;
  const SchemeResponse r = l.get("/assets/index.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, SCRIPT);
  EXPECT_EQ(r.headers.fields(), (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "text/javascript"},
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"Cache-Control", "no-store"},
                                }));
  // An error carries the same two headers after its type, so a page of another origin can read it
  // and it is not stored either.
  EXPECT_EQ(l.get("/nope").headers.fields(), (std::vector<std::pair<std::string, std::string>>{
                                                 {"Content-Type", "text/plain"},
                                                 {"Access-Control-Allow-Origin", "*"},
                                                 {"Cache-Control", "no-store"},
                                             }));
}

// Each path is tried with and without a claim. The answer is 400 both times, although a
// well-formed path without a claim gets 404, so the path must be judged first.
TEST(OtaScheme, ThePathIsCheckedBeforeAnythingElse) {
  Launch unclaimed;
  Claimed claimed;
  // Empty, "." and ".." segments, a space, a backslash and a trailing slash are refused. Percent
  // escapes are refused rather than decoded: index%2Ejs would otherwise name a file that the
  // bundle does have.
  const char* refused[] = {
      "",
      "/",
      "/assets//index.js",
      "/assets/./index.js",
      "/./assets/index.js",
      "/assets/..",
      "/../ota.json",
      "/%2e%2e/x",
      "/assets/index%2Ejs",
      "/a b",
      "/a\\b",
      "/assets/",
      "?x=1",
  };
  for (const char* path : refused) {
    EXPECT_EQ(unclaimed.h.fetch({.uri = std::string("ota://localhost") + path}),
              text(400, "bad path"))
        << path;
    EXPECT_EQ(claimed.get(path), text(400, "bad path")) << path;
  }
  EXPECT_EQ(unclaimed.h.fetch({.uri = "ota://localhost"}), text(400, "bad path"));
}

TEST(OtaScheme, OnlyTheClaimedBundlesFilesAreServed) {
  Launch unclaimed;
  EXPECT_EQ(unclaimed.h.fetch({.uri = "ota://localhost/index.html"}),
            text(404, "no bundle claimed"));

  Claimed l;
  // The claim changes the reason, not the status: without one the answer is that no bundle is
  // claimed, with one that this bundle lacks the file.
  EXPECT_EQ(l.get("/index.html"), text(404, "not in this bundle"));
  EXPECT_EQ(l.get("/assets"), text(404, "not in this bundle"));  // a folder
  // Any number of leading slashes, and the query, are dropped.
  for (const char* path : {"//assets/index.js", "///assets/index.js", "/assets/index.js?v=2#x"}) {
    const SchemeResponse r = l.get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, SCRIPT) << path;
  }
  // The method, the host and the other headers are not looked at.
  const SchemeResponse other = l.h.fetch(
      {.method = "POST", .uri = "ota://elsewhere/assets/index.js", .headers = {{"Range", "1-2"}}});
  // The Range header asks for two bytes, yet the answer is 200 with the whole script, not 206 with
  // a part.
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, SCRIPT);

  // A file gone meanwhile is simply not there.
  fs::remove(l.ota() / CLAIMED / "assets/index.css");
  // The file was there at the claim, so the answer follows the disk at the time of the request and
  // not a copy or list made when claiming.
  EXPECT_EQ(l.get("/assets/index.css"), text(404, "not in this bundle"));
}

// The bundle folder is the application's own: a link in it, to a file
// outside or to one of the bundle's own, serves nothing.
TEST(OtaScheme, ALinkInTheBundleIsNotServed) {
  // The second link leads to a file that is itself served, so it is the link that is refused and
  // not where it points. The last check shows that the target is unharmed by it.
  Claimed l;
  write_file(l.h.data_dir() / "outside.js", "someone else's");
  fs::create_symlink(l.h.data_dir() / "outside.js", l.ota() / CLAIMED / "assets/out.js");
  fs::create_symlink(l.ota() / CLAIMED / "assets/index.js", l.ota() / CLAIMED / "assets/again.js");
  EXPECT_EQ(l.get("/assets/out.js"), text(404, "not in this bundle"));
  EXPECT_EQ(l.get("/assets/again.js"), text(404, "not in this bundle"));
  EXPECT_EQ(l.get("/assets/index.js").status, 200);
}

TEST(OtaScheme, TheContentTypeFollowsTheExactExtension) {
  Claimed l;
  struct Case {
    const char* path;
    const char* type;
  } served[] = {
      {"/ota.json", "application/json"},
      {"/assets/index.css", "text/css"},
      {"/assets/logo.SVG", "application/octet-stream"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/.css", "application/octet-stream"},
  };
  // Apart from the stylesheet, these files are not listed in the manifest and are served all the
  // same. The leading slash is cut off before joining, because an absolute path on the right of /
  // would replace the bundle folder.
  for (const Case& c : served) {
    const SchemeResponse r = l.get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.body, testing::read_file(l.ota() / CLAIMED / std::string(c.path).substr(1)))
        << c.path;
  }

  // Only what follows the last dot of the file name counts, in exact case: a.min.woff2 is a font,
  // a.JS is unknown, and the dot in the folder d.js is not looked at. A dot that opens the name
  // starts no extension, so .js has none, while .a.js has js from its second dot.
  const Case table[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.html", "text/html"},
      {"a.json", "application/json"},
      {"a.wasm", "application/wasm"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.ttf", "font/ttf"},
      {"a.woff", "font/woff"},
      {"d/a.min.woff2", "font/woff2"},
      {"a.JS", "application/octet-stream"},
      {"a", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"d.js/a", "application/octet-stream"},
      {"d/.a.js", "text/javascript"},
      {"a.txt", "application/octet-stream"},
  };
  for (const Case& c : table) EXPECT_EQ(scheme::mime_for(c.path), c.type) << c.path;
}

TEST(OtaScheme, AFailedStartEndsTheServingUntilTheNextClaim) {
  Claimed l;
  ASSERT_EQ(l.get("/assets/index.js").status, 200);
  // The build reported as failed is not the one claimed, and serving stops nevertheless. The files
  // stay on the disk, which is why a new claim is enough to bring them back.
  ASSERT_EQ(l.call("ota_boot_failed", R"({"build":"20261202000000","reason":"x"})"), "ok: null");
  EXPECT_EQ(l.get("/assets/index.js"), text(404, "no bundle claimed"));
  EXPECT_EQ(l.call("ota_claim_boot").substr(0, 15), "ok: {\"bundle\":{");
  EXPECT_EQ(l.get("/assets/index.js").status, 200);
}

// The claim and the scheme read through the files the assembly was given,
// never the system's own behind them.
TEST(OtaScheme, TheClaimAndTheSchemeReadThroughTheAssembledFiles) {
  // The files, the lock and the set are declared before the harness, so they are destroyed after
  // it and outlast any read that still goes through the hook.
  testing::FaultyFiles files;
  std::mutex seen_lock;
  std::set<fs::path> seen;
  files.before_read = [&](const fs::path& path) {
    std::lock_guard held(seen_lock);
    seen.insert(path);
  };
  const app::Seams system = app::system_seams();
  // Launch builds its harness with the default assembly, so this test puts its own together. The
  // seams are given by position with the watched files first; the other four are the system's.
  framework::testing::Harness h(
      testing::assembled({}, compiled_trust(),
                         {files, system.clock, system.locks, system.environment, system.engine}),
      test::with_embedded(test::embedded_manifest_text()));
  const fs::path ota = h.data_dir() / "ota";
  write_bundle(ota, {.build = CLAIMED});
  write_file(ota / "state.json", R"({"active":"20261201000000"})");
  ASSERT_EQ(framework::testing::shown(h.invoke("ota_claim_boot")).substr(0, 15),
            "ok: {\"bundle\":{");
  EXPECT_EQ(h.fetch({.uri = "ota://localhost/assets/index.js"}).body, SCRIPT);
  // Taken after the last fetch, since the hook needs the same lock and a read made while it is
  // held here would wait for it.
  std::lock_guard held(seen_lock);
  EXPECT_TRUE(seen.contains(ota / "state.json"));
  EXPECT_TRUE(seen.contains(ota / CLAIMED / "assets/index.js"));
}

// This builder registers the scheme alone and nothing gives the application an OtaState. A good
// path then gets 503 with an empty body, but a bad one still gets 400, so the path check comes
// before the state is needed.
TEST(OtaScheme, BeforeTheUpdateStateExistsOnlyTheCheckedPathIsAnswered) {
  framework::Builder b;
  b.register_uri_scheme("ota", [](const framework::App& app, const framework::SchemeRequest& r) {
    return scheme::serve(app.state<OtaState>(), r, files::system());
  });
  framework::testing::Harness h(std::move(b));
  EXPECT_EQ(h.fetch({.uri = "ota://localhost/assets/index.js"}),
            scheme::respond(503, "text/plain", ""));
  EXPECT_EQ(h.fetch({.uri = "ota://localhost/../x"}), text(400, "bad path"));
}

}  // namespace
}  // namespace quarl::ota
