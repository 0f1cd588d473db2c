#include "ServerMetodos.h"

#include "DriverText.h"
#include "IniFile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace srv {
using text::sameText;

TServerMetodos::TServerMetodos(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

TServerMetodos::~TServerMetodos()
{
    try {
        conexao_.reset();
    } catch (...) {
    }
}

void TServerMetodos::configConexao()
{
    // The file is read once for all the keys, afresh at every connect.
    std::string content;
    if (std::ifstream f{settingsPath_, std::ios::binary}) {
        std::ostringstream buf;
        buf << f.rdbuf();
        content = buf.str();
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

void TServerMetodos::ConexaoBeforeConnect() { configConexao(); }

DbConnection& TServerMetodos::Conexao()
{
    if (!conexao_) {
        ConexaoBeforeConnect();
        try {
            conexao_ = openConnection(params_);
        } catch (const DbError& e) {
            throw DbError(databaseUnreachableText(e.what()), DbError::Kind::Unreachable);
        }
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

std::string TServerMetodos::poolerName() const { return std::string(kClassName) + "." + PoolerDB.name; }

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
    case wire::Operation::Read: return PoolerDB.read(connection, request.sql, request.params);
    case wire::Operation::Execute: return PoolerDB.execute(connection, request.sql, request.params);
    case wire::Operation::Apply: return PoolerDB.applyUpdates(connection, request.changes);
    case wire::Operation::Echo: break;
    }
    return r;
}

} // namespace srv
