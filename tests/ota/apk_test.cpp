// The package download through the command seam, against signed loopback
// HTTPS sources: where the package comes from, what is checked while it
// streams, the progress events, and that no failure leaves a part file.
#include "ota/apk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "ota/fetch.h"
#include "ota/state.h"
#include "support/application.h"
#include "support/faulty_files.h"
#include "support/ota_source.h"
#include "support/temp_dir.h"
#include "files/files.h"
#include "files/error.h"

namespace quarl::ota::apk {
namespace {

namespace fs = std::filesystem;
using framework::testing::Harness;
using framework::testing::shown;
using quarl::testing::OtaSource;
using quarl::testing::read_file;
using quarl::testing::Reply;
using quarl::testing::TempDir;
using quarl::testing::write_file;
using List = std::vector<std::string>;

// The lower-case letters matter: upper(PACKAGE) keeps the 43 bytes but has another digest, so it
// passes the size check and fails only on the checksum.
const std::string PACKAGE = "the package's bytes, standing in for an APK";

// Changes ASCII a to z and nothing else, so the length and the digits of a hex digest stay as they
// were.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Serializes the record itself, so the tests compare whole payload texts without spelling out the
// JSON keys.
std::string progress(std::uint64_t received, std::uint64_t total) {
  return json::to_compact(ApkProgress{received, total});
}

class OtaApk : public ::testing::Test {
 protected:
  // Declared before h_, so the harness is destroyed first and the sources outlive whatever it
  // still has running. The list names a before b, and they are asked in that order.
  OtaSource a, b;

  OtaApk() {
    // Keys and root certificates of both sources are joined, so a description signed by either one
    // verifies and either HTTPS server is accepted.
    Trust trust{a.key_line() + b.key_line(), std::string(fetch::MANIFEST_CONTEXT),
                std::string(fetch::PACKAGE_CONTEXT), a.root_pem() + b.root_pem()};
    h_ = std::make_unique<Harness>(quarl::testing::assembled({}, trust));
    // One source per line. The variable is read again on a later call, which is why a test can
    // replace the list after the harness has been built.
    sources(a.base() + "\n" + b.base());
  }
  // The environment belongs to the whole process, so a list left behind would reach the tests that
  // run after this one.
  ~OtaApk() override { ::unsetenv("QUARL_OTA_SOURCES"); }

  void sources(const std::string& list) { ::setenv("QUARL_OTA_SOURCES", list.c_str(), 1); }
  std::string fetch() { return shown(h_->invoke("ota_fetch_apk")); }
  // Calls fetch_apk directly with what the running app would supply, except for the file layer,
  // which the test chooses in order to make single operations fail.
  std::string fetch_over(files::Files& files) {
    const framework::App& app = h_->app();
    const process::Emit emit = [&app](std::string event, std::string payload) {
      return app.emit(std::move(event), std::move(payload));
    };
    auto r = fetch_apk(paths::ota_dir(app.path()), paths::updates_dir(app.path()), files,
                       clock::system(), emit, app.runtime(), base::system_environment,
                       *app.state<OtaState>());
    return r ? "ok: " + *r : "error: " + r.error();
  }
  fs::path updates() const { return h_->cache_dir() / "updates"; }
  List in_updates() const { return TempDir::names_in(updates()); }
  // The command answers the path as a JSON string, so the quotes and any escapes come from the
  // serializer here too.
  std::string path_answer(const std::string& name) const {
    return "ok: " + json::to_compact(json::Value((updates() / name).string()));
  }
  // The payloads of the progress events so far.
  List events() const {
    List out;
    for (const auto& e : h_->events())
      if (e.name == "ota://apk-progress") out.push_back(e.payload);
    return out;
  }
  Harness& harness() { return *h_; }

 private:
  std::unique_ptr<Harness> h_;
};

// The description is still fetched and verified, but a package already in the updates folder with
// the right digest ends the call there.
TEST_F(OtaApk, AFinishedPackageThatMatchesIsAnsweredWithoutARequest) {
  ApkInfo info = OtaSource::apk_of(PACKAGE, 7, "quarl.apk");
  info.bytes = 999;  // the shortcut looks at the content only
  a.publish_apk(info);
  write_file(updates() / "quarl-7.apk", PACKAGE);
  EXPECT_EQ(fetch(), path_answer("quarl-7.apk"));
  // Both numbers come from the description, which says 999, and not from the 43 bytes on disk.
  EXPECT_EQ(events(), List{progress(999, 999)});
  EXPECT_EQ(a.requested(), (List{"/apk.json", "/apk.json.sig"}));
  // Once a has given a description that verifies, b is not contacted.
  EXPECT_EQ(b.requested(), List{});
}

// Source a publishes nothing, so the description comes from b, and the bare file name must then be
// joined to b's base and not to the first one in the list.
TEST_F(OtaApk, ABareNameComesFromTheBaseThatGaveTheDescription) {
  // The first source has no description; an upper-case digest matches.
  ApkInfo info = OtaSource::apk_of(PACKAGE, 8, "quarl-2.0.0.apk");
  info.sha256 = upper(info.sha256);
  b.publish_apk(info);
  b.serve("quarl-2.0.0.apk", PACKAGE);
  // An older package and a stale part file go first.
  write_file(updates() / "quarl-7.apk", "older");
  write_file(updates() / "download.part", "stale");
  // This has the final name but the wrong content, so the digest check fails and the package is
  // downloaded again over it.
  write_file(updates() / "quarl-8.apk", "damaged");
  EXPECT_EQ(fetch(), path_answer("quarl-8.apk"));
  EXPECT_EQ(in_updates(), List{"quarl-8.apk"});
  EXPECT_EQ(read_file(updates() / "quarl-8.apk"), PACKAGE);
  EXPECT_EQ(b.requests_for("quarl-2.0.0.apk"), 1u);
  EXPECT_EQ(a.requests_for("quarl-2.0.0.apk"), 0u);
  // The first chunk reports, and the end once more.
  const List seen = events();
  // How the body is split into chunks is up to the transfer, so only the last event is compared
  // exactly.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), progress(PACKAGE.size(), PACKAGE.size()));

  // A full address is taken as it is.
  b.publish_apk(OtaSource::apk_of(PACKAGE, 9, a.base() + "/elsewhere/q.apk"));
  // The description comes from b while the package lies on a, which shows that a full address is
  // not joined to the describing base.
  a.serve("elsewhere/q.apk", PACKAGE);
  EXPECT_EQ(fetch(), path_answer("quarl-9.apk"));
  EXPECT_EQ(in_updates(), List{"quarl-9.apk"});
}

TEST_F(OtaApk, ANameThatIsNeitherAnAddressNorABareNameIsRefused) {
  // An address has to be https, so the plain http one is refused. The others hold a slash, are a
  // parent segment or are empty, and so are no bare file name.
  for (const std::string url : {"pkgs/q.apk", "..", "http://127.0.0.1/q.apk", "", "/q.apk"}) {
    a.publish_apk(OtaSource::apk_of(PACKAGE, 7, url));
    EXPECT_EQ(fetch(), "error: bad APK name") << url;
  }
  // Five rounds of two requests each, the description and its signature, make ten, so no package
  // was asked for.
  EXPECT_EQ(a.requested().size(), 10u);  // the descriptions only
}

// A body that is too long is stopped by the size check while it streams. One that is too short or
// altered gets as far as the digest, so both of those give the checksum text.
TEST_F(OtaApk, ABodyOfTheWrongSizeOrCutOffLeavesNoPartFile) {
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;
  } cases[] = {
      {"one byte over", Reply::serve(PACKAGE + "!"),
       "error: the server sent more than the published APK size"},
      {"one byte short", Reply::serve(PACKAGE.substr(1)),
       "error: the APK did not match its published checksum"},
      {"another body", Reply::serve(upper(PACKAGE)),
       "error: the APK did not match its published checksum"},
      {"a status", Reply::with_status(404), "error: APK download: HTTP status 404"},
  };
  a.publish_apk(OtaSource::apk_of(PACKAGE, 7, "q.apk"));
  for (const Case& c : cases) {
    a.reply("q.apk", {c.reply});
    EXPECT_EQ(fetch(), c.answer) << c.name;
    EXPECT_EQ(in_updates(), List{}) << c.name;
  }
  a.reply("q.apk", {Reply::cut_at(PACKAGE, 10)});
  const std::string cut = fetch();
  // Only the start is compared, because the rest tells how the transfer broke off.
  EXPECT_TRUE(cut.starts_with("error: APK download: ")) << cut;
  EXPECT_EQ(in_updates(), List{});
}

TEST_F(OtaApk, AChunkPastThePublishedSizeIsNeverWritten) {
  a.publish_apk(OtaSource::apk_of(PACKAGE, 7, "q.apk"));
  a.serve("q.apk", PACKAGE + "!");
  // The part file's creation is the first write; a second would be the
  // oversized chunk.
  testing::FaultyFiles faulty;
  faulty.fail_nth(testing::Op::write, 2);
  EXPECT_EQ(fetch_over(faulty), "error: the server sent more than the published APK size");
  // The fault is still waiting, so a second write was never tried: the 44-byte body was turned
  // down before it reached the file.
  EXPECT_TRUE(faulty.fault_pending());
  EXPECT_EQ(in_updates(), List{});
}

TEST_F(OtaApk, AFailedWriteOrRenameRemovesThePartFile) {
  a.publish_apk(OtaSource::apk_of(PACKAGE, 7, "q.apk"));
  a.serve("q.apk", PACKAGE);
  // nth counts the calls of op from 1. Write 1 creates the part file, write 2 stores the first
  // chunk, and rename 1 moves the part file to its final name.
  struct Case {
    testing::Op op;
    std::size_t nth;
    std::string starts;
  } cases[] = {
      {testing::Op::write, 1, "error: cannot write the APK: "},
      {testing::Op::write, 2, "error: cannot write the APK: "},
      {testing::Op::rename, 1, "error: cannot place the APK: "},
  };
  for (const Case& c : cases) {
    // A new layer for each round starts the count again, so a fault cannot carry over from the
    // case before.
    testing::FaultyFiles faulty;
    faulty.fail_nth(c.op, c.nth);
    const std::string answer = fetch_over(faulty);
    EXPECT_TRUE(answer.starts_with(c.starts)) << answer;
    EXPECT_EQ(in_updates(), List{}) << c.starts;
  }
}

// Nothing is published on a, which gives the 404. On b a signature that is not even base64 is
// reported like one that does not verify. The texts are joined in list order.
TEST_F(OtaApk, EverySourceFailingJoinsTheirTexts) {
  b.serve("apk.json", "{}");
  b.serve("apk.json.sig", "not base64");
  EXPECT_EQ(fetch(), "error: " + a.base() + "/apk.json: HTTP status 404; " + b.base() +
                         "/apk.json: the signature did not verify against any trusted key");
  // A list with nothing but a # line holds no source, and that gets its own text instead of an
  // empty join.
  sources("# none");
  EXPECT_EQ(fetch(), "error: no update sources");
}

TEST_F(OtaApk, TwoCallsAtOnceDownloadOnce) {
  a.publish_apk(OtaSource::apk_of(PACKAGE, 7, "q.apk"));
  Reply held = Reply::serve(PACKAGE);
  // The reply is held until release(), which comes after both calls have been started, so the
  // download cannot be over before the second call begins.
  held.held = true;
  a.reply("q.apk", {held});
  auto first = harness().start({"ota_fetch_apk"});
  auto second = harness().start({"ota_fetch_apk"});
  ASSERT_TRUE(a.wait_for("q.apk"));
  a.release();
  EXPECT_EQ(shown(first.get()), path_answer("quarl-7.apk"));
  EXPECT_EQ(shown(second.get()), path_answer("quarl-7.apk"));
  // It does not matter which call downloads. The other one must end with the same path and without
  // a second request.
  EXPECT_EQ(a.requests_for("q.apk"), 1u);
}

TEST_F(OtaApk, ExitStopsTheDownloadAndRemovesThePartFile) {
  a.publish_apk(OtaSource::apk_of(PACKAGE, 7, "q.apk"));
  // The head, then nothing: only the stop check can end the transfer
  // before the read time-out.
  a.reply("q.apk", {Reply::head_only(PACKAGE)});
  auto answer = harness().start({"ota_fetch_apk"});
  ASSERT_TRUE(a.wait_for("q.apk"));
  harness().exit();
  // Looked at as soon as exit() returns, without waiting for the answer, so the part file has to
  // be gone by then.
  EXPECT_EQ(in_updates(), List{});
}

TEST(OtaApkDownload, ThreeMebibytesIn64KiBChunksReportEveryHalfMebibyte) {
  TempDir dir;
  std::string body(3 << 20, '\0');
  // The pattern repeats every 251 bytes, and 65536 leaves 25 when divided by 251, so neighbouring
  // chunks differ and a lost or swapped chunk would change the digest.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  const ApkInfo info = OtaSource::apk_of(body, 12, "q.apk");
  std::vector<std::uint64_t> reported;
  Download d(files::system(), dir.path(), info, [&](const ApkProgress& p) {
    EXPECT_EQ(p.total, body.size());
    reported.push_back(p.received);
  });
  ASSERT_TRUE(d.begin().has_value());
  // 3 MiB in steps of 64 KiB are 48 chunks, far more than the seven reports expected below.
  for (std::size_t at = 0; at < body.size(); at += 65536)
    ASSERT_TRUE(d.take(std::string_view(body).substr(at, 65536)).has_value());
  auto done = d.finish();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, dir / "quarl-12.apk");
  // The first chunk reports at 65536. After that a report is due once 524288 more bytes have come
  // in, so the next is at 65536 + 524288 = 589824, and the fifth of those at 2686976. The last, at
  // the full size, marks the end.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{65'536, 589'824, 1'114'112, 1'638'400, 2'162'688,
                                                  2'686'976, 3'145'728}));
  EXPECT_EQ(read_file(*done), body);
  EXPECT_EQ(TempDir::names_in(dir.path()), List{"quarl-12.apk"});
}

TEST(OtaApkDownload, TheDigestMatchesInEitherCaseAndAReadFailurePassesOn) {
  const std::string digest = crypto::sha256_hex(PACKAGE);
  EXPECT_EQ(matches_sha256(PACKAGE, digest), true);
  EXPECT_EQ(matches_sha256(PACKAGE, upper(digest)), true);
  // The digest is not trimmed: a leading space makes it a mismatch, not an error.
  EXPECT_EQ(matches_sha256(PACKAGE, " " + digest), false);
  EXPECT_EQ(matches_sha256(PACKAGE, crypto::sha256_hex("other")), false);
  // The content is passed in as a read result, so a failed read is handed on with its cause and a
  // missing package can be told from a damaged one.
  auto missing = matches_sha256(std::unexpected(files::os_error(ENOENT)), digest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
}

}  // namespace
}  // namespace quarl::ota::apk
