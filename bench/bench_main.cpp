// Times the library at the size of a heavy user's notes, each figure beside
// the floor it cannot beat: plain reads of every file for a rebuild, bare
// SQLite inserts for the index, one fsync'ed small write for a save.
//
//   quarl_bench [sizes...]      (default: 1000 10000 50000)
//
// Each library is generated in a fresh temporary folder that is removed at
// the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/dates.h"
#include "library/index.h"
#include "library/library.h"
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
    } else {
      die(std::string(what) + ": " + r.error().message);
    }
  }
  return r;
}

std::string hex_id(std::mt19937_64& rng) {
  static const char* digits = "0123456789abcdef";
  std::string s(32, '0');
  for (auto& c : s) c = digits[rng() & 15];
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
    text += "---\n" + body_of(rng, size_of(rng));
    const fs::path file = folders[rng() % folders.size()] / ("note " + std::to_string(i) + ".md");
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

// The floor for the index: the same rows into a bare table of the index's
// own schema, in one transaction; and reading them all back.
struct SqlFloor {
  double insert_ms = 0;
  double select_ms = 0;
  double indexed_select_ms = 0;  // the same with an index on the list's order
};

SqlFloor bare_sqlite(const fs::path& db, const std::vector<std::string>& texts) {
  auto conn = must(quarl::sqlite::Connection::open(db), "bare sqlite");
  must(conn->execute_batch("PRAGMA journal_mode=WAL;"), "bare sqlite");
  must(conn->execute_batch(quarl::library::index::CREATE_NOTES), "bare sqlite");
  SqlFloor f;
  auto start = Clock::now();
  must(conn->execute_batch("BEGIN"), "bare sqlite");
  std::int64_t i = 0;
  for (const auto& t : texts) {
    const std::string id = std::to_string(i);
    must(conn->execute(
             "INSERT INTO notes (id, path, body, title, created_at, modified_at, size, source) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             {id, "folder/" + id + ".md", t, "title", i, i, static_cast<std::int64_t>(t.size()),
              "capture"}),
         "bare insert");
    ++i;
  }
  must(conn->execute_batch("COMMIT"), "bare sqlite");
  f.insert_ms = ms_since(start);
  // Each timed on its second run, so both find the pages cached.
  auto select_all = [&] {
    must(conn->query("SELECT " + std::string(quarl::library::index::COLUMNS) +
                         " FROM notes ORDER BY modified_at DESC, id",
                     {},
                     [&](const quarl::sqlite::Row& row) -> quarl::sqlite::Result<void> {
                       auto r = quarl::library::index::row_to_index_row(row);
                       if (!r) return std::unexpected(r.error());
                       return {};
                     }),
         "bare select");
  };
  select_all();
  start = Clock::now();
  select_all();
  f.select_ms = ms_since(start);
  // Without an index on the order the whole rows, bodies and all, go
  // through SQLite's sorter; with one they are read in order.
  must(conn->execute_batch("CREATE INDEX notes_order ON notes (modified_at DESC, id)"),
       "bare index");
  select_all();
  start = Clock::now();
  select_all();
  f.indexed_select_ms = ms_since(start);
  return f;
}

// The floor for a save: one small file written and fsync'ed.
double fsync_write(const fs::path& file, const std::string& text) {
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write " + file.string());
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    die("short write");
  ::fsync(fd);
  ::close(fd);
  return ms_since(start);
}

void print(const char* what, double ms, double floor_ms, const char* floor_name) {
  std::printf("  %-32s %10.3f ms", what, ms);
  if (floor_ms > 0) std::printf("   %7.2fx %s", ms / floor_ms, floor_name);
  std::printf("\n");
}

void run(std::size_t count) {
  char pattern[] = "/tmp/quarl_bench_XXXXXX";
  if (!::mkdtemp(pattern)) die("cannot make a temporary folder");
  const fs::path tmp = pattern;
  const fs::path root = tmp / "notes";

  auto start = Clock::now();
  Generated g = generate(root, count);
  std::printf("%zu notes, %.1f MB, generated in %.0f ms\n", count,
              static_cast<double>(g.bytes) / 1e6, ms_since(start));

  // Floors first, with the page cache as warm as the library will find it.
  std::vector<std::string> texts;
  plain_reads(root, nullptr);  // warm the cache once
  const double read_ms = plain_reads(root, &texts);
  const SqlFloor sql = bare_sqlite(tmp / "bare.sqlite", texts);
  texts.clear();
  texts.shrink_to_fit();
  std::vector<double> fsyncs;
  const std::string small(600, 'x');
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
  print("bare SQLite insert, one txn", sql.insert_ms, 0, "");
  print("bare SQLite select all rows", sql.select_ms, 0, "");
  print("  the same, order by an index", sql.indexed_select_ms, 0, "");
  print("plain read of one note", one_read_ms, 0, "");
  std::printf("  %-32s   (beside each save below)\n", "fsync'ed small write");

  // With no index file the first open is the full rebuild (a deleted index
  // and a missing one take the same path); then it is opened while valid.
  start = Clock::now();
  { auto built = must(Library::open(root), "open without index"); }
  const double rebuild_ms = ms_since(start);
  std::vector<double> opens;
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    auto again = must(Library::open(root), "open");
    opens.push_back(ms_since(start));
  }
  Library lib = std::move(*must(Library::open(root), "open"));

  std::printf(" library\n");
  print("open, index valid", median(opens), read_ms, "plain reads");
  print("open, index deleted (rebuild)", rebuild_ms, read_ms, "plain reads");
  print("  the same rebuild", rebuild_ms, read_ms + sql.insert_ms, "reads+inserts");

  std::vector<double> lists;
  const int list_runs = count >= 50000 ? 3 : 5;
  for (int i = 0; i < list_runs; ++i) {
    start = Clock::now();
    auto notes = must(lib.list_notes(), "list_notes");
    lists.push_back(ms_since(start));
    if (notes->size() != count) die("list_notes answered " + std::to_string(notes->size()));
  }
  print("list_notes", median(lists), sql.select_ms, "bare select");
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
  print("  its scan", median(scans), read_ms, "plain reads");
  print("  its list_rows", median(row_reads), sql.select_ms, "bare select");

  std::vector<double> gets;
  for (int i = 0; i < 200; ++i) {
    const std::string& id = g.ids[rng() % g.ids.size()];
    start = Clock::now();
    auto note = must(lib.get_note(id), "get_note");
    gets.push_back(ms_since(start));
    if (!*note) die("get_note found nothing for " + id);
  }
  print("get_note", median(gets), one_read_ms, "one read");

  std::vector<double> updates;
  for (int i = 0; i < 30; ++i) {
    const std::string& id = g.ids[rng() % g.ids.size()];
    auto note = must(lib.get_note(id), "get_note");
    std::string body = (**note).body + "\nOne more line " + std::to_string(i) + ".\n";
    fsyncs.push_back(fsync_write(tmp / "fsync.md", small));
    start = Clock::now();
    auto updated = must(lib.update_note(id, body, (**note).revision), "update_note");
    updates.push_back(ms_since(start));
    if (!*updated) die("update_note refused " + id);
  }
  // The disk is shared with other work, so the floor is sampled between
  // the saves it is compared with.
  const double fsync_ms = median(fsyncs);
  print("fsync'ed small write", fsync_ms, 0, "");
  print("update_note", median(updates), fsync_ms, "fsync write");

  std::vector<double> creates;
  for (int i = 0; i < 30; ++i) {
    const std::string id = hex_id(rng);
    const std::string body = "Fresh note " + std::to_string(i) + "\n\n" + body_of(rng, 800);
    fsyncs.push_back(fsync_write(tmp / "fsync.md", small));
    start = Clock::now();
    auto created = must(lib.create_note(id, body, "capture"), "create_note");
    creates.push_back(ms_since(start));
    if (!*created) die("create_note refused " + id);
  }
  print("create_note", median(creates), fsync_ms, "fsync write");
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
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  std::printf("quarl_bench: medians per call; ratios are to the floor named beside them\n\n");
  for (std::size_t n : sizes) run(n);
  return 0;
}
