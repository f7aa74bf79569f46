// Build-time generator of the embedded page table.
//
//   quarl_embed_page --page DIR --out FILE.cpp --build ID --version TEXT --native N
//                    [--ota-json FILE]
//
// Walks the page folder, stores every file as one brotli stream, computes a
// content-security script hash for every script, writes the page's "/ota.json"
// (the manifest an over-the-air bundle carries, describing the files under
// "/assets/") and emits all of it as C++: a table sorted by path that
// `config::EmbeddedFiles` searches. An "ota.json" already in the folder is
// replaced by the one written here, so the manifest always matches the files.
//
// The output is written to a temporary file and renamed, so a failed run
// never leaves a half-written table that the build would take as current.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "json/writer.h"

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string path;  // "/assets/index-AbCd1234.js"
  std::string bytes;
};

struct Options {
  fs::path page;
  fs::path out;
  std::string build;
  std::string version;
  std::string native;
  std::optional<fs::path> ota_json;  // a copy of the manifest, for people and tests
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "quarl_embed_page: %s\n", why.c_str());
  std::exit(1);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Options parse_options(int argc, char** argv) {
  std::map<std::string, std::string> given;
  for (int i = 1; i + 1 < argc; i += 2) given[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) fail("every option needs a value");
  auto need = [&](const char* key) {
    auto it = given.find(key);
    if (it == given.end()) fail(std::string("missing ") + key);
    return it->second;
  };
  Options o{need("--page"),    need("--out"),    need("--build"),
            need("--version"), need("--native"), {}};
  if (o.build.size() != 14 || !all_digits(o.build)) fail("the build must be 14 decimal digits");
  if (!all_digits(o.native) || o.native.size() > 9) fail("the native generation must be a number");
  o.native = std::to_string(std::stoul(o.native));  // no leading zeros in the JSON
  if (auto it = given.find("--ota-json"); it != given.end()) o.ota_json = it->second;
  for (auto& [key, value] : given) {
    if (key != "--page" && key != "--out" && key != "--build" && key != "--version" &&
        key != "--native" && key != "--ota-json") {
      fail("unknown option " + key);
    }
  }
  return o;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + p.string());
  return bytes;
}

std::vector<PageFile> walk_page(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) fail("no page folder at " + root.string());
  std::vector<PageFile> files;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) fail("cannot walk " + root.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    std::string rel = "/" + fs::relative(it->path(), root).generic_string();
    if (rel == "/ota.json") continue;  // written below from the files themselves
    files.push_back({rel, read_file(it->path())});
  }
  if (ec) fail("cannot walk " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  return files;
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr)) {
    fail("SHA-256 failed");
  }
  return digest;
}

// "'sha256-" + base64 of the digest + "'", the form a content security policy
// names a script by.
std::string script_hash(std::string_view bytes) {
  auto digest = sha256(bytes);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string compress(const PageFile& f) {
  size_t cap = BrotliEncoderMaxCompressedSize(f.bytes.size());
  if (cap == 0) fail(f.path + " is too large to compress");
  std::string out(cap, '\0');
  size_t size = cap;
  bool text = f.path.ends_with(".js") || f.path.ends_with(".css") || f.path.ends_with(".html") ||
              f.path.ends_with(".json") || f.path.ends_with(".svg");
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, f.bytes.size(),
                             reinterpret_cast<const uint8_t*>(f.bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli could not compress " + f.path);
  }
  out.resize(size);
  return out;
}

// A JSON string, escaped as every other JSON the program writes.
std::string json_string(std::string_view s) {
  std::string out;
  quarl::json::append_quoted(out, s);
  return out;
}

// The value of `name="..."` (or single-quoted, or bare) inside one tag.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    bool starts_word = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                  tag[at - 1] == '\n' || tag[at - 1] == '\r');
    size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') ++eq;
    if (!starts_word || eq >= tag.size() || tag[eq] != '=') {
      at += name.size();
      continue;
    }
    size_t v = eq + 1;
    while (v < tag.size() && tag[v] == ' ') ++v;
    if (v >= tag.size()) return std::nullopt;
    if (tag[v] == '"' || tag[v] == '\'') {
      size_t close = tag.find(tag[v], v + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(v + 1, close - v - 1));
    }
    size_t stop = tag.find_first_of(" \t\r\n>/", v);
    return std::string(tag.substr(v, stop - v));
  }
  return std::nullopt;
}

// Every tag `<name ...>` of the page, in document order.
std::vector<std::string_view> tags(std::string_view html, std::string_view name) {
  std::vector<std::string_view> found;
  std::string open = "<" + std::string(name);
  for (size_t at = 0; (at = html.find(open, at)) != std::string_view::npos; at += open.size()) {
    size_t after = at + open.size();
    if (after < html.size() &&
        std::string_view(" \t\r\n>").find(html[after]) == std::string_view::npos) {
      continue;
    }
    size_t close = html.find('>', after);
    if (close == std::string_view::npos) break;
    found.push_back(html.substr(at, close - at + 1));
  }
  return found;
}

// "/assets/x.js", "./assets/x.js" and "assets/x.js" all name the bundle path
// "assets/x.js"; anything else is not one of the bundle's files.
std::optional<std::string> bundle_path(std::string ref, const std::vector<std::string>& listed) {
  if (ref.starts_with("./"))
    ref.erase(0, 2);
  else if (ref.starts_with("/"))
    ref.erase(0, 1);
  if (std::find(listed.begin(), listed.end(), ref) == listed.end()) return std::nullopt;
  return ref;
}

// The manifest an over-the-air bundle carries, laid out pretty with a
// two-space indent and the keys in their fixed order.
std::string ota_manifest(const Options& o, const std::vector<PageFile>& files) {
  std::vector<const PageFile*> assets;
  std::vector<std::string> listed;
  for (auto& f : files) {
    if (f.path.starts_with("/assets/")) {
      assets.push_back(&f);
      listed.push_back(f.path.substr(1));
    }
  }
  auto index = std::find_if(files.begin(), files.end(),
                            [](const PageFile& f) { return f.path == "/index.html"; });
  if (index == files.end()) fail("the page has no index.html");

  std::optional<std::string> entry;
  for (auto tag : tags(index->bytes, "script")) {
    if (auto src = attribute(tag, "src")) {
      if ((entry = bundle_path(*src, listed))) break;
    }
  }
  if (!entry) fail("index.html loads no script from the page's assets/ folder");
  std::vector<std::string> styles;
  for (auto tag : tags(index->bytes, "link")) {
    auto rel = attribute(tag, "rel");
    auto href = attribute(tag, "href");
    if (rel && *rel == "stylesheet" && href) {
      if (auto path = bundle_path(*href, listed)) styles.push_back(*path);
    }
  }

  std::string j = "{\n";
  j += "  \"schema\": 1,\n";
  j += "  \"build\": " + json_string(o.build) + ",\n";
  j += "  \"version\": " + json_string(o.version) + ",\n";
  j += "  \"native\": " + o.native + ",\n";
  j += "  \"entry\": " + json_string(*entry) + ",\n";
  j += "  \"styles\": ";
  if (styles.empty()) {
    j += "[]";
  } else {
    j += "[";
    for (size_t i = 0; i < styles.size(); ++i) {
      j += (i ? ",\n    " : "\n    ") + json_string(styles[i]);
    }
    j += "\n  ]";
  }
  j += ",\n  \"files\": ";
  if (assets.empty()) {
    j += "[]";
  } else {
    j += "[";
    for (size_t i = 0; i < assets.size(); ++i) {
      const PageFile& f = *assets[i];
      j += i ? ",\n" : "\n";
      j += "    {\n";
      j += "      \"path\": " + json_string(f.path.substr(1)) + ",\n";
      j += "      \"sha256\": \"" + quarl::base::to_hex(sha256(f.bytes)) + "\",\n";
      j += "      \"bytes\": " + std::to_string(f.bytes.size()) + "\n";
      j += "    }";
    }
    j += "\n  ]";
  }
  j += "\n}";
  return j;
}

// A C++ string literal of arbitrary bytes, split over lines. Octal escapes
// always take three digits, so a following digit never joins the escape.
void emit_literal(std::ostream& out, std::string_view bytes) {
  if (bytes.empty()) {
    out << "\"\"";
    return;
  }
  size_t column = 0;
  out << "\"";
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << c;
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << "\"";
}

std::string emit_table(const std::vector<PageFile>& files) {
  std::ostringstream out;
  out << "// Generated by quarl_embed_page from the page folder; do not edit.\n"
         "#include \"config/embedded_files.h\"\n\n"
         "namespace quarl::config {\nnamespace {\n\n";
  std::vector<std::string> hashes;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string stored = compress(files[i]);
    std::string shown = files[i].path;  // a control character would end the comment line
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    out << "// " << shown << ": " << files[i].bytes.size() << " bytes, " << stored.size()
        << " stored\n";
    out << "constexpr char STORED_" << i << "[] =\n    ";
    emit_literal(out, stored);
    out << ";\nconstexpr size_t STORED_SIZE_" << i << " = " << stored.size() << ";\n\n";
    if (files[i].path.ends_with(".js")) hashes.push_back(script_hash(files[i].bytes));
  }
  out << "constexpr StoredFile FILES[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {";
    emit_literal(out, files[i].path);
    out << ", {STORED_" << i << ", STORED_SIZE_" << i << "}},\n";
  }
  if (files.empty()) out << "    {\"\", {}},\n";  // an array may not be empty
  out << "};\n\n";
  out << "constexpr std::string_view SCRIPT_HASHES[] = {\n";
  for (auto& h : hashes) {
    out << "    ";
    emit_literal(out, h);
    out << ",\n";
  }
  if (hashes.empty()) out << "    \"\",\n";
  out << "};\n\n}  // namespace\n\n";
  out << "EmbeddedFiles embedded_page() {\n"
      << "  return EmbeddedFiles(std::span<const StoredFile>(FILES, " << files.size() << "),\n"
      << "                       std::span<const std::string_view>(SCRIPT_HASHES, " << hashes.size()
      << "));\n}\n\n";
  out << "}  // namespace quarl::config\n";
  return out.str();
}

void write_replacing(const fs::path& target, const std::string& text) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + tmp.string());
    out << text;
    out.close();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, target, ec);
  if (ec) fail("cannot rename " + tmp.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  std::vector<PageFile> files = walk_page(o.page);
  PageFile manifest{"/ota.json", ota_manifest(o, files)};
  if (o.ota_json) write_replacing(*o.ota_json, manifest.bytes);
  files.insert(
      std::upper_bound(files.begin(), files.end(), manifest,
                       [](const PageFile& a, const PageFile& b) { return a.path < b.path; }),
      std::move(manifest));
  write_replacing(o.out, emit_table(files));
  return 0;
}
