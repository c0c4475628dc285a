/*
 * Wraps the SQLite C library in types that own its handles. A connection is opened first, a
 * statement is compiled against its handle, values are bound, and then either run() executes it
 * once or step() walks its rows while the column readers pick out values. Failures are reported by
 * return values and a stored flag, not by exceptions, and a null statement handle turns binding,
 * stepping and resetting into no-ops. A transaction borrows the connection and issues its SQL
 * through execute().
 */
#include "journal/database.h"

#include <sqlite3.h>

#include <utility>

#include "platform/game_folder.h"

namespace vived::journal {

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (db == nullptr || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_,
                                          nullptr) != SQLITE_OK) {
    statement_ = nullptr;
    failed_ = true;
  }
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

// The source is left with a null handle, which sqlite3_finalize ignores, so only one object
// finalizes the statement.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), failed_(other.failed_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (statement_ != nullptr) sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (statement_ != nullptr) {
    // SQLite takes its own copy here, so the caller's bytes may go away straight after the call.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  return *this;
}

// Binds without a copy: the bytes must stay alive and unchanged until run() or reset() clears the
// binding.
Statement& Statement::bindUntilRun(int index, std::string_view value) {
  if (statement_ != nullptr) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_STATIC);
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (statement_ != nullptr) sqlite3_bind_null(statement_, index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bindNull(index);
}

// False means either no more rows or an error; only the error sets failed_.
bool Statement::step() {
  if (statement_ == nullptr) return false;
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) failed_ = true;
  return false;
}

bool Statement::run() {
  if (statement_ == nullptr) return false;
  step();
  // A returned row also counts as success, and is discarded by the reset.
  const bool ok = !failed_;
  reset();
  return ok;
}

void Statement::reset() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  // sqlite3_reset keeps bound values, so they are cleared separately; a parameter not bound again
  // is then NULL.
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
  // The type is checked first because SQLite reads a NULL column as integer 0.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::string Statement::text(int column) const {
  return std::string(textView(column));
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

// The view points into SQLite's memory and ends with the next step, reset or finalize. Text is
// fetched before the size because fetching may convert the value, and the size must describe the
// converted bytes.
std::string_view Statement::textView(int column) const {
  const unsigned char* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

Database::~Database() {
  // With statements still unfinalized, this close is deferred until the last of them is finalized.
  sqlite3_close_v2(db_);
}

namespace {

// How long a statement waits for another connection's write to end.
constexpr int kBusyMilliseconds = 5000;

// Before the library's first use: no counting of its memory, which would
// take a lock on every allocation.
void configureLibraryOnce() {
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
}

}  // namespace

bool Database::open(const std::string& path, bool create) {
  configureLibraryOnce();
  // A connection is only ever used by the thread that opened it, so it
  // takes no locks of its own.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  // The library takes a relative path from the working folder, not from the
  // game folder in use.
  const std::string whole = platform::gameFolderInUse().pathOf(path);
  if (sqlite3_open_v2(whole.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed, so
    // the text is copied first.
    openError_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  return true;
}

bool Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not guarantee.
  return db_ != nullptr &&
         sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::executeWithoutWaiting(std::string_view sql) {
  waitForWriters(false);
  const bool done = execute(sql);
  waitForWriters(true);
  return done;
}

void Database::waitForWriters(bool wait) {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, wait ? kBusyMilliseconds : 0);
}

std::int64_t Database::lastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

std::string Database::error() const {
  return db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : openError_;
}

bool Transaction::begin(Database& db, Lock lock) {
  if (db_ != nullptr) return false;
  // BEGIN IMMEDIATE claims the write lock now, so contention shows up here; plain BEGIN defers
  // locking until the first access.
  if (!db.execute(lock == Lock::immediate ? "BEGIN IMMEDIATE" : "BEGIN")) return false;
  db_ = &db;
  return true;
}

bool Transaction::commit() {
  // After a failed COMMIT db_ stays set, so the caller can still retry or roll back.
  if (db_ == nullptr || !db_->execute("COMMIT")) return false;
  db_ = nullptr;
  return true;
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  db_->execute("ROLLBACK");
  db_ = nullptr;
}

}  // namespace vived::journal
