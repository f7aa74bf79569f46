#pragma once
// A small RAII layer over SQLite for the few databases the app keeps (the
// library's index, the old notes database). Every value reaches a statement
// as a numbered parameter, never as text of the statement; statements are
// prepared once and kept in a per-connection cache; a column is read only
// as the type it holds, so a stray value fails the query instead of being
// converted silently.
//
// A connection is used by one thread at a time (it is opened without
// SQLite's own mutex): its owner serialises the calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace quarl::sqlite {

// A failure of the engine (its result code and message) or of this layer
// (code 0 and its own sentence: a value of the wrong type, a parameter
// count that does not match, no row where one was required).
struct Error {
  int code = 0;
  std::string message;
  // The system's errno behind an engine failure (0 when none), so a write
  // error the disk's lack of room caused can be told apart.
  int system_errno = 0;
};

// Whether the failure is the disk's lack of room: SQLite's "database or
// disk is full", or an I/O error whose system cause is a full disk (the
// shared-memory file of the log grows by writes, and reports those so).
bool disk_full(const Error& error);
// SQLite's own full-disk failure, for a write refused before it is tried.
Error disk_full_error();

template <class T>
using Result = std::expected<T, Error>;

// What a query that must find a row answers when it finds none.
Error no_rows();

// A value as SQLite stores it, whatever the column's declared type: what a
// row answers for a column read by its stored type, and what binds back with
// that same type, so a copy of a row keeps every value as it was.
class Value {
 public:
  // Bytes kept as a blob, never taken for text.
  struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
  };
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;
  explicit Value(Variant v) : v_(std::move(v)) {}

  const Variant& get() const { return v_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

  bool operator==(const Value&) const = default;

 private:
  Variant v_;
};

// One value bound to a numbered parameter: NULL, an integer, a real, a text
// or a blob.
class Param {
 public:
  Param(std::nullptr_t) {}          // NOLINT: implicit so a parameter list reads as values
  Param(std::int64_t v) : v_(v) {}  // NOLINT
  Param(int v) : v_(static_cast<std::int64_t>(v)) {}           // NOLINT
  Param(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}  // NOLINT
  Param(std::string_view v) : v_(v) {}                         // NOLINT
  Param(const std::string& v) : v_(std::string_view(v)) {}     // NOLINT
  Param(const char* v) : v_(std::string_view(v)) {}            // NOLINT
  Param(const std::optional<std::int64_t>& v) {                // NOLINT
    if (v) v_ = *v;
  }
  Param(const std::optional<std::string>& v) {  // NOLINT
    if (v) v_ = std::string_view(*v);
  }
  // Bound with the type it holds; it must outlive the binding call.
  Param(const Value& v) {  // NOLINT
    std::visit(
        [this](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::int64_t> || std::is_same_v<X, double>) {
            v_ = x;
          } else if constexpr (std::is_same_v<X, std::string>) {
            v_ = std::string_view(x);
          } else if constexpr (std::is_same_v<X, Value::Blob>) {
            v_ = BlobView{x.bytes};
          }
        },
        v.get());
  }

  struct BlobView {
    std::string_view bytes;
  };
  using Variant = std::variant<std::monostate, std::int64_t, std::string_view, double, BlobView>;
  const Variant& value() const { return v_; }

 private:
  Variant v_;
};

using Params = std::initializer_list<Param>;

// The current row of a stepped statement. Valid until the next step.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // An INTEGER column; anything else (NULL included) is an error.
  Result<std::int64_t> integer(int column) const;
  // An INTEGER column or NULL.
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  // A TEXT column holding UTF-8; anything else (NULL included) is an error.
  Result<std::string> text(int column) const;
  // A TEXT column or NULL.
  Result<std::optional<std::string>> optional_text(int column) const;
  // Whatever the column holds, as its stored type: a text is kept as its
  // bytes, UTF-8 or not, since it is only carried, never shown.
  Value value(int column) const;

 private:
  Error wrong_type(int column, std::string_view wanted) const;
  sqlite3_stmt* stmt_;
};

// Reads the columns of a row in turn, keeping the first failure, so a row
// mapper reads every column and checks once.
struct ColumnReader {
  std::optional<Error> error;

  template <class T>
  void get(T& out, Result<T> value) {
    if (error) return;
    if (!value) {
      error = std::move(value.error());
      return;
    }
    out = std::move(*value);
  }
};

class Connection;

// A prepared statement borrowed from its connection's cache; it goes back,
// reset and with its bindings cleared, when this is destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds ?1, ?2, ... in order. The list must give exactly as many values
  // as the statement has parameters: an unbound parameter would silently
  // read as NULL.
  Result<void> bind(Params params);
  // Runs the statement on: true while a row is ready (see row()), false
  // once it is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }

 private:
  friend class Connection;
  struct Cache;
  Statement(std::shared_ptr<Cache> cache, std::string sql, sqlite3_stmt* stmt);

  std::shared_ptr<Cache> cache_;
  std::string sql_;
  sqlite3_stmt* stmt_;
};

// Called before every statement a connection runs with its text; an error
// it answers is the statement's, which does not run. How tests fail an
// index write as a full disk would.
using StatementFault = std::function<std::optional<Error>(std::string_view sql)>;

struct OpenOptions {
  bool create = true;  // create the file when it is missing
  bool uri =
      true;  // allow "file:" URI names (a relative path is led by "./", so never by accident)
  bool no_mutex = true;  // no per-connection mutex: the owner serialises use
};

class Connection {
 public:
  // The most statements kept prepared per connection.
  static constexpr std::size_t CACHE_CAPACITY = 16;

  // Opens `path` read-write. A relative path is led by "./" first, so a
  // name that happens to begin with "file:" is never read as a URI.
  static Result<Connection> open(const std::filesystem::path& path, OpenOptions options = {});
  // A database in memory only, gone when the connection closes.
  static Result<Connection> open_in_memory();

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // Runs statements that take no values (a schema, a pragma with a fixed
  // text) one after another, stopping at the first failure.
  Result<void> execute_batch(std::string_view sql);
  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // One statement, from the cache when it was prepared before. Text after
  // the first statement is refused.
  Result<Statement> prepare(std::string_view sql);

  // Runs a statement that answers no rows; answers the number of rows it
  // changed.
  Result<std::int64_t> execute(std::string_view sql, Params params = {});

  // Calls `on_row(const Row&) -> Result<void>` for each row, stopping at the
  // first failure.
  template <class F>
  Result<void> query(std::string_view sql, Params params, F&& on_row);

  // The first row mapped by `map(const Row&) -> Result<T>`, or none.
  template <class T, class F>
  Result<std::optional<T>> query_optional(std::string_view sql, Params params, F&& map);

  // True while a transaction is open.
  bool in_transaction() const;
  // From now on `fault` sees every statement first (none: no faults).
  void set_fault(StatementFault fault);
  // How many statements are kept prepared and idle now.
  std::size_t cached_statements() const;

 private:
  explicit Connection(std::shared_ptr<Statement::Cache> cache);
  std::shared_ptr<Statement::Cache> cache_;
};

template <class F>
Result<void> Connection::query(std::string_view sql, Params params, F&& on_row) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind(params); !bound) return bound;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto done = on_row(stmt->row()); !done) return done;
  }
}

template <class T, class F>
Result<std::optional<T>> Connection::query_optional(std::string_view sql, Params params, F&& map) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind(params); !bound) return std::unexpected(std::move(bound.error()));
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<T>{};
  auto value = map(stmt->row());
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace quarl::sqlite
