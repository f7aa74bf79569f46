#include "crypto/protect/protector.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "crypto/aes_gcm.h"
#include "files/files.h"
#include "files/error.h"
#include "base/hex.h"

namespace quarl::protect {
namespace {

namespace fs = std::filesystem;
using crypto::AesKey;
using crypto::AesNonce;

std::string os_text(int code) { return files::os_error_text(code); }

// The kept key; none with the reason when it is missing or unusable.
struct Loaded {
  std::optional<AesKey> key;
  int missing = 0;  // ENOENT when there is no key file yet
  std::string why;
};

Loaded read_key(const fs::path& path) {
  auto bytes = files::system().read(path);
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
// list it.
std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path made;
  for (const auto& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("cannot make " + made.string() + ": " + os_text(errno));
    }
  }
  return {};
}

// Writes `key` to a fresh 0600 file beside `path`, flushed, and links it to
// `path`. The link fails with EEXIST when another key got there first.
std::expected<void, int> place_key(const fs::path& path, const AesKey& key, const Random& random) {
  std::array<std::uint8_t, 16> id{};
  if (!random(id)) return std::unexpected(EIO);
  const fs::path tmp = path.parent_path() / ("." + base::to_hex(id) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  bool ok =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int err = ok ? 0 : (errno ? errno : EIO);
  ::close(fd);
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  ::unlink(tmp.c_str());
  if (!ok) return std::unexpected(err);
  // The new name survives a power cut only once the folder is flushed.
  if (int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

bool system_random(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

Protector::Protector(fs::path config_dir, Random random)
    : dir_(std::move(config_dir)), key_path_(dir_ / KEY_FILE), random_(std::move(random)) {}

std::expected<std::string, std::string> Protector::protect(std::string_view name,
                                                           std::string_view plain) const {
  Loaded loaded = read_key(key_path_);
  if (!loaded.key) {
    if (loaded.missing != ENOENT) return std::unexpected(loaded.why);
    if (auto made = make_private_dirs(dir_); !made) return std::unexpected(made.error());
    AesKey fresh{};
    if (!random_(fresh)) return std::unexpected("cannot make a data-protection key");
    auto placed = place_key(key_path_, fresh, random_);
    if (placed) {
      loaded.key = fresh;
    } else if (placed.error() == EEXIST) {
      loaded = read_key(key_path_);
      if (!loaded.key) return std::unexpected(loaded.why);
    } else {
      return std::unexpected("cannot keep the data-protection key: " + os_text(placed.error()));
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
  Loaded loaded = read_key(key_path_);
  if (!loaded.key) return std::unexpected(loaded.why);
  AesNonce nonce{};
  std::copy_n(bytes.begin(), nonce.size(), nonce.begin());
  bytes.remove_prefix(nonce.size());
  auto plain = crypto::aes_gcm_open(*loaded.key, nonce, name, bytes);
  if (!plain) return std::unexpected("the protected file does not open with this user's key");
  return Unprotected{Unprotected::Kind::plain, std::move(*plain)};
}

}  // namespace quarl::protect
