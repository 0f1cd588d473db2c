#pragma once
// A client installation for the client's benchmarks: an SQLite database made from the
// schema and filled by the benchmark, the data server on loopback over it, Config.ini and
// the installation settings beside it, and the client's program folder pointing there.
// Include it in a program that links morlidex_client, servidor_service and SQLite, and
// defines SQLITE_SCHEMA_FILE.
#include "BenchCommon.h"

#include "ClientSettings.h"
#include "DataServer.h"
#include "HttpService.h"
#include "uFuncoes.h"

#include <QString>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace bench {

inline void sqlExec(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        die(std::string("SQL: ") + (err ? err : "?"));
}

inline void writeFile(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

class ClientInstall {
public:
    // `fill` runs inside one transaction on the new database.
    ClientInstall(const char* tag, const std::function<void(sqlite3*)>& fill) : dir_(tag)
    {
        const std::string db = (dir_.path() / "dados.db").string();
        std::ifstream schema(SQLITE_SCHEMA_FILE);
        std::stringstream text;
        text << schema.rdbuf();
        sqlite3* h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK)
            die("cannot create " + db);
        sqlExec(h, "pragma journal_mode = wal"); // as the project's scripts make databases
        sqlExec(h, text.str());
        sqlExec(h, "begin");
        fill(h);
        sqlExec(h, "commit");
        sqlite3_close(h);
        writeFile(dir_.path() / "Config_Servidor.ini", "[BancoDados]\nDriver=SQLite\nBD=" + db + "\n");
        service_ = std::make_unique<srv::HttpService>((dir_.path() / "Config_Servidor.ini").string());
        testsupport::startOnLoopback(*service_, kUser, kPassword);

        const QString key = QString::fromLatin1(kKey);
        writeFile(dir_.path() / "Morlidex.install.ini", std::string("[crypt]\nkey=") + kKey + "\n");
        writeFile(dir_.path() / "Config.ini",
                  "[servidor]\nip=127.0.0.1\nport=" + std::to_string(service_->port()) +
                      "\nuser=" + Crypt(QStringLiteral("C"), QString::fromLatin1(kUser), key).toStdString() +
                      "\npass=" + Crypt(QStringLiteral("C"), QString::fromLatin1(kPassword), key).toStdString() + "\n");
        setProgramFolder(QString::fromStdString(dir_.path().string()) + QLatin1Char('/'));
    }
    ~ClientInstall() { setProgramFolder(QString()); }
    ClientInstall(const ClientInstall&) = delete;
    ClientInstall& operator=(const ClientInstall&) = delete;

    int port() const { return service_->port(); }
    static constexpr const char* kUser = "bench";
    static constexpr const char* kPassword = "b3nch";

private:
    static constexpr const char* kKey = "QWERTYUIOPASDFGHJKLZXCVBNMQWERTYUIOPASDF";
    TempDir dir_;
    std::unique_ptr<srv::HttpService> service_;
};

} // namespace bench
