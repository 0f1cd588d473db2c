#pragma once
// A connection that answers from memory, for the fast unit tier of the client's core: the
// datasets run their real code (parameters, fields, cached changes, change lists) and the
// test sees every request they sent. Reads are answered by the first table whose key text
// the SQL contains (ignoring case); applies and executes are recorded and answered as the test set them.
// Link morlidex_unit_support (no server, no Qt).
#include "SqlConnection.h"
#include "Wire.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class MemoryConnection final : public transport::SqlConnection {
public:
    struct Request {
        std::string sql;
        std::vector<wire::Param> params;
        // The value of a parameter as sent; nullopt when NULL or not sent.
        std::optional<std::string> param(const std::string& name) const;
        bool hasParam(const std::string& name) const;
    };

    // The rows a read gets when its SQL contains `sqlContains`; answers are tried in the
    // order they were given.
    void answer(std::string sqlContains, wire::DataSet rows);
    // Every read from now on fails with `error` (nullopt: they are answered again).
    void failReads(std::optional<std::string> error) { readError_ = std::move(error); }
    // connect() fails with `error` from now on (nullopt: it succeeds again).
    void failConnect(std::optional<std::string> error) { connectError_ = std::move(error); }
    // The next applies are refused with `error` (nullopt: accepted); `unmatched` is what an
    // accepted apply reports as changes that found no row.
    void refuseApply(std::optional<std::string> error) { applyError_ = std::move(error); }
    void setUnmatched(std::vector<std::int64_t> unmatched) { unmatched_ = std::move(unmatched); }

    std::vector<Request> reads;
    std::vector<Request> executes;
    std::vector<wire::ChangeList> applies;

    bool connect() override;
    const std::string& lastError() const override { return lastError_; }
    wire::DataSet read(const std::string& sql, const std::vector<wire::Param>& params) override;
    std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params) override;
    bool apply(const wire::ChangeList& changes, std::string& error, std::vector<std::int64_t>* unmatched) override;

private:
    std::vector<std::pair<std::string, wire::DataSet>> answers_;
    std::optional<std::string> readError_, connectError_, applyError_;
    std::vector<std::int64_t> unmatched_;
    std::string lastError_;
};

// A result built in a test: column names with their types, then rows of values.
wire::DataSet table(std::initializer_list<std::pair<const char*, wire::FieldType>> columns,
                    std::initializer_list<std::vector<wire::Value>> rows);

} // namespace testsupport
