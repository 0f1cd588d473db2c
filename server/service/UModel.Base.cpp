/*
 * Helpers the table models share. Parameters carry every value as text tagged with a field type.
 * readTable and writeRow receive the Conexao function and call it themselves, so connecting
 * happens inside them. readTable turns every failure into an error object, while writeRow answers
 * false only for failures after begin. Column lookups match names without regard to case and read
 * cells by variant alternative.
 */
#include "UModel.Base.h"

#include "DriverText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace srv::model {

wire::Param textParam(const std::string& name, const std::string& value)
{
    return wire::Param{name, wire::FieldType::Text, value};
}

wire::Param intParam(const std::string& name, std::int64_t value)
{
    // Integers travel as decimal text tagged Integer, so -7 becomes "-7".
    return wire::Param{name, wire::FieldType::Integer, std::to_string(value)};
}

wire::Param dateParam(const std::string& name, std::chrono::year_month_day value)
{
    return wire::Param{name, wire::FieldType::Date, isoDate(value)};
}

std::string isoDate(std::chrono::year_month_day d)
{
    char buf[16];
    // The fields are zero-padded, so 5 March 2024 gives "2024-03-05".
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::chrono::year_month_day today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm, so concurrent requests share no static buffer.
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and the +1.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string errorObject(const std::string& message)
{
    // Messages from the database layer need not be valid UTF-8; replace rather than throw.
    return nlohmann::json{{"Error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string readTable(const Conexao& conexao, const std::string& sql, const std::string& name)
{
    try {
        wire::Response answer;
        answer.data = conexao().read(sql, {}, kTextOptions);
        // The dataset is encoded as the wire read answer and parsed back, so that name can be
        // added to that same JSON object.
        auto j = nlohmann::json::parse(wire::encodeResponse(wire::Operation::Read, answer));
        j["name"] = name;
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return errorObject(e.what());
    }
}

bool writeRow(const Conexao& conexao, const std::string& sql, const std::vector<wire::Param>& params)
{
    DbConnection& db = conexao();
    // begin lies outside the try, so no rollback is tried for a transaction that never started.
    db.begin();
    try {
        // An operation code without a statement: nothing to run, answered False like a
        // failing statement, after the transaction was started.
        if (sql.empty())
            throw DbError("No statement for this operation code");
        db.execute(sql, params, kTextOptions);
        db.commit();
        return true;
    } catch (const std::exception&) {
        try {
            db.rollback();
        } catch (const std::exception&) {
            // The answer is already False; a connection that cannot roll back is closed
            // with the request, which discards the transaction.
        }
        return false;
    }
}

std::optional<std::size_t> columnIndex(const wire::DataSet& data, const std::string& name)
{
    for (std::size_t i = 0; i < data.fields.size(); ++i)
        if (text::sameText(data.fields[i].name, name))
            return i;
    return std::nullopt;
}

namespace {

const wire::Value& valueAt(const wire::DataSet& data, std::size_t row, const std::string& column)
{
    const auto idx = columnIndex(data, column);
    if (!idx)
        throw DbError("column " + column + " not found in the result");
    // A row index past the end is refused by at() with its own exception, not DbError.
    return data.rows.at(row).at(*idx);
}

} // namespace

std::string textAt(const wire::DataSet& data, std::size_t row, const std::string& column)
{
    const wire::Value& v = valueAt(data, row, column);
    // The cases follow the alternatives read below: 1 int64, 2 double, 3 string. Any other
    // alternative reads as empty.
    switch (v.index()) {
    case 1:
        return std::to_string(std::get<std::int64_t>(v));
    case 2:
        // Doubles take their JSON text, so 2.5 gives "2.5".
        return nlohmann::json(std::get<double>(v)).dump();
    case 3:
        return std::get<std::string>(v);
    default:
        return {};
    }
}

std::int64_t intAt(const wire::DataSet& data, std::size_t row, const std::string& column)
{
    const wire::Value& v = valueAt(data, row, column);
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    // A text cell counts when it parses as a whole number, so "42" gives 42. A double cell falls
    // through and throws.
    if (const auto* s = std::get_if<std::string>(&v))
        if (const auto n = text::parseNumber<std::int64_t>(*s))
            return *n;
    throw DbError("column " + column + " does not hold a whole number");
}

} // namespace srv::model
