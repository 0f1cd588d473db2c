#pragma once
// A program folder with the server's settings file, a real database of the server's
// schema (an SQLite file, or a Firebird database on the test server), and the real HTTP
// service on a free loopback port, which routes the named events by default.
#include "Driver.h"
#include "HttpService.h"
#include "TestFiles.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace evtest {

namespace fs = std::filesystem;
using nlohmann::json;

// A database of the server's schema that the service's settings name.
class Backend {
public:
    virtual ~Backend() = default;
    // The lines of the settings file's [BancoDados] section.
    virtual std::string bancoDados() const = 0;
    // The same database as connection parameter lines, for direct checks.
    virtual srv::ConnectionParams params() const = 0;
};

// "SQLite": a fresh file in dir built from db/sqlite/schema.sql.
std::unique_ptr<Backend> makeSqliteBackend(const fs::path& dir);
// "FB": a fresh database on the Firebird test server (scripts/test-servers/firebird.sh),
// dropped at the end; throws when the test server's settings are not there.
std::unique_ptr<Backend> makeFirebirdBackend();

struct Answer {
    int status = 0;
    json body; // the parsed answer, or null when it was no JSON
    std::string raw;
};

class EventsEnv {
public:
    // backend: "SQLite" or "FB".
    explicit EventsEnv(const std::string& backend);
    ~EventsEnv();

    // Any HTTP method; query parameters go in the query string, body (when given) as JSON.
    Answer call(const std::string& method, const std::string& path, const httplib::Params& query = {},
                const std::optional<json>& body = std::nullopt, const std::string& user = kUser,
                const std::string& password = kPassword) const;
    // POST with a body of any type, as it stands.
    Answer post(const std::string& path, const std::string& body, const std::string& contentType) const;
    // POST with the inputs as a JSON body; expects 200 and answers the body.
    json event(const std::string& path, const json& inputs = json::object()) const;

    // Direct access to the same database, outside the service.
    std::unique_ptr<srv::DbConnection> db() const;
    void exec(const std::string& sql, const std::vector<wire::Param>& params = {}) const;
    wire::DataSet query(const std::string& sql, const std::vector<wire::Param>& params = {}) const;

    // Points the settings file at another [BancoDados] section.
    void writeSettings(const std::string& bancoDados) const;
    const fs::path& dir() const { return dir_.path(); }
    bool isFirebird() const { return firebird_; }

    static constexpr const char* kUser = "evAdmin";
    static constexpr const char* kPassword = "pa:ss\"word";

private:
    testsupport::TempFolder dir_;
    bool firebird_ = false;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<srv::HttpService> service_;
};

// Shorthands for direct statements.
wire::Param text(const std::string& name, const std::string& value);
wire::Param integer(const std::string& name, long long value);
wire::Param null(const std::string& name);

} // namespace evtest
