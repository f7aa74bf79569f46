// Times the library at the size of a heavy user's notes, each figure beside
// the floor it cannot beat, measured in the same run: plain reads of every
// file and bare SQLite inserts for a rebuild; a walk of the folders and a
// bare select of the stamps for an opening; the walk, the ordered bare
// select and our JSON writer for the list the page gets; an atomic replace
// and one index commit for a save. Each size ends with its targets.
//
//   quarl_bench [sizes...]      (default: 1000 10000 100000)
//
// Each library is generated in a fresh temporary folder that is removed at
// the end.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "files/ops.h"
#include "files/files.h"
#include "json/json.h"
#include "library/markdown/dates.h"
#include "library/store/index.h"
#include "library/store/library.h"
#include "library/location/relocate.h"
#include "library/store/note.h"
#include "sqlite/connection.h"

namespace fs = std::filesystem;
using quarl::library::Library;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quarl_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(T r, const char* what) {
  if (!r) {
    if constexpr (requires { r.error().text(); }) {
      die(std::string(what) + ": " + r.error().text());
    } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.error())>, std::string>) {
      die(std::string(what) + ": " + r.error());
    } else {
      die(std::string(what) + ": " + r.error().message);
    }
  }
  return r;
}

std::string hex_id(std::mt19937_64& rng) {
  std::string s(32, '0');
  for (auto& c : s) c = quarl::base::HEX_DIGITS[rng() & 15];
  return s;
}

// Words of a few letters, lines of a sentence or two, and now and then a
// heading or a list, so bodies look like notes rather than noise.
std::string body_of(std::mt19937_64& rng, std::size_t size) {
  static const char* words[] = {"meeting", "idea",  "the",     "and",    "project", "call",
                                "draft",   "notes", "of",      "review", "plan",    "to",
                                "follow",  "up",    "budget",  "with",   "team",    "next",
                                "week",    "list",  "reading", "a",      "garden",  "trip"};
  std::string out = "# Note about " + std::string(words[rng() % 24]) + "\n\n";
  while (out.size() < size) {
    const auto kind = rng() % 10;
    if (kind == 0) out += "\n## " + std::string(words[rng() % 24]) + "\n";
    if (kind == 1) out += "- ";
    const auto n = 6 + rng() % 20;
    for (std::uint64_t i = 0; i < n; ++i) {
      out += words[rng() % 24];
      out += i + 1 == n ? ".\n" : " ";
    }
  }
  return out;
}

// Sizes from a few hundred bytes to tens of kilobytes, most of them small.
std::size_t size_of(std::mt19937_64& rng) {
  std::lognormal_distribution<double> d(7.3, 1.0);  // median ~1.5 KB
  return static_cast<std::size_t>(std::clamp(d(rng), 200.0, 40000.0));
}

struct Generated {
  std::vector<std::string> ids;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
};

void write_plain(const fs::path& file, const std::string& text) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) die("cannot write " + file.string());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// INBOX plus workspace folders two levels deep.
Generated generate(const fs::path& root, std::size_t count) {
  std::mt19937_64 rng(count);
  std::vector<fs::path> folders{root / "INBOX"};
  for (int a = 0; a < 12; ++a) {
    const fs::path top = root / ("Workspace " + std::to_string(a));
    folders.push_back(top);
    for (int b = 0; b < 4; ++b) folders.push_back(top / ("Topic " + std::to_string(b)));
  }
  for (const auto& f : folders) fs::create_directories(f);

  Generated g;
  const std::int64_t base = 1'700'000'000'000;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = hex_id(rng);
    const std::int64_t created = base + static_cast<std::int64_t>(rng() % 30'000'000'000ull);
    std::string text =
        "---\nid: " + id + "\ncreated: " + quarl::library::dates::date_text(created) + "\n";
    if (rng() % 3 == 0) text += "source: capture\n";
    if (rng() % 20 == 0) text += "pinned: true\n";
    if (rng() % 10 == 0) text += "tags: [work, later]\n";
    const std::string body = body_of(rng, size_of(rng));
    text += "---\n" + body;
    // Named after the title, as the library names a note ("<title> N.md"),
    // so a save that keeps the title keeps the name and times no move.
    const std::string title = body.substr(2, body.find('\n') - 2);
    const fs::path file =
        folders[rng() % folders.size()] / (title + " " + std::to_string(i + 1) + ".md");
    write_plain(file, text);
    g.bytes += text.size();
    g.ids.push_back(std::move(id));
    g.files.push_back(file);
  }
  return g;
}

// The floor for a rebuild: walk the folder and read every note once.
double plain_reads(const fs::path& root, std::vector<std::string>* texts) {
  const auto start = Clock::now();
  std::string buf;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".quarl") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".md") continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot read " + it->path().string());
    buf.clear();
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) buf.append(chunk, n);
    ::close(fd);
    if (texts) texts->push_back(buf);
  }
  return ms_since(start);
}

// The floor for a scan's listing: every folder read and every name in it
// stat'ed, hidden names skipped as the vault skips them; no file is opened.
// Answers how many files it found.
std::size_t walk(const fs::path& root) {
  std::size_t files = 0;
  std::vector<std::string> folders{root.string()};
  while (!folders.empty()) {
    const std::string dir = std::move(folders.back());
    folders.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (!d) die("cannot list " + dir);
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;  // ".", "..", the meta folder
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        die("cannot stat " + dir + "/" + e->d_name);
      }
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(dir + "/" + e->d_name);
      } else if (S_ISREG(st.st_mode)) {
        ++files;
      }
    }
    ::closedir(d);
  }
  return files;
}

// Runs `f` once to warm what it reads, then answers the median of `runs`
// timed runs.
template <class F>
double warm_median(int runs, F&& f) {
  f();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(ms_since(start));
  }
  return median(times);
}

// The pragmas of the index's own connection. The bare floors run under the
// same ones, so a bare commit costs what one of the index's costs; keep
// this in line with index::open_index.
constexpr std::string_view INDEX_PRAGMAS = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// The floors for the index: a bare table of the index's own schema, on the
// index's pragmas, with no library around it.
class BareIndex {
 public:
  explicit BareIndex(const fs::path& db)
      : conn_(std::move(*must(quarl::sqlite::Connection::open(db), "bare sqlite"))) {
    must(conn_.execute_batch(INDEX_PRAGMAS), "bare pragmas");
    must(conn_.execute_batch(quarl::library::index::CREATE_NOTES), "bare schema");
  }

  // Every text as a row, in one transaction.
  double insert(const std::vector<std::string>& texts) {
    const auto start = Clock::now();
    must(conn_.execute_batch("BEGIN"), "bare sqlite");
    for (const auto& t : texts) {
      const std::string id = std::to_string(rows_);
      must(conn_.execute(
               "INSERT INTO notes (id, path, body, title, created_at, modified_at, size, source) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               {id, "folder/" + id + ".md", t, "title", rows_, rows_,
                static_cast<std::int64_t>(t.size()), "capture"}),
           "bare insert");
      ++rows_;
    }
    must(conn_.execute_batch("COMMIT"), "bare sqlite");
    return ms_since(start);
  }

  // What an opening compares the listing with: each row's path, time and
  // size, in no order.
  void select_stamps() {
    std::vector<std::pair<std::string, quarl::library::index::Stamp>> stamps;
    must(conn_.query("SELECT path, modified_at, size FROM notes", {},
                     [&](const quarl::sqlite::Row& row) -> quarl::sqlite::Result<void> {
                       auto path = row.text(0);
                       if (!path) return std::unexpected(std::move(path.error()));
                       quarl::library::index::Stamp stamp;
                       quarl::sqlite::ColumnReader r;
                       r.get(stamp.modified_at, row.integer(1));
                       r.get(stamp.size, row.integer(2));
                       if (r.error) return std::unexpected(std::move(*r.error));
                       stamps.emplace_back(std::move(*path), stamp);
                       return {};
                     }),
         "bare stamps");
    if (stamps.size() != static_cast<std::size_t>(rows_)) die("bare stamps: rows missing");
  }

  // Every row as the list reads it, in the list's order.
  void select_rows() {
    must(conn_.query("SELECT " + std::string(quarl::library::index::COLUMNS) +
                         " FROM notes ORDER BY modified_at DESC, id",
                     {},
                     [&](const quarl::sqlite::Row& row) -> quarl::sqlite::Result<void> {
                       auto r = quarl::library::index::row_to_index_row(row);
                       if (!r) return std::unexpected(r.error());
                       return {};
                     }),
         "bare select");
  }

  // Without this index the whole rows, bodies and all, go through SQLite's
  // sorter; with it they are read in order.
  void add_order_index() {
    must(conn_.execute_batch("CREATE INDEX notes_order ON notes (modified_at DESC, id)"),
         "bare index");
  }

  // One row's UPDATE in its own transaction: what one save commits.
  double commit_one(std::int64_t n, const std::string& body) {
    const std::string id = std::to_string(n % rows_);
    const auto start = Clock::now();
    must(conn_.execute("BEGIN IMMEDIATE"), "bare begin");
    must(conn_.execute("UPDATE notes SET body = ?1, modified_at = ?2, size = ?3, "
                       "revision = revision + 1 WHERE id = ?4",
                       {body, rows_ + n, static_cast<std::int64_t>(body.size()), id}),
         "bare update");
    must(conn_.execute("COMMIT"), "bare commit");
    return ms_since(start);
  }

 private:
  quarl::sqlite::Connection conn_;
  std::int64_t rows_ = 0;
};

// The floor for a save's file: the text written to a temporary file and
// flushed, renamed over the target, and the folder flushed.
double atomic_replace(const fs::path& target, std::string_view text) {
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp");
  const auto start = Clock::now();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write " + tmp.string());
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    die("short write");
  }
  if (::fsync(fd) != 0) die("cannot flush " + tmp.string());
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) die("cannot rename over " + target.string());
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) die("cannot flush " + target.parent_path().string());
  ::close(dir);
  return ms_since(start);
}

// One "Name:   123 kB" line of /proc/self/status, in bytes.
double status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return 1024.0 * std::strtod(line.c_str() + key.size() + 1, nullptr);
    }
  }
  die("no " + std::string(key) + " in /proc/self/status");
}

// How far the resident size rose, at its peak while `f` ran, above where
// it stood before.
template <class F>
double peak_growth(F&& f) {
  // Pages freed by earlier calls but still resident would be reused
  // unseen; handing them back first makes the growth the call's own.
  ::malloc_trim(0);
  const double before = status_bytes("VmRSS");
  {
    // "5" sets the peak (VmHWM) back to the resident size now.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) die("cannot reset the peak through /proc/self/clear_refs");
  }
  f();
  return status_bytes("VmHWM") - before;
}

void print(const char* what, double ms, double floor_ms, const char* floor_name) {
  std::printf("  %-34s %10.3f ms", what, ms);
  if (floor_ms > 0) std::printf("   %7.2fx %s", ms / floor_ms, floor_name);
  std::printf("\n");
}

void print_memory(const char* what, double bytes, double answer_bytes) {
  std::printf("  %-34s %10.1f MB   %7.2fx the answer\n", what, bytes / 1e6, bytes / answer_bytes);
}

// A figure against the target the library should meet: a ratio to its
// floor, or (with a unit) an absolute figure that must stay below it.
struct Target {
  std::string what;
  double value;
  double target;
  const char* unit = nullptr;
};

void print_targets(const std::vector<Target>& targets) {
  std::printf(" targets\n");
  for (const Target& t : targets) {
    const char* verdict = t.value <= t.target ? "met" : "not met";
    if (t.unit) {
      std::printf("  %-34s %10.0f %-2s  target < %.0f %-2s %s\n", t.what.c_str(), t.value, t.unit,
                  t.target, t.unit, verdict);
    } else {
      std::printf("  %-34s %10.2fx     target <= %.1fx    %s\n", t.what.c_str(), t.value, t.target,
                  verdict);
    }
  }
}

// Moving the library to another folder: the copy into an empty folder
// beside the same files written whole with the write every note save uses,
// and the list of every file (the backup's and the export's) beside plain
// reads of them.
void relocation(Library& lib, const fs::path& tmp) {
  const fs::path plain_dir = tmp / "plain copy";
  auto rows = must(lib.list_rows(), "list_rows");
  std::vector<std::pair<fs::path, std::string>> files;
  files.reserve(rows->size());
  for (const auto& row : *rows) {
    auto text = lib.vault().read(row.path);
    if (!text) die("cannot read " + row.path + ": " + text.error().text);
    files.emplace_back(plain_dir / row.path, std::move(*text));
  }
  auto start = Clock::now();
  for (const auto& [path, text] : files) {
    fs::create_directories(path.parent_path());
    if (auto put = quarl::files::write_whole(quarl::files::system(), path, text); !put)
      die("write_whole: " + put.error().text);
  }
  const double plain_ms = ms_since(start);

  auto vault = quarl::library::FsVault::create(
      tmp / "moved", quarl::files::system(),
      quarl::library::PlaceholderWait{.clock = quarl::clock::system_shared()});
  if (!vault) die("target folder: " + vault.error().text);
  Library target = std::move(
      *must(Library::open_at(std::move(*vault), tmp / "moved index" / "index.sqlite", false,
                             quarl::files::folder_locks(), quarl::clock::system_shared()),
            "target"));
  start = Clock::now();
  auto copied = must(quarl::library::relocate::copy_library(lib, target), "copy_library");
  const double copy_ms = ms_since(start);
  if (copied->notes != rows->size()) die("copy_library wrote " + std::to_string(copied->notes));

  // Each warmed first, then the median of three, so none pays a cold read.
  // all_files answers every text, so its floor keeps what it reads too: the
  // fresh memory for 25 MB of texts costs as much as the reads themselves.
  const double reads_ms = warm_median(3, [&] { plain_reads(lib.vault().root(), nullptr); });
  const double kept_ms = warm_median(3, [&] {
    std::vector<std::string> kept;
    plain_reads(lib.vault().root(), &kept);
  });
  const double all_ms = warm_median(3, [&] {
    auto all = must(lib.all_files(), "all_files");
    if (all->size() != rows->size()) die("all_files answered " + std::to_string(all->size()));
  });

  std::printf(" relocation\n");
  print("write_whole of every note", plain_ms, 0, "");
  print("copy_library into an empty folder", copy_ms, plain_ms, "write_whole");
  print("plain reads, the texts dropped", reads_ms, 0, "");
  print("all_files", all_ms, kept_ms, "plain reads kept");
  print("  the same", all_ms, reads_ms, "plain reads dropped");
  print_targets({
      {"copy_library / write_whole", copy_ms / plain_ms, 3.0},
      {"all_files / plain reads kept", all_ms / kept_ms, 1.5},
  });
}

void run(std::size_t count) {
  char pattern[] = "/tmp/quarl_bench_XXXXXX";
  if (!::mkdtemp(pattern)) die("cannot make a temporary folder");
  const fs::path tmp = pattern;
  const fs::path root = tmp / "notes";
  const bool large = count >= 50000;

  auto start = Clock::now();
  Generated g = generate(root, count);
  std::printf("%zu notes, %.1f MB, generated in %.0f ms\n", count,
              static_cast<double>(g.bytes) / 1e6, ms_since(start));

  // Floors first, with the page cache as warm as the library will find it.
  // A rebuild is long enough for the disk's other work to move it, so it
  // and its two floors are each the median of three.
  std::vector<std::string> texts;
  plain_reads(root, nullptr);  // warm the cache once
  const double read_ms = warm_median(3, [&] {
    texts.clear();
    plain_reads(root, &texts);
  });
  const double walk_ms = warm_median(large ? 3 : 9, [&] {
    if (const std::size_t n = walk(root); n != count) {
      die("the walk found " + std::to_string(n) + " files");
    }
  });
  std::vector<double> inserts;
  for (int i = 1; i < 3; ++i) {
    const fs::path db = tmp / ("bare " + std::to_string(i) + ".sqlite");
    inserts.push_back(BareIndex(db).insert(texts));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  }
  BareIndex bare(tmp / "bare.sqlite");
  inserts.push_back(bare.insert(texts));
  const double insert_ms = median(inserts);
  texts.clear();
  texts.shrink_to_fit();
  const double stamps_ms = warm_median(large ? 3 : 9, [&] { bare.select_stamps(); });
  const int whole_selects = large ? 1 : 3;
  const double select_ms = warm_median(whole_selects, [&] { bare.select_rows(); });
  bare.add_order_index();
  const double ordered_ms = warm_median(whole_selects, [&] { bare.select_rows(); });
  std::vector<double> one_reads;
  std::mt19937_64 rng(count + 1);
  for (int i = 0; i < 200; ++i) {
    const auto t = Clock::now();
    std::FILE* f = std::fopen(g.files[rng() % g.files.size()].c_str(), "rb");
    char buf[65536];
    while (std::fread(buf, 1, sizeof buf, f) > 0) {
    }
    std::fclose(f);
    one_reads.push_back(ms_since(t));
  }
  const double one_read_ms = median(one_reads);

  std::printf(" floors\n");
  print("plain read of every note", read_ms, 0, "");
  print("walk: read folders, stat files", walk_ms, 0, "");
  print("bare SQLite insert, one txn", insert_ms, 0, "");
  print("bare select of path, time, size", stamps_ms, 0, "");
  print("bare SQLite select all rows", select_ms, 0, "");
  print("  the same, order by an index", ordered_ms, 0, "");
  print("plain read of one note", one_read_ms, 0, "");
  std::printf("  %-34s   (beside the list below)\n", "JSON answer of the list");
  std::printf("  %-34s   (beside each save below)\n", "atomic replace, one index commit");

  // With no index file the first open is the full rebuild (a deleted index
  // and a missing one take the same path); then it is opened while valid.
  std::vector<double> rebuilds;
  for (int i = 0; i < 3; ++i) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(root / ".quarl" / (std::string("index.sqlite") + suffix));
    }
    start = Clock::now();
    {
      auto built = must(Library::open(root, quarl::files::system(), quarl::files::folder_locks(),
                                      quarl::clock::system_shared()),
                        "open without index");
    }
    rebuilds.push_back(ms_since(start));
  }
  const double rebuild_ms = median(rebuilds);
  // A small library opens in a few milliseconds, where one slow run moves
  // a median of three; more runs cost little there.
  std::vector<double> opens;
  const int open_runs = large ? 3 : 9;
  for (int i = 0; i < open_runs; ++i) {
    start = Clock::now();
    auto again = must(Library::open(root, quarl::files::system(), quarl::files::folder_locks(),
                                    quarl::clock::system_shared()),
                      "open");
    opens.push_back(ms_since(start));
  }
  const double open_ms = median(opens);
  Library lib =
      std::move(*must(Library::open(root, quarl::files::system(), quarl::files::folder_locks(),
                                    quarl::clock::system_shared()),
                      "open"));

  std::printf(" library\n");
  print("open, index valid", open_ms, walk_ms + stamps_ms, "walk+stamps");
  print("open, index deleted (rebuild)", rebuild_ms, read_ms, "plain reads");
  print("  the same rebuild", rebuild_ms, read_ms + insert_ms, "reads+inserts");

  std::vector<double> lists;
  const int list_runs = large ? 3 : 5;
  for (int i = 0; i < list_runs; ++i) {
    start = Clock::now();
    auto notes = must(lib.list_notes(), "list_notes");
    lists.push_back(ms_since(start));
    if (notes->size() != count) die("list_notes answered " + std::to_string(notes->size()));
  }
  print("list_notes", median(lists), select_ms, "bare select");
  // Its two halves, to tell a slow scan from a slow query.
  std::vector<double> scans, row_reads;
  for (int i = 0; i < list_runs; ++i) {
    start = Clock::now();
    must(quarl::library::scan(lib), "scan");
    scans.push_back(ms_since(start));
    start = Clock::now();
    must(lib.list_rows(), "list_rows");
    row_reads.push_back(ms_since(start));
  }
  print("  its scan", median(scans), walk_ms + stamps_ms, "walk+stamps");
  print("  its list_rows", median(row_reads), ordered_ms, "ordered select");

  // The list as the page gets it: the command answers the library's notes
  // written compact by our JSON writer, so this is the same call and the
  // same writing, without the app around it.
  auto list_answer = [&lib] {
    auto notes = must(lib.list_notes(), "list_notes");
    return std::move(*must(quarl::json::try_to_compact(*notes), "list_notes answer"));
  };
  std::vector<double> answered;
  std::size_t answer_bytes = 0;
  for (int i = 0; i < list_runs; ++i) {
    start = Clock::now();
    const std::string answer = list_answer();
    answered.push_back(ms_since(start));
    answer_bytes = answer.size();
  }
  // The answer floor: only the writing, of the very notes the list gave.
  double json_ms = 0;
  {
    const std::vector<quarl::Note> notes = std::move(*must(lib.list_notes(), "list_notes"));
    json_ms = warm_median(list_runs, [&] {
      if (must(quarl::json::try_to_compact(notes), "list_notes answer")->size() != answer_bytes) {
        die("the answer's size changed");
      }
    });
  }
  const double list_floor_ms = walk_ms + ordered_ms + json_ms;
  const double answered_ms = median(answered);
  print("JSON answer of the list", json_ms, 0, "");
  print("list_notes with its JSON answer", answered_ms, list_floor_ms, "walk+ordered+JSON");

  const double peak = peak_growth([&] { list_answer(); });
  const double library_peak = peak_growth([&] { must(lib.list_notes(), "list_notes"); });
  std::printf("  %-34s %10.1f MB\n", "the answer", static_cast<double>(answer_bytes) / 1e6);
  print_memory("peak memory, list with JSON", peak, static_cast<double>(answer_bytes));
  print_memory("  of it the library's list_notes", library_peak, static_cast<double>(answer_bytes));

  std::vector<double> gets;
  for (int i = 0; i < 200; ++i) {
    const std::string& id = g.ids[rng() % g.ids.size()];
    start = Clock::now();
    auto note = must(lib.get_note(id), "get_note");
    gets.push_back(ms_since(start));
    if (!*note) die("get_note found nothing for " + id);
  }
  print("get_note", median(gets), one_read_ms, "one read");

  // The disk is shared with other work, so the save floors are sampled
  // between the saves they are compared with.
  const fs::path floor_dir = tmp / "floor";
  fs::create_directories(floor_dir);
  std::vector<double> replaces, commits;
  std::int64_t floor_row = 0;
  auto sample_floors = [&](const std::string& text) {
    replaces.push_back(atomic_replace(floor_dir / "note.md", text));
    commits.push_back(bare.commit_one(floor_row++, text));
  };
  std::vector<double> updates;
  for (int i = 0; i < 30; ++i) {
    const std::string& id = g.ids[rng() % g.ids.size()];
    auto note = must(lib.get_note(id), "get_note");
    std::string body = (**note).body + "\nOne more line " + std::to_string(i) + ".\n";
    sample_floors(body);
    start = Clock::now();
    auto updated = must(lib.update_note(id, body, (**note).revision), "update_note");
    updates.push_back(ms_since(start));
    if (!*updated) die("update_note refused " + id);
  }
  std::vector<double> creates;
  for (int i = 0; i < 30; ++i) {
    const std::string id = hex_id(rng);
    const std::string body = "Fresh note " + std::to_string(i) + "\n\n" + body_of(rng, 800);
    sample_floors(body);
    start = Clock::now();
    auto created = must(lib.create_note(id, body, "capture"), "create_note");
    creates.push_back(ms_since(start));
    if (!*created) die("create_note refused " + id);
  }
  const double replace_ms = median(replaces);
  const double commit_ms = median(commits);
  const double save_floor_ms = replace_ms + commit_ms;
  print("atomic replace", replace_ms, 0, "");
  print("one index commit", commit_ms, 0, "");
  print("update_note", median(updates), save_floor_ms, "replace+commit");
  print("create_note", median(creates), save_floor_ms, "replace+commit");

  std::vector<Target> targets{
      {"rebuild / reads+inserts", rebuild_ms / (read_ms + insert_ms), 1.5},
      {"open, index valid / walk+stamps", open_ms / (walk_ms + stamps_ms), 1.2},
      {"list_notes+JSON / its floor", answered_ms / list_floor_ms, 1.3},
      {"update_note / replace+commit", median(updates) / save_floor_ms, 1.3},
      {"create_note / replace+commit", median(creates) / save_floor_ms, 1.3},
      {"peak memory / answer", peak / static_cast<double>(answer_bytes), 3.0},
  };
  if (count >= 100000) targets.push_back({"open, index valid", open_ms, 1000, "ms"});
  print_targets(targets);
  if (count <= 10000) relocation(lib, tmp);
  std::printf("\n");
  std::fflush(stdout);

  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::size_t n = 0;
    const std::string_view a = argv[i];
    if (std::from_chars(a.data(), a.data() + a.size(), n).ec != std::errc{} || n == 0) {
      die("sizes are positive counts of notes: " + std::string(a));
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  std::printf("quarl_bench: medians per call; ratios are to the floor named beside them\n\n");
  for (std::size_t n : sizes) run(n);
  return 0;
}
