// Times the library at the size of a heavy user's notes, each figure beside
// the floor it cannot beat: plain reads of every file and bare SQLite
// inserts for a rebuild; a walk of the folders and a bare select of the
// stamps for an opening; the walk, the ordered bare select and our JSON
// writer for the list the page gets; an atomic replace and one index commit
// for a save. A figure and its floor take turns round by round, the one
// going first alternating, so a change of the machine's load falls on both;
// the ratio is the median of the rounds' own ratios, printed with their
// spread. The note commands are timed twice: as library calls, and by name
// with JSON arguments through the command seam of the assembled
// application, as the page calls them. Each size ends with its targets.
//
//   quarl_bench [sizes...]      (default: 1000 10000 100000)
//
// Each library is generated in a fresh temporary folder that is removed at
// the end. Its notes, rounds and floors in detail: quarl_bench.md.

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
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "in_turn.h"
#include "note_text.h"
#include "files/files.h"
#include "files/ops.h"
#include "framework/testing/harness.h"
#include "json/json.h"
#include "library/location/relocate.h"
#include "library/markdown/dates.h"
#include "library/store/index.h"
#include "library/store/library.h"
#include "library/store/note.h"
#include "sqlite/connection.h"
#include "support/application.h"

namespace fs = std::filesystem;
using quarl::bench::in_turn;
using quarl::bench::InTurn;
using quarl::bench::time_ms;
using quarl::bench::timed_in_turn;
using quarl::library::Library;

// The arguments of the note commands, as the page sends them.
struct IdArgs {
  std::string id;
};
struct UpdateArgs {
  std::string id, body;
  std::int64_t expected_revision = 0;
};
struct CreateArgs {
  std::string id, body, source;
};
template <>
struct quarl::json::Record<IdArgs> {
  static inline const auto fields = std::tuple{json::field("id", &IdArgs::id)};
};
template <>
struct quarl::json::Record<UpdateArgs> {
  static inline const auto fields =
      std::tuple{json::field("id", &UpdateArgs::id), json::field("body", &UpdateArgs::body),
                 json::field("expectedRevision", &UpdateArgs::expected_revision)};
};
template <>
struct quarl::json::Record<CreateArgs> {
  static inline const auto fields =
      std::tuple{json::field("id", &CreateArgs::id), json::field("body", &CreateArgs::body),
                 json::field("source", &CreateArgs::source)};
};

namespace {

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
  quarl::bench::append_sentences(out, rng, words, size);
  return out;
}

// Sizes from a few hundred bytes to tens of kilobytes, most of them small.
std::size_t size_of(std::mt19937_64& rng) { return quarl::bench::note_size(rng); }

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
    auto [text, created] = quarl::bench::front_matter(rng, id, base);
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

// Every note read once with open/read, in the order the folders list them;
// `texts` keeps what was read, `paths` where.
void plain_reads(const fs::path& root, std::vector<std::string>* texts,
                 std::vector<fs::path>* paths = nullptr) {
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
    if (paths) paths->push_back(it->path());
  }
}

// A plain read of one file, to its end.
void read_one(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot read " + file.string());
  char buf[65536];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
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

// The pragmas of the index's own connection. The bare floors run under the
// same ones, so a bare commit costs what one of the index's costs; keep
// this in line with index::open_index.
constexpr std::string_view INDEX_PRAGMAS = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";

// A row's key: the note's id, its path below the library, and its file's
// time, which sets its place in the list's order.
struct Key {
  std::string id, path;
  std::int64_t modified_at = 0;  // Unix ms
};

// The floors for the index: a bare table of the index's own schema and its
// order index, on the index's pragmas, with no library around it.
class BareIndex {
 public:
  explicit BareIndex(const fs::path& db)
      : conn_(std::move(*must(quarl::sqlite::Connection::open(db), "bare sqlite"))) {
    must(conn_.execute_batch(INDEX_PRAGMAS), "bare pragmas");
    must(conn_.execute_batch(quarl::library::index::CREATE_NOTES), "bare schema");
    must(conn_.execute_batch(quarl::library::index::CREATE_NOTES_ORDER), "bare order index");
  }

  // Every text as a row, in one transaction, under the notes' own keys
  // (random ids, as a library's are, and the files' times, so the list's
  // order visits the rows as it does the index's), or with none under ids,
  // paths and times that rise with each row, which stay in SQLite's page
  // cache.
  void insert(const std::vector<std::string>& texts, const std::vector<Key>* keys) {
    must(conn_.execute_batch("BEGIN"), "bare sqlite");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& t = texts[i];
      const std::string n = std::to_string(rows_);
      must(conn_.execute(
               "INSERT INTO notes (id, path, body, title, created_at, modified_at, size, source) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               {keys ? (*keys)[i].id : n, keys ? (*keys)[i].path : "folder/" + n + ".md", t,
                "title", rows_, keys ? (*keys)[i].modified_at : rows_,
                static_cast<std::int64_t>(t.size()), "capture"}),
           "bare insert");
      ++rows_;
    }
    must(conn_.execute_batch("COMMIT"), "bare sqlite");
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

  // Every row as the list reads it, in the list's order, through the
  // order index; `kept` keeps them all, as an answer of every row must.
  void select_rows(std::vector<quarl::library::IndexRow>* kept = nullptr) {
    must(conn_.query("SELECT " + std::string(quarl::library::index::COLUMNS) +
                         " FROM notes ORDER BY modified_at DESC, id",
                     {},
                     [&](const quarl::sqlite::Row& row) -> quarl::sqlite::Result<void> {
                       auto r = quarl::library::index::row_to_index_row(row);
                       if (!r) return std::unexpected(r.error());
                       if (kept) kept->push_back(std::move(*r));
                       return {};
                     }),
         "bare select");
  }

  // One row's UPDATE in its own transaction: what one save commits. An
  // update's floor names the very note the save wrote (`id`), so both
  // touch a page of the table and its indexes as far from the last one;
  // a new note's names a row of its own.
  double commit_one(std::int64_t n, const std::string& body, const std::string* id = nullptr) {
    return time_ms([&] {
      must(conn_.execute("BEGIN IMMEDIATE"), "bare begin");
      if (id) {
        const auto changed =
            must(conn_.execute("UPDATE notes SET body = ?1, modified_at = ?2, size = ?3, "
                               "revision = revision + 1 WHERE id = ?4",
                               {body, rows_ + n, static_cast<std::int64_t>(body.size()), *id}),
                 "bare update");
        if (changed != 1) die("bare update: no row for " + *id);
      } else {
        must(
            conn_.execute("UPDATE notes SET body = ?1, modified_at = ?2, size = ?3, "
                          "revision = revision + 1 WHERE rowid = ?4",
                          {body, rows_ + n, static_cast<std::int64_t>(body.size()), n % rows_ + 1}),
            "bare update");
      }
      must(conn_.execute("COMMIT"), "bare commit");
    });
  }

 private:
  quarl::sqlite::Connection conn_;
  std::int64_t rows_ = 0;
};

void remove_database(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
}

// The floor for a save's file: the text written to a temporary file and
// flushed, renamed over the target, and the folder flushed.
double atomic_replace(const fs::path& target, std::string_view text) {
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp");
  return time_ms([&] {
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
  });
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

// A figure against its floor, sampled in turn: the figure's median, the
// median of the paired ratios and the floor's median, then their spread.
void print(const char* what, const InTurn& t, const char* floor_name) {
  std::printf("  %-36s %10.3f ms %7.2fx %s (%.3f ms)\n", what, t.figure_median(), t.ratio(),
              floor_name, t.floor_median());
  std::printf("  %-36s %13s %s\n", "", "", t.spread().c_str());
}

void print_memory(const char* what, double bytes, double answer_bytes) {
  std::printf("  %-36s %10.1f MB %7.2fx the answer\n", what, bytes / 1e6, bytes / answer_bytes);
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
  std::printf(" targets (medians of the paired ratios)\n");
  for (const Target& t : targets) {
    const char* verdict = t.value <= t.target ? "met" : "not met";
    if (t.unit) {
      std::printf("  %-36s %10.0f %-2s  target < %.0f %-2s %s\n", t.what.c_str(), t.value, t.unit,
                  t.target, t.unit, verdict);
    } else {
      std::printf("  %-36s %10.2fx     target <= %.1fx    %s\n", t.what.c_str(), t.value, t.target,
                  verdict);
    }
  }
}

// How many rounds each kind of figure takes at a size: enough for a median
// of paired ratios everywhere, fewer where one round takes seconds.
struct Rounds {
  int rebuild;     // rebuild, and its floor
  int whole;       // whole-library calls: open, list, rows, scan
  int small;       // batches of small calls (get_note)
  int saves;       // single saves
  int relocation;  // copy_library, all_files (sizes up to 10,000)
};

Rounds rounds_for(std::size_t count) {
  if (count >= 50000) return {5, 5, 15, 30, 3};  // no relocation there
  if (count > 2000) return {9, 11, 21, 30, 3};
  return {15, 15, 21, 30, 5};
}

// A millisecond clock cannot time one small call well, so each sample is a
// batch of this many calls, answered per call.
constexpr int SMALL_BATCH = 50;
// A save's time moves with the disk's flushes, one now and then many times
// the others; a sample of a few saves each side steadies the paired ratio.
constexpr int SAVE_BATCH = 4;
// The fewest notes a size may have: every save of a round updates a note
// of its own.
constexpr std::size_t LEAST_NOTES = 200;

// The library's folder below the data home, where the application looks.
fs::path library_below(const fs::path& data_home) {
  return data_home / "com.orvenworks.quarl" / "Library";
}

std::string args_of(const auto& args) { return *must(quarl::json::try_to_compact(args), "args"); }

std::string invoked(quarl::framework::testing::Harness& h, const std::string& command,
                    const std::string& args = "{}") {
  auto answer = h.invoke(command, args);
  if (!answer) die(command + " through the seam: " + answer.error());
  return std::move(*answer);
}

// The floors every run shares, and the figures' own inputs.
struct Run {
  std::size_t count;
  Rounds rounds;
  fs::path tmp, data_home, cache_home, root;
  Generated g;
  BareIndex* bare = nullptr;
  std::vector<quarl::Note> listed;  // the list's notes, for the JSON floor
  std::size_t answer_bytes = 0;
  std::int64_t floor_row = 0;
  std::mt19937_64 rng;

  // The list's floor: the walk, the ordered bare select, the JSON writing.
  void list_floor() {
    if (const std::size_t n = walk(root); n != count) {
      die("the walk found " + std::to_string(n) + " files");
    }
    bare->select_rows();
    if (must(quarl::json::try_to_compact(listed), "list answer")->size() != answer_bytes) {
      die("the answer's size changed");
    }
  }
  void stamps_floor() {
    if (walk(root) != count) die("the walk lost files");
    bare->select_stamps();
  }
  // A save's floor: the atomic replace and one index commit of `text`.
  // The file is a hidden one in the folder the save writes in, as large a
  // folder to change and flush as the note's.
  double save_floor(const fs::path& folder, const std::string& text,
                    const std::string* id = nullptr) {
    return atomic_replace(folder / ".floor.md", text) + bare->commit_one(floor_row++, text, id);
  }
  // Distinct notes, so a save's revision is the one just read.
  std::vector<std::size_t> distinct(std::size_t n) {
    std::vector<std::size_t> picks(g.ids.size());
    for (std::size_t i = 0; i < picks.size(); ++i) picks[i] = i;
    std::shuffle(picks.begin(), picks.end(), rng);
    picks.resize(std::min(n, picks.size()));
    return picks;
  }
};

// Moving the library to another folder: the copy into an empty folder
// beside the same files written whole with the write every note save uses,
// and the list of every file (the backup's and the export's) beside plain
// reads that keep every text.
std::vector<Target> relocation(Run& run, Library& lib) {
  auto rows = must(lib.list_rows(), "list_rows");
  std::vector<std::pair<fs::path, std::string>> files;
  files.reserve(rows->size());
  for (const auto& row : *rows) {
    auto text = lib.vault().read(row.path);
    if (!text) die("cannot read " + row.path + ": " + text.error().text);
    files.emplace_back(row.path, std::move(*text));
  }
  // Each side writes into a folder of its own, removed after its sample.
  int copies = 0;
  auto copy = [&] {
    const fs::path to = run.tmp / ("moved " + std::to_string(++copies));
    auto vault = quarl::library::FsVault::create(
        to, quarl::files::system(),
        quarl::library::PlaceholderWait{.clock = quarl::clock::system_shared()});
    if (!vault) die("target folder: " + vault.error().text);
    double ms = 0;
    {
      Library target = std::move(*must(
          Library::open_at(std::move(*vault),
                           run.tmp / ("index " + std::to_string(copies)) / "index.sqlite", false,
                           quarl::files::folder_locks(), quarl::clock::system_shared()),
          "target"));
      ms = time_ms([&] {
        auto copied = must(quarl::library::relocate::copy_library(lib, target), "copy_library");
        if (copied->notes != rows->size())
          die("copy_library wrote " + std::to_string(copied->notes));
      });
    }
    fs::remove_all(to);
    fs::remove_all(run.tmp / ("index " + std::to_string(copies)));
    return ms;
  };
  auto write_whole = [&] {
    const fs::path to = run.tmp / "plain copy";
    const double ms = time_ms([&] {
      for (const auto& [path, text] : files) {
        fs::create_directories((to / path).parent_path());
        if (auto put = quarl::files::write_whole(quarl::files::system(), to / path, text); !put)
          die("write_whole: " + put.error().text);
      }
    });
    fs::remove_all(to);
    return ms;
  };
  const InTurn copied = in_turn(run.rounds.relocation, copy, write_whole);

  // all_files answers every text, so its floor keeps what it reads too: the
  // fresh memory for the texts costs as much as the reads themselves.
  auto all = [&] {
    auto all = must(lib.all_files(), "all_files");
    if (all->size() != rows->size()) die("all_files answered " + std::to_string(all->size()));
  };
  auto kept = [&] {
    std::vector<std::string> texts;
    plain_reads(run.root, &texts);
  };
  all();
  kept();
  const InTurn listed = timed_in_turn(run.rounds.relocation, all, kept);

  std::printf(" relocation\n");
  print("copy_library into an empty folder", copied, "write_whole");
  print("all_files", listed, "plain reads kept");
  return {{"copy_library / write_whole", copied.ratio(), 3.0},
          {"all_files / plain reads kept", listed.ratio(), 1.5}};
}

void run_size(std::size_t count) {
  char pattern[] = "/tmp/quarl_bench_XXXXXX";
  if (!::mkdtemp(pattern)) die("cannot make a temporary folder");
  Run run;
  run.count = count;
  run.rounds = rounds_for(count);
  run.rng.seed(count + 1);
  run.tmp = pattern;
  run.data_home = run.tmp / "data";
  run.cache_home = run.tmp / "cache";
  run.root = library_below(run.data_home);
  fs::create_directories(run.cache_home);
  const Rounds& rounds = run.rounds;

  const double generated_ms = time_ms([&] { run.g = generate(run.root, count); });
  std::printf("%zu notes, %.1f MB, generated in %.0f ms\n", count,
              static_cast<double>(run.g.bytes) / 1e6, generated_ms);
  std::printf(
      " rounds: rebuild %d, whole library %d, small calls %d (batches of %d), saves %d (batches of "
      "%d)\n",
      rounds.rebuild, rounds.whole, rounds.small, SMALL_BATCH, rounds.saves, SAVE_BATCH);

  // The rows' keys in the order the reads find the files.
  std::vector<Key> keys;
  {
    std::unordered_map<std::string, std::size_t> by_file;
    for (std::size_t i = 0; i < run.g.files.size(); ++i) by_file[run.g.files[i].string()] = i;
    std::vector<fs::path> paths;
    plain_reads(run.root, nullptr, &paths);  // warms the cache too
    for (const auto& p : paths) {
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) die("cannot stat " + p.string());
      keys.push_back({run.g.ids.at(by_file.at(p.string())),
                      p.lexically_relative(run.root).generic_string(),
                      st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000});
    }
  }

  // With no index file an opening is the full rebuild (a deleted index and
  // a missing one take the same path). Its floor reads every note and
  // inserts the rows into a new database of the same schema.
  const fs::path index_db = run.root / ".quarl" / "index.sqlite";
  auto open_library = [&] {
    return std::move(
        *must(Library::open(run.root, quarl::files::system(), quarl::files::folder_locks(),
                            quarl::clock::system_shared()),
              "open"));
  };
  std::vector<std::string> texts;
  const fs::path rebuild_db = run.tmp / "bare rebuild.sqlite";
  auto rebuild = [&] {
    remove_database(index_db);
    return time_ms([&] { Library built = open_library(); });
  };
  auto reads_and_inserts = [&] {
    const double ms = time_ms([&] {
      texts.clear();
      plain_reads(run.root, &texts);
      BareIndex(rebuild_db).insert(texts, &keys);
    });
    remove_database(rebuild_db);
    return ms;
  };
  const InTurn rebuilt = in_turn(rounds.rebuild, rebuild, reads_and_inserts);
  if (texts.size() != count) die("the reads found " + std::to_string(texts.size()) + " notes");

  // Whether rows with rising keys are the cheaper floor (sizes up to
  // 10,000: at 100,000 a round costs seconds).
  std::optional<InTurn> key_order;
  if (count <= 10000) {
    auto inserts = [&](const std::vector<Key>* k) {
      return [&, k] {
        const double ms = time_ms([&] { BareIndex(rebuild_db).insert(texts, k); });
        remove_database(rebuild_db);
        return ms;
      };
    };
    key_order = in_turn(rounds.rebuild, inserts(nullptr), inserts(&keys));
  }

  BareIndex bare(run.tmp / "bare.sqlite");
  bare.insert(texts, &keys);
  run.bare = &bare;
  texts.clear();
  texts.shrink_to_fit();

  auto open_valid = [&] { Library again = open_library(); };
  open_valid();
  const InTurn opened = timed_in_turn(rounds.whole, open_valid, [&] { run.stamps_floor(); });

  std::printf(" library\n");
  print("open, index deleted (rebuild)", rebuilt, "reads+inserts");
  if (key_order) print("  bare inserts, keys rising", *key_order, "the notes' keys");
  print("open, index valid", opened, "walk+stamps");

  Library lib = open_library();
  run.listed = std::move(*must(lib.list_notes(), "list_notes"));
  if (run.listed.size() != count) die("list_notes answered " + std::to_string(run.listed.size()));
  // The list as the page gets it: the command answers the library's notes
  // written compact by our JSON writer.
  auto list_answer = [&lib] {
    auto notes = must(lib.list_notes(), "list_notes");
    return std::move(*must(quarl::json::try_to_compact(*notes), "list_notes answer"));
  };
  run.answer_bytes = list_answer().size();
  run.list_floor();
  const InTurn answered = timed_in_turn(
      rounds.whole, [&] { list_answer(); }, [&] { run.list_floor(); });
  print("list_notes with its JSON answer", answered, "walk+ordered+JSON");
  // Its two halves, to tell a slow scan from a slow query. The rows
  // list_rows answers are held at once, so beside the select that drops
  // each row it is set beside the one that keeps them all.
  const InTurn row_reads = timed_in_turn(
      rounds.whole, [&] { must(lib.list_rows(), "list_rows"); },
      [&] {
        std::vector<quarl::library::IndexRow> kept;
        bare.select_rows(&kept);
      });
  print("  its list_rows", row_reads, "ordered select kept");
  const InTurn row_drops = timed_in_turn(
      rounds.whole, [&] { must(lib.list_rows(), "list_rows"); }, [&] { bare.select_rows(); });
  print("    the same", row_drops, "ordered select dropped");
  const InTurn scans = timed_in_turn(
      rounds.whole, [&] { must(quarl::library::scan(lib), "scan"); }, [&] { run.stamps_floor(); });
  print("  its scan", scans, "walk+stamps");

  const double peak = peak_growth([&] { list_answer(); });
  const double library_peak = peak_growth([&] { must(lib.list_notes(), "list_notes"); });
  const double answer_bytes = static_cast<double>(run.answer_bytes);
  std::printf("  %-36s %10.1f MB\n", "the answer", answer_bytes / 1e6);
  print_memory("peak memory, list with JSON", peak, answer_bytes);
  print_memory("  of it the library's list_notes", library_peak, answer_bytes);

  // Small calls in batches, each round over notes of its own; the floor
  // reads the very files the calls answer.
  std::vector<std::vector<std::size_t>> batches;
  for (int r = 0; r < rounds.small; ++r) batches.push_back(run.distinct(SMALL_BATCH));
  auto per_call = [&](auto&& one) {
    return [&, one, next = std::size_t{0}]() mutable {
      const auto& batch = batches[next++ % batches.size()];
      return time_ms([&] {
               for (std::size_t i : batch) one(i);
             }) /
             static_cast<double>(batch.size());
    };
  };
  auto one_read = per_call([&](std::size_t i) { read_one(run.g.files[i]); });
  const InTurn gets = in_turn(rounds.small, per_call([&](std::size_t i) {
                                if (!*must(lib.get_note(run.g.ids[i]), "get_note")) {
                                  die("get_note found nothing for " + run.g.ids[i]);
                                }
                              }),
                              one_read);
  print("get_note, per call", gets, "one read");

  // Saves, each round one save and its floor of the same text.
  struct Save {
    std::string id, body;
    std::int64_t revision = 0;
    std::string args{};  // the call's JSON arguments, through the seam
    fs::path folder{};   // where the save writes: the note's folder, or INBOX for a new note
  };
  const fs::path inbox = library_below(run.data_home) / "INBOX";
  std::vector<Save> saves;
  for (std::size_t i : run.distinct(rounds.saves * SAVE_BATCH)) {
    auto note = must(lib.get_note(run.g.ids[i]), "get_note");
    saves.push_back({run.g.ids[i],
                     (**note).body + "\nOne more line.\n",
                     (**note).revision,
                     {},
                     run.g.files[i].parent_path()});
  }
  auto timed_save = [&](auto&& save) {
    return [&, save, next = std::size_t{0}]() mutable {
      return time_ms([&] {
               for (int k = 0; k < SAVE_BATCH; ++k) save(saves[next++]);
             }) /
             SAVE_BATCH;
    };
  };
  // An update's floor commits the row of the note the save wrote; a new
  // note's, a row of its own.
  auto save_floor = [&](bool same_note) {
    return [&, same_note, next = std::size_t{0}]() mutable {
      double ms = 0;
      for (int k = 0; k < SAVE_BATCH; ++k, ++next) {
        const Save& s = saves[next];
        ms += run.save_floor(same_note ? s.folder : inbox, s.body, same_note ? &s.id : nullptr);
      }
      return ms / SAVE_BATCH;
    };
  };
  const InTurn updates =
      in_turn(rounds.saves, timed_save([&](const Save& s) {
                if (!*must(lib.update_note(s.id, s.body, s.revision), "update_note")) {
                  die("update_note refused " + s.id);
                }
              }),
              save_floor(true));
  saves.clear();
  for (int i = 0; i < rounds.saves * SAVE_BATCH; ++i) {
    saves.push_back(
        {hex_id(run.rng), "Fresh note " + std::to_string(i) + "\n\n" + body_of(run.rng, 800)});
  }
  const InTurn creates =
      in_turn(rounds.saves, timed_save([&](const Save& s) {
                if (!*must(lib.create_note(s.id, s.body, "capture"), "create_note")) {
                  die("create_note refused " + s.id);
                }
              }),
              save_floor(false));
  run.count += saves.size();
  print("update_note", updates, "replace+commit");
  print("create_note", creates, "replace+commit");

  std::vector<Target> relocated;
  if (count <= 10000) relocated = relocation(run, lib);

  // The list's floor now writes the notes as they stand after the saves.
  run.listed = std::move(*must(lib.list_notes(), "list_notes"));
  run.answer_bytes = must(quarl::json::try_to_compact(run.listed), "list answer")->size();
  { Library closed = std::move(lib); }

  // The same commands as the page calls them: by name, with JSON
  // arguments, through the command seam of the assembled application over
  // this library, each beside the same floor as its library call.
  std::printf(" through the command seam\n");
  InTurn seam_list, seam_gets, seam_updates, seam_creates;
  {
    auto assembled = quarl::testing::assembled();
    assembled.paths(quarl::testing::resolver_over(run.data_home, run.cache_home));
    quarl::framework::testing::Harness h(
        std::move(assembled), {.context = {}, .answer_timeout = std::chrono::minutes(10)});
    if (const auto& failed = h.startup_failure()) die("the application did not start: " + *failed);
    // The first call opens the library; it is not timed.
    if (invoked(h, "list_notes").size() != run.answer_bytes) {
      die("the seam's list differs from the library's");
    }
    seam_list = timed_in_turn(
        rounds.whole, [&] { invoked(h, "list_notes"); }, [&] { run.list_floor(); });
    print("list_notes", seam_list, "walk+ordered+JSON");

    std::vector<std::string> get_args(run.g.ids.size());
    for (const auto& batch : batches) {
      for (std::size_t i : batch) get_args[i] = args_of(IdArgs{run.g.ids[i]});
    }
    seam_gets = in_turn(rounds.small, per_call([&](std::size_t i) {
                          if (invoked(h, "get_note", get_args[i]) == "null") {
                            die("get_note found nothing for " + run.g.ids[i]);
                          }
                        }),
                        one_read);
    print("get_note, per call", seam_gets, "one read");

    saves.clear();
    for (std::size_t i : run.distinct(rounds.saves * SAVE_BATCH)) {
      auto note = must(quarl::json::read_text<std::optional<quarl::Note>>(
                           invoked(h, "get_note", args_of(IdArgs{run.g.ids[i]}))),
                       "get_note's answer");
      if (!*note) die("get_note found nothing for " + run.g.ids[i]);
      const std::string body = (**note).body + "\nAnother line.\n";
      saves.push_back({run.g.ids[i], body, (**note).revision,
                       args_of(UpdateArgs{run.g.ids[i], body, (**note).revision}),
                       run.g.files[i].parent_path()});
    }
    seam_updates =
        in_turn(rounds.saves, timed_save([&](const Save& s) { invoked(h, "update_note", s.args); }),
                save_floor(true));
    saves.clear();
    for (int i = 0; i < rounds.saves * SAVE_BATCH; ++i) {
      std::string body = "Fresh note " + std::to_string(i) + "\n\n" + body_of(run.rng, 800);
      const std::string id = hex_id(run.rng);
      saves.push_back({id, body, 0, args_of(CreateArgs{id, body, "capture"})});
    }
    seam_creates =
        in_turn(rounds.saves, timed_save([&](const Save& s) { invoked(h, "create_note", s.args); }),
                save_floor(false));
    print("update_note", seam_updates, "replace+commit");
    print("create_note", seam_creates, "replace+commit");
  }

  std::vector<Target> targets{
      {"rebuild / reads+inserts", rebuilt.ratio(), 1.5},
      {"open, index valid / walk+stamps", opened.ratio(), 1.2},
      {"list_notes+JSON / its floor", answered.ratio(), 1.3},
      {"  through the seam", seam_list.ratio(), 1.3},
      {"update_note / replace+commit", updates.ratio(), 1.3},
      {"  through the seam", seam_updates.ratio(), 1.3},
      {"create_note / replace+commit", creates.ratio(), 1.3},
      {"  through the seam", seam_creates.ratio(), 1.3},
      {"peak memory / answer", peak / answer_bytes, 3.0},
  };
  if (count >= 100000) targets.push_back({"open, index valid", opened.figure_median(), 1000, "ms"});
  targets.insert(targets.end(), relocated.begin(), relocated.end());
  print_targets(targets);
  std::printf("\n");
  std::fflush(stdout);

  std::error_code ec;
  fs::remove_all(run.tmp, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::size_t n = 0;
    const std::string_view a = argv[i];
    if (std::from_chars(a.data(), a.data() + a.size(), n).ec != std::errc{} || n < LEAST_NOTES) {
      die("sizes are counts of at least " + std::to_string(LEAST_NOTES) +
          " notes: " + std::string(a));
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  std::printf(
      "quarl_bench: each figure and its floor sampled in turn; a ratio is the median of the "
      "rounds' ratios, its spread their least and greatest\n\n");
  for (std::size_t n : sizes) run_size(n);
  return 0;
}
