#pragma once
// What the four table models share: the request's connection, reached through a function
// so that it connects on first use; the read of a whole table as the dataset JSON; the
// write of one statement in a transaction of its own; typed parameters; and reading
// values out of a result by column name whatever letter case the database gives it.
#include "Driver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace srv {

// The request's database connection; calling it connects when not yet connected and
// throws DbError when that fails. The model uses the connection and does not own it.
using Conexao = std::function<DbConnection&()>;

namespace model {

// Text values go to the database as sent: no trimming, an empty text stays empty, and a
// text longer than its column is refused by the database rather than silently cut.
inline constexpr TextOptions kTextOptions{false, false, false};

wire::Param textParam(const std::string& name, const std::string& value);
wire::Param intParam(const std::string& name, std::int64_t value);
wire::Param dateParam(const std::string& name, std::chrono::year_month_day value);

// "yyyy-mm-dd"
std::string isoDate(std::chrono::year_month_day d);
// Today's date in the server's local time zone.
std::chrono::year_month_day today();

// {"Error": message} as valid JSON whatever the message holds.
std::string errorObject(const std::string& message);

// Runs sql and answers the pooler's read answer (field definitions and rows) with the
// member "name" set to name; any failure, connecting included, answers errorObject.
std::string readTable(const Conexao& conexao, const std::string& sql, const std::string& name);

// Starts a transaction (failures there leave the call), runs sql and commits: true.
// A failing statement or commit is rolled back: false. An empty sql (an operation code
// that chooses no statement) starts the transaction and is rolled back: false.
bool writeRow(const Conexao& conexao, const std::string& sql, const std::vector<wire::Param>& params);

// Column index by name without regard to letter case, or nullopt.
std::optional<std::size_t> columnIndex(const wire::DataSet& data, const std::string& name);
// Value of a column as text (NULL reads as empty); throws DbError when the column is absent.
std::string textAt(const wire::DataSet& data, std::size_t row, const std::string& column);
// Value of a column as an integer; throws DbError when absent, NULL or not a whole number.
std::int64_t intAt(const wire::DataSet& data, std::size_t row, const std::string& column);

} // namespace model
} // namespace srv
