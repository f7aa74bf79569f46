// Update documents fetched over HTTPS from loopback servers and trusted only
// when a key signed exactly their bytes, and the embedded page's manifest.
// Every key pair is made here, with OpenSSL.
#include "ota/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "crypto/base64/base64.h"
#include "config/embedded_files.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "ota/compiled_texts.h"
#include "ota/embedded_manifest.h"
#include "ota/manifest.h"
#include "ota/package.h"
#include "ota/state.h"
#include "support/http_server.h"
#include "support/signing_key.h"

namespace quarl::ota::fetch {
namespace {

using testing::Reply;
using testing::SigningKey;
using testing::TestServer;

// Stands where a SHA-256 digest in hex goes. The tests here read documents and do not fetch the
// files they list, so it needs the right shape, not a matching file. It must stay above the two
// texts below, because globals in one source file are initialised from top to bottom.
const std::string HASH(64, 'a');
// The closing line feed is part of the signed bytes. Two tests make variants by finding
// `"schema":1` (10 characters) and `"entry":"assets/index.js"` (25 characters) in this text and
// replacing that many. If the spelling changes, find returns npos and replace throws
// std::out_of_range.
const std::string MANIFEST =
    R"({"schema":1,"build":"20261201093000","version":"1.16.0","native":19,)"
    R"("entry":"assets/index.js","styles":[],)"
    R"("files":[{"path":"assets/index.js","sha256":")" +
    HASH + R"(","bytes":3}]})" + "\n";
const std::string PACKAGE = R"({"version":"1.16.0","versionCode":116,"native":27,"sha256":")" +
                            HASH + R"(","bytes":10,"url":"https://packages.test/q.apk"})";

// Starts with a colon because the tests put it straight after the document's address.
const char* const NOT_TRUSTED = ": the signature did not verify against any trusted key";

// The given roots replace whatever extra_root_pem the options held; the other options pass through
// unchanged. EXPECT is used because ASSERT needs a function that returns void, and the streamed
// error is evaluated only when the expectation fails.
http::Client client_for(const std::string& roots, ClientOptions options = {}) {
  options.extra_root_pem = roots;
  auto c = update_client(clock::system(), options);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

// Serves `body` at `path` and `signature` at `path` + ".sig".
void publish(TestServer& s, const std::string& path, const std::string& body,
             const std::string& signature) {
  // One scripted reply also serves repeated requests: the signature test below fetches its schema
  // 2 document a second time without scripting it again.
  s.script(path, {Reply::serve(body)});
  s.script(path + ".sig", {Reply::serve(signature)});
}

// Folds a value or an error into one string, so that a single comparison checks both which of the
// two came back and what it holds.
template <class T>
std::string shown(const std::expected<T, std::string>& r) {
  if (!r) return "error: " + r.error();
  return "ok: " + json::to_compact(*r);
}

TEST(OtaFetch, TheUpdateClientKeepsItsRealPolicy) {
  auto c = update_client(clock::system());
  ASSERT_TRUE(c.has_value());
  const http::Policy& p = c->policy();
  // Read from a client made without options, so these are the defaults. A change to them must be
  // repeated here.
  EXPECT_EQ(p.connect_timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(p.read_timeout, std::chrono::milliseconds(30'000));
  EXPECT_EQ(p.total_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(p.max_redirects, 10);
  EXPECT_FALSE(p.https_only);
  EXPECT_TRUE(p.extra_root_pem.empty());

  // An unreadable extra root stops the client from being made at all, instead of being dropped and
  // surfacing later as a failed handshake.
  auto bad = update_client(clock::system(), {.extra_root_pem = "not a certificate"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "cannot start an HTTP client: the extra trusted root is no PEM certificate");
}

// The context goes in front of the document's bytes before signing, so a signature made for one
// kind of document does not fit the other. With equal lengths and different bytes, neither context
// can be the beginning of the other.
TEST(OtaFetch, TheTwoContextsAreTenBytesEndingInZeroAndDiffer) {
  for (std::string_view c : {MANIFEST_CONTEXT, PACKAGE_CONTEXT}) {
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c[9], '\0');
    // The nine bytes before the zero must be printable ASCII other than the space. A byte above
    // 0x7f fails too: as a signed char it is negative, as an unsigned one it is too large.
    for (char ch : c.substr(0, 9)) EXPECT_TRUE(ch > 0x20 && ch < 0x7f) << c;
  }
  EXPECT_NE(MANIFEST_CONTEXT, PACKAGE_CONTEXT);
  // The update state trusts what is compiled in unless a test says otherwise.
  OtaState state;
  EXPECT_EQ(state.trust.keys, TRUSTED_KEYS_TEXT);
  EXPECT_EQ(state.trust.manifest_context, MANIFEST_CONTEXT);
  EXPECT_EQ(state.trust.package_context, PACKAGE_CONTEXT);
}

TEST(OtaFetch, TheSignatureFileIsTrimmedPaddedBase64) {
  SigningKey key;
  const std::string keys = key.public_base64() + "\n";
  const std::string sig = key.sign(MANIFEST_CONTEXT, MANIFEST);
  // A signature of 64 bytes encodes to 88 characters: 63 bytes fill 21 groups and the last byte
  // needs two padding signs. The cases below rely on this when they cut off two characters.
  ASSERT_TRUE(sig.ends_with("=="));
  // The inner line break falls after 44 characters, on a boundary between groups of four, so the
  // break itself is what spoils the text. The 63 bytes are valid base64 without padding and fail
  // by their decoded length alone.
  struct Case {
    const char* name;
    std::string text;
    bool verifies;
  } cases[] = {
      {"as made", sig, true},
      {"a line feed after it", sig + "\n", true},
      {"CR LF after it", sig + "\r\n", true},
      {"blanks around it", " \t" + sig + " \n", true},
      {"without its padding", sig.substr(0, sig.size() - 2), false},
      {"a line break inside", sig.substr(0, 44) + "\n" + sig.substr(44), false},
      {"empty", "", false},
      {"63 bytes", base64::encode(std::string(63, 'x')), false},
      {"of another document", key.sign(MANIFEST_CONTEXT, PACKAGE), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verify_signature(MANIFEST_CONTEXT, MANIFEST, c.text, keys), c.verifies) << c.name;
}

TEST(OtaFetch, TheKeyTextSkipsWhatIsNoKey) {
  SigningKey a, b;
  // verify_with_trusted_keys and sign_raw work on the finished message, so the context is joined
  // on here. verify_signature and sign take context and document separately.
  const std::string message = std::string(MANIFEST_CONTEXT) + MANIFEST;
  const std::string by_a = a.sign_raw(message), by_b = b.sign_raw(message);
  const std::string A = a.public_base64(), B = b.public_base64();
  // 32 bytes make 44 characters with one padding sign, which is the character the case without
  // padding cuts off.
  ASSERT_EQ(A.size(), 44u);
  // 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot tell these
  // apart from a real key; the decoded length has to. Both stand before a good key to show that a
  // bad line is passed over and does not end the search.
  const std::string short_key = base64::encode(a.public_key().substr(0, 31));
  const std::string long_key = base64::encode(a.public_key() + "x");
  struct Case {
    const char* name;
    std::string text;
    bool a_verifies, b_verifies;
  } cases[] = {
      {"a key with a comment after it", A + " # publisher, 2026\n", true, false},
      {"a key among blanks and CR LF", "  " + A + "\t\r\n", true, false},
      {"only a comment", "# " + A + "\n", false, false},
      {"blank lines", "\n \t\n\n", false, false},
      {"31 and 33 bytes, then a key", short_key + "\n" + long_key + "\n" + B, false, true},
      {"a key without its padding", A.substr(0, 43) + "\n", false, false},
      {"two keys", A + "\n" + B + "\n", true, true},
      {"no usable key", "# none\nnot base64 at all\n", false, false},
  };
  // Each text is tried with both signatures, so a case also shows which key was taken from it. The
  // text that ends in the second key has no final line feed, and its last line still counts.
  for (const Case& c : cases) {
    EXPECT_EQ(verify_with_trusted_keys(message, by_a, c.text), c.a_verifies) << c.name;
    EXPECT_EQ(verify_with_trusted_keys(message, by_b, c.text), c.b_verifies) << c.name;
  }
}

TEST(OtaFetch, TheShippedKeyTextHoldsExactlyOneUsableKey) {
  std::vector<std::string_view> lines;
  std::string_view rest = TRUSTED_KEYS_TEXT;
  // A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines, so the count
  // below does not depend on how the text ends.
  while (!rest.empty()) {
    auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  ASSERT_EQ(lines.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(lines[i].starts_with("#")) << lines[i];
  const std::string_view key_line = lines[10];
  // Checked before the cuts below: 44 characters of key, 3 of separator and at least one of
  // comment.
  ASSERT_GT(key_line.size(), 47u);
  EXPECT_EQ(key_line.substr(44, 3), " # ");
  auto key = base64::decode(key_line.substr(0, 44));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
}

TEST(OtaFetch, ADocumentIsReadOnlyAfterItsSignatureHolds) {
  TestServer server(true);
  SigningKey key;
  const std::string keys = key.public_base64() + " # test publisher\n";
  http::Client client = client_for(server.root_pem());
  const std::string no_files = R"({"schema":1,"build":"20261201093000","version":"1","native":1,)"
                               R"("entry":"a","styles":[]})";
  // Changed first and signed afterwards in the table, so its signature is good. It is expected to
  // succeed: fetch_signed does not turn down a schema number it has not seen, which leaves that
  // decision to its caller.
  const std::string schema_2 =
      std::string(MANIFEST).replace(MANIFEST.find("\"schema\":1"), 10, "\"schema\":2");

  enum Kind { manifest, package };
  // The last case shows the order of work. Its body is no JSON and its signature is wrong, and the
  // error must be about the signature; a parse error would mean that unsigned bytes had reached
  // the reader.
  struct Case {
    const char* name;
    Kind kind;
    std::string body;       // as served
    std::string signature;  // as served
    std::string outcome;    // "ok" or the error after the address
  } cases[] = {
      {"a manifest", manifest, MANIFEST, key.sign(MANIFEST_CONTEXT, MANIFEST), "ok"},
      {"a package description", package, PACKAGE, key.sign(PACKAGE_CONTEXT, PACKAGE), "ok"},
      {"a manifest signed as a package", manifest, MANIFEST, key.sign(PACKAGE_CONTEXT, MANIFEST),
       NOT_TRUSTED},
      {"a package signed as a manifest", package, PACKAGE, key.sign(MANIFEST_CONTEXT, PACKAGE),
       NOT_TRUSTED},
      {"a line feed added after signing", manifest, MANIFEST + "\n",
       key.sign(MANIFEST_CONTEXT, MANIFEST), NOT_TRUSTED},
      {"signed, missing files", manifest, no_files, key.sign(MANIFEST_CONTEXT, no_files),
       ": " + json::read_text<Manifest>(no_files).error()},
      {"signed, schema 2", manifest, schema_2, key.sign(MANIFEST_CONTEXT, schema_2), "ok"},
      {"not JSON, badly signed", manifest, "<html>", key.sign(MANIFEST_CONTEXT, MANIFEST),
       NOT_TRUSTED},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets its own path from its position in the table, so no reply is left over from
    // an earlier case.
    const std::string path = "/" + std::to_string(n++) + "/ota.json";
    const std::string url = server.base() + path;
    publish(server, path, c.body, c.signature);
    std::string got = c.kind == manifest
                          ? shown(fetch_signed<Manifest>(client, url, MANIFEST_CONTEXT, keys))
                          : shown(fetch_signed<ApkInfo>(client, url, PACKAGE_CONTEXT, keys));
    if (c.outcome == "ok") {
      EXPECT_TRUE(got.starts_with("ok: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, "error: " + url + c.outcome) << c.name;
    }
  }
  // The missing-field words are the reader's own, not made up here.
  EXPECT_NE(json::read_text<Manifest>(no_files).error().find("files"), std::string::npos);
  // The 6 is the position of the schema 2 case, counted from zero. A case added above it shifts
  // the number.
  auto two = fetch_signed<Manifest>(client, server.base() + "/6/ota.json", MANIFEST_CONTEXT, keys);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->schema, 2u);
}

TEST(OtaFetch, FailuresNameTheAddressTheyHappenedAt) {
  TestServer server(true);
  SigningKey key;
  const std::string keys = key.public_base64();
  http::Client client = client_for(server.root_pem());
  const std::string sig = key.sign(MANIFEST_CONTEXT, MANIFEST);

  server.script("/a/ota.json", {Reply::serve(MANIFEST)});
  server.script("/a/ota.json.sig", {Reply::with_status(404)});
  const std::string a = server.base() + "/a/ota.json";
  EXPECT_EQ(shown(fetch_signed<Manifest>(client, a, MANIFEST_CONTEXT, keys)),
            "error: " + a + ".sig: HTTP status 404");

  server.script("/b/ota.json", {Reply::with_status(404)});
  // A good signature is on offer here, so its absence from the log below shows that it was not
  // asked for.
  server.script("/b/ota.json.sig", {Reply::serve(sig)});
  const std::string b = server.base() + "/b/ota.json";
  EXPECT_EQ(shown(fetch_signed<Manifest>(client, b, MANIFEST_CONTEXT, keys)),
            "error: " + b + ": HTTP status 404");

  publish(server, "/c/ota.json", MANIFEST, sig);
  ASSERT_TRUE(
      fetch_signed<Manifest>(client, server.base() + "/c/ota.json", MANIFEST_CONTEXT, keys));

  // Every request asked past any cache; a failed document is never followed
  // by its signature.
  std::vector<std::string> paths;
  for (const auto& logged : server.log()) {
    paths.push_back(logged.path);
    EXPECT_EQ(logged.header("cache-control"), "no-cache") << logged.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/ota.json", "/a/ota.json.sig", "/b/ota.json",
                                             "/c/ota.json", "/c/ota.json.sig"}));

  // A port nobody listens on fails at once, with the address.
  const std::string closed =
      "https://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/ota.json";
  auto refused = fetch_signed<Manifest>(client, closed, MANIFEST_CONTEXT, keys);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(closed + ": error sending request")) << refused.error();
}

TEST(OtaFetch, ARedirectCannotBringADocumentNobodyTrustedSigned) {
  // The second server has another address and its own root, so the client must be given both roots
  // for the redirects to get as far as the signature check.
  TestServer first(true), second(true, "127.0.0.2");
  SigningKey trusted, other;
  const std::string keys = trusted.public_base64();
  http::Client client = client_for(first.root_pem() + second.root_pem());
  for (const char* p : {"/ota.json", "/ota.json.sig"}) {
    first.script(std::string("/forged") + p, {Reply::redirect_to(second.base() + "/forged" + p)});
    first.script(std::string("/moved") + p, {Reply::redirect_to(second.base() + "/moved" + p)});
  }
  publish(second, "/forged/ota.json", MANIFEST, other.sign(MANIFEST_CONTEXT, MANIFEST));
  publish(second, "/moved/ota.json", MANIFEST, trusted.sign(MANIFEST_CONTEXT, MANIFEST));

  // The error names the address that was asked for, not the one the redirect led to.
  const std::string forged = first.base() + "/forged/ota.json";
  EXPECT_EQ(shown(fetch_signed<Manifest>(client, forged, MANIFEST_CONTEXT, keys)),
            "error: " + forged + NOT_TRUSTED);
  // Any host may serve what the key signed.
  EXPECT_TRUE(
      fetch_signed<Manifest>(client, first.base() + "/moved/ota.json", MANIFEST_CONTEXT, keys));
  // Two fetches, each with a document and a signature. The forged one therefore failed on a
  // signature that did arrive.
  EXPECT_EQ(second.requests(), 4u);
}

TEST(OtaFetch, OverlongAnswersFailWithTheCapWhileTheyStream) {
  TestServer server(true);
  SigningKey key;
  http::Client client = client_for(server.root_pem());
  // 4 MiB, written out in digits; the bodies of 5u << 20 bytes are 1 MiB over it.
  const std::string cap = ": the answer is larger than 4194304 bytes";

  // A head that declares too much fails before the body: the server never
  // sends it, and the default 30 s read time-out is not waited for.
  server.script("/declared", {Reply::head_only(std::string(5u << 20, 'x'))});
  const std::string declared = server.base() + "/declared";
  EXPECT_EQ(shown(fetch_signed<Manifest>(client, declared, MANIFEST_CONTEXT, key.public_base64())),
            "error: " + declared + cap);

  server.script("/sent", {Reply::serve(std::string(5u << 20, 'x'))});
  EXPECT_EQ(get_no_cache(client, server.base() + "/sent").error(), server.base() + "/sent" + cap);
  // The cap is inclusive: a body of exactly this many bytes is accepted.
  server.script("/limit", {Reply::serve(std::string(MAX_DOCUMENT_BYTES, 'x'))});
  EXPECT_EQ(get_no_cache(client, server.base() + "/limit").value().size(), MAX_DOCUMENT_BYTES);

  server.script("/big/ota.json", {Reply::serve(MANIFEST)});
  // Signatures have a much smaller cap of their own, 1024 bytes, and the error carries the
  // signature's address.
  server.script("/big/ota.json.sig", {Reply::serve(std::string(2048, 'A'))});
  const std::string big = server.base() + "/big/ota.json";
  EXPECT_EQ(shown(fetch_signed<Manifest>(client, big, MANIFEST_CONTEXT, key.public_base64())),
            "error: " + big + ".sig: the answer is larger than 1024 bytes");
}

TEST(OtaFetch, AnAnswerThatStopsMidBodyEndsAtTheReadTimeOut) {
  TestServer server(true);
  ClientOptions shortened;
  // Long enough for the TLS handshake and the head under the sanitizers on
  // a loaded machine; the body's pause is what must run it out.
  shortened.read_timeout = std::chrono::milliseconds(2000);
  http::Client client = client_for(server.root_pem(), shortened);
  Reply stalls = Reply::serve(MANIFEST);
  // The manifest is longer than 20 bytes, so the first piece leaves the body unfinished, and the
  // pause that follows far outlasts the read time-out.
  stalls.pace_bytes = 20;
  stalls.pace_delay = std::chrono::minutes(10);  // cut short when the server stops
  server.script("/ota.json", {stalls});
  const std::string url = server.base() + "/ota.json";
  auto got = fetch_signed<Manifest>(client, url, MANIFEST_CONTEXT, "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), url +
                             ": error reading the answer's body: no data arrived within the read "
                             "time-out");
}

// Assets holding given files, counting the lookups of each path.
class CountingAssets final : public framework::Assets {
 public:
  explicit CountingAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view path) const override {
    // Counted before the search, so a lookup that finds nothing counts as well; the absent case
    // depends on that.
    ++looked_up;
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // One total for all paths. It is mutable because get is const, and atomic because several
  // threads may call get at once.
  mutable std::atomic<int> looked_up{0};

 private:
  std::map<std::string, std::string> files_;
};

framework::testing::Harness::Options with_assets(std::shared_ptr<const framework::Assets> a) {
  framework::testing::Harness::Options o;
  o.context.assets = std::move(a);
  return o;
}

TEST(OtaFetch, TheEmbeddedManifestIsLookedUpOnceEvenWhenAbsent) {
  // Parses as a manifest, but its entry names a file that its list does not hold, so it fails the
  // check and not the reader.
  const std::string failing_check = std::string(MANIFEST).replace(
      MANIFEST.find("\"entry\":\"assets/index.js\""), 25, "\"entry\":\"assets/other.js\"");
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool present;
  } cases[] = {
      {"no ota.json", {{"/index.html", "<html>"}}, false},
      {"not a manifest", {{"/ota.json", "{\"schema\":1}"}}, false},
      {"failing the check", {{"/ota.json", failing_check}}, false},
      {"a manifest", {{"/ota.json", MANIFEST}}, true},
  };
  for (const Case& c : cases) {
    auto assets = std::make_shared<CountingAssets>(c.files);
    framework::testing::Harness h({}, with_assets(assets));
    // Fresh state and fresh assets for each case: the remembered result lives in the state, and a
    // shared one would answer the later cases from the first.
    OtaState state;
    // Callers that arrive together wait for the one reading.
    std::vector<std::thread> callers;
    std::atomic<int> present{0};
    for (int i = 0; i < 8; ++i)
      callers.emplace_back(
          [&] { present += embedded_manifest(h.app().assets(), state).has_value(); });
    // The threads use the harness, the state and the counter by reference, so they must end before
    // the results are read and the locals go away.
    for (auto& t : callers) t.join();
    EXPECT_EQ(present, c.present ? 8 : 0) << c.name;
    auto again = embedded_manifest(h.app().assets(), state);
    EXPECT_EQ(again.has_value(), c.present) << c.name;
    if (again) {
      EXPECT_EQ(again->build, "20261201093000");
    }
    // Nine calls, eight together and one afterwards, and a single lookup. An absent or rejected
    // manifest is remembered just like a good one.
    EXPECT_EQ(assets->looked_up, 1) << c.name;
  }
}

// The page compiled into this program, through the assets interface.
class EmbeddedPage final : public framework::Assets {
 public:
  std::optional<std::string> get(std::string_view path) const override { return page_.get(path); }

 private:
  config::EmbeddedFiles page_ = config::embedded_page();
};

TEST(OtaFetch, TheEmbeddedPageIsItsOwnBuild) {
  framework::testing::Harness h({}, with_assets(std::make_shared<EmbeddedPage>()));
  OtaState state;
  auto manifest = embedded_manifest(h.app().assets(), state);
  ASSERT_TRUE(manifest.has_value());
  // The build number in the page compiled in; embedding another build means changing it here too.
  EXPECT_EQ(manifest->build, "20261007175045");
}

}  // namespace
}  // namespace quarl::ota::fetch
