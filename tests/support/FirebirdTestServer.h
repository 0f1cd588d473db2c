#pragma once
// The Firebird 3 test server as the tests and the benchmark see it: its settings come from
// the environment (FB_TEST_HOST, FB_TEST_PORT, FB_TEST_USER, FB_TEST_PASSWORD, FB_TEST_DIR)
// or, for what the environment does not set, from the file that
// scripts/test-servers/firebird.sh writes (FB_TEST_ENV_FILE, default
// /tmp/morlidex-fb-test.env). Run that script before the tests.
#include "FirebirdDriver.h"
#include "TestFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace fbtest {

struct Server {
    std::string host, port, user, password, dir;

    // Throws std::runtime_error saying what to run when the settings are missing.
    static Server fromEnvironment()
    {
        std::map<std::string, std::string> file;
        const char* envFile = std::getenv("FB_TEST_ENV_FILE");
        std::ifstream in(envFile && *envFile ? envFile : "/tmp/morlidex-fb-test.env");
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos && line.rfind("FB_TEST_", 0) == 0)
                file[line.substr(0, eq)] = line.substr(eq + 1);
        }
        auto get = [&](const char* key) {
            if (const char* v = std::getenv(key); v && *v)
                return std::string(v);
            const auto it = file.find(key);
            if (it == file.end())
                throw std::runtime_error(std::string("Firebird test setting ") + key +
                                         " is missing: run scripts/test-servers/firebird.sh first");
            return it->second;
        };
        return Server{get("FB_TEST_HOST"), get("FB_TEST_PORT"), get("FB_TEST_USER"), get("FB_TEST_PASSWORD"),
                      get("FB_TEST_DIR")};
    }

    // The seven lines the server data module builds from its settings file.
    srv::ConnectionParams params(const std::string& database) const
    {
        return srv::ConnectionParams{{"DriverID=FB", "Server=" + host, "Port=" + port, "Database=" + database,
                                      "User_Name=" + user, "Password=" + password, "Protocol=TCPIP"}};
    }

    // A database path in the test folder that no other test process uses.
    std::string uniqueDatabasePath(const std::string& tag) const
    {
        static std::atomic<int> counter{0};
        std::random_device rd;
        return dir + "/" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(rd() % 1000000) + ".fdb";
    }
};

// The test server's settings, read once per process.
inline const Server& testServer()
{
    static const Server s = Server::fromEnvironment();
    return s;
}

// A fresh database built from a schema script, dropped when the object goes.
class ScratchDatabase {
public:
    ScratchDatabase(const Server& server, const std::string& tag, const std::string& schema)
        : server_(server), path_(server.uniqueDatabasePath(tag))
    {
        srv::createFirebirdDatabase(params());
        try {
            auto c = srv::openFirebirdConnection(params());
            srv::runFirebirdScript(*c, schema);
        } catch (...) {
            drop();
            throw;
        }
    }
    ~ScratchDatabase() { drop(); }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& path() const { return path_; }
    srv::ConnectionParams params() const { return server_.params(path_); }

private:
    void drop()
    {
        try {
            srv::dropFirebirdDatabase(params());
        } catch (...) {
        }
    }
    Server server_;
    std::string path_;
};

using testsupport::readText;

} // namespace fbtest
