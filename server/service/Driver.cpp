/*
 * Holds the driver-independent parts of the connection layer: finding a connection parameter,
 * reading a whole query into memory through a driver's row cursor, the default where-clause match
 * for a change, and choosing the driver named by DriverID.
 */
#include "Driver.h"
#include "DriverText.h"

namespace srv {
using text::sameText;

std::string ConnectionParams::value(const std::string& name) const
{
    // The first matching line wins, so a repeated name keeps its earlier value; a line without '='
    // is skipped, and no match gives an empty string.
    for (const auto& line : lines) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && sameText(line.substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

wire::DataSet DbConnection::read(const std::string& sql, const std::vector<wire::Param>& params,
                                 const TextOptions& text)
{
    wire::DataSet ds;
    auto cursor = openQuery(sql, params, text);
    ds.fields = cursor->fields();
    wire::DataSetWriter rows(ds);
    while (cursor->step()) {
        rows.beginRow();
        cursor->write(rows);
        rows.endRow();
    }
    return ds;
}

std::string DbConnection::matchCondition(const ColumnInfo& column, const BoundValue& old,
                                         std::vector<BoundValue>& values) const
{
    values.push_back(old);
    return quoteIdentifier(column.name) + " = ?";
}

std::unique_ptr<DbConnection> openConnection(const ConnectionParams& params)
{
    const std::string driver = params.value("DriverID");
    if (sameText(driver, "SQLite"))
        return openSqliteConnection(params);
    if (sameText(driver, "FB"))
        return openFirebirdConnection(params);
    // An empty DriverID gets its own message, naming the setting the operator must fill in.
    if (driver.empty())
        throw DbError("No database driver is configured (BancoDados/Driver is empty)");
    throw DbError("Unknown database driver '" + driver + "' (BancoDados/Driver must be FB or SQLite)");
}

} // namespace srv
