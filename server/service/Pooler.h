#pragma once
// The SQL pooler `PoolerDB` of the server data module: runs the clients' SQL with their
// parameter values and writes their change lists to the named table, on the request's
// own database connection.
#include "Driver.h"
#include "Wire.h"

#include <functional>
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

} // namespace srv
