#pragma once

// A thin RAII layer over one SQLite connection: statements are prepared once per connection and
// kept, every value is bound, and a borrowed statement is reset when it goes out of scope so that
// no read snapshot stays open between operations (an open snapshot would stop WAL checkpoints).

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvi::db {

// A cached statement borrowed from its connection for one use.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Bind by 1-based index. A failed bind is kept and reported by Step.
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, int64_t value);

    // Runs to the next row: true for a row, false at the end or on failure (see Failure).
    bool Step();
    // Runs a statement that returns no rows; the failure, if any.
    Error Run();

    std::string_view ColumnText(int column) const;
    int64_t ColumnInt(int column) const;
    bool ColumnIsNull(int column) const;

    const Error& Failure() const { return m_error; }

private:
    void Release();

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    Error m_error;
};

class Connection {
public:
    // Opens (creating when missing) the database at `path` in WAL mode with a busy time-out, so
    // that several connections of this and other processes wait for each other instead of failing.
    static Result<std::unique_ptr<Connection>> Open(const std::string& path);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // The statement for `sql`, prepared on first use and cached for the connection's life.
    Result<Statement> Prepare(const std::string& sql);
    // Runs one or more statements without results (schema, transactions).
    Error Exec(const char* sql);
    // The first column of the first row of `sql` as an integer (0 for NULL), or the failure.
    Result<int64_t> QueryInt(const std::string& sql);

    // Rows changed by the last INSERT, UPDATE or DELETE (not counting its triggers' rows).
    int64_t Changes() const;
    // Rows changed on this connection since it opened, triggers' rows included.
    int64_t TotalChanges() const;
    // The id of the last row inserted on this connection.
    int64_t LastInsertRowId() const;
    // Makes the statement running on this connection stop with an error as soon as it can; safe
    // from any thread while the connection is open.
    void Interrupt();

private:
    explicit Connection(sqlite3* db) : m_db(db) {}

    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

} // namespace tolvi::db
