#include "archive/backup/writer.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>

#include "base/parallel.h"
#include "json/json.h"

namespace quarl::backup {
namespace {

constexpr std::size_t HASHERS = 4;
constexpr std::size_t ITEMS_A_TURN = 256;

std::string in_folder(std::string_view path) {
  std::string out(FOLDER);
  out += '/';
  out += path;
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The notes are the bytes items named "*.md", whatever the letters' case.
bool is_note(const BackupItem& item) {
  if (!std::holds_alternative<Bytes>(item.source)) return false;
  const std::string& p = item.path;
  if (p.size() < 3) return false;
  std::string tail = p.substr(p.size() - 3);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".md";
}

}  // namespace

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, value >= 100.0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

Mark mark_of(const BackupItem& item) {
  if (const auto* b = std::get_if<Bytes>(&item.source)) {
    return Mark{.size = b->bytes.size(), .hash = fnv1a_hex(b->bytes)};
  }
  const File& f = std::get<File>(item.source);
  return Mark{.size = f.size, .modified = f.modified};
}

Result<bool> plan(const Manifest& old, BackupTarget& target, const BackupItem& item) {
  return plan(old, target, item, mark_of(item));
}

Result<bool> plan(const Manifest& old, BackupTarget& target, const BackupItem& item,
                  const Mark& mark) {
  auto found = old.files.find(item.path);
  if (found == old.files.end()) return true;
  if (found->second != mark) return true;
  auto there = target.size(in_folder(item.path));
  if (!there) return std::unexpected(there.error());
  return !*there || **there != found->second.size;
}

Result<BackupOutcome> write(BackupTarget& target, const std::vector<BackupItem>& items,
                            std::string_view readme, std::string_view backed_up_at,
                            std::optional<std::uint64_t> free, const std::atomic<bool>& cancel,
                            const ProgressSink& progress, clock::Clock& clock) {
  for (const BackupItem& item : items) {
    if (auto ok = check_path(item.path); !ok) return std::unexpected(ok.error());
  }
  // A run cut short (a kill, a drive pulled) left its temporary files; they
  // would stay until the same file was backed up again.
  (void)target.remove_temporaries(FOLDER);
  const Manifest old = read_manifest(target);
  // Each mark is worked out once, the plan comparing it and the new marker
  // holding it; hashing every note is the processor's share of a backup,
  // so a few threads share it.
  std::vector<Mark> marks(items.size());
  base::for_each_index(items.size(), base::threads_for(HASHERS), ITEMS_A_TURN,
                       [&](std::size_t i) { marks[i] = mark_of(items[i]); });
  std::vector<bool> to_write;
  to_write.reserve(items.size());
  std::uint64_t total = 0;
  std::uint64_t of = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const BackupItem& item = items[i];
    auto needed = plan(old, target, item, marks[i]);
    if (!needed) return std::unexpected(needed.error());
    to_write.push_back(*needed);
    if (*needed) {
      total = saturating_add(total, item.size());
      ++of;
    }
  }
  // What the backup needs is told with the margin it is held to, so the
  // sentence never says it needs less than the drive has.
  const std::uint64_t needed = saturating_add(total, ROOM_MARGIN);
  if (free && *free < needed) {
    return std::unexpected(BackupError{
        ErrorKind::storage_full, "The drive has " + human_size(*free) +
                                     " free, and the backup needs " + human_size(needed) + "."});
  }

  auto emit = [&](const BackupProgress& p) {
    if (progress) progress(p);
  };
  // A backup stopped once files were written aside still puts those in
  // place, whole, and keeps the old marker; the next run then has less to
  // write.
  auto stopped = [&](BackupError error) -> Result<BackupOutcome> {
    (void)target.flush();
    return std::unexpected(std::move(error));
  };
  BackupProgress now{.done = 0, .total = total, .files = 0, .of = of};
  auto last_event = clock.monotonic();
  emit(now);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!to_write[i]) continue;
    if (cancel.load(std::memory_order_acquire)) {
      return stopped(BackupError{ErrorKind::interrupted, "The backup was stopped."});
    }
    const BackupItem& item = items[i];
    Result<void> put = std::holds_alternative<Bytes>(item.source)
                           ? target.write(in_folder(item.path), std::get<Bytes>(item.source).bytes)
                           : target.copy(in_folder(item.path), std::get<File>(item.source));
    if (!put) return stopped(put.error());
    now.done += item.size();
    now.files += 1;
    auto at = clock.monotonic();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(at - last_event).count() >=
        PROGRESS_EVERY_MS) {
      emit(now);
      last_event = at;
    }
  }

  Manifest marker{.app = std::string(FOLDER), .backed_up_at = std::string(backed_up_at)};
  for (std::size_t i = 0; i < items.size(); ++i) {
    marker.files.insert_or_assign(items[i].path, std::move(marks[i]));
  }

  std::uint64_t removed = 0;
  for (const auto& [path, mark] : old.files) {
    if (marker.files.contains(path) || !check_path(path)) continue;
    if (auto gone = target.remove(in_folder(path)); !gone) return stopped(gone.error());
    ++removed;
  }

  for (const BackupItem& item : items) marker.notes += is_note(item) ? 1 : 0;

  // Every file the new marker counts is in place and on the device before
  // the marker is written, so no marker counts a file the drive lacks. The
  // read-me, which no marker counts, waits with the marker: a rerun that
  // changed nothing waits for the device only for those two.
  if (auto flushed = target.flush(); !flushed) return std::unexpected(flushed.error());
  if (auto put = target.write(README_PATH, readme); !put) return std::unexpected(put.error());
  auto text = json::try_to_pretty(marker);
  if (!text) return stopped(BackupError{ErrorKind::other, text.error()});
  if (auto put = target.write(MARKER_PATH, *text); !put) return stopped(put.error());
  // A drive pulled out after "done" must hold the backup, the read-me and
  // the marker of a rerun that changed nothing included.
  if (auto flushed = target.flush(); !flushed) return std::unexpected(flushed.error());

  emit(BackupProgress{.done = total, .total = total, .files = of, .of = of});
  return BackupOutcome{.notes = marker.notes,
                       .files = items.size(),
                       .written = of,
                       .unchanged = items.size() - of,
                       .removed = removed,
                       .bytes = total};
}

Manifest read_manifest(BackupTarget& target) {
  auto text = target.read(MARKER_PATH, MARKER_LIMIT);
  if (!text || !*text) return {};
  auto marker = json::read_text<Manifest>(**text);
  if (!marker) return {};
  return std::move(*marker);
}

Result<std::vector<BackupFile>> list_files(BackupTarget& target) {
  std::vector<BackupFile> rows;
  std::uint64_t marker_size = 0;
  auto text = target.read(MARKER_PATH, MARKER_LIMIT);
  if (!text) {
    // Too large to be ours: listed as a marker with no files.
    if (text.error().kind != ErrorKind::invalid_input) return std::unexpected(text.error());
    auto size = target.size(MARKER_PATH);
    if (!size) return std::unexpected(size.error());
    if (!*size) return rows;
    marker_size = **size;
  } else if (!*text) {
    return rows;
  } else {
    marker_size = (*text)->size();
    if (auto marker = json::read_text<Manifest>(**text)) {
      for (const auto& [path, mark] : marker->files) rows.push_back({path, mark.size});
    }
  }
  auto readme = target.size(README_PATH);
  if (!readme) return std::unexpected(readme.error());
  if (*readme) rows.push_back({"README.txt", **readme});
  rows.push_back({".voradodi-backup.json", marker_size});
  return rows;
}

}  // namespace quarl::backup
