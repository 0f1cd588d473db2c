#pragma once
// What the client's data tests share: a real data server (the service library's HTTP
// service on a free loopback port) over a real SQLite file built from the project's
// schema, and a client program folder with Config.ini and the installation settings.
// Header only; link servidor_service, morlidex_core and SQLite, and define
// MORLIDEX_SOURCE_DIR.
#include "ClientSettings.h"
#include "HttpService.h"
#include "uFuncoes.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#ifndef MORLIDEX_SOURCE_DIR
#error "define MORLIDEX_SOURCE_DIR"
#endif

namespace clienttest {

inline constexpr const char* kCryptKey = "QWERTYUIOPASDFGHJKLZXCVBNMQWERTYUIOPASDF";

inline std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text.toUtf8());
}

// The data server with its own database file.
class DataServer {
public:
    explicit DataServer(std::string user = "dm-user", std::string password = "dm s3nha:1")
        : user_(std::move(user)), password_(std::move(password))
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        db_ = dir_.filePath(QStringLiteral("dados.db"));
        exec(QString::fromStdString(readText(std::string(MORLIDEX_SOURCE_DIR) + "/db/sqlite/schema.sql")));
        settings_ = dir_.filePath(QStringLiteral("Config_Servidor.ini"));
        writeText(settings_, QStringLiteral("[BancoDados]\nDriver=SQLite\nBD=%1\n").arg(db_));
        service_ = std::make_unique<srv::HttpService>(settings_.toStdString());
        srv::HttpService::Config c;
        c.port = 0;
        c.bindAddress = "127.0.0.1";
        c.user = user_;
        c.password = password_;
        service_->start(c);
        port_ = service_->port();
    }
    // Closes the port: the data server is down from then on.
    void stop() { service_->stop(); }

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    QString db() const { return db_; }

    // SQL straight on the database file, outside the service.
    void exec(const QString& sql) const
    {
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(db_.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + db_.toStdString());
        char* err = nullptr;
        const int rc = sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err);
        const std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(h);
        if (rc != SQLITE_OK)
            throw std::runtime_error("SQL failed: " + msg);
    }

    // First column of the first row as text; "<null>" for NULL, "<none>" without rows.
    QString scalar(const QString& sql) const
    {
        sqlite3* h = nullptr;
        sqlite3_open_v2(db_.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        QString out = QStringLiteral("<error>");
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW)
                out = sqlite3_column_type(st, 0) == SQLITE_NULL
                          ? QStringLiteral("<null>")
                          : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            else if (rc == SQLITE_DONE)
                out = QStringLiteral("<none>");
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }

private:
    QTemporaryDir dir_;
    QString db_, settings_;
    std::string user_, password_;
    int port_ = 0;
    std::unique_ptr<srv::HttpService> service_;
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
    void writeConfigFor(const DataServer& server) const
    {
        writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n")
                        .arg(server.port())
                        .arg(cipher(QString::fromStdString(server.user())), cipher(QString::fromStdString(server.password()))));
    }
    static QString cipher(const QString& text) { return Crypt(QStringLiteral("C"), text, QString::fromLatin1(kCryptKey)); }

private:
    QTemporaryDir dir_;
};

// A loopback socket bound to a free port; listening when asked (the kernel then completes
// connections that nobody ever answers), else released so that nothing listens there.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening)
            ::listen(fd_, 8);
        else
            release();
    }
    ~LoopbackPort() { release(); }
    int port() const { return port_; }

private:
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
};

} // namespace clienttest
