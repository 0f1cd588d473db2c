#pragma once
// What a client dataset needs of its connection to a database: connect on demand, read a
// query's rows, run a statement, send a change list. The data server's pooler over HTTP
// (PoolerConnection) is the one the programs use; tests may answer from memory instead.
#include "Failure.h"
#include "Wire.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace transport {

// A read or execute that the database side refused (what() is its text, unchanged), or one
// that could not reach it once connected (what() is the transport's text); failure() tells
// which, and whether the request may have been carried out all the same.
struct PoolerError : std::runtime_error {
    explicit PoolerError(const std::string& text, Failure failure = {}) : std::runtime_error(text), failure_(failure) {}
    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    // Connects when not connected yet. Never throws: false leaves the reason in lastError().
    virtual bool connect() = 0;
    virtual const std::string& lastError() const = 0;
    // How the latest failed connect, read, execute or apply ended (a refusal unless told
    // otherwise).
    virtual Failure lastFailure() const { return {}; }

    // Throw PoolerError when refused or unanswered.
    virtual wire::DataSet read(const std::string& sql, const std::vector<wire::Param>& params) = 0;
    virtual std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params) = 0;
    // Never throws: false with the reason in `error`. On success `unmatched`, when given,
    // receives the positions of the updates and deletes that found no row.
    virtual bool apply(const wire::ChangeList& changes, std::string& error,
                       std::vector<std::int64_t>* unmatched = nullptr) = 0;
    // After an accepted apply: which of the unmatched records a condition kept from being
    // written, and which condition (none where the connection does not know conditions).
    virtual std::vector<wire::UnmetCondition> lastUnmet() const { return {}; }
};

} // namespace transport
