#pragma once
// The SQL pooler `PoolerDB` of the server data module: runs the clients' SQL with their
// parameter values and writes their change lists to the named table, on the request's
// own database connection.
#include "Driver.h"
#include "Wire.h"

#include <functional>
#include <memory>
#include <string>

namespace srv {

class SqlPooler {
public:
    // Gives the request's connection, connecting it on first use; throws DbError.
    using ConnectionSource = std::function<DbConnection&()>;

    // The pooler's component name; clients name it after the module's class: "TServerMetodos.PoolerDB".
    std::string name = "PoolerDB";
    // StrsTrim off, StrsEmpty2Null off, StrsTrim2Len on.
    TextOptions text{false, false, true};
    // An apply commits after this many records and at the end (CommitRecords).
    int commitRecords = 100;

    // Read and execute: the rows with their field definitions, or the error flag with the
    // database's text; the transaction is committed before the answer, rolled back on failure.
    wire::Response read(const ConnectionSource& connection, const std::string& sql,
                        const std::vector<wire::Param>& params) const;
    wire::Response execute(const ConnectionSource& connection, const std::string& sql,
                           const std::vector<wire::Param>& params) const;
    // Writes the records in their order; commits every `commitRecords` records and at the end;
    // at the first failure rolls back the open batch, stops and answers the failure's text.
    wire::Response applyUpdates(const ConnectionSource& connection, const wire::ChangeList& changes) const;
};

// A read answered while its rows are read: the statement runs in a transaction of its own
// and each fill() writes rows into the encoder until a block is full; the transaction is
// committed after the last row, before the answer ends. A failure, also one met after rows
// went out, ends the answer as a failure with the database's text and rolls back. On a
// database whose open reads keep writers out (SQLite outside WAL mode) the caller fills
// block after block before anything is sent (endsBeforeAnswer), so that the transaction
// ends before the answer leaves.
class PoolerRead {
public:
    PoolerRead(const SqlPooler& pooler, SqlPooler::ConnectionSource connection, std::string sql,
               std::vector<wire::Param> params);
    ~PoolerRead(); // rolls back what is still open (a client that went away)
    PoolerRead(const PoolerRead&) = delete;
    PoolerRead& operator=(const PoolerRead&) = delete;

    // Writes into `out` until its buffer holds at least `bytes` bytes or the answer is whole;
    // true once it is whole.
    bool fill(wire::ReadAnswerEncoder& out, std::size_t bytes);
    // After the first fill(): true when the read must be read to its end before any of its
    // answer leaves, because its open transaction keeps every writer out.
    bool endsBeforeAnswer() const { return readWhole_; }

private:
    const SqlPooler& pooler_;
    SqlPooler::ConnectionSource connection_;
    std::string sql_;
    std::vector<wire::Param> params_;
    DbConnection* db_ = nullptr;
    std::unique_ptr<RowCursor> cursor_;
    bool rowReady_ = false; // the first row, stepped to before anything was written
    bool readWhole_ = false;
    bool done_ = false;
};

} // namespace srv
