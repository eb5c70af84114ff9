/*
 * Wraps SQLite's C interface in owning C++ objects and turns its result codes into Error values. A
 * connection prepares statements; a statement is bound, stepped and read by column, and one from
 * prepare_cached goes back to its connection's cache when released. Transactions and backups that
 * are dropped unfinished are rolled back or abandoned. A connection that defers its checkpoints
 * publishes the log's length in a shared counter after a commit, and that connection or a separate
 * checkpointer reads the counter to decide when to copy the log into the database.
 */
#include "base/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/fs.h"
#include "base/os_error.h"

namespace tallyport::base {

// The flags reach sqlite3_open_v2 unconverted, so each must equal SQLite's own value; a difference
// stops the build.
static_assert(sqlite_open::kReadOnly == SQLITE_OPEN_READONLY);
static_assert(sqlite_open::kReadWrite == SQLITE_OPEN_READWRITE);
static_assert(sqlite_open::kCreate == SQLITE_OPEN_CREATE);
static_assert(sqlite_open::kUri == SQLITE_OPEN_URI);
static_assert(sqlite_open::kNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(sqlite_open::kFullMutex == SQLITE_OPEN_FULLMUTEX);

namespace {

ErrorKind kind_of(int code) {
  // An extended code keeps its primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::busy;
    case SQLITE_CONSTRAINT:
      return ErrorKind::conflict;
    case SQLITE_TOOBIG:
      return ErrorKind::too_large;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return ErrorKind::internal;
    default:
      return ErrorKind::io;
  }
}

// Whether the file system that holds `file` has no room for one more file: no free block, or
// (where it counts them) no free inode.
bool file_system_full(const char* file) {
  // SQLite gives an empty name for a temporary or in-memory database, which has no directory to
  // ask about.
  if (file == nullptr || file[0] == '\0') return false;
  return disk_shortage(std::filesystem::path(file).parent_path()) != DiskShortage::none;
}

// SQLite reports a file it could not make or grow (the shared-memory index, the log) as a
// plain I/O error; the system's reason is kept as its cause where it is a full disk or quota,
// so that the caller can say what to free. A side file it could not create is "unable to open
// database file" with the reason of its read-only retry (ENOENT), so there the file system
// itself is asked whether it was out of room, blocks or inodes.
// A connection whose database could not be made at all holds no file name; `opening` names it.
Error with_system_cause(Error error, sqlite3* db, int code, const char* opening = nullptr) {
  if (db == nullptr) return error;
  const int primary = code & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) return error;
  const int system = sqlite3_system_errno(db);
  const char* file = opening != nullptr ? opening : sqlite3_db_filename(db, "main");
  if (system == ENOSPC || system == EDQUOT) {
    error.caused_by(os_error(system));
  } else if (primary == SQLITE_CANTOPEN && file_system_full(file)) {
    error.caused_by(os_error(ENOSPC));
  }
  return error;
}

Error error_of(sqlite3* db, int code, const char* opening = nullptr) {
  // The connection's message is the precise one ("CHECK constraint failed: ..."); without a
  // connection, or when it holds no error, the generic text of the code.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    // The connection's own extended code replaces `code`, so that the kind and the message
    // describe the same failure.
    const int held = sqlite3_extended_errcode(db);
    return with_system_cause(Error(sqlite3_errmsg(db), kind_of(held)), db, held, opening);
  }
  return Error(sqlite3_errstr(code), kind_of(code));
}

// PRAGMA names and keyword values are spliced into SQL, so they must be bare words.
bool is_bare_word(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status check_pragma_name(std::string_view name) {
  if (!is_bare_word(name)) return Error("Invalid PRAGMA name", ErrorKind::internal);
  return Ok{};
}

}  // namespace

// ---- SqliteStatement ----

// The idle statements of one connection, by their text; when full, the one idle longest goes.
class SqliteStatementCache {
 public:
  SqliteStatementCache() = default;
  SqliteStatementCache(const SqliteStatementCache&) = delete;
  SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;
  // Finalizes the idle statements alone. One in use is not in the list; it finds its cache gone
  // when released and finalizes itself.
  ~SqliteStatementCache() {
    for (auto& [text, stmt] : idle_) sqlite3_finalize(stmt);
  }

  // An idle statement of this text, no longer idle; null when there is none.
  sqlite3_stmt* take(std::string_view text) {
    auto found = by_text_.find(text);
    if (found == by_text_.end()) return nullptr;
    // Taking a statement removes it from the cache, so two callers cannot step the same one. A
    // second request for the text while the first is in use finds nothing and prepares another.
    sqlite3_stmt* stmt = found->second->second;
    idle_.erase(found->second);
    by_text_.erase(found);
    return stmt;
  }

  // Keeps the statement, reset and unbound, for the next caller of its text; false when an
  // idle one of that text is already kept, and the caller finalizes it.
  bool keep(sqlite3_stmt* stmt) {
    const char* text = sqlite3_sql(stmt);
    if (text == nullptr || by_text_.contains(std::string_view(text))) return false;
    // An unreset statement could hold its read transaction open while idle, and bindings made by
    // bind_unowned would still point at the last caller's text.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (idle_.size() >= SqliteConnection::kStatementCacheSize) {
      // The index key is a view of the text in the list node, so the entry has to go before the
      // node is popped.
      by_text_.erase(idle_.back().first);
      sqlite3_finalize(idle_.back().second);
      idle_.pop_back();
    }
    idle_.emplace_front(text, stmt);
    // The key must view the list's copy, not `text`, which belongs to the statement. List nodes do
    // not move, so views and iterators stay valid as others come and go.
    by_text_.emplace(idle_.front().first, idle_.begin());
    return true;
  }

 private:
  using Idle = std::list<std::pair<std::string, sqlite3_stmt*>>;
  Idle idle_;                                                     // the most recently kept first
  std::unordered_map<std::string_view, Idle::iterator> by_text_;  // views of the texts in idle_
};

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), cache_(std::move(other.cache_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its own cache, or is finalized, before the members
    // that lead there are overwritten.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { release(); }

void SqliteStatement::release() {
  if (stmt_ == nullptr) return;
  // The cache is held weakly: lock() gives null for a statement that was not cached or whose
  // connection has dropped its cache. In that case, or when the cache already keeps this text, the
  // statement is finalized below.
  if (auto cache = cache_.lock(); cache && cache->keep(stmt_)) {
    stmt_ = nullptr;
    return;
  }
  sqlite3_finalize(std::exchange(stmt_, nullptr));
}

Status SqliteStatement::bind_result(int code) {
  if (code == SQLITE_OK) return Ok{};
  return error_of(db_, code);
}

Status SqliteStatement::bind(int index, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(stmt_, index, value));
}

Status SqliteStatement::bind(int index, double value) {
  return bind_result(sqlite3_bind_double(stmt_, index, value));
}

Status SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the text before returning, so the caller's buffer may go at
  // once.
  return bind_result(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SqliteStatement::bind_unowned(int index, std::string_view text) {
  // SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the parameter is
  // bound again, the bindings are cleared or the statement is finalized. A reset does not end
  // this.
  return bind_result(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status SqliteStatement::bind(int index, std::nullopt_t) {
  return bind_result(sqlite3_bind_null(stmt_, index));
}

Status SqliteStatement::bind_blob(int index, std::span<const std::byte> bytes) {
  return bind_result(
      sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> SqliteStatement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The error is built first, while the connection still describes this step; the reset then ends
  // the failed execution so that the statement can be used again.
  Error error = error_of(db_, code);
  sqlite3_reset(stmt_);
  return error;
}

// Steps to the end and discards any rows. The statement is left reset on both paths, since step()
// resets it on failure; its bindings stay in place for another run.
Status SqliteStatement::run() {
  for (;;) {
    TP_TRY_ASSIGN(bool row, step());
    if (!row) break;
  }
  reset();
  return Ok{};
}

void SqliteStatement::reset() { sqlite3_reset(stmt_); }

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

SqliteType SqliteStatement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return SqliteType::integer;
    case SQLITE_FLOAT:
      return SqliteType::real;
    case SQLITE_TEXT:
      return SqliteType::text;
    case SQLITE_BLOB:
      return SqliteType::blob;
    default:
      return SqliteType::null;
  }
}

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::column_double(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::column_text(int column) const {
  // The text is fetched before its size because the fetch may convert the value, and the size is
  // that of the converted form. NULL reads as an empty string; column_optional_text tells the two
  // apart.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// The view points into SQLite's memory. It ends with the next step, reset or release of the
// statement, or when the column is read in a form that needs a conversion.
std::string_view SqliteStatement::column_text_view(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> SqliteStatement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::string SqliteStatement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // an empty string.
  if (data == nullptr) return {};
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Status SqliteStatement::expect_parameters(int count) const {
  // SQLite counts up to the highest parameter index, so a statement whose only parameter is ?3
  // takes 3.
  const int expected = parameter_count();
  if (expected == count) return Ok{};
  return Error("The statement takes " + std::to_string(expected) + " parameters, not " +
                   std::to_string(count),
               ErrorKind::internal);
}

namespace {

Error column_type_error(int column, std::string_view wanted) {
  return Error("Column " + std::to_string(column) + " does not hold " + std::string(wanted),
               ErrorKind::internal);
}

}  // namespace

Result<std::int64_t> SqliteStatement::integer_at(int column) const {
  // The stored type is checked before the value is read, since reading can convert it. A text '12'
  // is refused here, whereas column_int64 would return 12.
  if (column_type(column) != SqliteType::integer) return column_type_error(column, "an integer");
  return column_int64(column);
}

Result<std::optional<std::int64_t>> SqliteStatement::optional_integer_at(int column) const {
  // NULL is tested first and is a success holding nothing; only another type is an error.
  if (column_is_null(column)) return std::optional<std::int64_t>();
  if (column_type(column) != SqliteType::integer) {
    return column_type_error(column, "an integer or NULL");
  }
  return std::optional<std::int64_t>(column_int64(column));
}

Result<std::string> SqliteStatement::text_at(int column) const {
  if (column_type(column) != SqliteType::text) return column_type_error(column, "text");
  return column_text(column);
}

Result<std::optional<std::string>> SqliteStatement::optional_text_at(int column) const {
  if (column_is_null(column)) return std::optional<std::string>();
  if (column_type(column) != SqliteType::text) return column_type_error(column, "text or NULL");
  return std::optional<std::string>(column_text(column));
}

// ---- SqliteConnection ----

struct SqliteBusyWait {
  std::chrono::milliseconds timeout;
  std::function<bool()> give_up;
  // Set at attempt 0, so each lock waited for gets the full timeout.
  std::chrono::steady_clock::time_point started;

  // SQLite's busy handler: `attempt` counts the calls for one lock, from 0. Nonzero: try again.
  static int wait(void* self, int attempt) {
    auto& busy = *static_cast<SqliteBusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) busy.started = now;
    // Asked before every sleep, also before the first. Returning 0 makes SQLite stop waiting and
    // report the lock as busy.
    if (busy.give_up && busy.give_up()) return 0;
    const auto left = busy.timeout - (now - busy.started);
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Short steps, so that a wait given up ends within one of them.
    constexpr std::chrono::milliseconds kStep{5};
    // The last sleep is cut to the time left: with a 12 ms timeout the steps are about 5, 5 and 2
    // ms, and the next call gives up.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
    return 1;
  }
};

Result<SqliteConnection> SqliteConnection::open(const std::string& filename, int flags) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it holds the message. The
    // error is therefore built before the close, which does nothing for a null handle.
    Error error = error_of(db, code, filename.c_str());
    sqlite3_close_v2(db);
    return error;
  }
  return SqliteConnection(db);
}

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), cache_(std::make_shared<SqliteStatementCache>()) {}

// SQLite keeps raw pointers to the busy state and the page counter. Both live on the heap, so
// moving their owners leaves those addresses valid.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      log_pages_(std::move(other.log_pages_)),
      busy_(std::move(other.busy_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    cache_.reset();
    // The handler is removed while the old state still exists. Statements in use can keep the old
    // handle open, and the assignment to busy_ below frees that state.
    if (busy_) sqlite3_busy_handler(db_, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    log_pages_ = std::move(other.log_pages_);
    busy_ = std::move(other.busy_);
  }
  return *this;
}

// close_v2 defers the close until every statement and backup is finished, so destruction order
// of the RAII objects never leaks the handle. The idle statements go first, and a handle kept
// open for a statement no longer calls the busy handler whose state goes with this object.
SqliteConnection::~SqliteConnection() {
  cache_.reset();
  if (busy_) sqlite3_busy_handler(db_, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

// The lookup is by exact text, so a difference in spacing makes another entry. A newly prepared
// statement is put in the cache when it is released, not here. A moved-from connection has no
// cache.
Result<SqliteStatement> SqliteConnection::prepare_cached(std::string_view sql) {
  if (!cache_) return prepare(sql);
  if (sqlite3_stmt* stmt = cache_->take(sql)) {
    return SqliteStatement(stmt, db_, cache_);
  }
  TP_TRY_ASSIGN(SqliteStatement statement, prepare(sql));
  // A text of several statements prepares only its first; it is not kept under the first's text.
  if (std::string_view(sqlite3_sql(statement.stmt_)) == sql) statement.cache_ = cache_;
  return statement;
}

std::string SqliteConnection::write_ahead_log_path() const {
  const char* database = sqlite3_db_filename(db_, "main");
  if (database == nullptr || *database == '\0') return {};
  // sqlite3_filename_wal accepts only a name that came from SQLite itself, such as the one above.
  // The path is returned whether or not the log exists.
  const char* log = sqlite3_filename_wal(database);
  return log == nullptr ? std::string() : std::string(log);
}

void SqliteConnection::defer_checkpoints() {
  // A repeated call keeps the existing counter, which a checkpointer may already share.
  if (!log_pages_) log_pages_ = std::make_shared<std::atomic<int>>(0);
  // SQLite's automatic checkpoint is itself a WAL hook, and a connection has one at a time, so
  // installing this one turns it off. From then on the log is copied when checkpoint_when_due is
  // called.
  sqlite3_wal_hook(
      db_,
      [](void* pages, sqlite3*, const char*, int log_length) {
        // Relaxed order is enough, as the number guards no other data.
        static_cast<std::atomic<int>*>(pages)->store(log_length, std::memory_order_relaxed);
        return SQLITE_OK;
      },
      log_pages_.get());
}

namespace {

Status passive_checkpoint(sqlite3* db, std::atomic<int>* log_pages) {
  // Without a counter the connection does not defer its checkpoints, and there is nothing to do
  // here.
  if (log_pages == nullptr ||
      log_pages->load(std::memory_order_relaxed) < SqliteConnection::kCheckpointPages) {
    return Ok{};
  }
  // Cleared before the copy, so that the length stored by a commit during the checkpoint is not
  // wiped out afterwards. Even if the checkpoint fails, the next try waits for a commit to store a
  // length that is due.
  log_pages->store(0, std::memory_order_relaxed);
  // Passive mode copies what it can without waiting for readers or writers, so pages may remain in
  // the log.
  const int code =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (code != SQLITE_OK) return error_of(db, code);
  return Ok{};
}

}  // namespace

Status SqliteConnection::checkpoint_when_due() { return passive_checkpoint(db_, log_pages_.get()); }

Result<SqliteCheckpointer> SqliteCheckpointer::open(SqliteConnection& writer) {
  // defer_checkpoints must have been called on the writer first, because the counter it creates is
  // what the two connections share.
  if (!writer.log_pages_) {
    return Error("The connection does not defer its checkpoints", ErrorKind::internal);
  }
  const char* file = sqlite3_db_filename(writer.db_, "main");
  if (file == nullptr || *file == '\0') {
    return Error("A temporary database has no log to copy", ErrorKind::internal);
  }
  // Read and written only by the checkpoint, under the checkpointer's own lock.
  TP_TRY_ASSIGN(SqliteConnection own,
                SqliteConnection::open(file, sqlite_open::kReadWrite | sqlite_open::kNoMutex));
  return SqliteCheckpointer(std::move(own), writer.log_pages_);
}

Status SqliteCheckpointer::checkpoint_when_due() {
  // When another thread holds the lock a checkpoint is already being handled, so this call returns
  // success instead of waiting.
  if (!state_->mutex.try_lock()) return Ok{};
  // The mutex is already locked; adopt_lock takes it over without locking again and releases it on
  // every return below.
  MutexLock lock(state_->mutex, std::adopt_lock);
  // Tested here as well as in passive_checkpoint, to spare the read of the schema version while
  // nothing is due.
  if (state_->log_pages->load(std::memory_order_relaxed) < SqliteConnection::kCheckpointPages) {
    return Ok{};
  }
  // A connection learns that the database is in WAL mode (and opens the log) only when it
  // reads; until then a checkpoint finds nothing to copy.
  TP_TRY_STATUS(state_->connection.pragma_int64("schema_version"));
  return passive_checkpoint(state_->connection.db_, state_->log_pages.get());
}

bool is_disk_full(const Error& error) {
  const std::string sqlite_full = sqlite3_errstr(SQLITE_FULL);
  const std::string system_full = os_error(ENOSPC).message();
  // Compares whole texts: a message that merely contains the phrase does not match, though one of
  // its causes still may.
  const auto full = [&](const std::string& text) {
    return text == sqlite_full || text == system_full;
  };
  return full(error.message()) || std::any_of(error.causes().begin(), error.causes().end(), full);
}

Status flush_write_ahead_log(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No log file means there is nothing to flush, which counts as success.
    if (errno == ENOENT) return Ok{};
    return os_error(errno);
  }
  int result = 0;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  // errno is saved here because close may overwrite it.
  const int flush_error = result == 0 ? 0 : errno;
  ::close(fd);
  if (flush_error != 0) return os_error(flush_error);
  return Ok{};
}

Result<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so `sql` needs no terminating null. With no tail pointer
  // requested, anything after the first statement is ignored.
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(db_, code);
  }
  // A text of blanks or comments prepares successfully but gives no statement.
  if (stmt == nullptr) return Error("SQL statement is empty", ErrorKind::internal);
  return SqliteStatement(stmt, db_);
}

Status SqliteConnection::execute(const std::string& script) {
  char* message = nullptr;
  // Stops at the first statement that fails; the effects of earlier ones stay unless the script
  // runs within a transaction.
  int code = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return Ok{};
  Error error(message != nullptr ? message : sqlite3_errstr(code));
  // The message was allocated by SQLite and must go back through sqlite3_free, once the error has
  // been built from it.
  sqlite3_free(message);
  return with_system_cause(std::move(error), db_, code);
}

Result<std::int64_t> SqliteConnection::query_int64(std::string_view sql) {
  TP_TRY_ASSIGN(SqliteStatement statement, prepare(sql));
  TP_TRY_ASSIGN(bool row, statement.step());
  if (!row) return Error("Query returned no row", ErrorKind::not_found);
  // Reads the first column of the first row and ignores the rest; a NULL there comes back as 0.
  return statement.column_int64(0);
}

Status SqliteConnection::set_busy_timeout(std::chrono::milliseconds timeout) {
  int code = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (code != SQLITE_OK) return error_of(db_, code);
  // SQLite's own timeout handler has replaced ours by now, so the old state can be freed. On
  // failure it is kept.
  busy_.reset();
  return Ok{};
}

Status SqliteConnection::set_busy_timeout(std::chrono::milliseconds timeout,
                                          std::function<bool()> give_up) {
  auto busy = std::make_unique<SqliteBusyWait>(SqliteBusyWait{timeout, std::move(give_up), {}});
  int code = sqlite3_busy_handler(db_, &SqliteBusyWait::wait, busy.get());
  if (code != SQLITE_OK) return error_of(db_, code);
  // The new state is registered before this assignment frees the old one, so SQLite has a live
  // state to call throughout.
  busy_ = std::move(busy);
  return Ok{};
}

Result<std::int64_t> SqliteConnection::pragma_int64(std::string_view name) {
  TP_TRY_STATUS(check_pragma_name(name));
  std::string sql = "PRAGMA ";
  sql += name;
  return query_int64(sql);
}

Result<std::string> SqliteConnection::pragma_text(std::string_view name) {
  TP_TRY_STATUS(check_pragma_name(name));
  std::string sql = "PRAGMA ";
  sql += name;
  TP_TRY_ASSIGN(SqliteStatement statement, prepare(sql));
  TP_TRY_ASSIGN(bool row, statement.step());
  if (!row) return Error("Query returned no row", ErrorKind::not_found);
  return statement.column_text(0);
}

Status SqliteConnection::run_pragma(const std::string& sql) {
  // Some assignments answer with a row (journal_mode, max_page_count); it is read and dropped.
  TP_TRY_ASSIGN(SqliteStatement statement, prepare(sql));
  return statement.run();
}

Status SqliteConnection::set_pragma(std::string_view name, std::int64_t value) {
  TP_TRY_STATUS(check_pragma_name(name));
  std::string sql = "PRAGMA ";
  sql += name;
  sql += " = ";
  // An integer prints as digits with at most a minus sign, so it needs no check before being
  // spliced in.
  sql += std::to_string(value);
  return run_pragma(sql);
}

Status SqliteConnection::set_pragma(std::string_view name, std::string_view keyword) {
  TP_TRY_STATUS(check_pragma_name(name));
  // "WAL" passes, while a quoted value or one with a space or a minus sign is refused.
  if (!is_bare_word(keyword)) return Error("Invalid PRAGMA value", ErrorKind::internal);
  std::string sql = "PRAGMA ";
  sql += name;
  sql += " = ";
  sql += keyword;
  return run_pragma(sql);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

Error SqliteConnection::last_error() const {
  // Reads whatever the connection holds now, so it must be called before another SQLite call
  // replaces the error.
  return with_system_cause(Error(sqlite3_errmsg(db_), kind_of(sqlite3_errcode(db_))), db_,
                           sqlite3_extended_errcode(db_));
}

// ---- SqliteTransaction ----

Result<SqliteTransaction> SqliteTransaction::begin(SqliteConnection& connection,
                                                   TransactionMode mode) {
  // A deferred transaction takes no lock until its first read or write, whereas an immediate one
  // claims the write lock here and can fail at once.
  const char* sql = "BEGIN DEFERRED";
  if (mode == TransactionMode::immediate) sql = "BEGIN IMMEDIATE";
  if (mode == TransactionMode::exclusive) sql = "BEGIN EXCLUSIVE";
  TP_TRY_STATUS(connection.execute(sql));
  // The transaction keeps the connection's address, so the connection must stay in place until it
  // ends.
  return SqliteTransaction(&connection);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() {
  // A destructor has no way to report a failed rollback, so the status is dropped.
  if (connection_ != nullptr) (void)rollback();
}

Status SqliteTransaction::commit() {
  if (connection_ == nullptr) return Error("Transaction is no longer open", ErrorKind::internal);
  TP_TRY_STATUS(connection_->execute("COMMIT"));
  // Cleared only after COMMIT succeeds. After a failure the transaction still counts as open, so
  // the caller can try again or let the destructor roll back.
  connection_ = nullptr;
  return Ok{};
}

Status SqliteTransaction::rollback() {
  if (connection_ == nullptr) return Error("Transaction is no longer open", ErrorKind::internal);
  // Let go before the attempt, so that the destructor does not roll back a second time even when
  // ROLLBACK fails.
  SqliteConnection* connection = std::exchange(connection_, nullptr);
  // SQLite may already have rolled back on its own (after SQLITE_FULL, for one); then there is
  // nothing left to undo.
  if (sqlite3_get_autocommit(connection->handle()) != 0) return Ok{};
  return connection->execute("ROLLBACK");
}

// ---- SqliteBackup ----

Result<SqliteBackup> SqliteBackup::start(SqliteConnection& destination, SqliteConnection& source) {
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (backup == nullptr) {
    // SQLite leaves the error of a failed start in the destination connection, not in the source.
    return Error(sqlite3_errmsg(destination.handle()),
                 kind_of(sqlite3_errcode(destination.handle())));
  }
  return SqliteBackup(backup, destination.handle());
}

SqliteBackup::SqliteBackup(SqliteBackup&& other) noexcept
    : backup_(std::exchange(other.backup_, nullptr)), destination_(other.destination_) {}

SqliteBackup::~SqliteBackup() {
  // Finishing before the last page is copied rolls back what was written to the destination.
  if (backup_ != nullptr) sqlite3_backup_finish(backup_);
}

Result<BackupStep> SqliteBackup::step(int pages) {
  if (backup_ == nullptr) return Error("Backup is no longer open", ErrorKind::internal);
  int code = sqlite3_backup_step(backup_, pages);
  switch (code) {
    case SQLITE_OK:
      return BackupStep::more;
    case SQLITE_DONE:
      return BackupStep::done;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // A lock is an answer, not an error: the backup stays open and the same step can be tried
      // again.
      return BackupStep::busy;
    default:
      return error_of(destination_, code);
  }
}

Status SqliteBackup::finish() {
  if (backup_ == nullptr) return Error("Backup is no longer open", ErrorKind::internal);
  // The handle is gone after this call whatever it returns, so the pointer is cleared with it and
  // the destructor does not finish it twice.
  int code = sqlite3_backup_finish(std::exchange(backup_, nullptr));
  if (code != SQLITE_OK) return error_of(destination_, code);
  return Ok{};
}

int SqliteBackup::remaining() const {
  // SQLite updates this figure during a step, so it says nothing useful before the first one.
  return backup_ != nullptr ? sqlite3_backup_remaining(backup_) : 0;
}

int SqliteBackup::page_count() const {
  return backup_ != nullptr ? sqlite3_backup_pagecount(backup_) : 0;
}

Status copy_database(SqliteConnection& destination, SqliteConnection& source, int pages_per_step,
                     std::chrono::milliseconds pause) {
  TP_TRY_ASSIGN(SqliteBackup backup, SqliteBackup::start(destination, source));
  for (;;) {
    TP_TRY_ASSIGN(BackupStep step, backup.step(pages_per_step));
    if (step == BackupStep::done) break;
    // Reached after both `more` and `busy`; the pause lets other connections use the source
    // between steps. A source of 250 pages at 100 a step takes three steps and two pauses if no
    // lock interferes.
    std::this_thread::sleep_for(pause);
  }
  return backup.finish();
}

}  // namespace tallyport::base
