#pragma once
// What the data server's tests share: a temporary program folder with its settings file
// and a real SQLite database built from fixture.sql, and a real HTTP service on a free
// loopback port with a client that speaks the pooler's messages.
#include "HttpService.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace servicetest {

inline std::string readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

// Runs SQL on a database file directly, outside the service.
inline void sqliteExec(const fs::path& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// First column of the first row of a query, as text ("<null>" for NULL, "<none>" without rows).
inline std::string sqliteScalar(const fs::path& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "<null>"
                                                             : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else if (rc == SQLITE_DONE)
            out = "<none>";
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// A program folder of its own: settings file Config_Servidor.ini and database dados.db.
class ProgramFolder {
public:
    ProgramFolder()
    {
        char tmpl[] = "/tmp/servidor-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        db_ = dir_ / "dados.db";
        sqliteExec(db_, readFile(fs::path(SERVICE_TEST_DIR) / "fixture.sql"));
        writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db_.string() + "\n");
    }
    ~ProgramFolder()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    const fs::path& dir() const { return dir_; }
    const fs::path& db() const { return db_; }
    fs::path settings() const { return dir_ / "Config_Servidor.ini"; }
    void writeSettings(const std::string& text) const { writeFile(settings(), text); }

private:
    fs::path dir_;
    fs::path db_;
};

inline wire::Param param(const std::string& name, wire::FieldType type, std::optional<std::string> value)
{
    return wire::Param{name, type, std::move(value)};
}

inline wire::Request readRequest(const std::string& sql, std::vector<wire::Param> params = {})
{
    wire::Request r;
    r.op = wire::Operation::Read;
    r.sql = sql;
    r.params = std::move(params);
    return r;
}

inline wire::Request executeRequest(const std::string& sql, std::vector<wire::Param> params = {})
{
    wire::Request r = readRequest(sql, std::move(params));
    r.op = wire::Operation::Execute;
    return r;
}

// A running service on a free loopback port, with the pair "Admin"/"s3cr:et".
class RunningService {
public:
    explicit RunningService(const ProgramFolder& folder) : service_(folder.settings().string())
    {
        srv::HttpService::Config c;
        c.port = 0;
        c.bindAddress = "127.0.0.1";
        c.user = "Admin";
        c.password = "s3cr:et";
        service_.start(c);
    }

    srv::HttpService& service() { return service_; }
    int port() const { return service_.port(); }

    httplib::Client client(const std::string& user = "Admin", const std::string& password = "s3cr:et") const
    {
        httplib::Client c("127.0.0.1", service_.port());
        c.set_basic_auth(user.c_str(), password.c_str());
        c.set_read_timeout(30, 0);
        return c;
    }

    // Posts a pooler request; fails the test on a transport error or a non-200 status.
    wire::Response call(const wire::Request& request) const
    {
        auto c = client();
        auto res = c.Post(wire::kPoolerPath, wire::encodeRequest(request), "application/json");
        EXPECT_TRUE(res) << "no answer";
        if (!res)
            return {false, "no answer"};
        EXPECT_EQ(res->status, 200) << res->body;
        return wire::decodeResponse(request.op, res->body);
    }

private:
    srv::HttpService service_;
};

} // namespace servicetest
