/*
 * Wraps one SQLite connection and the compiled statements it keeps, and turns SQLite's failures
 * into short reasons for the user. Connection owns the handle and a cache keyed by SQL text;
 * Prepare lends an entry as a Statement, which binds, steps, reads columns and resets the entry
 * when it is destroyed. A failure while binding or stepping stays in the Statement, so a caller
 * can chain Bind calls and check once after Step or Run. A Statement must be gone before its
 * Connection, whose destructor finalizes the cached entries.
 */
#include "core/db/sqlite_connection.h"

#include "core/logger/logger.h"
#include "core/system_error.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace tolvi::db {

namespace {

// How long a connection waits for another writer (of this or another process) before giving up.
constexpr int kBusyTimeoutMs = 5000;

// SQLite's failure `rc` in the program's words: a failure of the disk in the operating system's
// reason, as every other file is told; SQLite's own message (`message`, else the connection's)
// goes to the log.
Error SqliteFailure(sqlite3* db, int rc, const char* message = nullptr)
{
    if (message == nullptr) {
        message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
    LogDebug("SQLite error",
             {{"code", std::to_string(rc)}, {"errno", std::to_string(system)}, {"text", message}});
    std::string reason;
    // The low byte is the primary code, so extended codes land in the same case:
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_FULL:
        // A used-up quota is told apart from a full disk; any other errno, 0 included, reads as no
        // space.
        reason = SystemErrorReason(system == EDQUOT ? EDQUOT : ENOSPC);
        break;
    case SQLITE_IOERR:
        reason = SystemErrorReason(system != 0 ? system : EIO);
        break;
    case SQLITE_CANTOPEN:
        reason = system != 0 ? SystemErrorReason(system) : "文件无法打开";
        break;
    case SQLITE_READONLY:
        reason = system == EROFS || system == EACCES || system == EPERM ? WriteFailureReason(system)
                                                                        : "文件只能读取, 不能写入";
        break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        reason = SystemErrorReason(EACCES);
        break;
    case SQLITE_NOMEM:
        reason = SystemErrorReason(ENOMEM);
        break;
    case SQLITE_NOLFS:
    case SQLITE_TOOBIG:
        reason = SystemErrorReason(EFBIG);
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
        reason = "文件正被其他程序使用";
        break;
    case SQLITE_INTERRUPT:
        reason = SystemErrorReason(EINTR);
        break;
    case SQLITE_NOTADB:
        reason = "文件不是数据库";
        break;
    case SQLITE_CORRUPT:
        reason = "文件已损坏";
        break;
    case SQLITE_CONSTRAINT: {
        // The result code may be only the primary one (19), which does not say which constraint
        // failed, so the connection is asked for the extended code: 2067 for UNIQUE, 1555 for a
        // primary key.
        const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        reason = extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY
                     ? "与已有的记录重复"
                     : "内容不符合记录的要求";
        break;
    }
    default:
        reason = "数据库操作出错";
        break;
    }
    return Error(reason);
}

} // namespace

// The source is left with a null statement, so its destructor does not reset the one now in use
// here.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_error(std::move(other.m_error))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far is reset before it is replaced. FillTextIndex relies on this
        // when it assigns an empty Statement to end its read before dropping the build table.
        Release();
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

Statement::~Statement()
{
    Release();
}

void Statement::Release()
{
    if (m_stmt != nullptr) {
        // Only a reset, since the cache still owns the statement. It ends the read, and clearing
        // the bindings keeps this use's values from leaking into the next one.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_stmt = nullptr;
    }
}

Statement& Statement::Bind(int index, std::string_view text)
{
    // A null pointer would bind SQL NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    // The first failure wins: later binds are skipped, and Step then refuses to run with
    // parameters missing. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need
    // not outlive this call.
    if (!m_error) {
        if (const int rc =
                sqlite3_bind_text64(m_stmt, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            rc != SQLITE_OK) {
            m_error = SqliteFailure(m_db, rc);
        }
    }
    return *this;
}

Statement& Statement::Bind(int index, int64_t value)
{
    if (!m_error) {
        if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK) {
            m_error = SqliteFailure(m_db, rc);
        }
    }
    return *this;
}

// False means either the end or a failure, which only Failure tells apart. Stop at the first
// false: stepping a finished statement again would run it from the start.
bool Statement::Step()
{
    if (m_error) {
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        m_error = SqliteFailure(m_db, rc);
    }
    return false;
}

Error Statement::Run()
{
    while (Step()) {
    }
    return m_error;
}

// The view points into SQLite's memory and holds only until the next Step or the statement's
// release; copy the text to keep it. NULL and empty text both come back empty.
std::string_view Statement::ColumnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (text == nullptr) {
        return {};
    }
    // Asked for after the text, so that it is the length in bytes of the UTF-8 form.
    return {text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))};
}

int64_t Statement::ColumnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::ColumnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path)
{
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
    // Connection at the same time; Interrupt is the exception.
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails: the reason is read from it
        // first, then it is closed.
        Error err = SqliteFailure(db, rc);
        sqlite3_close(db);
        return err;
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL lets the history window and the memory lookups read while an engine task writes;
    // NORMAL sync is the usual WAL pairing: a commit is durable at the next checkpoint and the
    // file is never corrupted by a crash. These also make SQLite read the header, so a file that
    // is no database fails here.
    if (Error err = conn->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) {
        return err;
    }
    return conn;
}

Connection::~Connection()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, stmt] : m_cache) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(m_db);
}

// Two live Statements for the same text would share one cursor and its bindings, so finish one
// before preparing the same text again. Only the first statement in the text is compiled; scripts
// go through Exec.
Result<Statement> Connection::Prepare(const std::string& sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
            rc != SQLITE_OK) {
            // Nothing is cached on failure, so the next call tries again.
            return SqliteFailure(m_db, rc);
        }
        it = m_cache.emplace(sql, stmt).first;
    }
    return Statement(m_db, it->second);
}

Error Connection::Exec(const char* sql)
{
    char* message = nullptr;
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
        // The message is SQLite's allocation and is freed only after SqliteFailure has read it.
        Error err = SqliteFailure(m_db, rc, message);
        sqlite3_free(message);
        return err;
    }
    return {};
}

Result<int64_t> Connection::QueryInt(const std::string& sql)
{
    auto st = Prepare(sql);
    if (!st.Ok()) {
        return st.error;
    }
    if (!st.value.Step()) {
        // No row and a failure both make Step return false; without a failure the answer is 0.
        return st.value.Failure() ? Result<int64_t>(st.value.Failure()) : Result<int64_t>(int64_t{0});
    }
    return st.value.ColumnInt(0);
}

// Read it right after the statement concerned. KeepTurnedAway does so: 1 when its row was stored,
// 0 when the row was already there.
int64_t Connection::Changes() const
{
    return sqlite3_changes64(m_db);
}

// Useful as a difference: MergeTextIndex reads it before and after, and a growth from 500 to 501
// is below 2, so no merging is left.
int64_t Connection::TotalChanges() const
{
    return sqlite3_total_changes64(m_db);
}

// An insert that was ignored leaves the earlier id in place; it is 0 before the first insert.
int64_t Connection::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

// The stopped statement fails with SQLITE_INTERRUPT, which Step keeps as its failure. With nothing
// running the call has no effect on statements started later.
void Connection::Interrupt()
{
    sqlite3_interrupt(m_db);
}

} // namespace tolvi::db
