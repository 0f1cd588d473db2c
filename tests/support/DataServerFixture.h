#pragma once
// What the client's tests share: a real data server (tests/support/DataServer.h) over a
// real SQLite file built from the project's schema, and a client program folder with
// Config.ini and the installation settings. Link morlidex_client_test_support.
#include "ClientSettings.h"
#include "DataServer.h"
#include "LoopbackPort.h"
#include "TestFiles.h"
#include "uFuncoes.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

namespace clienttest {

inline constexpr const char* kCryptKey = "QWERTYUIOPASDFGHJKLZXCVBNMQWERTYUIOPASDF";

using testsupport::readText;

inline void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text.toUtf8());
}

// The data server with its own database file, seen through Qt strings.
class DataServer {
public:
    explicit DataServer(std::string user = "dm-user", std::string password = "dm s3nha:1")
        : server_(options(std::move(user), std::move(password)))
    {}
    // Closes the port: the data server is down from then on.
    void stop() { server_.stop(); }
    // Serves again, on a new port (port() tells it), the same database.
    void start() { server_.start(); }

    int port() const { return server_.port(); }
    const std::string& user() const { return server_.user(); }
    const std::string& password() const { return server_.password(); }
    QString db() const { return QString::fromStdString(server_.db().string()); }
    // Whether the database is the Firebird test server's (MORLIDEX_TEST_BACKEND=FB).
    bool firebird() const { return server_.firebird(); }

    // SQL straight on the database file, outside the service.
    void exec(const QString& sql) const { server_.exec(sql.toStdString()); }
    // First column of the first row as text; "<null>" for NULL, "<none>" without rows.
    QString scalar(const QString& sql) const { return QString::fromStdString(server_.scalar(sql.toStdString())); }

private:
    static testsupport::DataServer::Options options(std::string user, std::string password)
    {
        testsupport::DataServer::Options o;
        o.user = std::move(user);
        o.password = std::move(password);
        o.tag = "client-data-server";
        return o;
    }
    testsupport::DataServer server_;
};

// The client's program folder (programFolder() points here while it lives).
class ClientFolder {
public:
    ClientFolder()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        writeText(dir_.filePath(QString::fromLatin1(InstallSettings::FileName)),
                  QStringLiteral("[crypt]\nkey=%1\n").arg(QString::fromLatin1(kCryptKey)));
        setProgramFolder(dir_.path() + QLatin1Char('/'));
    }
    ~ClientFolder() { setProgramFolder(QString()); }

    QString path() const { return dir_.path(); }
    void writeConfig(const QString& text) const { writeText(dir_.filePath(QStringLiteral("Config.ini")), text); }
    // Config.ini pointing at the server with its pair, enciphered as stored.
    // (either kind of data server: this one's or, e.g. over Firebird, testsupport's)
    template <class Server>
    void writeConfigFor(const Server& server) const
    {
        writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n")
                .arg(server.port())
                .arg(cipher(QString::fromStdString(server.user())), cipher(QString::fromStdString(server.password()))));
    }
    static QString cipher(const QString& text)
    {
        return Crypt(QStringLiteral("C"), text, QString::fromLatin1(kCryptKey));
    }

private:
    QTemporaryDir dir_;
};

using testsupport::LoopbackPort;

} // namespace clienttest
