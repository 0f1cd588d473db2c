#pragma once
// The data server as tests and benchmarks run it: the service library's HTTP service in
// the calling process, bound to 127.0.0.1 on a port the kernel picks (port 0, read back),
// over a program folder of its own with its settings file Config_Servidor.ini and, unless
// the settings name another database, a real SQLite file dados.db built from SQL (the
// project's schema by default). With MORLIDEX_TEST_BACKEND=FB in the environment, the
// project's schema is built instead in a scratch database on the Firebird test server, so
// that one test program runs on either back end.
#include "FirebirdTestServer.h"
#include "HttpService.h"
#include "TestFiles.h"

#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// Starts the service on 127.0.0.1 at a port the kernel picks, with this basic-authentication
// pair; answers the port bound. Throws when it cannot.
int startOnLoopback(srv::HttpService& service, const std::string& user, const std::string& password,
                    const std::function<void(srv::HttpService::Config&)>& adjust = {});

class DataServer {
public:
    struct Options {
        std::string user = "Admin"; // the basic-authentication pair of the service
        std::string password = "s3cr:et";
        // The SQL that builds dados.db; empty: db/sqlite/schema.sql.
        std::string sql;
        // The whole settings file instead of "[BancoDados]" on dados.db (no file is built
        // then), for a database elsewhere, e.g. on the Firebird test server.
        std::string settings;
        // "SQLite" or "FB"; empty: MORLIDEX_TEST_BACKEND, else SQLite. A test that brings
        // its own SQL or settings runs on what they say.
        std::string backend;
        std::string tag = "data-server"; // of the temporary folder's name
        bool start = true;               // false: start() when the test says
    };

    DataServer();
    explicit DataServer(Options options);
    ~DataServer();
    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;

    // Binds a free loopback port and serves; throws when it cannot.
    void start();
    // Closes the port: the data server is down from then on.
    void stop();

    // The port bound by the latest start(); kept after stop(), so that a test can point a
    // client at a data server that is down.
    int port() const { return port_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    const fs::path& dir() const { return folder_.path(); }
    bool firebird() const { return firebird_ != nullptr; }
    // The database file: dados.db, or the Firebird scratch database's file on this machine.
    fs::path db() const;
    fs::path settings() const { return folder_.path() / "Config_Servidor.ini"; }
    srv::HttpService& service() { return *service_; }

    // Replaces the settings file (read afresh at every connect of the service).
    void writeSettings(const std::string& text) const;
    // SQL straight on the database, outside the service. On Firebird, an insert of several
    // rows (VALUES (...), (...)) is run as one insert per row.
    void exec(const std::string& sql) const;
    // First column of the first row as text; "<null>" for NULL, "<none>" without rows.
    std::string scalar(const std::string& sql) const;

private:
    Options options_;
    TempFolder folder_;
    std::unique_ptr<fbtest::ScratchDatabase> firebird_;
    std::unique_ptr<srv::HttpService> service_;
    int port_ = 0;
};

// An SQLite script's inserts of several rows as one insert per row, the form Firebird takes;
// other statements unchanged.
std::string oneRowPerInsert(const std::string& script);

} // namespace testsupport
