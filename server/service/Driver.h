#pragma once
// The database drivers of the data server: one connection per request, opened from the
// seven connection parameter lines, with transactions, named parameters bound by type,
// reads that return the field definitions and the catalog look-ups that the SQL pooler
// needs to check and write a change list.
#include "Wire.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace srv {

// A failure reported by the database layer; what() is the driver's text, unchanged.
struct DbError : std::runtime_error {
    // What the caller may do about it. Conflict: another transaction changed or held the
    // same row (update conflict, deadlock, lock wait timed out); the statement's transaction
    // must be rolled back and may be tried again. Unreachable: the database could not be
    // opened with the configured settings.
    enum class Kind { General, Conflict, Unreachable };
    explicit DbError(const std::string& text, Kind kind = Kind::General) : std::runtime_error(text), kind(kind) {}
    Kind kind = Kind::General;
};

// The connection parameters as "name=value" lines, in the order they were built.
struct ConnectionParams {
    std::vector<std::string> lines;
    // Value of the first line "name=..." (name compared without regard to letter case).
    std::string value(const std::string& name) const;
};

// How text values are treated on their way into the database.
struct TextOptions {
    bool trim = false;       // cut trailing blanks
    bool empty2Null = false; // an empty text becomes NULL
    bool trim2Len = true;    // a text longer than its column's declared length is cut to it
};

struct ColumnInfo {
    std::string name;
    wire::FieldType type = wire::FieldType::Text;
    int size = 0;
    bool primaryKey = false;
    bool autoInc = false;
    bool readOnly = false; // computed column
    bool required = false;
};

// The rows of a query, read one at a time while the statement runs: the field definitions
// are known before the first row; step() moves to the next row and write() hands its values
// to a writer straight from the driver's buffers.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    virtual const std::vector<wire::FieldDef>& fields() const = 0;
    virtual bool step() = 0;                      // false after the last row; throws DbError
    virtual void write(wire::RowWriter& out) = 0; // the current row's values; throws DbError
};

class DbConnection {
public:
    virtual ~DbConnection() = default;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0; // no-op without an open transaction
    virtual bool inTransaction() const = 0;

    // Runs a statement with named parameters (":name"); parameters are always bound,
    // converted to their declared types, an empty numeric/date/time value becoming NULL.
    // A read returns the rows with their field definitions (key, auto-increment and
    // read-only flags from the catalog of each column's origin table).
    // The whole result in memory (openQuery read to its end).
    wire::DataSet read(const std::string& sql, const std::vector<wire::Param>& params, const TextOptions& text);
    // The same result row by row; the cursor must end before the connection's transaction does.
    virtual std::unique_ptr<RowCursor> openQuery(const std::string& sql, const std::vector<wire::Param>& params,
                                                 const TextOptions& text) = 0;
    // Returns the number of rows the statement changed.
    virtual std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params,
                                 const TextOptions& text) = 0;

    // Runs a statement with positional parameters ("?"), each bound as the given type;
    // used for the statements the pooler builds from a change list.
    struct BoundValue {
        wire::Value value;
        wire::FieldType type = wire::FieldType::Text;
        int size = 0;     // declared text length, 0 when unbounded
        std::string name; // the column it is written to, for error texts
    };
    virtual std::int64_t executePositional(const std::string& sql, const std::vector<BoundValue>& values,
                                           const TextOptions& text) = 0;

    // Catalog: the columns of a table (or nullopt when no such table exists), matched
    // without regard to letter case; names come back as the database spells them.
    virtual std::optional<std::vector<ColumnInfo>> tableColumns(const std::string& table) = 0;

    // Quotes a name as an SQL identifier of this database.
    virtual std::string quoteIdentifier(const std::string& name) const = 0;

    // The condition of a change's where clause that `column` still holds `old`, a value as
    // this database's reads answer it (never NULL: that is matched with IS NULL); appends the
    // values the condition binds. Here the column equals the value; a driver whose reads
    // answer a column in a shorter form (a timestamp to the second) compares that form.
    virtual std::string matchCondition(const ColumnInfo& column, const BoundValue& old,
                                       std::vector<BoundValue>& values) const;

    // What a single-table select ends with to lock the rows it finds until the transaction
    // ends, where the database takes row locks (Firebird's "with lock"); empty where writers
    // are serialised anyway (SQLite).
    virtual std::string lockRowsClause() const { return {}; }

    // Ends the statement running on this connection, and every one it would run afterwards,
    // with an error (kind General). Safe to call from another thread while the connection is
    // in use: the request's client has gone, or the service is stopping.
    virtual void interrupt() = 0;

    // True when an open read transaction keeps every other connection from writing until it
    // ends (SQLite outside WAL mode): such a read is read to its end before its answer leaves,
    // so that a client that does not take its answer holds no lock.
    virtual bool readsBlockWriters() = 0;
};

std::unique_ptr<DbConnection> openSqliteConnection(const ConnectionParams& params);
// Off (the default): every request opens and closes its own SQLite connection, nothing is
// kept between requests. On: a finished request's handle, left as a fresh one would be, is
// kept open for the next request on the same file (measured by the benchmark only).
void setSqliteHandleReuse(bool on);
bool sqliteHandleReuse();
// While a hold lives (the HTTP service holds one while it runs), the SQLite back end keeps
// one idle handle open on each database file that a request opened, never used by a request.
// On a file in WAL mode that handle keeps the -wal and -shm files open: a request's own
// connection then finds the shared index already mapped, and when it closes it is not the
// last connection, so it neither copies the log into the database nor deletes it (SQLite's
// automatic checkpoints still run as commits fill the log). Dropping the last hold closes
// those handles, and the last one to close copies the log in and removes both files.
std::shared_ptr<void> holdSqliteFiles();
std::unique_ptr<DbConnection> openFirebirdConnection(const ConnectionParams& params);

// Opens a connection with the driver that "DriverID=" names ("SQLite" or "FB");
// throws DbError with the driver's message when it cannot connect.
std::unique_ptr<DbConnection> openConnection(const ConnectionParams& params);

} // namespace srv
