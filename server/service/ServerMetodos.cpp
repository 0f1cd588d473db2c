#include "ServerMetodos.h"

#include "DriverText.h"
#include "IniFile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace srv {
using text::sameText;

TServerMetodos::TServerMetodos(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

TServerMetodos::~TServerMetodos()
{
    try {
        std::lock_guard lock(interruptMutex_);
        conexao_.reset();
    } catch (...) {
    }
}

void TServerMetodos::interrupt()
{
    std::lock_guard lock(interruptMutex_);
    interrupted_ = true;
    if (conexao_)
        conexao_->interrupt();
}

void TServerMetodos::configConexao()
{
    // The file is read once for all the keys, afresh at every connect.
    std::string content;
    if (const int fd = ::open(settingsPath_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            content.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    }
    const IniFile::Sections sections = IniFile::parse(content);
    const auto section = sections.find("bancodados");
    auto key = [&](const char* name, const std::string& def) {
        if (section == sections.end())
            return def;
        const auto k = section->second.find(text::lower(name));
        return k == section->second.end() ? def : k->second;
    };
    std::string folder = std::filesystem::path(settingsPath_).parent_path().string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    params_.lines = {
        "DriverID=" + key("Driver", ""),
        "Server=" + key("ServerBD", "localhost"),
        "Port=" + key("PortaBD", ""),
        "Database=" + key("BD", folder + "../"),
        "User_Name=" + key("UsuarioBD", ""),
        "Password=" + key("SenhaBD", ""),
        "Protocol=TCPIP",
    };
}

void TServerMetodos::ConexaoBeforeConnect()
{
    configConexao();
}

DbConnection& TServerMetodos::Conexao()
{
    if (!conexao_) {
        {
            std::lock_guard lock(interruptMutex_);
            if (interrupted_)
                throw DbError("operation was cancelled");
        }
        ConexaoBeforeConnect();
        std::unique_ptr<DbConnection> opened;
        try {
            opened = openConnection(params_);
        } catch (const DbError& e) {
            // The busy time-out has already waited for the lock.
            if (e.kind == DbError::Kind::Conflict)
                throw DbError(databaseBusyText(e.what()));
            throw DbError(databaseUnreachableText(e.what()), DbError::Kind::Unreachable);
        }
        std::lock_guard lock(interruptMutex_);
        conexao_ = std::move(opened);
        if (interrupted_)
            conexao_->interrupt();
    }
    return *conexao_;
}

std::string withoutServerPaths(const std::string& text)
{
    // An absolute path (after a blank, a quote, "=", ":" or "(" , or at the start) keeps only
    // its last name: "I/O" or "3050/..." are no paths and stay.
    static const std::regex path(R"((^|[\s"'=:(])(/(?:[^\s"'/]*/)*|[A-Za-z]:\\(?:[^\s"'\\]*\\)*)([^\s"'/\\]+))");
    return std::regex_replace(text, path, "$1$3");
}

std::string databaseUnreachableText(const std::string& driverText)
{
    return "O servidor de dados não consegue acessar o banco de dados; o administrador deve verificar as "
           "configurações do banco de dados do servidor de dados (seção BancoDados de Config_Servidor.ini) e se o "
           "banco de dados está disponível.\nDetalhe técnico: " +
           withoutServerPaths(driverText);
}

std::string databaseBusyText(const std::string& driverText)
{
    return "O banco de dados está ocupado com o trabalho de outro usuário e não pôde ser aberto a tempo; nada foi "
           "lido nem gravado. Tente novamente em instantes.\nDetalhe técnico: " +
           withoutServerPaths(driverText);
}

std::string TServerMetodos::poolerName() const
{
    return std::string(kClassName) + "." + PoolerDB.name;
}

std::unique_ptr<PoolerRead> TServerMetodos::openRead(const wire::Request& request)
{
    if (request.op != wire::Operation::Read || !sameText(request.pooler, poolerName()))
        return nullptr;
    return std::make_unique<PoolerRead>(
        PoolerDB, [this]() -> DbConnection& { return Conexao(); }, request.sql, request.params);
}

wire::Response TServerMetodos::servePooler(const wire::Request& request, const std::string& peerAddress)
{
    wire::Response r;
    if (request.op == wire::Operation::Echo) {
        r.echo = request.pooler == poolerName() ? peerAddress : std::string();
        return r;
    }
    if (!sameText(request.pooler, poolerName())) {
        r.ok = false;
        r.error = "Pooler '" + request.pooler + "' not found";
        return r;
    }
    const SqlPooler::ConnectionSource connection = [this]() -> DbConnection& { return Conexao(); };
    switch (request.op) {
    case wire::Operation::Read:
        return PoolerDB.read(connection, request.sql, request.params);
    case wire::Operation::Execute:
        return PoolerDB.execute(connection, request.sql, request.params);
    case wire::Operation::Apply:
        return PoolerDB.applyUpdates(connection, request.changes);
    case wire::Operation::Echo:
    case wire::Operation::Fate: // the service's own ledger answers it
        break;
    }
    return r;
}

} // namespace srv
