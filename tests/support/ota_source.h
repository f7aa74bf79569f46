#pragma once
// A signed update source on loopback HTTPS, playing the publisher: it holds
// a bundle as files, writes its manifest with the program's own JSON
// writer, signs it with a key made for the run, and serves "ota.json",
// "ota.json.sig" and every file at its path under the source's base. It
// can publish a signed "apk.json" with a package body too, and any reply
// can be replaced (a wrong length, an endless or paced stream, a 404).
// Every request is logged.
//
// Usable from a test or from a stand-alone program: nothing here needs a
// test framework.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ota/manifest.h"
#include "ota/package.h"
#include "ota/services.h"
#include "ota/trust.h"
#include "support/http_server.h"
#include "support/signing_key.h"

namespace quarl::testing {

// A bundle as its publisher builds it: its files' bytes, and the manifest's
// other fields.
struct BundleSpec {
  std::string build;
  std::string version = "1.0.0";
  std::uint32_t native = 27;
  std::string entry = "assets/index.js";
  std::vector<std::string> styles;
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
  std::vector<std::string> sources;
  ota::Services services;
  std::optional<std::string> notes;
};

// The bundle's manifest (schema 1), each file with its lower-case sha256
// and its length.
ota::Manifest manifest_of(const BundleSpec& bundle);

// Writes the bundle's files and its manifest (pretty, as the install does) as
// "ota.json" into `folder`, made with its parents: a bundle as the install
// leaves it in the ota folder. Throws when a file cannot be written.
ota::Manifest place_bundle(const std::filesystem::path& folder, const BundleSpec& bundle);

class OtaSource {
 public:
  explicit OtaSource(std::string bind = "127.0.0.1");

  // The source's base address ("https://<bind>:<port>", no trailing "/").
  std::string base() const { return server_.base(); }
  // The server's certificate, its own root.
  const std::string& root_pem() const { return server_.root_pem(); }
  // The public key as a line of a trusted-key text (with its line feed).
  std::string key_line() const;
  // Whom the program must trust to take this source's documents.
  ota::Trust trust() const;
  const SigningKey& key() const { return key_; }

  // Serves every file at its path and the signed manifest; answers that
  // manifest.
  ota::Manifest publish(const BundleSpec& bundle);
  // Serves the files of `bundle` at their paths and nothing else.
  void serve_files(const BundleSpec& bundle);
  // Signs `manifest` (written pretty) under the manifest context and serves
  // it as "ota.json" with "ota.json.sig".
  void publish_manifest(const ota::Manifest& manifest);
  // Serves `text` at `name` and its signature under `context` at
  // `name` + ".sig", the text signed as it is.
  void publish_signed(const std::string& name, const std::string& text, std::string_view context);

  // A package description of `body` (its sha256 and length filled) for
  // download from `url`.
  static ota::ApkInfo apk_of(const std::string& body, std::uint64_t version_code, std::string url);
  // Signs `info` under the package context and serves it as "apk.json".
  void publish_apk(const ota::ApkInfo& info);

  // Replaces what `path` (relative to the base, no leading "/") answers.
  void reply(const std::string& path, std::vector<Reply> replies);
  void serve(const std::string& path, std::string bytes) { reply(path, {Reply::serve(bytes)}); }
  // Lets held replies answer.
  void release() { server_.release(); }

  // Every request so far, with the paths as the server saw them ("/" and
  // the path relative to the base).
  std::vector<Logged> log() const { return server_.log(); }
  // The paths requested so far, in order.
  std::vector<std::string> requested() const;
  // How many requests asked for `path` (relative to the base).
  std::size_t requests_for(const std::string& path) const;
  // Waits for a request of `path`; false when none came.
  bool wait_for(const std::string& path) const { return wait_for(path, 1u); }
  // Waits until `path` was asked for `count` times; false when fewer came.
  bool wait_for(const std::string& path, std::size_t count) const;

  TestServer& server() { return server_; }

 private:
  SigningKey key_;
  TestServer server_;
};

}  // namespace quarl::testing
