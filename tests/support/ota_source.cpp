/*
 * Plays the publisher of signed updates for tests. A bundle description becomes a manifest with
 * hashes and lengths, which is either written to a folder beside the bundle's files or signed and
 * served over HTTPS with them. Everything served goes through one reply function into the server's
 * scripts, and the request log is read back to count or await what a client asked for.
 */
#include "support/ota_source.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "crypto/sha256.h"
#include "framework/testing/waits.h"
#include "json/json.h"
#include "ota/fetch.h"

namespace quarl::testing {

namespace fs = std::filesystem;

ota::Manifest manifest_of(const BundleSpec& spec) {
  ota::Manifest m;
  m.schema = 1;
  m.build = spec.build;
  m.version = spec.version;
  m.native = spec.native;
  m.entry = spec.entry;
  m.styles = spec.styles;
  // Hash and length come from the very bytes that get served or written, so they match unless a
  // test replaces a reply. The order of the spec is kept.
  for (const auto& [path, bytes] : spec.files)
    m.files.push_back({path, crypto::sha256_hex(bytes), bytes.size()});
  m.sources = spec.sources;
  m.services = spec.services;
  m.notes = spec.notes;
  return m;
}

namespace {

// Unlike testing::write_file, a failed write throws: a bundle half placed
// would fail later tests in ways far from the cause.
void write_bundle_file(const fs::path& path, const std::string& bytes) {
  // A path such as "assets/index.js" needs its subfolder made first.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

ota::Manifest place_bundle(const fs::path& folder, const BundleSpec& spec) {
  ota::Manifest m = manifest_of(spec);
  fs::create_directories(folder);
  for (const auto& [path, bytes] : spec.files) write_bundle_file(folder / path, bytes);
  // Written after the bundle's files, so a failed file write throws before any manifest is placed.
  write_bundle_file(folder / "ota.json", json::to_pretty(m));
  return m;
}

OtaSource::OtaSource(std::string bind) : server_(true, std::move(bind)) {}

std::string OtaSource::key_line() const { return key_.public_base64() + "\n"; }

// Carries the same two contexts the publish functions sign under, and the server's own certificate
// as root, so both the connection and the signatures can be checked against this source.
ota::Trust OtaSource::trust() const {
  return ota::Trust{key_line(), std::string(ota::fetch::MANIFEST_CONTEXT),
                    std::string(ota::fetch::PACKAGE_CONTEXT), root_pem()};
}

ota::Manifest OtaSource::publish(const BundleSpec& spec) {
  // Files go up before the manifest, so a client that sees the new manifest can already fetch what
  // it lists.
  serve_files(spec);
  ota::Manifest m = manifest_of(spec);
  publish_manifest(m);
  return m;
}

void OtaSource::serve_files(const BundleSpec& spec) {
  for (const auto& [path, bytes] : spec.files) serve(path, bytes);
}

void OtaSource::publish_manifest(const ota::Manifest& manifest) {
  publish_signed("ota.json", json::to_pretty(manifest), ota::fetch::MANIFEST_CONTEXT);
}

// The signature covers `text` byte for byte, so the string signed must be the one served; writing
// the JSON a second time in another layout would not match it.
void OtaSource::publish_signed(const std::string& name, const std::string& text,
                               std::string_view context) {
  serve(name, text);
  serve(name + ".sig", key_.sign(context, text) + "\n");
}

// Only describes the package: `body` is hashed and measured, not served, so a test that wants the
// download to work must serve it at `url` itself.
ota::ApkInfo OtaSource::apk_of(const std::string& body, std::uint64_t version_code,
                               std::string url) {
  return ota::ApkInfo{"2.0.0",     version_code,  27, crypto::sha256_hex(body),
                      body.size(), std::move(url)};
}

void OtaSource::publish_apk(const ota::ApkInfo& info) {
  publish_signed("apk.json", json::to_compact(info), ota::fetch::PACKAGE_CONTEXT);
}

void OtaSource::reply(const std::string& path, std::vector<Reply> replies) {
  // Scripts are keyed by the request path, so "ota.json" is stored as "/ota.json"; requests_for
  // adds the same slash.
  server_.script("/" + path, std::move(replies));
}

std::vector<std::string> OtaSource::requested() const {
  std::vector<std::string> paths;
  for (const Logged& l : server_.log()) paths.push_back(l.path);
  return paths;
}

std::size_t OtaSource::requests_for(const std::string& path) const {
  std::size_t n = 0;
  // The comparison adds 1 for an exact match and 0 otherwise.
  for (const Logged& l : server_.log()) n += l.path == "/" + path;
  return n;
}

// Polls the log every 2 ms for at most TEST_WAIT. The count is checked before the deadline, so a
// request that arrives during the last sleep still counts, and a `count` of 0 is true at once.
bool OtaSource::wait_for(const std::string& path, std::size_t count) const {
  const auto until = std::chrono::steady_clock::now() + framework::testing::TEST_WAIT;
  while (requests_for(path) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quarl::testing
