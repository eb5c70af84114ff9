#pragma once

// A small RAII layer over the SQLite 3 C API: one connection, prepared statements with bound
// parameters and typed columns, transactions that roll back unless committed, PRAGMA access
// and the online backup interface.
//
// Errors carry SQLite's own message text (sqlite3_errmsg) unchanged, so callers can pass them up
// as they are ("database or disk is full", "file is not a database", ...).
//
// Values never reach SQL text: statements take their values as bound parameters, and the only
// text that is spliced into SQL (PRAGMA names and keyword values) is checked to be a bare word.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/mutex.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace tallyport::base {

// Flags of `SqliteConnection::open`, with the values of SQLite's SQLITE_OPEN_* constants.
namespace sqlite_open {
inline constexpr int kReadOnly = 0x00000001;
inline constexpr int kReadWrite = 0x00000002;
inline constexpr int kCreate = 0x00000004;
inline constexpr int kUri = 0x00000040;
inline constexpr int kNoMutex = 0x00008000;
inline constexpr int kFullMutex = 0x00010000;
}  // namespace sqlite_open

// The storage class of a column value.
enum class SqliteType { integer, real, text, blob, null };

class SqliteConnection;
class SqliteStatementCache;
struct SqliteBusyWait;

// A prepared statement. Parameters are numbered from 1, columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::nullopt_t);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t> &&
           !std::is_same_v<T, bool>) Status bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <typename T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  Status bind_blob(int index, std::span<const std::byte> bytes);
  // Binds text without copying it: the caller keeps it alive and unchanged until the statement
  // has run and been reset or finalized. For large values, which a copy would double.
  Status bind_unowned(int index, std::string_view text);

  // Binds every argument in turn to parameters 1, 2, ...
  template <typename... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    (void)((status = bind(++index, args), status.has_value()) && ...);
    return status;
  }
  // The same, refused before anything is bound when the statement does not have exactly one
  // parameter per argument, so a value can never land in the wrong place or be left unbound.
  template <typename... Args>
  Status bind_exactly(const Args&... args) {
    TP_TRY_STATUS(expect_parameters(static_cast<int>(sizeof...(Args))));
    return bind_all(args...);
  }
  // The number of the highest parameter of the statement.
  int parameter_count() const;
  Status expect_parameters(int count) const;

  // Runs the statement to its next row: true when a row is ready, false when it has finished.
  // After an error the statement is reset and may be run again.
  Result<bool> step();
  // Runs the statement to completion, ignoring any rows, then resets it for another run.
  Status run();
  // Rewinds the statement so it can run again; bindings are kept.
  void reset();

  int column_count() const;
  SqliteType column_type(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The text of a column without a copy, valid until the statement steps, resets or ends.
  std::string_view column_text_view(int column) const;
  // The text of a column, or none when it is NULL.
  std::optional<std::string> column_optional_text(int column) const;
  std::string column_blob(int column) const;

  // Strict reads of the current row: a value of another storage class than the one asked for,
  // or NULL where a value must be, is an error naming the column, never a silent conversion.
  Result<std::int64_t> integer_at(int column) const;
  Result<std::optional<std::int64_t>> optional_integer_at(int column) const;
  Result<std::string> text_at(int column) const;
  Result<std::optional<std::string>> optional_text_at(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<SqliteStatementCache> cache = {})
      : stmt_(stmt), db_(db), cache_(std::move(cache)) {}
  Status bind_result(int code);
  // Gives the handle back to the connection's cache, or finalizes it.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::weak_ptr<SqliteStatementCache> cache_;  // set for statements of `prepare_cached`
};

// One open database connection. Not copyable; closing happens on destruction.
class SqliteConnection {
 public:
  // Opens `filename` with the given `sqlite_open` flags. On failure the half-open handle is
  // closed before the error is returned.
  static Result<SqliteConnection> open(const std::string& filename, int flags);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  Result<SqliteStatement> prepare(std::string_view sql);
  // The same, reusing a statement of the same text that an earlier caller has finished with:
  // the statement goes back to the connection when it is destroyed, reset and with its
  // bindings cleared. A text already in use is prepared anew, so callers never share one.
  // For the statements a busy route runs on every request; at most kStatementCacheSize texts
  // are kept, and when more come the one left unused longest is finalized.
  Result<SqliteStatement> prepare_cached(std::string_view sql);
  static constexpr std::size_t kStatementCacheSize = 128;
  // Runs a fixed script of one or more statements without parameters (a schema, BEGIN, COMMIT).
  // Never pass text that holds outside values; use `prepare` and `bind` for those.
  Status execute(const std::string& script);
  // Runs a query whose first row's first column is an integer, such as a COUNT(*).
  Result<std::int64_t> query_int64(std::string_view sql);

  Status set_busy_timeout(std::chrono::milliseconds timeout);
  // The same, waiting in steps of a few milliseconds, and ending a wait before its time as soon
  // as `give_up` answers true; it is asked before each step, on the thread that waits.
  Status set_busy_timeout(std::chrono::milliseconds timeout, std::function<bool()> give_up);

  // "PRAGMA name" read as a 64-bit integer or as text.
  Result<std::int64_t> pragma_int64(std::string_view name);
  Result<std::string> pragma_text(std::string_view name);
  // "PRAGMA name = value". A keyword value (ON, OFF, WAL, ...) must be a bare word.
  Status set_pragma(std::string_view name, std::int64_t value);
  Status set_pragma(std::string_view name, std::string_view keyword);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The most recent error message of this connection.
  Error last_error() const;

  // The file of the main database's write-ahead log; empty for a temporary or in-memory
  // database.
  std::string write_ahead_log_path() const;

  // From now on a commit leaves the write-ahead log as it is, instead of copying the log back
  // into the database when it has grown past kCheckpointPages (SQLite's own rule, which makes
  // the commit of a large row wait for a second copy of it); `checkpoint_when_due` does that
  // copy when the caller has time. Commits are as durable either way: the log is synced.
  void defer_checkpoints();
  // Copies the log back into the database when a deferred commit left it past kCheckpointPages.
  // Passive: it copies what no reader still needs and never waits for one.
  Status checkpoint_when_due();
  static constexpr int kCheckpointPages = 1000;

  sqlite3* handle() const { return db_; }

 private:
  friend class SqliteCheckpointer;
  explicit SqliteConnection(sqlite3* db);
  Status run_pragma(const std::string& sql);

  sqlite3* db_ = nullptr;
  // Shared with the statements it lends, which finalize their handle themselves once the
  // connection has gone.
  std::shared_ptr<SqliteStatementCache> cache_;
  // The log's length in pages after the last commit, as the commit hook reports it; held apart
  // so that the hook's pointer stays valid when the connection is moved, and shared with a
  // checkpointer that reads it from another thread.
  std::shared_ptr<std::atomic<int>> log_pages_;
  // What the busy handler of the second `set_busy_timeout` uses, at an address that moves do
  // not change.
  std::unique_ptr<SqliteBusyWait> busy_;
};

// Does `checkpoint_when_due` for a connection that defers its checkpoints, on a connection of
// its own to the same database, so that the copy can run on another thread while the writer's
// connection goes on: a passive checkpoint takes no lock that a reader or a writer waits for.
// Safe to call from any thread; a call while another copy runs returns at once.
class SqliteCheckpointer {
 public:
  // `writer` must have deferred its checkpoints; it may be moved afterwards, and must not be
  // used by another thread during this call.
  static Result<SqliteCheckpointer> open(SqliteConnection& writer);

  Status checkpoint_when_due();

 private:
  SqliteCheckpointer(SqliteConnection own, std::shared_ptr<std::atomic<int>> log_pages)
      : state_(std::make_unique<State>(std::move(own), std::move(log_pages))) {}
  struct State {
    State(SqliteConnection c, std::shared_ptr<std::atomic<int>> pages)
        : connection(std::move(c)), log_pages(std::move(pages)) {}
    Mutex mutex;
    SqliteConnection connection GUARDED_BY(mutex);
    std::shared_ptr<std::atomic<int>> log_pages;
  };
  std::unique_ptr<State> state_;
};

enum class TransactionMode { deferred, immediate, exclusive };

// A transaction begun with BEGIN DEFERRED, IMMEDIATE or EXCLUSIVE. Unless `commit` succeeds, it
// is rolled back when the object goes out of scope. The connection must outlive it.
class SqliteTransaction {
 public:
  static Result<SqliteTransaction> begin(SqliteConnection& connection, TransactionMode mode);

  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // After a failed commit the transaction is still open and is rolled back on scope exit.
  Status commit();
  Status rollback();

 private:
  explicit SqliteTransaction(SqliteConnection* connection) : connection_(connection) {}
  SqliteConnection* connection_ = nullptr;
};

enum class BackupStep { more, done, busy };

// An online backup from the "main" database of one connection into the "main" database of
// another. Both connections must outlive it.
class SqliteBackup {
 public:
  static Result<SqliteBackup> start(SqliteConnection& destination, SqliteConnection& source);

  SqliteBackup(SqliteBackup&& other) noexcept;
  SqliteBackup& operator=(SqliteBackup&&) = delete;
  SqliteBackup(const SqliteBackup&) = delete;
  SqliteBackup& operator=(const SqliteBackup&) = delete;
  ~SqliteBackup();

  // Copies up to `pages` pages (all when negative). `busy` means the source was busy or locked
  // and the step may be retried.
  Result<BackupStep> step(int pages);
  // Releases the backup; reports an error that an earlier step left on the destination.
  Status finish();

  int remaining() const;
  int page_count() const;

 private:
  SqliteBackup(sqlite3_backup* backup, sqlite3* destination)
      : backup_(backup), destination_(destination) {}
  sqlite3_backup* backup_ = nullptr;
  sqlite3* destination_ = nullptr;
};

// Whether `error` or one of its causes is a full disk as SQLite ("database or disk is full") or
// the system (ENOSPC) reports it.
bool is_disk_full(const Error& error);

// Writes a write-ahead log's data through to the disk (fdatasync), from any thread: what the
// commits of a connection left unsynced is then as durable as a synchronous commit. A log that
// is not there holds nothing to flush.
Status flush_write_ahead_log(const std::string& path);

// Copies the whole source database into the destination, `pages_per_step` pages at a time,
// pausing after every step that is not the last (and after a busy step) so writers of the source
// can proceed.
Status copy_database(SqliteConnection& destination, SqliteConnection& source, int pages_per_step,
                     std::chrono::milliseconds pause);

}  // namespace tallyport::base
