#include "library/location/relocate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "files/ops.h"

#include "library/store/index.h"
#include "library/store/sidecar.h"
#include "base/unicode.h"
#include "library/store/write_lock.h"

namespace quarl::library::relocate {
namespace {

constexpr std::string_view MUTATION_COLUMNS =
    "id, note_id, kind, before_body, after_body, before_revision, after_revision, created_at, "
    "undone_at";

// The path less a final ".md" or ".MD"; other spellings stay in the stem,
// as the history companion's name does.
std::string_view stem_of(std::string_view path) {
  if (path.ends_with(".md") || path.ends_with(".MD")) path.remove_suffix(3);
  return path;
}

std::string_view folder_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view file_stem(std::string_view path) {
  std::string_view stem = stem_of(path);
  const auto slash = stem.rfind('/');
  return slash == std::string_view::npos ? stem : stem.substr(slash + 1);
}

bool holds_id(std::string_view text) {
  const FrontBlock::Parsed parsed = FrontBlock::parse(text);
  if (!parsed.block) return false;
  const auto id = parsed.block->get_text("id");
  return id && !unicode::trim(*id).empty();
}

using Names = std::set<std::string, std::less<>>;

// The names in the library's folder of sidecars, from one listing; none
// when it cannot be read, so each is then looked for on its own. A folder
// that is not there holds none.
std::optional<Names> sidecar_names(Library& library) {
  auto listed = library.vault().files().list_names(library.vault().meta_dir() / "notes");
  if (!listed) {
    if (listed.error().not_found()) return Names{};
    return std::nullopt;
  }
  Names names;
  for (auto& entry : *listed) names.emplace(std::move(entry.name));
  return names;
}

// Whether the library holds a sidecar file for `id`, by the listing when
// there is one.
bool has_sidecar_file(Library& library, const std::optional<Names>& listed, std::string_view id) {
  const auto path = sidecar_path(library.vault(), id);
  if (!path) return false;
  if (listed) return listed->contains(path->filename().string());
  return library.vault().files().stat(*path).has_value();
}

// The history companions in the library, from one walk; none when the walk
// fails, so each is then looked for on its own.
std::optional<Names> companion_paths(Library& library) {
  auto listed = library.vault().list_with(VERSIONS_SUFFIX);
  if (!listed) return std::nullopt;
  Names paths;
  for (VaultFile& f : listed->companions) paths.emplace(std::move(f.path));
  return paths;
}

bool has_companion(Library& library, const std::optional<Names>& listed, std::string_view path) {
  return listed ? listed->contains(path) : library.vault().exists(path);
}

// True when the library's folder holds nothing a note's path could name:
// no entry but hidden ones at its root, and none of those a placeholder.
bool holds_nothing(Library& library) {
  auto entries = library.vault().files().list_names(library.vault().root());
  if (!entries) return false;
  for (const auto& e : *entries) {
    if (!e.name.starts_with('.')) return false;
  }
  auto listed = library.vault().list_with(VERSIONS_SUFFIX);
  return listed && listed->notes.empty() && listed->companions.empty();
}

// A change of the copy's waiting to be put in place once every file the
// copy wrote is on the disk: a file written aside and renamed to `place`,
// or (with no `aside`) a file at `place` removed.
struct Placing {
  std::filesystem::path aside{};
  std::filesystem::path place{};
};

// What the copy does with one source note, from its writing aside to its
// row. `written` is what a failure takes back.
struct Planned {
  Written written{};
  std::string text{};  // the note's text as written (none for a note already there)
  VaultFile entry{};   // its entry in the target
  Sidecar sidecar{};   // its sidecar as written
  std::int64_t revision = 0;
  // Its row reads the target's disk, so it is written once the files are
  // in place.
  bool row_later = false;
};

// What one listing of each folder answers in place of a look at the disk
// for every note; none where the listing failed.
struct Listed {
  std::optional<Names> source_companions{};
  std::optional<Names> source_sidecars{};
  std::optional<Names> target_sidecars{};
  bool target_empty = false;  // no note, companion or other name at a path
};

// Everything the copy means to write, written aside; nothing is at a name
// a reader takes until put_in_place.
struct Batch {
  // A deque, so the thread writing the rows holds on to a plan while more
  // are added.
  std::deque<Planned> plans{};
  std::vector<Placing> placings{};
  std::size_t placed = 0;
  // Names the batch will take in the target, so two notes never choose one.
  Names taken{};
  Listed listed{};
  // The target's rows by id, read once before the copy, so the index's
  // connection is the rows' thread's alone while the files are written.
  std::map<std::string, IndexRow, std::less<>> held{};
};

bool taken_in(Library& target, const Batch& batch, std::string_view path) {
  return batch.taken.contains(path) || (!batch.listed.target_empty && target.vault().exists(path));
}

// Library::free_path, counting the names the batch will take.
std::string free_path(Library& target, const Batch& batch, std::string_view folder,
                      std::string_view stem) {
  auto joined = [&](const std::string& name) {
    return folder.empty() ? name : std::string(folder) + "/" + name;
  };
  std::string path = joined(std::string(stem) + ".md");
  for (std::uint64_t n = 2; taken_in(target, batch, path); ++n) {
    path = joined(std::string(stem) + " " + std::to_string(n) + ".md");
  }
  return path;
}

LibraryResult<void> put_aside(Library& target, Batch& batch, std::string_view path,
                              std::string_view text, std::optional<std::int64_t> modified,
                              VaultFile* entry = nullptr) {
  auto aside = target.vault().write_aside(path, text, modified);
  if (!aside) return std::unexpected(LibraryError(std::move(aside.error())));
  auto place = target.vault().root() / std::string(path);
  batch.placings.push_back(Placing{.aside = std::move(aside->aside), .place = std::move(place)});
  batch.taken.emplace(path);
  if (entry) *entry = std::move(aside->entry);
  return {};
}

// The source's history written aside for `target_path` when the target has
// none there; true when it was.
LibraryResult<bool> history_aside(Library& source, std::string_view source_path, Library& target,
                                  Batch& batch, std::string_view target_path) {
  const std::string from = versions_path(source_path);
  const std::string to = versions_path(target_path);
  if (!has_companion(source, batch.listed.source_companions, from) || taken_in(target, batch, to)) {
    return false;
  }
  auto text = source.vault().read(from);
  if (!text) return std::unexpected(LibraryError(std::move(text.error())));
  if (auto put = put_aside(target, batch, to, *text, std::nullopt); !put) {
    return std::unexpected(std::move(put.error()));
  }
  return true;
}

// The source's sidecar of `id`; an empty one when it has none.
Sidecar source_sidecar(Library& source, const Batch& batch, std::string_view id) {
  if (!has_sidecar_file(source, batch.listed.source_sidecars, id)) return Sidecar{};
  return read_sidecar(source.vault(), id).value_or(Sidecar{});
}

// The sidecar of `id` in the target: written aside, or, when it holds
// nothing, the target's file of that id to be removed.
LibraryResult<void> sidecar_aside(Library& target, Batch& batch, std::string_view id,
                                  const Sidecar& sidecar) {
  const auto path = sidecar_path(target.vault(), id);
  if (!path) return {};
  if (sidecar == Sidecar{}) {
    if (has_sidecar_file(target, batch.listed.target_sidecars, id)) {
      batch.placings.push_back(Placing{.place = *path});
    }
    return {};
  }
  auto aside = files::write_aside_unflushed(target.vault().files(), *path, sidecar_bytes(sidecar));
  if (!aside) return std::unexpected(LibraryError(VaultError(std::move(aside.error()))));
  batch.placings.push_back(Placing{.aside = std::move(*aside), .place = *path});
  return {};
}

// A note the target already holds word for word: its history and sidecar
// reach the target where it has none, since the source's go once the move
// is kept.
LibraryResult<void> plan_same(Library& source, const IndexRow& row, Library& target,
                              const IndexRow& held, Batch& batch) {
  Planned plan{.written = Written{.id = row.id, .path = held.path, .note_written = false}};
  auto history = history_aside(source, row.path, target, batch, held.path);
  if (!history) return std::unexpected(std::move(history.error()));
  plan.written.versions_copied = *history;
  if (!has_sidecar_file(target, batch.listed.target_sidecars, row.id)) {
    const Sidecar sidecar = source_sidecar(source, batch, row.id);
    if (sidecar != Sidecar{}) {
      if (auto put = sidecar_aside(target, batch, row.id, sidecar); !put) return put;
      plan.written.sidecar_copied = true;
      plan.row_later = true;
    }
  }
  batch.plans.push_back(std::move(plan));
  return {};
}

// One source row written aside for the target, its id and path chosen by
// what the target holds and what the batch will take. Answers the plan
// added, if any.
LibraryResult<Planned*> plan_note(Library& source, const IndexRow& row, Library& target,
                                  Copied& copied, Batch& batch) {
  auto bytes = source.vault().read(row.path);
  if (!bytes) return std::unexpected(LibraryError(std::move(bytes.error())));
  const auto found = batch.held.find(row.id);
  const IndexRow* held = found == batch.held.end() ? nullptr : &found->second;

  std::string id = row.id;
  std::string path = row.path;
  std::string text = std::move(*bytes);
  bool renamed = false;
  if (held) {
    if (held->body == row.body) {
      if (auto done = plan_same(source, row, target, *held, batch); !done) {
        return std::unexpected(std::move(done.error()));
      }
      ++copied.same;
      copied.moved.emplace_back(row.id, row.path);
      return &batch.plans.back();
    }
    id = new_note_id();
    FrontBlock::Parsed parsed = FrontBlock::parse(text);
    FrontBlock block = parsed.block.value_or(FrontBlock{});
    block.set("id", FrontValue::text(id));
    text = FrontBlock::render(block, parsed.body);
    path = free_path(target, batch, folder_part(row.path), file_stem(row.path));
    renamed = true;
  } else if (taken_in(target, batch, row.path)) {
    path = free_path(target, batch, folder_part(row.path), file_stem(row.path));
    renamed = true;
  }

  Planned plan{.written = Written{.id = id, .path = path}, .revision = row.revision};
  if (auto put = put_aside(target, batch, path, text, row.modified_at, &plan.entry); !put) {
    return std::unexpected(std::move(put.error()));
  }
  auto history = history_aside(source, row.path, target, batch, path);
  if (!history) return std::unexpected(std::move(history.error()));
  plan.written.versions_copied = *history;
  plan.sidecar = source_sidecar(source, batch, row.id);
  if (auto side = sidecar_aside(target, batch, id, plan.sidecar); !side) {
    return std::unexpected(std::move(side.error()));
  }
  plan.text = std::move(text);
  batch.plans.push_back(std::move(plan));

  ++copied.notes;
  if (renamed) ++copied.renamed;
  copied.moved.emplace_back(row.id, row.path);
  return &batch.plans.back();
}

// Every file the batch wrote, at its place: one flush of the file system
// for all their bytes, the renames and removals, one more for the names.
LibraryResult<void> put_in_place(Library& target, Batch& batch) {
  if (batch.placings.empty()) return {};
  Vault& vault = target.vault();
  files::Files& files = vault.files();
  if (auto synced = vault.flush_all(); !synced) {
    return std::unexpected(LibraryError(std::move(synced.error())));
  }
  for (; batch.placed < batch.placings.size(); ++batch.placed) {
    const Placing& p = batch.placings[batch.placed];
    auto done = p.aside.empty() ? files.remove(p.place) : files.rename(p.aside, p.place);
    if (!done && !(p.aside.empty() && done.error().not_found())) {
      return std::unexpected(LibraryError(VaultError(std::move(done.error()))));
    }
  }
  if (auto synced = vault.flush_all(); !synced) {
    return std::unexpected(LibraryError(std::move(synced.error())));
  }
  return {};
}

// Takes back what a failed copy wrote, the last first: the files still
// aside, then, once any was put in place, each note the copy wrote. Only
// what the copy wrote goes: a note the target already held keeps its file
// and row.
void take_back(Library& target, const Batch& batch) {
  files::Files& files = target.vault().files();
  for (std::size_t i = batch.placings.size(); i > batch.placed; --i) {
    const Placing& p = batch.placings[i - 1];
    if (!p.aside.empty()) (void)files.remove(p.aside);
  }
  if (batch.placed == 0) return;
  for (auto it = batch.plans.rbegin(); it != batch.plans.rend(); ++it) {
    const Written& w = it->written;
    if (w.note_written) {
      target.delete_row_at(w.id, w.path, w.versions_copied);
      continue;
    }
    if (w.versions_copied) remove_versions(target.vault(), w.path);
    if (!w.sidecar_copied) continue;
    remove_sidecar(target.vault(), w.id);
    // Its row read the copied sidecar: read it again without.
    if (auto entry = target.vault().stat(w.path)) (void)index_file(target, *entry);
  }
}

// The row of one planned note, inside the copy's transaction, once its
// files are in place.
LibraryResult<void> index_planned(Library& target, Planned& plan) {
  Written& written = plan.written;
  if (!written.note_written) {
    if (!written.sidecar_copied) return {};
    // The row carries the recording's length and the formatted version's
    // stamp from the sidecar: read it again.
    auto entry = target.vault().stat(written.path);
    if (!entry) return std::unexpected(LibraryError(std::move(entry.error())));
    return index_file(target, *entry);
  }
  const std::string id = written.id;
  // The revision the page holds for the note stays valid after the move.
  const IndexKnown known{.revision = plan.revision};
  auto facts = [&] {
    FileFacts f = file_facts(plan.text);
    f.id_sidecar = plan.sidecar;
    return f;
  };
  auto indexed = index_file(target, plan.entry, facts(), known);
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  if (*indexed && (*indexed)->row.id != id) {
    // The file holds no id, so the target's index chose one. The note keeps
    // its own, as the page knows it, for its sidecar and revision to follow.
    written.id = (*indexed)->row.id;
    if (!holds_id(plan.text)) {
      auto given = target.conn().execute(
          "UPDATE notes SET id = ?1 WHERE id = ?2 AND NOT EXISTS "
          "(SELECT 1 FROM notes WHERE id = ?1)",
          {id, (*indexed)->row.id});
      if (!given) return std::unexpected(LibraryError(std::move(given.error())));
      if (*given == 1) {
        written.id = id;
        // Read again under its own id, with its sidecar.
        if (auto again = index_file(target, plan.entry, facts(), known); !again) {
          return std::unexpected(std::move(again.error()));
        }
      }
    }
  }
  plan.text = std::string();  // indexed: its text is needed no more
  return {};
}

// The row of a planned note while the files are still aside, when nothing
// it reads is on the target's disk: a file that holds the note's own id
// takes its sidecar from the plan and no other file's. Any other waits
// for the files (row_later).
LibraryResult<void> index_early(Library& target, Planned& plan) {
  FileFacts facts = file_facts(plan.text);
  if (!facts.id || *facts.id != plan.written.id) {
    plan.row_later = true;
    return {};
  }
  facts.id_sidecar = plan.sidecar;
  auto indexed =
      index_file(target, plan.entry, std::move(facts), IndexKnown{.revision = plan.revision});
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  if (*indexed && (*indexed)->row.id != plan.written.id) plan.written.id = (*indexed)->row.id;
  plan.text = std::string();
  return {};
}

// A thread of its own that runs the index's part of a batch (one open
// transaction on one connection) while this thread does the file system's,
// in the order handed over. After a failure it runs nothing more; its
// failure is answered by finish(). A thread that cannot start leaves each
// step to run as it is handed over.
class Beside {
 public:
  using Step = std::function<LibraryResult<void>()>;

  Beside() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { stop(); }

  void add(Step step) {
    if (!thread_.joinable()) {
      std::lock_guard lock(mutex_);  // steps may come from several threads
      if (result_) result_ = step();
      if (!result_) failed_.store(true, std::memory_order_relaxed);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    wake_.notify_one();
  }

  // Whether a step has failed, so the caller stops handing work over.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Waits for every step handed over; rethrows what one threw.
  LibraryResult<void> finish() {
    stop();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return result_;
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void run() {
    for (;;) {
      Step step;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done_ || !steps_.empty(); });
        if (steps_.empty()) return;
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      if (!result_ || thrown_) continue;
      try {
        result_ = step();
      } catch (...) {
        thrown_ = std::current_exception();
      }
      if (!result_ || thrown_) failed_.store(true, std::memory_order_relaxed);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Step> steps_;
  bool done_ = false;
  std::atomic<bool> failed_ = false;
  LibraryResult<void> result_{};
  std::exception_ptr thrown_;
  std::thread thread_;
};

// How many threads remove a library's files at once.
constexpr std::size_t REMOVING_THREADS = 4;

// Runs `work(0)` to `work(ways - 1)`, each on a thread of its own but the
// first, which runs here (as does any whose thread cannot start), and waits
// for all; rethrows the first that threw once every one has ended.
void on_threads(std::size_t ways, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> thrown(ways);
  std::vector<std::thread> threads;
  auto run = [&](std::size_t way) {
    try {
      work(way);
    } catch (...) {
      thrown[way] = std::current_exception();
    }
  };
  std::vector<std::size_t> here{0};
  for (std::size_t way = 1; way < ways; ++way) {
    try {
      threads.emplace_back(run, way);
    } catch (const std::system_error&) {
      here.push_back(way);
    }
  }
  for (std::size_t way : here) run(way);
  for (std::thread& t : threads) t.join();
  for (std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

LibraryResult<void> in_transaction(sqlite::Connection& conn,
                                   const std::function<LibraryResult<void>()>& work) {
  if (auto begun = conn.execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(LibraryError(std::move(begun.error())));
  }
  auto done = work();
  if (done) {
    if (auto committed = conn.execute("COMMIT"); committed)
      return {};
    else
      done = std::unexpected(LibraryError(std::move(committed.error())));
  }
  (void)conn.execute("ROLLBACK");
  return done;
}

LibraryResult<void> begin(sqlite::Connection& conn) {
  if (auto begun = conn.execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(LibraryError(std::move(begun.error())));
  }
  return {};
}

// Commits what `done` leaves whole, else rolls it back.
LibraryResult<void> settle(sqlite::Connection& conn, LibraryResult<void> done) {
  if (done) {
    auto committed = conn.execute("COMMIT");
    if (committed) return {};
    done = std::unexpected(LibraryError(std::move(committed.error())));
  }
  if (conn.in_transaction()) (void)conn.execute("ROLLBACK");
  return done;
}

LibraryResult<void> copy_mutations(Library& source, Library& target) {
  const std::string select = "SELECT " + std::string(MUTATION_COLUMNS) + " FROM command_mutations";
  const std::string insert = "INSERT OR IGNORE INTO command_mutations (" +
                             std::string(MUTATION_COLUMNS) +
                             ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
  // One transaction, so the records cost one flush of the index, not one
  // each.
  return in_transaction(target.conn(), [&]() -> LibraryResult<void> {
    auto done = source.conn().query(select, {}, [&](const sqlite::Row& r) -> sqlite::Result<void> {
      const sqlite::Value v[9] = {r.value(0), r.value(1), r.value(2), r.value(3), r.value(4),
                                  r.value(5), r.value(6), r.value(7), r.value(8)};
      auto put =
          target.conn().execute(insert, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
      if (!put) return std::unexpected(std::move(put.error()));
      return {};
    });
    if (!done) return std::unexpected(LibraryError(std::move(done.error())));
    return {};
  });
}

}  // namespace

LibraryResult<std::uint64_t> count_notes(Library& library) {
  auto count = library.conn().query_optional<std::int64_t>(
      "SELECT COUNT(*) FROM notes", {}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!count) return std::unexpected(LibraryError(std::move(count.error())));
  return static_cast<std::uint64_t>(count->value_or(0));
}

LibraryResult<Copied> copy_library(Library& source, Library& target) {
  WriteGuard lock = write_lock();
  if (auto scanned = scan(source); !scanned) return std::unexpected(std::move(scanned.error()));
  Copied copied;
  auto adopted = count_notes(target);
  if (!adopted) return std::unexpected(std::move(adopted.error()));
  copied.adopted = *adopted;

  auto rows = source.list_rows();
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Every file written aside first and flushed once with the others, then
  // put in place: the target is a folder nobody reads until the move is
  // kept, so no file needs its own flush, and a cut or a kill before the
  // renames leaves only temporaries, which an opening sweeps. The rows go
  // in on a thread of their own as the files are written, in one
  // transaction committed once every file is in place (rule 3).
  Batch batch;
  // One listing of each folder answers what a look per note would.
  batch.listed = Listed{.source_companions = companion_paths(source),
                        .source_sidecars = sidecar_names(source),
                        .target_sidecars = sidecar_names(target),
                        .target_empty = copied.adopted == 0 && holds_nothing(target)};
  if (copied.adopted != 0) {
    auto held = target.list_rows();
    if (!held) return std::unexpected(std::move(held.error()));
    for (IndexRow& r : *held) {
      std::string id = r.id;
      batch.held.emplace(std::move(id), std::move(r));
    }
  }
  sqlite::Connection& conn = target.conn();
  auto copy_notes = [&]() -> LibraryResult<void> {
    Beside index;
    index.add([&] { return begin(conn); });
    auto files = [&]() -> LibraryResult<void> {
      for (IndexRow& row : *rows) {
        if (index.failed()) return {};  // its failure is the answer
        auto plan = plan_note(source, row, target, copied, batch);
        if (!plan) return std::unexpected(std::move(plan.error()));
        row.body = std::string();  // compared; not needed again
        if (Planned* p = *plan; p->written.note_written) {
          index.add([&target, p] { return index_early(target, *p); });
        }
      }
      return put_in_place(target, batch);
    }();
    auto rows_done = index.finish();
    if (!files) return settle(conn, std::move(files));
    if (!rows_done) return settle(conn, std::move(rows_done));
    // The rows that read the target's disk, now that it holds the files.
    auto later = [&]() -> LibraryResult<void> {
      for (Planned& plan : batch.plans) {
        if (!plan.row_later) continue;
        if (auto row = index_planned(target, plan); !row) return row;
      }
      return {};
    }();
    return settle(conn, std::move(later));
  };
  if (auto done = copy_notes(); !done) {
    take_back(target, batch);
    return std::unexpected(std::move(done.error()));
  }
  if (auto undo = copy_mutations(source, target); !undo) {
    return std::unexpected(std::move(undo.error()));
  }
  return copied;
}

std::uint64_t remove_moved(Library& source, const std::vector<Moved>& moved) {
  if (!source.owned()) return 0;
  WriteGuard lock = write_lock();
  Vault& vault = source.vault();
  sqlite::Connection& conn = source.conn();
  // The rows' words live on in the library moved to, so the space they
  // leave need not be overwritten: that would write every body again.
  auto secure = conn.query_optional<std::int64_t>(
      "PRAGMA secure_delete", {}, [](const sqlite::Row& row) { return row.integer(0); });
  const bool overwrite = secure && secure->value_or(0) != 0;
  if (overwrite) (void)conn.execute("PRAGMA secure_delete = OFF");

  // One listing of each folder in place of a removal tried per note.
  const std::optional<Names> companions = companion_paths(source);
  const std::optional<Names> sidecars = sidecar_names(source);
  // The files first, each unflushed; the folders they leave empty; one
  // flush of the file system for all; then the rows' transaction is
  // committed. Each row is deleted on a thread of its own once its file is
  // gone, while the next files go.
  std::uint64_t deleted = 0;
  std::uint64_t removed = 0;
  {
    Beside rows;
    rows.add([&] { return begin(conn); });
    // Unlinking waits on the disk (freeing a file's blocks), so the files
    // go from a few threads at once, each note on one of them.
    const std::size_t ways = moved.size() < 2 * REMOVING_THREADS ? 1 : REMOVING_THREADS;
    std::vector<Names> left(ways);
    on_threads(ways, [&](std::size_t way) {
      for (std::size_t i = way; i < moved.size(); i += ways) {
        const auto& [id, path] = moved[i];
        if (!vault.remove_unflushed(path)) continue;  // it stays, with its row
        const std::string history = versions_path(path);
        if (has_companion(source, companions, history)) (void)vault.remove_unflushed(history);
        if (has_sidecar_file(source, sidecars, id)) {
          if (auto side = sidecar_path(vault, id)) (void)vault.files().remove(*side);
        }
        left[way].emplace(folder_part(path));
        rows.add([&conn, &deleted, &id]() -> LibraryResult<void> {
          if (conn.execute("DELETE FROM notes WHERE id = ?1", {id})) ++deleted;
          return {};
        });
      }
    });
    Names folders;
    for (Names& l : left) folders.merge(l);
    // Deepest first: a folder below another sorts after it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) vault.remove_empty_folders(*it);
    auto done = rows.finish();
    if (!folders.empty()) (void)vault.flush_all();  // some note went
    if (settle(conn, std::move(done))) removed = deleted;
  }
  if (overwrite) (void)conn.execute("PRAGMA secure_delete = ON");
  return removed;
}

}  // namespace quarl::library::relocate
