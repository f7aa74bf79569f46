/*
 * Opens SQLite databases, runs statements on them and reads their columns with strict type checks.
 * A Connection and the Statements it hands out share one Cache, which owns the sqlite3 handle, the
 * idle prepared statements and the fault hook. A statement is taken from that cache or compiled,
 * bound, stepped and read through Row, and its destructor puts it back. Text and blobs are copied
 * out of a row at once, because SQLite's pointers last only until the next step or reset.
 */
#include "sqlite/connection.h"

#include <sqlite3.h>

#include <cerrno>
#include <list>

#include "base/unicode.h"

namespace quarl::sqlite {

namespace {

// Reads the handle's last error, so it must run before another call on that handle replaces it.
// Without a handle the text comes from the code alone and the errno is 0.
Error engine_error(sqlite3* db, int code) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error{code, msg != nullptr ? msg : sqlite3_errstr(code),
               db != nullptr ? sqlite3_system_errno(db) : 0};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

// A comment is not blank here, so prepare takes "SELECT 1; " but refuses "SELECT 1; -- x".
bool only_blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

Error no_rows() { return Error{0, "Query returned no rows"}; }

Error disk_full_error() { return Error{SQLITE_FULL, sqlite3_errstr(SQLITE_FULL)}; }

bool disk_full(const Error& error) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR.
  const int primary = error.code & 0xff;
  if (primary == SQLITE_FULL) return true;
  return primary == SQLITE_IOERR && (error.system_errno == ENOSPC || error.system_errno == EDQUOT);
}

// The connection itself and its idle prepared statements, most recently
// used first. Borrowed statements hold it too, so it closes only once the
// last of them is back.
struct Statement::Cache {
  sqlite3* db = nullptr;
  // Keyed by the exact statement text. A borrowed statement is not in the list, so two borrowed at
  // once with the same text are separate, and both may come back here.
  std::list<std::pair<std::string, sqlite3_stmt*>> idle;
  StatementFault fault;

  ~Cache() {
    // A handle whose open failed is closed here as well; closing null does nothing.
    for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }

  // Unlinks the match, so nobody else can borrow and step a statement that is still in use.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->first == sql) {
        sqlite3_stmt* stmt = it->second;
        idle.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // The result is dropped because sqlite3_reset only repeats the error of the last step.
    // Resetting also ends a read left halfway, which could otherwise hold its transaction open
    // while the statement sits idle.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    idle.emplace_front(std::move(sql), stmt);
    // With 16 idle, a seventeenth goes to the front and the one at the back, given back longest
    // ago, is finalized.
    while (idle.size() > Connection::CACHE_CAPACITY) {
      sqlite3_finalize(idle.back().second);
      idle.pop_back();
    }
  }
};

// ---- Row

Error Row::wrong_type(int column, std::string_view wanted) const {
  // The result reads like "column 3 (body) holds null where text was expected".
  const char* name = sqlite3_column_name(stmt_, column);
  std::string msg = "column ";
  msg += std::to_string(column);
  if (name != nullptr) {
    msg += " (";
    msg += name;
    msg += ")";
  }
  msg += " holds ";
  msg += type_name(sqlite3_column_type(stmt_, column));
  msg += " where ";
  msg += wanted;
  msg += " was expected";
  return Error{0, std::move(msg)};
}

Result<std::int64_t> Row::integer(int column) const {
  // The type is checked first because sqlite3_column_int64 converts: the text "12" would come back
  // as 12 and NULL as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(wrong_type(column, "an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Row::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = integer(column);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

Result<std::string> Row::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(wrong_type(column, "text"));
  }
  // The pointer is fetched before the size, since fetching may convert the value to UTF-8 and the
  // size must be that of the converted bytes. Building from the size also keeps embedded zero
  // bytes.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string out =
      bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
  // Another program may have stored bytes that are not UTF-8; they would
  // leave here as text the page cannot take.
  if (!unicode::valid_utf8(out)) {
    return std::unexpected(wrong_type(column, "UTF-8 text"));
  }
  return out;
}

Result<std::optional<std::string>> Row::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = text(column);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

Value Row::value(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      const int size = sqlite3_column_bytes(stmt_, column);
      return Value(bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size))
                                    : std::string());
    }
    case SQLITE_BLOB: {
      // SQLite answers a null pointer for a zero-length blob; it becomes an empty Blob, still
      // distinct from NULL.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
      const int size = sqlite3_column_bytes(stmt_, column);
      return Value(Value::Blob{bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size))
                                                : std::string()});
    }
    default: return Value();
  }
}

// ---- Statement

Statement::Statement(std::shared_ptr<Cache> cache, std::string sql, sqlite3_stmt* stmt)
    : cache_(std::move(cache)), sql_(std::move(sql)), stmt_(stmt) {}

Statement::Statement(Statement&& other) noexcept
    : cache_(std::move(other.cache_)), sql_(std::move(other.sql_)), stmt_(other.stmt_) {
  // The null marks the source as empty, so its destructor gives nothing back and the statement
  // enters the cache once.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ != nullptr && cache_) cache_->give_back(std::move(sql_), stmt_);
}

// Belongs before the first step: SQLite refuses to bind a statement that has been stepped and not
// reset. The count is the highest parameter number, so a statement using ?1 twice takes one value.
Result<void> Statement::bind(Params params) {
  const int wanted = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != wanted) {
    return std::unexpected(Error{SQLITE_RANGE, "the statement takes " + std::to_string(wanted) +
                                                   " values, " + std::to_string(params.size()) +
                                                   " were given"});
  }
  int index = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&p.value())) {
      rc = sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(*i));
    } else if (const auto* t = std::get_if<std::string_view>(&p.value())) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes; a Param holds only a view, which may be gone
      // by the time the statement is stepped.
      rc = sqlite3_bind_text64(stmt_, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* d = std::get_if<double>(&p.value())) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (const auto* b = std::get_if<Param::BlobView>(&p.value())) {
      // A zero-length blob stays a blob: a null pointer would bind NULL.
      static const char none = 0;
      rc = sqlite3_bind_blob64(stmt_, index, b->bytes.empty() ? &none : b->bytes.data(),
                               b->bytes.size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) return std::unexpected(engine_error(cache_->db, rc));
    ++index;
  }
  return {};
}

// The fault hook is asked at each step, not once per statement: a query that reads three rows to
// the end asks it four times. An error it answers replaces the step, and SQLite is not called.
Result<bool> Statement::step() {
  if (cache_->fault) {
    if (auto failed = cache_->fault(sql_)) return std::unexpected(std::move(*failed));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(engine_error(cache_->db, rc));
}

// ---- Connection

Connection::Connection(std::shared_ptr<Statement::Cache> cache) : cache_(std::move(cache)) {}

Connection::~Connection() = default;

Result<Connection> Connection::open(const std::filesystem::path& path, OpenOptions options) {
  // Led by "./", a relative name is a file's, whatever it begins with.
  const std::filesystem::path name = path.is_relative() ? "." / path : path;
  int flags = SQLITE_OPEN_READWRITE;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  // Made before the open, so that it owns whatever handle SQLite writes, even on failure.
  auto cache = std::make_shared<Statement::Cache>();
  const int rc = sqlite3_open_v2(name.c_str(), &cache->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied while the handle is still open; returning drops the cache and closes
    // it.
    Error e = engine_error(cache->db, rc);
    return std::unexpected(std::move(e));  // the cache closes the handle
  }
  // From here on results carry extended codes, which is why disk_full masks them before comparing.
  sqlite3_extended_result_codes(cache->db, 1);
  return Connection(std::move(cache));
}

Result<Connection> Connection::open_in_memory() {
  auto cache = std::make_shared<Statement::Cache>();
  const int rc = sqlite3_open_v2(
      ":memory:", &cache->db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(cache->db, rc));
  sqlite3_extended_result_codes(cache->db, 1);
  return Connection(std::move(cache));
}

// The hook lives in the shared cache, so statements already borrowed see it too.
void Connection::set_fault(StatementFault fault) { cache_->fault = std::move(fault); }

// The fault hook sees the whole batch once, as one text. Statements that ran before a failing one
// keep their effect unless the caller opened a transaction around them.
Result<void> Connection::execute_batch(std::string_view sql) {
  if (cache_->fault) {
    if (auto failed = cache_->fault(sql)) return std::unexpected(std::move(*failed));
  }
  std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(cache_->db, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite allocated `msg`, so it is copied into the error first and then freed with
    // sqlite3_free.
    Error e{rc, msg != nullptr ? msg : sqlite3_errstr(rc), sqlite3_system_errno(cache_->db)};
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int rc = sqlite3_busy_timeout(cache_->db, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return std::unexpected(engine_error(cache_->db, rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sqlite3_stmt* idle = cache_->take(sql)) return Statement(cache_, std::string(sql), idle);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed, so `sql` needs no terminating zero, and `tail` points into the caller's
  // own bytes, which makes the subtraction below valid.
  const int rc = sqlite3_prepare_v3(cache_->db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(engine_error(cache_->db, rc));
  // Blank or comment-only text compiles without an error but yields no statement.
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "the statement is empty"});
  const std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (!only_blank(sql.substr(used))) {
    sqlite3_finalize(stmt);
    return std::unexpected(Error{SQLITE_MISUSE, "more than one statement was given"});
  }
  return Statement(cache_, std::string(sql), stmt);
}

Result<std::int64_t> Connection::execute(std::string_view sql, Params params) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind(params); !bound) return std::unexpected(std::move(bound.error()));
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return std::unexpected(Error{SQLITE_MISUSE, "the statement answered rows"});
  // Must be read before another statement changes the count. Rows changed by triggers or foreign
  // key actions are not included.
  return static_cast<std::int64_t>(sqlite3_changes64(cache_->db));
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
// rollback it makes by itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(cache_->db) == 0; }

std::size_t Connection::cached_statements() const { return cache_->idle.size(); }

}  // namespace quarl::sqlite
