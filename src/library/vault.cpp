#include "library/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "library/text.h"

namespace quarl::library {
namespace fs = std::filesystem;

namespace {

// The leading dot also keeps this folder out of the listing, since walk_files skips hidden names
// that are not placeholders.
constexpr std::string_view kMetaDir = ".quarl";
constexpr std::string_view kCloudSuffix = ".icloud";

// Must be called straight after the failing call, before anything else can overwrite errno.
fsx::IoError last_error() { return fsx::os_error(errno); }

// Seconds 1 and nanoseconds 500000000 give 1500.
std::int64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // The bound is one second short of INT64_MAX / 1000, so that neither the product nor the
  // milliseconds added to it can overflow.
  if (st.st_mtim.tv_sec > INT64_MAX / 1000 - 1) return INT64_MAX;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

VaultResult<struct stat> stat_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(last_error());
  return st;
}

// Follows links, and takes any failure as absence: a dangling link or a folder that may not be
// searched reads as no file.
bool has_metadata(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// ASCII letters lowered only: the ".md" test must not depend on a locale.
bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  std::string tail(name.substr(name.size() - 3));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".md";
}

std::string placeholder_name(std::string_view name) {
  return "." + std::string(name) + std::string(kCloudSuffix);
}

// The folder and every missing folder above it. A folder already there,
// reached through a link or made meanwhile by someone else, is success.
VaultResult<void> make_dirs(const fs::path& dir) {
  // Ends the recursion for a relative path: the parent of a single name is the empty path.
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fsx::os_error(ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  // The root folder is its own parent, so without this test the recursion would not end there.
  if (parent != dir) {
    if (auto up = make_dirs(parent); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  // Kept aside because the stat below may change errno, and the error reported must be that of
  // mkdir.
  int err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(fsx::os_error(err));
}

VaultError not_utf8() { return VaultError(fsx::IoError{EILSEQ, "the file is not valid UTF-8 text"}); }

// Bad bytes are refused here, not replaced as they are in file names, so a caller never gets text
// that differs from what was read.
VaultResult<std::string> read_text(const fs::path& abs) {
  auto bytes = fsx::read_whole(abs);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::valid_utf8(*bytes)) return std::unexpected(not_utf8());
  return std::move(*bytes);
}

std::string_view last_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The placeholder of a missing note: ".<name>.md.icloud", whose note's own
// file is not there. Answers the note's name.
std::optional<std::string> placeholder_target(std::string_view name) {
  // The suffix has 7 characters and the leading dot 1, so 8 is the least length for which the
  // subtraction below cannot wrap round. The caller has already checked the dot.
  if (name.size() < 8 || !name.ends_with(kCloudSuffix)) return std::nullopt;
  // For ".a.md.icloud", 12 characters long, this takes 4 from position 1: "a.md".
  std::string_view inner = name.substr(1, name.size() - 1 - kCloudSuffix.size());
  if (inner.empty() || inner.starts_with('.') || !ends_with_md(inner)) return std::nullopt;
  return std::string(inner);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Appends the note files under `folder` (whose library path is `prefix`,
// empty at the root). Links are never followed, so the walk cannot leave
// the library or loop; hidden names are skipped but for placeholders.
VaultResult<void> walk_files(const fs::path& folder, const std::string& prefix,
                             std::vector<VaultFile>& out) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(last_error());
  // The descriptor belongs to the directory stream and is closed with it, so it must not be closed
  // on its own.
  const int dfd = ::dirfd(dir.get());
  for (;;) {
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return {};
    }
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;

    std::optional<std::string> target;
    if (raw.starts_with('.')) {
      target = placeholder_target(raw);
      if (!target) continue;
    }

    struct stat st;
    // Looks at the entry itself, not at what a link points to; the link test below depends on
    // that.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the folder was read (a temporary file renamed away).
      if (errno == ENOENT) continue;
      return std::unexpected(last_error());
    }
    // Only the reported path uses the repaired name. Disk access below keeps the raw bytes, as a
    // repaired name might not exist on disk.
    const std::string name = text::lossy_utf8(raw);
    const std::string lib = prefix.empty() ? name : prefix + "/" + name;

    if (target) {
      if (!S_ISREG(st.st_mode)) continue;
      if (has_metadata(folder / *target)) continue;  // the note itself is listed
      std::string inner = text::lossy_utf8(*target);
      out.push_back(VaultFile{prefix.empty() ? inner : prefix + "/" + inner, modified_ms(st), 0,
                              true});
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      // A failure in a subfolder ends the whole walk, so list answers an error rather than a
      // partial list. Each level keeps its folder open while the ones below it are walked.
      if (auto sub = walk_files(folder / std::string(raw), lib, out); !sub) return sub;
      continue;
    }
    // Only regular files: a pipe or device named *.md could block a read.
    if (S_ISREG(st.st_mode) && ends_with_md(raw)) {
      out.push_back(VaultFile{lib, modified_ms(st), static_cast<std::uint64_t>(st.st_size), false});
    }
  }
}

}  // namespace

std::string NotDownloaded::text() const {
  return path +
         " is in iCloud Drive and not on this Mac yet. It is downloading: try again in a moment";
}

// No system error lies beneath it: the code is 0 and the payload tells it.
VaultError::VaultError(NotDownloaded nd) : code(0), text(nd.text()), not_downloaded(std::move(nd)) {}

namespace vault {

// The file itself wins: once it has metadata, a placeholder left beside it is ignored.
std::optional<fs::path> placeholder_of(const fs::path& file) {
  if (has_metadata(file)) return std::nullopt;
  const std::string name = file.filename().string();
  if (!text::valid_utf8(name)) return std::nullopt;
  fs::path ph = file.parent_path() / placeholder_name(name);
  if (!has_metadata(ph)) return std::nullopt;
  return ph;
}

// For a placeholder the time is the placeholder's own and the size reads 0, as its byte count says
// nothing of the note's. With neither present, the error is that of the stat on the file.
VaultResult<VaultFile> file_entry(std::string_view path, const fs::path& abs) {
  if (auto ph = placeholder_of(abs)) {
    auto st = stat_of(*ph);
    if (!st) return std::unexpected(st.error());
    return VaultFile{std::string(path), modified_ms(*st), 0, true};
  }
  auto st = stat_of(abs);
  if (!st) return std::unexpected(st.error());
  return VaultFile{std::string(path), modified_ms(*st), static_cast<std::uint64_t>(st->st_size),
                   false};
}

}  // namespace vault

FsVault::FsVault(fs::path root, PlaceholderWait wait) : wait_(std::move(wait)) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  // An absolute root keeps the vault on the same folder if the process later changes its working
  // directory. If it cannot be worked out, the root is used as given.
  root_ = ec ? std::move(root) : std::move(abs);
  if (!wait_.now) wait_.now = [] { return std::chrono::steady_clock::now(); };
  if (!wait_.sleep) wait_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

VaultResult<std::unique_ptr<FsVault>> FsVault::create(fs::path root, PlaceholderWait wait) {
  auto v = std::make_unique<FsVault>(std::move(root), std::move(wait));
  if (auto made = make_dirs(v->meta_dir()); !made) return std::unexpected(made.error());
  return v;
}

// Checks the text part by part without touching the disk. "a/b.md" passes as "a" and "b.md"; "",
// "/a" and "a/" each yield an empty part and are refused. Refusing a leading slash matters because
// joining an absolute path would replace the root instead of extending it.
VaultResult<fs::path> FsVault::resolve(std::string_view path) const {
  bool ok = true;
  std::string_view rest = path;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // The length 3 is given explicitly because the set contains a NUL, where a plain C string
    // would end.
    if (part.empty() || part == ".." || part.find_first_of(std::string_view("\\:\0", 3)) !=
                                            std::string_view::npos) {
      ok = false;
      break;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!ok) {
    return std::unexpected(
        VaultError(fsx::IoError{EINVAL, "not a library path: " + std::string(path)}));
  }
  return root_ / fs::path(std::string(path));
}

VaultResult<std::vector<VaultFile>> FsVault::list() {
  std::vector<VaultFile> files;
  if (auto walked = walk_files(root_, "", files); !walked) return std::unexpected(walked.error());
  std::sort(files.begin(), files.end(),
            [](const VaultFile& a, const VaultFile& b) { return a.path < b.path; });
  // Two names that are not UTF-8 may read alike once their bad bytes are
  // replaced; a path is listed once.
  files.erase(std::unique(files.begin(), files.end(),
                          [](const VaultFile& a, const VaultFile& b) { return a.path == b.path; }),
              files.end());
  return files;
}

VaultResult<std::string> FsVault::read(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (!vault::placeholder_of(*abs)) return read_text(*abs);

  add_fetch_request(*abs);
  // With a limit of 100 ms, a step of 50 ms and sleeps of exactly that length, the loop looks at 0
  // and 50 ms and gives up at 100.
  const auto deadline = wait_.now() + wait_.limit;
  for (;;) {
    if (wait_.now() >= deadline) {
      return std::unexpected(VaultError(NotDownloaded{std::string(path)}));
    }
    if (has_metadata(*abs)) return read_text(*abs);
    wait_.sleep(wait_.step);
  }
}

VaultResult<VaultFile> FsVault::write(std::string_view path, std::string_view text) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto made = make_dirs(abs->parent_path()); !made) return std::unexpected(made.error());
  if (auto w = fsx::write_whole(*abs, text); !w) return std::unexpected(w.error());
  // Read back from the disk, so the entry carries the time and size the file system recorded.
  return vault::file_entry(path, *abs);
}

VaultResult<void> FsVault::rename(std::string_view from, std::string_view to) {
  // Both paths are checked before anything is made on disk.
  auto to_abs = resolve(to);
  if (!to_abs) return std::unexpected(to_abs.error());
  auto from_abs = resolve(from);
  if (!from_abs) return std::unexpected(from_abs.error());
  if (auto made = make_dirs(to_abs->parent_path()); !made) return std::unexpected(made.error());

  fs::path source = *from_abs;
  fs::path dest = *to_abs;
  const std::string_view to_name = last_part(to);
  // When only the placeholder is there, it is moved under the matching hidden name: renaming a.md
  // to b.md moves .a.md.icloud to .b.md.icloud. Under any other name it would no longer stand for
  // the new path.
  if (auto ph = vault::placeholder_of(*from_abs); ph && text::valid_utf8(to_name)) {
    source = *ph;
    dest = to_abs->parent_path() / placeholder_name(to_name);
  }
  if (::rename(source.c_str(), dest.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

VaultResult<void> FsVault::remove(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto ph = vault::placeholder_of(*abs)) {
    if (auto r = fsx::remove_file_if_present(*ph); !r) return std::unexpected(r.error());
  }
  // Tried even after a placeholder was removed, which covers a file that arrived since the check.
  if (auto r = fsx::remove_file_if_present(*abs); !r) return std::unexpected(r.error());
  return {};
}

bool FsVault::exists(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return false;
  return has_metadata(*abs) || vault::placeholder_of(*abs).has_value();
}

VaultResult<VaultFile> FsVault::stat(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  return vault::file_entry(path, *abs);
}

VaultResult<VaultFile> FsVault::keep_modified(std::string_view path, std::int64_t ms) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  // Also keeps the remainder below from being negative, which utimensat would reject as a
  // nanosecond count.
  if (ms < 0) ms = 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  // 1500 ms becomes 1 second and 500000000 nanoseconds.
  times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, abs->c_str(), times, 0) != 0) return std::unexpected(last_error());
  return vault::file_entry(path, *abs);
}

fs::path FsVault::meta_dir() const { return root_ / std::string(kMetaDir); }

fs::path FsVault::root() const { return root_; }

void FsVault::fetch(std::string_view path) {
  if (auto abs = resolve(path)) add_fetch_request(*abs);
}

void FsVault::add_fetch_request(const fs::path& abs) {
  std::lock_guard lock(fetch_mu_);
  fetch_requests_.insert(abs);
}

// Answers a copy made under the lock, so the caller can go through it while other threads add
// requests.
std::set<fs::path> FsVault::fetch_requests() const {
  std::lock_guard lock(fetch_mu_);
  return fetch_requests_;
}

}  // namespace quarl::library
