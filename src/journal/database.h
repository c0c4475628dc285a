// A thin owner of an SQLite connection and its prepared statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vived::journal {

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;

  bool isValid() const { return statement_ != nullptr; }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  // Binds text without copying it: value must stay as it is until the
  // statement has run or been reset.
  Statement& bindUntilRun(int index, std::string_view value);
  Statement& bindNull(int index);
  // Binds the value, or NULL for none.
  Statement& bind(int index, const std::optional<std::int64_t>& value);

  // Takes the next row: true while there is one. Errors end the rows and
  // are kept in failed().
  bool step();
  // Runs a statement that gives no rows; false on failure.
  bool run();
  void reset();
  bool failed() const { return failed_; }

  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  // The same without a copy: valid until the next step() or reset().
  std::string_view textView(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool failed_ = false;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the file; create makes it when missing. False with error() set.
  bool open(const std::string& path, bool create);
  bool isOpen() const { return db_ != nullptr; }
  // Runs statements that give no rows.
  bool execute(std::string_view sql);
  // The same, giving up at once where another connection is writing,
  // rather than waiting for it: for what a reader may do on the way.
  bool executeWithoutWaiting(std::string_view sql);
  // Whether statements wait for another connection's write to end (they
  // do until told otherwise).
  void waitForWriters(bool wait);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  std::int64_t lastInsertId() const;
  // The last failure's text from SQLite.
  std::string error() const;

 private:
  sqlite3* db_ = nullptr;
  std::string openError_ = "not open";
};

// One transaction of a database: open from begin() until commit() or
// rollback(), and rolled back when it ends open. Held in a scope for one
// step, or as a member for a batch that a later call commits.
class Transaction {
 public:
  // immediate: takes the write lock at once, so that no other writer gets
  // in between the transaction's reads and writes.
  enum class Lock { deferred, immediate };

  Transaction() = default;
  // Begins at once; isOpen() tells whether it did.
  Transaction(Database& db, Lock lock) { begin(db, lock); }
  ~Transaction() { rollback(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when the transaction cannot begin, or one is open already.
  bool begin(Database& db, Lock lock);
  // Commits. False when none is open, and when the commit fails, which
  // leaves it open (SQLite keeps a transaction whose commit was busy).
  bool commit();
  // Commits when ok, rolls back otherwise; whether it committed.
  bool commitIf(bool ok) {
    if (ok) return commit();
    rollback();
    return false;
  }
  void rollback();
  bool isOpen() const { return db_ != nullptr; }

 private:
  Database* db_ = nullptr;
};

}  // namespace vived::journal
