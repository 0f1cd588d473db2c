// The SQLite back end of the data server: one sqlite3 handle per request. The file must
// exist (opened read-write, never created); the lines "Server=", "Port=", "User_Name=",
// "Password=" and "Protocol=" mean nothing to a file database and are ignored.
#include "Driver.h"

#include "DriverText.h"
#include <atomic>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <strings.h>
#include <sys/stat.h>

namespace srv {
namespace {

using wire::FieldType;
using namespace srv::text;

// How long a statement waits for another request's lock before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// SQLite's memory statistics take one process-wide lock on every allocation, which makes the
// requests' threads queue behind each other; nothing here reads them. This has to happen
// before SQLite's first use, hence at start-up.
const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Field type, size and precision from a column's declared type, following the schema's convention.
struct DeclaredType {
    FieldType type = FieldType::Memo;
    int size = 0;
    int precision = 0;
    bool known = false;
};

int firstNumberIn(const std::string& s)
{
    const auto open = s.find('(');
    if (open == std::string::npos)
        return 0;
    int n = 0;
    const char* b = s.data() + open + 1;
    while (*b == ' ')
        ++b;
    std::from_chars(b, s.data() + s.size(), n);
    return n;
}

DeclaredType declaredType(const char* decl)
{
    DeclaredType d;
    if (!decl || !*decl)
        return d;
    const std::string t = upper(trimBlanks(decl));
    d.known = true;
    auto starts = [&](const char* p) { return t.rfind(p, 0) == 0; };
    if (starts("BIGINT") || starts("INT64")) {
        d.type = FieldType::LargeInt;
    } else if (t.find("INT") != std::string::npos) {
        d.type = FieldType::Integer;
    } else if (starts("VARCHAR") || starts("NVARCHAR") || starts("CHAR") || starts("NCHAR") || starts("CHARACTER") ||
               starts("VARYING")) {
        d.type = FieldType::Text;
        d.size = firstNumberIn(t);
    } else if (starts("TEXT") || starts("CLOB") || t.find("SUB_TYPE TEXT") != std::string::npos ||
               t.find("SUB_TYPE 1") != std::string::npos) {
        d.type = FieldType::Memo;
    } else if (starts("DOUBLE") || starts("FLOAT") || starts("REAL")) {
        d.type = FieldType::Float;
    } else if (starts("NUMERIC") || starts("DECIMAL")) {
        d.type = FieldType::Float;
        d.precision = firstNumberIn(t);
    } else if (t == "DATE") {
        d.type = FieldType::Date;
    } else if (starts("TIMESTAMP") || starts("DATETIME")) {
        d.type = FieldType::DateTime;
    } else if (starts("TIME")) {
        d.type = FieldType::Time;
    } else if (starts("BOOL")) {
        d.type = FieldType::Boolean;
    } else if (starts("BLOB")) {
        d.type = FieldType::Blob;
    } else {
        d.type = FieldType::Memo;
        d.known = false;
    }
    return d;
}

bool isNumericType(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::LargeInt || t == FieldType::Float || t == FieldType::Boolean;
}

bool isTemporalType(FieldType t)
{
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime;
}

// True when the text holds nothing but blanks, semicolons and comments.
bool onlySeparators(const char* p)
{
    while (*p) {
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            if (!end)
                return false;
            p = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// The connection's latest failure. A database locked by another connection is a conflict:
// the busy timeout covers plain waits, but SQLite answers at once where waiting could
// deadlock (two transactions that both read, then both want to write); the caller rolls
// back and tries again.
DbError lastFailure(sqlite3* db, std::string text)
{
    const int code = sqlite3_extended_errcode(db) & 0xff;
    return DbError(std::move(text),
                   code == SQLITE_BUSY || code == SQLITE_LOCKED ? DbError::Kind::Conflict : DbError::Kind::General);
}

DbError lastFailure(sqlite3* db)
{
    return lastFailure(db, sqlite3_errmsg(db));
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt_, &tail) != SQLITE_OK)
            throw lastFailure(db);
        if (!stmt_)
            throw DbError("The SQL text holds no statement");
        // A second statement would be silently ignored by prepare; refuse it instead.
        if (tail && !onlySeparators(tail)) {
            sqlite3_finalize(stmt_);
            throw DbError("Only one SQL statement may be sent at a time");
        }
    }
    // A statement kept prepared on its handle: reset for the next use, not finalized.
    Statement(sqlite3* db, sqlite3_stmt* kept) : db_(db), stmt_(kept), kept_(true) {}
    ~Statement()
    {
        if (kept_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    // Hands the prepared statement over to the caller, who finalizes it.
    sqlite3_stmt* release()
    {
        sqlite3_stmt* st = stmt_;
        stmt_ = nullptr;
        return st;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

    // Returns true while a row is available.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw lastFailure(db_);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool kept_ = false;
};

// An open handle and the statements prepared on it (reset, not finalized), kept with it
// from request to request when handles are reused.
struct OpenHandle {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;

    OpenHandle() = default;
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    ~OpenHandle()
    {
        for (auto& [sql, st] : statements)
            sqlite3_finalize(st);
        sqlite3_close_v2(db);
    }
};

// The file a handle was opened on: its name and the file it named then, so that a file
// replaced under the same name is opened afresh.
struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identify(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{path, st.st_dev, st.st_ino};
}

// Handles of finished requests, kept open for the next ones: opening a file and reading its
// schema costs more than a small query does. Only a handle left as a fresh one would be is
// kept (no transaction, no statement, nothing but queries and the pooler's own changes run).
class IdleHandles {
public:
    static IdleHandles& instance()
    {
        static auto* pool = new IdleHandles; // never freed: requests may end while the process exits
        return *pool;
    }

    std::unique_ptr<OpenHandle> take(const FileIdentity& file)
    {
        if (!sqliteHandleReuse())
            return nullptr;
        std::lock_guard lock(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->first == file) {
                std::unique_ptr<OpenHandle> h = std::move(it->second);
                idle_.erase(std::next(it).base());
                return h;
            }
        }
        return nullptr;
    }

    void give(FileIdentity file, std::unique_ptr<OpenHandle> h)
    {
        if (!sqliteHandleReuse())
            return; // h closes here: every request has its own connection
        std::unique_ptr<OpenHandle> closing;
        {
            std::lock_guard lock(mutex_);
            idle_.emplace_back(std::move(file), std::move(h));
            if (idle_.size() > kMaxIdle) {
                closing = std::move(idle_.front().second);
                idle_.erase(idle_.begin());
            }
        }
        // closing goes here, outside the lock
    }

private:
    static constexpr std::size_t kMaxIdle = 32;
    std::mutex mutex_;
    std::vector<std::pair<FileIdentity, std::unique_ptr<OpenHandle>>> idle_; // the most recently used last
};

// The idle handles held on the files that requests opened (see holdSqliteFiles), one a file.
class HeldFiles {
public:
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles()
    {
        for (auto& [file, db] : held_)
            sqlite3_close_v2(db);
    }

    // Holds a handle on the file that `path` names now, unless one is held already; a file
    // replaced under the same name gets a new one. A file that cannot be held now (locked,
    // gone) is tried again by the next request. True when a handle is held on it.
    bool hold(const std::string& path)
    {
        const auto file = identify(path);
        if (!file)
            return false;
        {
            std::lock_guard lock(mutex_);
            const auto it = find(path);
            if (it != held_.end() && it->first == *file)
                return true;
        }
        sqlite3* db = nullptr;
        bool opened =
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
        // Reading the schema opens the log and maps its index (WAL mode); never wait for a lock.
        opened = opened && sqlite3_table_column_metadata(db, "main", "sqlite_master", nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3* closing = db;
        bool held = false;
        if (opened && identify(path) == file) {
            std::lock_guard lock(mutex_);
            const auto it = find(path);
            held = true;
            if (it == held_.end()) {
                held_.emplace_back(*file, db);
                closing = nullptr;
            } else if (!(it->first == *file)) {
                closing = it->second;
                *it = {*file, db};
            }
        }
        sqlite3_close_v2(closing); // outside the lock; a no-op for nullptr
        return held;
    }

private:
    std::vector<std::pair<FileIdentity, sqlite3*>>::iterator find(const std::string& path)
    {
        return std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first.path == path; });
    }

    std::mutex mutex_;
    std::vector<std::pair<FileIdentity, sqlite3*>> held_;
};

std::mutex g_heldFilesMutex;
std::weak_ptr<HeldFiles> g_heldFiles;

std::shared_ptr<HeldFiles> heldFiles()
{
    std::lock_guard lock(g_heldFilesMutex);
    return g_heldFiles.lock();
}

// True for a statement that only reads: a SELECT or a WITH (after blanks and comments).
bool isPlainQuery(const std::string& sql)
{
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            i = sql.find('\n', i);
        } else if (sql.compare(i, 2, "/*") == 0) {
            i = sql.find("*/", i + 2);
            i = i == std::string::npos ? i : i + 2;
        } else {
            break;
        }
    }
    if (i >= sql.size())
        return false;
    auto word = [&](const char* w) {
        const std::size_t n = std::strlen(w);
        return sql.size() - i > n && strncasecmp(sql.c_str() + i, w, n) == 0 &&
               !std::isalnum(static_cast<unsigned char>(sql[i + n])) && sql[i + n] != '_';
    };
    return word("select") || word("with");
}

// The rows of one statement, each value handed to the writer from SQLite's own buffer.
class SqliteCursor final : public RowCursor {
public:
    SqliteCursor(std::unique_ptr<Statement> st, std::vector<wire::FieldDef> fields)
        : st_(std::move(st)), fields_(std::move(fields))
    {}

    const std::vector<wire::FieldDef>& fields() const override { return fields_; }
    void setType(int i, FieldType t) { fields_[i].type = t; }

    // Steps to the first row ahead of the caller (the types of expressions need it).
    bool stepFirst()
    {
        pending_ = st_->step();
        done_ = !pending_;
        return pending_;
    }

    bool step() override
    {
        if (pending_) {
            pending_ = false;
            return true;
        }
        if (done_)
            return false;
        done_ = !st_->step();
        return !done_;
    }

    void write(wire::RowWriter& out) override
    {
        sqlite3_stmt* const s = st_->get();
        for (int i = 0; i < static_cast<int>(fields_.size()); ++i)
            writeValue(s, i, fields_[i].type, out);
    }

private:
    void writeValue(sqlite3_stmt* st, int i, FieldType type, wire::RowWriter& out)
    {
        const int storage = sqlite3_column_type(st, i);
        if (storage == SQLITE_NULL)
            return out.null();
        auto text = [&] {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        };
        switch (type) {
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Boolean:
            if (storage == SQLITE_INTEGER)
                return out.integer(sqlite3_column_int64(st, i));
            if (storage == SQLITE_FLOAT)
                return out.real(sqlite3_column_double(st, i));
            if (const auto n = parseNumber<std::int64_t>(std::string(text())))
                return out.integer(*n);
            return out.text(text());
        case FieldType::Float:
            if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT)
                return out.real(sqlite3_column_double(st, i));
            if (const auto d = parseNumber<double>(std::string(text())))
                return out.real(*d);
            return out.text(text());
        case FieldType::Date: {
            const std::string_view s = text();
            return out.text(startsWithDate(s) ? s.substr(0, 10) : s);
        }
        case FieldType::DateTime: {
            const std::string_view s = text();
            if (!startsWithDate(s) || (s.size() != 10 && s.size() < 19))
                return out.text(s);
            // "yyyy-mm-dd hh:mm:ss" as stored, "yyyy-mm-ddThh:mm:ss" on the wire.
            char buf[19];
            if (s.size() == 10) {
                std::memcpy(buf, s.data(), 10);
                std::memcpy(buf + 10, "T00:00:00", 9);
                return out.text(std::string_view(buf, 19));
            }
            if (s[10] != ' ')
                return out.text(s.substr(0, std::min<std::size_t>(s.size(), 19)));
            std::memcpy(buf, s.data(), 19);
            buf[10] = 'T';
            return out.text(std::string_view(buf, 19));
        }
        case FieldType::Time: {
            // To the second, as a time travels; a fraction stored after it is not shown.
            const std::string_view s = text();
            return out.text(hasTimeAt(s, 0) ? s.substr(0, 8) : s);
        }
        case FieldType::Blob:
            blob_ = toBase64(sqlite3_column_blob(st, i), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            return out.text(blob_);
        default:
            return out.text(text());
        }
    }

    std::unique_ptr<Statement> st_;
    std::vector<wire::FieldDef> fields_;
    bool pending_ = false;
    bool done_ = false;
    std::string blob_; // the base64 text of the latest blob value
};

std::atomic<bool> g_handleReuse{false};

class SqliteConnection final : public DbConnection {
public:
    explicit SqliteConnection(const std::string& path)
    {
        if (path.empty())
            throw DbError("No database file is configured (BancoDados/BD is empty)");
        // Which file the name stands for matters only to handles kept between requests.
        const bool reuse = sqliteHandleReuse();
        if (reuse)
            file_ = identify(path);
        if (file_ && (h_ = IdleHandles::instance().take(*file_))) {
            db_ = h_->db;
            watchInterruption();
            return;
        }
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw DbError(msg + " (the database file that BancoDados/BD names)");
        }
        h_ = std::make_unique<OpenHandle>();
        h_->db = db_;
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 0);
        watchInterruption();
        // Opening is lazy: load the schema now, without a statement, so that a file that is
        // no database fails here. Every statement needs the schema loaded anyway. A file
        // locked by another connection past the busy time-out is a conflict, not a bad file.
        if (sqlite3_table_column_metadata(db_, "main", "sqlite_master", nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
            const DbError failure = lastFailure(db_);
            if (failure.kind == DbError::Kind::Conflict)
                throw failure;
            throw DbError(std::string(failure.what()) +
                          " (the database file that BancoDados/BD names)"); // h_ closes the handle
        }
        // The file as it was opened (stat'ed again: it may have come into being meanwhile).
        if (reuse)
            file_ = identify(path);
        if (auto held = heldFiles(); held && held->hold(path) && !reuse) {
            // The held handle outlives this connection, so its close is never the file's last
            // and has no log to copy in: without this it would still try for the exclusive lock
            // to do so, and while it tries, every other request that opens the file finds it
            // locked and sleeps in the busy handler.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            held_ = std::move(held);
        }
    }

    ~SqliteConnection() override
    {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr); // the handle may outlive this object
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        bool idle = reusable_ && !interrupted_ && file_ && sqlite3_get_autocommit(db_);
        for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); idle && st; st = sqlite3_next_stmt(db_, st))
            idle = !sqlite3_stmt_busy(st);
        if (idle && identify(file_->path) == file_)
            IdleHandles::instance().give(std::move(*file_), std::move(h_));
        // otherwise h_ closes the handle
    }

    void begin() override { exec("BEGIN"); }
    void commit() override
    {
        stopIfInterrupted();
        exec("COMMIT");
    }
    void rollback() override
    {
        if (inTransaction())
            exec("ROLLBACK");
    }
    bool inTransaction() const override { return !sqlite3_get_autocommit(db_); }

    std::unique_ptr<RowCursor> openQuery(const std::string& sql, const std::vector<wire::Param>& params,
                                         const TextOptions& text) override
    {
        stopIfInterrupted();
        const bool query = isPlainQuery(sql);
        auto st = query ? keptStatement(sql) : std::make_unique<Statement>(db_, sql);
        // Anything but a query may leave settings, temporary tables or attachments behind,
        // which the next request must not find: such a handle is closed, not kept.
        if (!query || !sqlite3_stmt_readonly(st->get()))
            reusable_ = false;
        bindNamed(st->get(), params, text);
        sqlite3_stmt* const s = st->get();
        const int n = sqlite3_column_count(s);
        std::vector<wire::FieldDef> fields(n);
        std::vector<bool> typed(n, false);
        std::vector<std::pair<std::string, std::string>> origins; // (database, table) of the result's columns
        for (int i = 0; i < n; ++i) {
            wire::FieldDef& f = fields[i];
            f.name = sqlite3_column_name(s, i);
            const DeclaredType d = declaredType(sqlite3_column_decltype(s, i));
            f.type = d.type;
            f.size = d.size;
            f.precision = d.precision;
            typed[i] = d.known;
            const char* table = sqlite3_column_table_name(s, i);
            const char* origin = sqlite3_column_origin_name(s, i);
            if (table && origin) {
                const char* dbName = sqlite3_column_database_name(s, i);
                f.table = table;
                int notNull = 0, pk = 0, autoInc = 0;
                if (sqlite3_table_column_metadata(db_, dbName, table, origin, nullptr, nullptr, &notNull, &pk,
                                                  &autoInc) == SQLITE_OK) {
                    f.primaryKey = pk != 0;
                    f.autoInc = autoInc != 0;
                    f.required = notNull != 0 && !f.autoInc;
                }
                f.readOnly = f.autoInc;
                std::pair<std::string, std::string> key{dbName ? dbName : "main", table};
                if (std::find(origins.begin(), origins.end(), key) == origins.end())
                    origins.push_back(std::move(key));
            } else {
                f.readOnly = true; // an expression: nothing to write it back to
            }
        }
        markGeneratedColumns(s, origins, fields);
        auto cursor = std::make_unique<SqliteCursor>(std::move(st), std::move(fields));
        // Expressions carry no declared type: it comes from the first row's value.
        if (cursor->stepFirst()) {
            for (int i = 0; i < n; ++i) {
                if (typed[i])
                    continue;
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER:
                    cursor->setType(i, FieldType::Integer);
                    break;
                case SQLITE_FLOAT:
                    cursor->setType(i, FieldType::Float);
                    break;
                case SQLITE_BLOB:
                    cursor->setType(i, FieldType::Blob);
                    break;
                default:
                    break;
                }
            }
        }
        return cursor;
    }

    std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params,
                         const TextOptions& text) override
    {
        reusable_ = false; // see read()
        stopIfInterrupted();
        Statement st(db_, sql);
        bindNamed(st.get(), params, text);
        while (st.step()) {
        }
        return sqlite3_stmt_readonly(st.get()) ? 0 : sqlite3_changes64(db_);
    }

    std::int64_t executePositional(const std::string& sql, const std::vector<BoundValue>& values,
                                   const TextOptions& text) override
    {
        // A change list repeats the same statement for record after record: it stays
        // prepared and is only reset, as parsing it again would cost more than running it.
        stopIfInterrupted();
        const auto kept = keptStatement(sql);
        Statement& st = *kept;
        if (sqlite3_bind_parameter_count(st.get()) != static_cast<int>(values.size()))
            throw DbError("The statement expects " + std::to_string(sqlite3_bind_parameter_count(st.get())) +
                          " values, " + std::to_string(values.size()) + " were given");
        for (std::size_t i = 0; i < values.size(); ++i)
            bindValue(st.get(), static_cast<int>(i + 1), values[i].value, values[i].type, values[i].size, text,
                      ValueLabel{values[i].name.empty() ? "value" : "field", values[i].name, i + 1});
        while (st.step()) {
        }
        return sqlite3_changes64(db_);
    }

    std::optional<std::vector<ColumnInfo>> tableColumns(const std::string& table) override
    {
        std::string name;
        {
            Statement st(db_, "select name from sqlite_master where type in ('table', 'view') and name = ?1 "
                              "collate nocase");
            sqlite3_bind_text(st.get(), 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
            if (!st.step())
                return std::nullopt;
            name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        }
        Statement st(db_, "select name, type, \"notnull\", pk, hidden from pragma_table_xinfo(?1)");
        sqlite3_bind_text(st.get(), 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        std::vector<ColumnInfo> cols;
        while (st.step()) {
            ColumnInfo c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
            const DeclaredType d = declaredType(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1)));
            c.type = d.type;
            c.size = d.size;
            const int hidden = sqlite3_column_int(st.get(), 4);
            if (hidden == 1)
                continue; // hidden columns of virtual tables
            int autoInc = 0;
            sqlite3_table_column_metadata(db_, "main", name.c_str(), c.name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                          &autoInc);
            c.primaryKey = sqlite3_column_int(st.get(), 3) > 0;
            c.autoInc = autoInc != 0;
            c.readOnly = c.autoInc || hidden == 2 || hidden == 3;
            c.required = sqlite3_column_int(st.get(), 2) != 0 && !c.autoInc;
            cols.push_back(std::move(c));
        }
        return cols;
    }

    std::string quoteIdentifier(const std::string& name) const override { return text::quoteIdentifier(name); }

    // Dates, date-times and times are compared in the form a read answers them (the stored
    // text cut to the date, or to the second), whatever else the stored text carries.
    std::string matchCondition(const ColumnInfo& column, const BoundValue& old,
                               std::vector<BoundValue>& values) const override
    {
        const std::string name = quoteIdentifier(column.name);
        if (old.type == FieldType::Date) {
            values.push_back(old);
            return "substr(" + name + ", 1, 10) = ?";
        }
        if (old.type == FieldType::DateTime) {
            values.push_back(old);
            return "replace(substr(" + name + " || ' 00:00:00', 1, 19), 'T', ' ') = ?";
        }
        if (old.type == FieldType::Time) {
            values.push_back(old);
            return "substr(" + name + ", 1, 8) = ?";
        }
        return DbConnection::matchCondition(column, old, values);
    }

    void interrupt() override
    {
        interrupted_ = true;
        sqlite3_interrupt(db_); // the statement running now; the progress handler stops later ones
    }

    bool readsBlockWriters() override
    {
        if (!readsBlockWriters_) {
            Statement st(db_, "pragma journal_mode");
            const bool wal =
                st.step() &&
                sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)), "wal") == 0;
            readsBlockWriters_ = !wal;
        }
        return *readsBlockWriters_;
    }

private:
    // A statement that starts after interrupt() fails before it runs: a short one (a record's
    // insert) may end before the progress handler below first looks, and a commit must not
    // write the work of a request that was interrupted.
    void stopIfInterrupted() const
    {
        if (interrupted_)
            throw DbError("interrupted");
    }

    // Every statement checks, every so many steps, whether interrupt() was called, also one
    // that started after the call (sqlite3_interrupt alone reaches only those running then).
    void watchInterruption()
    {
        sqlite3_progress_handler(
            db_, kInterruptCheckSteps,
            [](void* self) { return static_cast<SqliteConnection*>(self)->interrupted_.load() ? 1 : 0; }, this);
    }

    // Generated (computed) columns cannot be written. One query reads the CREATE text of
    // the tables the result's columns come from (none when they come from no table); only a
    // table whose text can declare one (the word AS before a parenthesis) is asked for them.
    void markGeneratedColumns(sqlite3_stmt* result, const std::vector<std::pair<std::string, std::string>>& origins,
                              std::vector<wire::FieldDef>& fields)
    {
        if (origins.empty())
            return;
        std::vector<std::pair<std::string, std::string>> candidates;
        {
            std::string sql;
            for (std::size_t k = 0; k < origins.size(); ++k) {
                if (k)
                    sql += " union all ";
                const std::string schema = text::quoteIdentifier(origins[k].first);
                sql += "select " + std::to_string(k) + ", sql from " + schema +
                       ".sqlite_schema where type = 'table' "
                       "and name = ?" +
                       std::to_string(k + 1);
            }
            Statement st(db_, sql);
            for (std::size_t k = 0; k < origins.size(); ++k)
                sqlite3_bind_text(st.get(), int(k + 1), origins[k].second.c_str(), -1, SQLITE_STATIC);
            while (st.step()) {
                const char* create = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
                if (create && mayDeclareGeneratedColumn(create))
                    candidates.push_back(origins[std::size_t(sqlite3_column_int(st.get(), 0))]);
            }
        }
        for (const auto& [dbName, table] : candidates) {
            Statement st(db_, "select name from pragma_table_xinfo(?1, ?2) where hidden in (2, 3)");
            sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st.get(), 2, dbName.c_str(), -1, SQLITE_STATIC);
            while (st.step()) {
                const char* column = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
                for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
                    const char* t = sqlite3_column_table_name(result, i);
                    const char* o = sqlite3_column_origin_name(result, i);
                    const char* d = sqlite3_column_database_name(result, i);
                    if (t && o && d && table == t && dbName == d && sqlite3_stricmp(o, column) == 0)
                        fields[i].readOnly = true;
                }
            }
        }
    }

    // True when a CREATE TABLE text holds the word AS followed by "(", outside quotes: the
    // form every generated column takes ("[GENERATED ALWAYS] AS (expr)").
    static bool mayDeclareGeneratedColumn(const char* p)
    {
        auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
        while (*p) {
            const char c = *p;
            if (c == '\'' || c == '"' || c == '`' || c == '[') {
                const char close = c == '[' ? ']' : c;
                for (++p; *p && *p != close; ++p) {
                }
                if (*p)
                    ++p;
            } else if (word(c)) {
                const char* start = p;
                while (word(*p))
                    ++p;
                if (p - start == 2 && (start[0] == 'a' || start[0] == 'A') && (start[1] == 's' || start[1] == 'S')) {
                    const char* q = p;
                    while (std::isspace(static_cast<unsigned char>(*q)))
                        ++q;
                    if (*q == '(')
                        return true;
                }
            } else {
                ++p;
            }
        }
        return false;
    }

    // The statement of `sql`, prepared once on this handle and kept for the next uses (a
    // statement of its own once the handle keeps many).
    std::unique_ptr<Statement> keptStatement(const std::string& sql)
    {
        auto it = h_->statements.find(sql);
        if (it == h_->statements.end()) {
            if (h_->statements.size() >= kMaxKeptStatements)
                return std::make_unique<Statement>(db_, sql);
            Statement fresh(db_, sql);
            it = h_->statements.emplace(sql, fresh.release()).first;
        }
        return std::make_unique<Statement>(db_, it->second);
    }

    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw lastFailure(db_, std::move(msg));
        }
    }

    // Binds the request's parameter values to the statement's named markers, matched
    // without regard to letter case; a marker the request does not carry is an error.
    void bindNamed(sqlite3_stmt* st, const std::vector<wire::Param>& params, const TextOptions& text)
    {
        const int count = sqlite3_bind_parameter_count(st);
        for (int i = 1; i <= count; ++i) {
            const char* marker = sqlite3_bind_parameter_name(st, i);
            if (!marker || *marker == '?')
                throw DbError("Parameters must be named (:name); the SQL text has an unnamed one");
            const std::string name = marker + 1;
            const auto p = std::find_if(params.begin(), params.end(),
                                        [&](const wire::Param& q) { return lower(q.name) == lower(name); });
            if (p == params.end())
                throw DbError("Parameter '" + name + "' has no value");
            const wire::Value v = p->value ? wire::Value(*p->value) : wire::Value(std::monostate{});
            bindValue(st, i, v, p->type, 0, text, ValueLabel{"parameter", name});
        }
    }

    // What a bound value is called in an error text ("parameter 'x'", "field 'x'", "value 3"),
    // put into words only when there is an error: a change list binds thousands of values.
    struct ValueLabel {
        const char* kind;
        std::string_view name; // empty: the value is named by its position
        std::size_t position = 0;

        operator std::string() const
        {
            return name.empty() ? std::string(kind) + " " + std::to_string(position)
                                : std::string(kind) + " '" + std::string(name) + "'";
        }
        friend std::string operator+(const char* before, const ValueLabel& label)
        {
            return before + std::string(label);
        }
    };

    // Binds one value converted to its declared type. An empty text for a numeric, date or
    // time type is NULL; a text that does not convert is an error naming `what`.
    void bindValue(sqlite3_stmt* st, int i, const wire::Value& v, FieldType type, int size, const TextOptions& text,
                   const ValueLabel& what)
    {
        int rc = SQLITE_OK;
        if (type == FieldType::Boolean && text::valueProblem(v, type))
            throw DbError("Invalid Boolean for " + what + ": true, false, 1 or 0 is expected");
        if (wire::isNull(v)) {
            rc = sqlite3_bind_null(st, i);
        } else if (isNumericType(type)) {
            if (const auto* s = std::get_if<std::string>(&v)) {
                if (trimBlanks(*s).empty()) {
                    rc = sqlite3_bind_null(st, i);
                } else if (type == FieldType::Float) {
                    const auto d = parseNumber<double>(*s);
                    if (!d)
                        throw DbError("Invalid number for " + what + ": '" + *s + "'");
                    rc = sqlite3_bind_double(st, i, *d);
                } else if (type == FieldType::Boolean && (upper(*s) == "TRUE" || upper(*s) == "FALSE")) {
                    rc = sqlite3_bind_int64(st, i, upper(*s) == "TRUE" ? 1 : 0);
                } else {
                    const auto n = parseNumber<std::int64_t>(*s);
                    if (!n)
                        throw DbError("Invalid integer for " + what + ": '" + *s + "'");
                    rc = sqlite3_bind_int64(st, i, *n);
                }
            } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
                rc = type == FieldType::Float ? sqlite3_bind_double(st, i, double(*n)) : sqlite3_bind_int64(st, i, *n);
            } else {
                const double d = std::get<double>(v);
                if (type == FieldType::Float) {
                    rc = sqlite3_bind_double(st, i, d);
                } else {
                    const auto whole = text::wholeInt64(d);
                    if (!whole)
                        throw DbError("Invalid integer for " + what +
                                      ": the number is not whole or does not fit 64 bits");
                    rc = sqlite3_bind_int64(st, i, *whole);
                }
            }
        } else if (isTemporalType(type)) {
            const auto* s = std::get_if<std::string>(&v);
            if (!s)
                throw DbError("Invalid date or time for " + what + ": a text is expected");
            const std::string t = trimBlanks(*s);
            if (t.empty()) {
                rc = sqlite3_bind_null(st, i);
            } else {
                const std::string stored = storedTemporal(t, type);
                if (stored.empty())
                    throw DbError("Invalid date or time for " + what + ": '" + *s + "'");
                rc = sqlite3_bind_text(st, i, stored.c_str(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
            }
        } else if (type == FieldType::Blob) {
            const auto* s = std::get_if<std::string>(&v);
            const auto bytes = s ? fromBase64(*s) : std::nullopt;
            if (!bytes)
                throw DbError("Invalid base64 data for " + what);
            rc = sqlite3_bind_blob(st, i, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
        } else {
            // The text is cut as a view of the value; SQLite copies what is bound.
            char buf[32];
            std::string_view s;
            if (const auto* str = std::get_if<std::string>(&v)) {
                s = *str;
            } else {
                const auto r = std::holds_alternative<std::int64_t>(v)
                                   ? std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v))
                                   : std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
                s = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
            }
            if (text.trim) {
                const auto e = s.find_last_not_of(' ');
                s = s.substr(0, e == std::string_view::npos ? 0 : e + 1);
            }
            if (text.trim2Len && size > 0)
                s = cutToChars(s, size);
            if (text.empty2Null && s.empty())
                rc = sqlite3_bind_null(st, i);
            else
                rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db_));
    }

    // The text a date or time is stored as: "yyyy-mm-dd", "hh:mm:ss", "yyyy-mm-dd hh:mm:ss";
    // empty when the wire text is not one of those forms.
    static std::string storedTemporal(const std::string& t, FieldType type)
    {
        switch (type) {
        case FieldType::Date:
            return text::isDateText(t) ? t : std::string();
        case FieldType::Time:
            return text::isTimeText(t) ? t : std::string();
        default:
            if (!text::isDateTimeText(t))
                return {};
            return t.size() == 10 ? t + " 00:00:00" : t.substr(0, 10) + ' ' + t.substr(11);
        }
    }

    static constexpr std::size_t kMaxKeptStatements = 64;
    static constexpr int kInterruptCheckSteps = 1000; // virtual machine steps
    // The held handles, kept until this connection has closed (declared before h_, so freed
    // after it): when the service stops meanwhile, the held handle closes last and copies
    // the log in.
    std::shared_ptr<HeldFiles> held_;
    std::unique_ptr<OpenHandle> h_;
    sqlite3* db_ = nullptr; // h_->db
    std::optional<FileIdentity> file_;
    bool reusable_ = true;
    std::atomic<bool> interrupted_{false};
    std::optional<bool> readsBlockWriters_; // asked once per connection
};

} // namespace

void setSqliteHandleReuse(bool on)
{
    g_handleReuse = on;
}
bool sqliteHandleReuse()
{
    return g_handleReuse;
}

std::shared_ptr<void> holdSqliteFiles()
{
    std::lock_guard lock(g_heldFilesMutex);
    auto held = g_heldFiles.lock();
    if (!held) {
        held = std::make_shared<HeldFiles>();
        g_heldFiles = held;
    }
    return held;
}

std::unique_ptr<DbConnection> openSqliteConnection(const ConnectionParams& params)
{
    return std::make_unique<SqliteConnection>(params.value("Database"));
}

} // namespace srv
