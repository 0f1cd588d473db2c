/*
 * Each call records its request in the public lists first, then either fails with the error the
 * test set or answers from memory. Reads match stored tables by case-insensitive substring, and
 * table() builds those tables.
 */
#include "MemoryConnection.h"

#include <algorithm>
#include <cctype>

namespace testsupport {
namespace {

std::string minusculas(std::string s)
{
    // Goes through unsigned char because std::tolower on a negative char value is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

std::optional<std::string> MemoryConnection::Request::param(const std::string& name) const
{
    // The first parameter with this name decides; any later duplicate is never looked at.
    for (const wire::Param& p : params)
        if (p.name == name)
            return p.value;
    return std::nullopt;
}

bool MemoryConnection::Request::hasParam(const std::string& name) const
{
    for (const wire::Param& p : params)
        if (p.name == name)
            return true;
    return false;
}

void MemoryConnection::answer(std::string sqlContains, wire::DataSet rows)
{
    answers_.emplace_back(std::move(sqlContains), std::move(rows));
}

bool MemoryConnection::connect()
{
    if (connectError_) {
        lastError_ = *connectError_;
        return false;
    }
    lastError_.clear();
    return true;
}

wire::DataSet MemoryConnection::read(const std::string& sql, const std::vector<wire::Param>& params)
{
    // Recorded before the failure check, so a failed read still shows in reads.
    reads.push_back({sql, params});
    if (readError_)
        throw transport::PoolerError(*readError_);
    // Both sides are lowercased: key "FROM Clientes" matches "select * from clientes where id =
    // :id". The first key in answer() order wins, so give narrower keys first.
    const std::string texto = minusculas(sql);
    for (const auto& [key, rows] : answers_)
        if (texto.find(minusculas(key)) != std::string::npos)
            return rows;
    // A read no key matches throws instead of returning an empty set, so a missing answer() shows
    // up.
    throw transport::PoolerError("no answer in memory for: " + sql);
}

std::int64_t MemoryConnection::execute(const std::string& sql, const std::vector<wire::Param>& params)
{
    executes.push_back({sql, params});
    // Executes share the read failure; otherwise they always report one affected row.
    if (readError_)
        throw transport::PoolerError(*readError_);
    return 1;
}

bool MemoryConnection::apply(const wire::ChangeList& changes, std::string& error, std::vector<std::int64_t>* unmatched)
{
    applies.push_back(changes);
    if (applyError_) {
        error = *applyError_;
        return false;
    }
    error.clear();
    // The unmatched list is written only on acceptance and only when the caller asked for it.
    if (unmatched)
        *unmatched = unmatched_;
    return true;
}

wire::DataSet table(std::initializer_list<std::pair<const char*, wire::FieldType>> columns,
                    std::initializer_list<std::vector<wire::Value>> rows)
{
    wire::DataSet d;
    for (const auto& [name, type] : columns) {
        wire::FieldDef f;
        f.name = name;
        f.type = type;
        d.fields.push_back(std::move(f));
    }
    d.rows.assign(rows.begin(), rows.end());
    return d;
}

} // namespace testsupport
