#pragma once
// What the data server's tests share: a temporary program folder with its settings file
// and a real SQLite database built from fixture.sql, and a real HTTP service on a free
// loopback port with a client that speaks the pooler's messages.
#include "DataServer.h"
#include "HttpService.h"
#include "ServerMetodos.h"
#include "TestFiles.h"
#include "Wire.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace servicetest {

using testsupport::readText;
using testsupport::sqliteExec;
using testsupport::sqliteScalar;
using testsupport::writeText;

// A program folder of its own: settings file Config_Servidor.ini and database dados.db.
class ProgramFolder {
public:
    ProgramFolder()
    {
        sqliteExec(db(), readText(fs::path(SERVICE_TEST_DIR) / "fixture.sql"));
        writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db().string() + "\n");
    }

    const fs::path& dir() const { return folder_.path(); }
    fs::path db() const { return folder_.path() / "dados.db"; }
    fs::path settings() const { return folder_.path() / "Config_Servidor.ini"; }
    void writeSettings(const std::string& text) const { writeText(settings(), text); }

private:
    testsupport::TempFolder folder_{"servidor-test"};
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
    explicit RunningService(const ProgramFolder& folder,
                            const std::function<void(srv::HttpService::Config&)>& adjust = {})
        : service_(folder.settings().string())
    {
        testsupport::startOnLoopback(service_, "Admin", "s3cr:et", adjust);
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
