#include "library/store/vault.h"

#include <algorithm>
#include <cassert>

#include "base/echo.h"
#include "files/ops.h"
#include "base/unicode.h"
#include "files/error.h"

namespace quarl::library {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view META_DIR = ".quarl";
constexpr std::string_view CLOUD_SUFFIX = ".icloud";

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
  return "." + std::string(name) + std::string(CLOUD_SUFFIX);
}

VaultError not_utf8() {
  return VaultError(files::IoError{EILSEQ, "the file is not valid UTF-8 text"});
}

VaultResult<std::string> read_text(files::Files& files, const fs::path& abs) {
  auto bytes = files.read(abs);
  if (!bytes) return std::unexpected(bytes.error());
  if (!unicode::valid_utf8(*bytes)) return std::unexpected(not_utf8());
  return std::move(*bytes);
}

std::string_view last_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The placeholder of a missing file: ".<name>.icloud", whose own file is
// not there. Answers the file's name.
std::optional<std::string> placeholder_target(std::string_view name) {
  if (name.size() < 8 || !name.ends_with(CLOUD_SUFFIX)) return std::nullopt;
  std::string_view inner = name.substr(1, name.size() - 1 - CLOUD_SUFFIX.size());
  if (inner.empty() || inner.starts_with('.')) return std::nullopt;
  return std::string(inner);
}

// One walk's gatherings: the notes and, when `companions` is given, the
// files named "*<suffix>".
struct Walk {
  files::Files& files;
  std::optional<std::int64_t> sweep_before;
  std::vector<VaultFile>& notes;
  std::string_view suffix;
  std::vector<VaultFile>* companions = nullptr;
  // Paths and kinds only: no entry is looked at for its size or time.
  bool names_only = false;

  bool companion(std::string_view name) const {
    return companions && name.size() > suffix.size() && name.ends_with(suffix);
  }
};

using Listed = files::Result<std::vector<files::Entry>>;

Listed list_folder(files::Files& files, const fs::path& folder, bool names_only) {
  if (!names_only) return files.list(folder);
  auto named = files.list_names(folder);
  if (!named) return std::unexpected(named.error());
  std::vector<files::Entry> out;
  out.reserve(named->size());
  for (files::Named& n : *named) {
    files::Entry entry{std::move(n.name), {}};
    entry.stat.kind = n.kind;
    out.push_back(std::move(entry));
  }
  return out;
}

// Appends what `walk` gathers under `folder` (whose library path is
// `prefix`, empty at the root). Links are never followed, so the walk cannot
// leave the library or loop; hidden names are skipped but for placeholders.
VaultResult<void> walk_files(const Walk& walk, const fs::path& folder, const std::string& prefix) {
  files::Files& files = walk.files;
  Listed entries = list_folder(files, folder, walk.names_only);
  if (!entries) return std::unexpected(entries.error());
  bool swept = false;
  for (const files::Entry& e : *entries) {
    const std::string& raw = e.name;
    std::optional<std::string> target;
    if (walk.sweep_before && files::stale_temporary(e, *walk.sweep_before)) {
      if (files.remove(folder / raw)) swept = true;
      continue;
    }
    if (raw.starts_with('.')) {
      target = placeholder_target(raw);
      if (!target) continue;
    }
    const std::string name = unicode::lossy_utf8(raw);
    const std::string lib = prefix.empty() ? name : prefix + "/" + name;

    if (target) {
      if (e.stat.kind != files::Kind::file) continue;
      const bool note = ends_with_md(*target);
      if (!note && !walk.companion(*target)) continue;
      if (files::exists(files, folder / *target)) continue;  // the file itself is listed
      std::string inner = unicode::lossy_utf8(*target);
      (note ? walk.notes : *walk.companions)
          .push_back(VaultFile{prefix.empty() ? inner : prefix + "/" + inner, e.stat.modified_ms, 0,
                               true});
      continue;
    }
    if (e.stat.kind == files::Kind::folder) {
      if (auto sub = walk_files(walk, folder / raw, lib); !sub) return sub;
      continue;
    }
    // Only regular files: a pipe or device named *.md could block a read.
    if (e.stat.kind != files::Kind::file) continue;
    if (ends_with_md(raw)) {
      walk.notes.push_back(VaultFile{lib, e.stat.modified_ms, e.stat.size, false});
    } else if (walk.companion(raw)) {
      walk.companions->push_back(VaultFile{lib, e.stat.modified_ms, e.stat.size, false});
    }
  }
  if (swept) (void)files.sync(folder);
  return {};
}

// Sorted by path in byte order, each path once: two names that are not
// UTF-8 may read alike once their bad bytes are replaced.
void sort_unique(std::vector<VaultFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const VaultFile& a, const VaultFile& b) { return a.path < b.path; });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const VaultFile& a, const VaultFile& b) { return a.path == b.path; }),
              files.end());
}

}  // namespace

std::string NotDownloaded::text() const {
  return path +
         " is in iCloud Drive and not on this Mac yet. It is downloading: try again in a moment";
}

// No system error lies beneath it: the code is 0 and the payload tells it.
VaultError::VaultError(NotDownloaded nd)
    : code(0), text(nd.text()), not_downloaded(std::move(nd)) {}

namespace vault {

std::optional<fs::path> placeholder_of(files::Files& files, const fs::path& file) {
  if (files::exists(files, file)) return std::nullopt;
  const std::string name = file.filename().string();
  if (!unicode::valid_utf8(name)) return std::nullopt;
  fs::path ph = file.parent_path() / placeholder_name(name);
  if (!files::exists(files, ph)) return std::nullopt;
  return ph;
}

VaultResult<VaultFile> file_entry(files::Files& files, std::string_view path, const fs::path& abs) {
  // The file's own metadata, when it can be read, is the answer: the
  // placeholder is looked for only when it cannot.
  auto st = files.stat(abs);
  if (st) return VaultFile{std::string(path), st->modified_ms, st->size, false};
  const std::string name = abs.filename().string();
  if (unicode::valid_utf8(name)) {
    if (auto ph = files.stat(abs.parent_path() / placeholder_name(name))) {
      return VaultFile{std::string(path), ph->modified_ms, 0, true};
    }
  }
  return std::unexpected(st.error());
}

}  // namespace vault

FsVault::FsVault(fs::path root, files::Files& files, PlaceholderWait wait)
    : wait_(std::move(wait)), files_(files) {
  auto abs = files::absolute(root);
  root_ = abs ? std::move(*abs) : std::move(root);
  assert(wait_.clock && "a vault waits by the clock it is given");
}

fs::path FsVault::meta_dir_of(const fs::path& root) {
  auto abs = files::absolute(root);
  return (abs ? *abs : root) / std::string(META_DIR);
}

VaultResult<std::unique_ptr<FsVault>> FsVault::create(fs::path root, files::Files& files,
                                                      PlaceholderWait wait) {
  auto v = std::make_unique<FsVault>(std::move(root), files, std::move(wait));
  if (auto made = files::make_dirs(files, v->meta_dir()); !made) {
    return std::unexpected(made.error());
  }
  return v;
}

VaultResult<fs::path> FsVault::resolve(std::string_view path) const {
  bool ok = true;
  std::string_view rest = path;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == ".." ||
        part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
      ok = false;
      break;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!ok) {
    return std::unexpected(
        VaultError(files::IoError{EINVAL, "not a library path: " + base::echoed(path)}));
  }
  return root_ / fs::path(std::string(path));
}

VaultResult<std::vector<VaultFile>> FsVault::list() { return list_from(std::nullopt); }

VaultResult<std::vector<VaultFile>> FsVault::list_sweeping(std::int64_t before_ms) {
  // The library's folders are swept on the listing's own walk; the meta
  // folder, which the listing does not enter, on its own.
  files::sweep_temporaries(files_, meta_dir(), before_ms, true);
  return list_from(before_ms);
}

VaultResult<std::vector<VaultFile>> FsVault::list_from(std::optional<std::int64_t> sweep_before) {
  std::vector<VaultFile> files;
  if (auto walked = walk_files(Walk{files_, sweep_before, files, {}}, root_, ""); !walked) {
    return std::unexpected(walked.error());
  }
  sort_unique(files);
  return files;
}

VaultResult<VaultListing> FsVault::list_with(std::string_view suffix) {
  VaultListing out;
  if (auto walked = walk_files(Walk{files_, std::nullopt, out.notes, suffix, &out.companions, true},
                               root_, "");
      !walked) {
    return std::unexpected(walked.error());
  }
  sort_unique(out.notes);
  sort_unique(out.companions);
  return out;
}

VaultResult<std::string> FsVault::read(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  // The file itself is read first; only a file that cannot be is looked
  // for as a placeholder.
  auto text = read_text(files_, *abs);
  if (text || text.error().code == EILSEQ || !vault::placeholder_of(files_, *abs)) return text;

  add_fetch_request(*abs);
  clock::Clock& clock = *wait_.clock;
  const auto deadline = clock.monotonic() + wait_.limit;
  for (;;) {
    if (clock.monotonic() >= deadline) {
      return std::unexpected(VaultError(NotDownloaded{std::string(path)}));
    }
    if (files::exists(files_, *abs)) return read_text(files_, *abs);
    clock.sleep(wait_.step);
  }
}

VaultResult<VaultFile> FsVault::write(std::string_view path, std::string_view text) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto made = files::make_dirs(files_, abs->parent_path()); !made) {
    return std::unexpected(made.error());
  }
  if (auto w = files::write_whole(files_, *abs, text); !w) return std::unexpected(w.error());
  return vault::file_entry(files_, path, *abs);
}

VaultResult<VaultFile> FsVault::write_swapping(std::string_view path, std::string_view text,
                                               const fs::path& aside) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto w = files::write_whole_swapping(files_, *abs, text, aside); !w) {
    return std::unexpected(w.error());
  }
  return vault::file_entry(files_, path, *abs);
}

VaultResult<void> FsVault::rename(std::string_view from, std::string_view to) {
  // Both paths are checked before anything is made on disk.
  auto to_abs = resolve(to);
  if (!to_abs) return std::unexpected(to_abs.error());
  auto from_abs = resolve(from);
  if (!from_abs) return std::unexpected(from_abs.error());
  if (auto made = files::make_dirs(files_, to_abs->parent_path()); !made) {
    return std::unexpected(made.error());
  }

  fs::path source = *from_abs;
  fs::path dest = *to_abs;
  const std::string_view to_name = last_part(to);
  if (auto ph = vault::placeholder_of(files_, *from_abs); ph && unicode::valid_utf8(to_name)) {
    source = *ph;
    dest = to_abs->parent_path() / placeholder_name(to_name);
  }
  // Flushed, so a power cut cannot put a retitled note back under its old
  // name after the index has followed it.
  if (auto moved = files::rename_durably(files_, source, dest); !moved) {
    return std::unexpected(moved.error());
  }
  return {};
}

VaultResult<void> FsVault::remove(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  // Each removal is flushed, so a deleted note cannot come back.
  if (auto ph = vault::placeholder_of(files_, *abs)) {
    if (auto r = files::remove_if_present(files_, *ph); !r) return std::unexpected(r.error());
  }
  if (auto r = files::remove_if_present(files_, *abs); !r) return std::unexpected(r.error());
  return {};
}

bool FsVault::exists(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return false;
  if (files::exists(files_, *abs)) return true;
  // The file is not there; only its placeholder is left to look for.
  const std::string name = abs->filename().string();
  return unicode::valid_utf8(name) &&
         files::exists(files_, abs->parent_path() / placeholder_name(name));
}

VaultResult<VaultFile> FsVault::stat(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  return vault::file_entry(files_, path, *abs);
}

VaultResult<VaultFile> FsVault::keep_modified(std::string_view path, std::int64_t ms) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto set = files_.set_modified(*abs, ms < 0 ? 0 : ms); !set) {
    return std::unexpected(set.error());
  }
  return vault::file_entry(files_, path, *abs);
}

VaultResult<Aside> FsVault::write_aside(std::string_view path, std::string_view text,
                                        std::optional<std::int64_t> modified_ms) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto made = files::make_dirs_unflushed(files_, abs->parent_path()); !made) {
    return std::unexpected(made.error());
  }
  auto aside = files::write_aside_unflushed(files_, *abs, text);
  if (!aside) return std::unexpected(aside.error());
  if (modified_ms) (void)files_.set_modified(*aside, *modified_ms < 0 ? 0 : *modified_ms);
  // The entry is the temporary file's: a rename keeps its time and size.
  auto st = files_.stat(*aside);
  if (!st) {
    (void)files_.remove(*aside);
    return std::unexpected(st.error());
  }
  return Aside{.aside = std::move(*aside),
               .entry = VaultFile{std::string(path), st->modified_ms, st->size, false}};
}

VaultResult<void> FsVault::remove_unflushed(std::string_view path) {
  auto abs = resolve(path);
  if (!abs) return std::unexpected(abs.error());
  // The file itself first: only when it is not there is its placeholder
  // looked for, so a note present costs one call.
  auto removed = files_.remove(*abs);
  if (removed || !removed.error().not_found()) {
    if (!removed) return std::unexpected(removed.error());
    return {};
  }
  const std::string name = abs->filename().string();
  if (!unicode::valid_utf8(name)) return {};
  if (auto ph = files_.remove(abs->parent_path() / placeholder_name(name));
      !ph && !ph.error().not_found()) {
    return std::unexpected(ph.error());
  }
  return {};
}

std::size_t FsVault::remove_empty_folders(std::string_view folder) {
  std::size_t removed = 0;
  // Only a folder that holds nothing goes (the system refuses any other),
  // and the walk up stops at the first that stays.
  while (!folder.empty()) {
    auto abs = resolve(folder);
    if (!abs || !files_.remove_dir(*abs)) break;
    ++removed;
    const auto slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
  }
  return removed;
}

VaultResult<void> FsVault::flush_all() {
  if (auto synced = files::flush_file_system(files_, root_); !synced) {
    return std::unexpected(synced.error());
  }
  return {};
}

fs::path FsVault::meta_dir() const { return root_ / std::string(META_DIR); }

fs::path FsVault::root() const { return root_; }

void FsVault::fetch(std::string_view path) {
  if (auto abs = resolve(path)) add_fetch_request(*abs);
}

std::size_t FsVault::remove_stale_temporaries(std::int64_t before_ms) {
  // The library's own folders (hidden ones are not the library's), then
  // the meta folder with the sidecars.
  return files::sweep_temporaries(files_, root_, before_ms, true) +
         files::sweep_temporaries(files_, meta_dir(), before_ms, true);
}

void FsVault::add_fetch_request(const fs::path& abs) {
  std::lock_guard lock(fetch_mu_);
  fetch_requests_.insert(abs);
}

std::set<fs::path> FsVault::fetch_requests() const {
  std::lock_guard lock(fetch_mu_);
  return fetch_requests_;
}

}  // namespace quarl::library
