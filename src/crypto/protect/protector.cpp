#include "crypto/protect/protector.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "crypto/aes_gcm.h"
#include "files/files.h"
#include "files/error.h"
#include "base/hex.h"

namespace quarl::protect {
namespace {

namespace fs = std::filesystem;
using crypto::AesKey;
using crypto::AesNonce;

// The kept key; none with the reason when it is missing or unusable.
struct Loaded {
  std::optional<AesKey> key;
  int missing = 0;  // ENOENT when there is no key file yet
  std::string why;
};

Loaded read_key(files::Files& files, const fs::path& path) {
  auto bytes = files.read(path);
  if (!bytes) {
    return {std::nullopt, bytes.error().code,
            "cannot read the data-protection key: " + bytes.error().text};
  }
  if (bytes->size() != crypto::AES_GCM_KEY_BYTES) {
    return {std::nullopt, 0, "the data-protection key is damaged"};
  }
  AesKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return {key, 0, {}};
}

// Each missing folder of `dir` made 0700: the key's folder lets nobody else
// list it. Each new one is flushed into its parent, or a power cut could
// take the folder and its key while a file protected with that key lasts.
std::expected<void, std::string> make_private_dirs(files::Files& files, const fs::path& dir) {
  fs::path made;
  for (const auto& part : dir) {
    made /= part;
    auto done = files.make_dir(made, 0700);
    if (!done && done.error().code == EEXIST) continue;
    if (done) done = files.sync(made.parent_path());
    if (!done) return std::unexpected("cannot make " + made.string() + ": " + done.error().text);
  }
  return {};
}

// Writes `bytes` whole to the new file `out` and flushes and closes it; a
// failure to close is one to write back.
files::Result<void> write_out(files::Output& out, std::string_view bytes) {
  auto done = out.write(bytes);
  if (done) done = out.sync();
  auto closed = out.close();
  if (done && !closed) return closed;
  return done;
}

// Writes `key` to a fresh 0600 file beside `path`, flushed, and links it to
// `path`. The link fails with EEXIST when another key got there first.
std::expected<void, files::IoError> place_key(files::Files& files, const fs::path& path,
                                              const AesKey& key, const Random& random) {
  std::array<std::uint8_t, 16> id{};
  if (!random(id)) return std::unexpected(files::os_error(EIO));
  const fs::path tmp = path.parent_path() / ("." + base::to_hex(id) + ".tmp");
  auto out = files.create(tmp, 0600);
  if (!out) return std::unexpected(std::move(out.error()));
  auto placed =
      write_out(**out, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  out->reset();
  if (placed) placed = files.link(tmp, path);
  // Whether it was linked or not, the temporary name goes; a failure to
  // remove it leaves a temporary file the sweep of stale ones takes.
  (void)files.remove(tmp);
  if (!placed) return std::unexpected(std::move(placed.error()));
  // The new name survives a power cut only once the folder is flushed: a
  // file sealed with a key whose name a power cut took could never be
  // opened again, so nothing is sealed with it before then.
  return files.sync(path.parent_path());
}

}  // namespace

bool system_random(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

Protector::Protector(fs::path config_dir, files::Files& files, Random random)
    : files_(&files),
      dir_(std::move(config_dir)),
      key_path_(dir_ / KEY_FILE),
      random_(std::move(random)) {}

std::expected<std::string, std::string> Protector::protect(std::string_view name,
                                                           std::string_view plain) const {
  Loaded loaded = read_key(*files_, key_path_);
  if (!loaded.key) {
    if (loaded.missing != ENOENT) return std::unexpected(loaded.why);
    if (auto made = make_private_dirs(*files_, dir_); !made) return std::unexpected(made.error());
    AesKey fresh{};
    if (!random_(fresh)) return std::unexpected("cannot make a data-protection key");
    auto placed = place_key(*files_, key_path_, fresh, random_);
    if (placed) {
      loaded.key = fresh;
    } else if (placed.error().code == EEXIST) {
      loaded = read_key(*files_, key_path_);
      if (!loaded.key) return std::unexpected(loaded.why);
    } else {
      return std::unexpected("cannot keep the data-protection key: " + placed.error().text);
    }
  }
  AesNonce nonce{};
  if (!random_(nonce)) return std::unexpected("cannot make a nonce for the protected file");
  auto sealed = crypto::aes_gcm_seal(*loaded.key, nonce, name, plain);
  if (!sealed) return std::unexpected("the protection of the file failed");
  std::string out;
  out.reserve(MAGIC.size() + nonce.size() + sealed->size());
  out.append(MAGIC);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out.append(*sealed);
  return out;
}

std::expected<Unprotected, std::string> Protector::unprotect(std::string_view name,
                                                             std::string_view bytes) const {
  if (!bytes.starts_with(MAGIC)) return Unprotected{Unprotected::Kind::not_protected, {}};
  bytes.remove_prefix(MAGIC.size());
  if (bytes.size() < crypto::AES_GCM_NONCE_BYTES + crypto::AES_GCM_TAG_BYTES) {
    return std::unexpected("the protected file is cut short");
  }
  Loaded loaded = read_key(*files_, key_path_);
  if (!loaded.key) return std::unexpected(loaded.why);
  AesNonce nonce{};
  std::copy_n(bytes.begin(), nonce.size(), nonce.begin());
  bytes.remove_prefix(nonce.size());
  auto plain = crypto::aes_gcm_open(*loaded.key, nonce, name, bytes);
  if (!plain) return std::unexpected("the protected file does not open with this user's key");
  return Unprotected{Unprotected::Kind::plain, std::move(*plain)};
}

}  // namespace quarl::protect
