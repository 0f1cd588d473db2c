#include "ServerMetodos.h"

#include "DriverText.h"
#include "IniFile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <chrono>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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

namespace {

// The parameter lines as last read from a settings file, and the file as it stood then. A file
// that still stands so (the same file, size and change times) holds the same lines: only the
// stat is repeated at each connect. Lines read from a file changed less than a second before
// are not kept, so that a second change within the resolution of the file's clock is read too.
struct ReadSettings {
    struct stat file {};
    std::vector<std::string> lines;
};

std::mutex g_readSettingsMutex;
std::map<std::string, ReadSettings> g_readSettings; // by the settings file's path

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the file was last changed (its content or its times) longer than `age` ago.
bool settledSince(const struct stat& file, std::chrono::nanoseconds age)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto since = [&](const timespec& t) {
        return std::chrono::seconds(now.tv_sec - t.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - t.tv_nsec);
    };
    return since(file.st_ctim) > age && since(file.st_mtim) > age;
}

} // namespace

void TServerMetodos::configConexao()
{
    struct stat before {};
    const bool stated = ::stat(settingsPath_.c_str(), &before) == 0;
    if (stated) {
        std::lock_guard lock(g_readSettingsMutex);
        const auto it = g_readSettings.find(settingsPath_);
        if (it != g_readSettings.end() && sameFile(it->second.file, before)) {
            params_.lines = it->second.lines;
            return;
        }
    }
    // The file is read once for all the keys, afresh whenever it changed.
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
    // Kept only when the file read is the one stat'ed and it had settled before.
    struct stat after {};
    if (stated && ::stat(settingsPath_.c_str(), &after) == 0 && sameFile(before, after) &&
        settledSince(after, std::chrono::seconds(1))) {
        std::lock_guard lock(g_readSettingsMutex);
        g_readSettings[settingsPath_] = {after, params_.lines};
    }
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
