// The update source of the end-to-end test of page updates: signed bundles
// over HTTPS on 127.0.0.1, with a certificate and an Ed25519 key pair made
// for the run, and every request logged.
//
// It speaks one JSON object a line. At start it writes
//   {"base": "https://127.0.0.1:<port>", "root": "<certificate PEM>", "key": "<public key,
//   base64>"}
// then reads requests from standard input, answering each with one line:
//   {"publish": "<folder>", "build": "...", "version": "...", "entry": "...", "styles": [...]}
//     serves every file below the folder at its relative path, and the
//     signed manifest of them; answers {"published": "<build>"}
//   {"log": true}
//     answers {"log": [{"method": "GET", "path": "/ota.json"}, ...]}: the
//     requests since the last such answer, in order
// A request it cannot do is answered {"error": "<why>"}. It ends at the end
// of its input.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "files/files.h"
#include "json/json.h"
#include "support/ota_source.h"

namespace {

using namespace quarl;

void say(const json::Value& line) {
  std::string out = json::to_compact(line) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

json::Value error(std::string why) { return json::Object{{"error", std::move(why)}}; }

std::expected<std::string, std::string> text_of(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || v->kind() != json::Value::Kind::string)
    return std::unexpected("`" + std::string(key) + "` must be a string");
  return v->as_string();
}

// A bundle of every file below `folder`, at its path relative to it, in
// path order.
json::Value publish(testing::OtaSource& source, const json::Value& request) {
  auto folder = text_of(request, "publish");
  auto build = text_of(request, "build");
  auto version = text_of(request, "version");
  auto entry = text_of(request, "entry");
  for (const auto* got : {&folder, &build, &version, &entry})
    if (!*got) return error(got->error());
  const json::Value* styles = request.find("styles");
  if (styles == nullptr || styles->kind() != json::Value::Kind::array)
    return error("`styles` must be an array");

  testing::BundleSpec spec;
  spec.build = *build;
  spec.version = *version;
  spec.entry = *entry;
  for (const auto& style : styles->as_array()) {
    if (style.kind() != json::Value::Kind::string) return error("a style must be a string");
    spec.styles.push_back(style.as_string());
  }
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(*folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = files::system().read(it->path());
    if (!bytes) return error(it->path().string() + ": " + bytes.error().text);
    spec.files.emplace_back(std::filesystem::relative(it->path(), *folder).generic_string(),
                            std::move(*bytes));
  }
  if (ec) return error(*folder + ": " + ec.message());
  std::ranges::sort(spec.files);
  source.publish(spec);
  return json::Object{{"published", *build}};
}

}  // namespace

int main() {
  testing::OtaSource source;
  say(json::Object{
      {"base", source.base()}, {"root", source.root_pem()}, {"key", source.key().public_base64()}});
  std::size_t told = 0;
  for (std::string line; std::getline(std::cin, line);) {
    try {
      auto request = json::read_text<json::Value>(line);
      if (!request || request->kind() != json::Value::Kind::object) {
        say(error(request ? "a request is an object" : request.error()));
      } else if (request->find("publish") != nullptr) {
        say(publish(source, *request));
      } else if (request->find("log") != nullptr) {
        const auto log = source.log();
        json::Array seen;
        for (std::size_t i = told; i < log.size(); ++i)
          seen.push_back(json::Object{{"method", log[i].method}, {"path", log[i].path}});
        told = log.size();
        say(json::Object{{"log", std::move(seen)}});
      } else {
        say(error("unknown request"));
      }
    } catch (const std::exception& e) {
      say(error(e.what()));
    }
  }
  return 0;
}
