#pragma once
// The server data module TServerMetodos: created for one request on the thread that serves
// it and freed after the reply. It owns the request's database connection `Conexao`
// (connected on first use, its parameters rebuilt from the settings file before every
// connect) and the SQL pooler `PoolerDB`.
#include "Driver.h"
#include "Pooler.h"
#include "Wire.h"

#include <memory>
#include <mutex>
#include <string>

namespace srv {

// What a client reads when the database cannot be opened: that the data server cannot reach
// its database and the administrator must check its settings, then the driver's text with
// the server's file paths cut down to their last name.
std::string databaseUnreachableText(const std::string& driverText);
// What a client reads when the database stayed locked by another connection past the busy
// time-out while it was being opened: another user's work, not a settings fault.
std::string databaseBusyText(const std::string& driverText);
std::string withoutServerPaths(const std::string& text);

class TServerMetodos {
public:
    static constexpr const char* kClassName = "TServerMetodos";

    // settingsPath: the server's settings file (see Settings.h); its folder is the program's folder.
    explicit TServerMetodos(std::string settingsPath);
    ~TServerMetodos(); // closes the connection; a failure while closing is ignored
    TServerMetodos(const TServerMetodos&) = delete;
    TServerMetodos& operator=(const TServerMetodos&) = delete;

    const std::string& settingsPath() const { return settingsPath_; }

    // The request's connection; connects on first use (ConexaoBeforeConnect runs first).
    // Throws DbError (kind Unreachable) when it cannot connect: databaseUnreachableText of
    // the driver's message; databaseBusyText when the database was locked.
    DbConnection& Conexao();
    bool connected() const { return conexao_ != nullptr; }

    // Ends the request's database work from another thread (its client has gone, or the
    // service is stopping): the running statement fails, and so does every later one,
    // connecting included.
    void interrupt();

    // The connection's parameter lines as the latest configConexao left them.
    const ConnectionParams& params() const { return params_; }

    // Rebuilds the parameter lines from the settings file, in this order: DriverID, Server,
    // Port, Database, User_Name, Password (each from its BancoDados key, as it stands in the
    // file), then Protocol=TCPIP.
    void configConexao();
    void ConexaoBeforeConnect();

    // The pooler's full name as clients address it: "TServerMetodos.PoolerDB".
    std::string poolerName() const;

    // Serves one pooler request. Echo answers `peerAddress` when the request names the pooler
    // exactly (letter case included) and an empty text otherwise; the other operations match
    // the name without regard to letter case and answer an error for any other name.
    wire::Response servePooler(const wire::Request& request, const std::string& peerAddress);

    // A read request served while its rows are read (see PoolerRead); nullptr when the
    // request is no read or names another pooler (servePooler answers those).
    std::unique_ptr<PoolerRead> openRead(const wire::Request& request);

    SqlPooler PoolerDB;

private:
    std::string settingsPath_;
    ConnectionParams params_;
    std::mutex interruptMutex_; // conexao_ against interrupt() on another thread
    bool interrupted_ = false;
    std::unique_ptr<DbConnection> conexao_;
};

} // namespace srv
