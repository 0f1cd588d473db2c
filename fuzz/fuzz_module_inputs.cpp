// The server data module's inputs on a scratch SQLite database built from the schema: the
// first byte chooses a pooler request (change lists, and parameters of a few fixed
// statements) or a named event (JSON or form body). Only the service's own answers may come
// out: no crash, no undefined behaviour, no exception past the module.
#include "Events.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string settingsFile()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz-module-XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        std::ifstream schemaFile(SQLITE_SCHEMA_FILE);
        std::stringstream schema;
        schema << schemaFile.rdbuf();
        sqlite3* db = nullptr;
        sqlite3_open((dir + "/dados.db").c_str(), &db);
        sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::ofstream(dir + "/Config_Servidor.ini") << "[BancoDados]\nDriver=SQLite\nBD=" << dir << "/dados.db\n";
        return dir + "/Config_Servidor.ini";
    }();
    return path;
}

// The statements a fuzzed read or execute may run: what varies is the parameters.
const char* const kStatements[] = {
    "select * from feriados where fe_data = :d",
    "select * from adiantamento where ano = :ano and valor > :valor",
    "insert into feriados (fe_descricao, fe_data) values (:descricao, :d)",
    "update codbarra set cb_ativo = :ativo where cb_id = :id",
};

const char* const kEvents[][2] = {
    {"cadastros", "ProcFeriado"}, {"cadastros", "ProcCodBarra"}, {"cadastros", "ProcUsuarios"},
    {"login", "Login"},           {"login", "ProcAcesso"},       {"cadastros", "SelFeriado"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    srv::TServerMetodos module(settingsFile());
    if (choice & 1) {
        srv::EventCall call;
        const auto& e = kEvents[(choice >> 1) % (sizeof kEvents / sizeof kEvents[0])];
        call.method = "POST";
        call.context = e[0];
        call.event = e[1];
        call.contentType = (choice & 0x80) ? "application/x-www-form-urlencoded" : "application/json";
        call.body = rest;
        srv::handleEvent(module, call);
        return 0;
    }
    wire::Request request;
    try {
        request = wire::decodeRequest(rest);
    } catch (const wire::ProtocolError&) {
        return 0;
    }
    if (request.op == wire::Operation::Read || request.op == wire::Operation::Execute)
        request.sql = kStatements[(choice >> 1) % (sizeof kStatements / sizeof kStatements[0])];
    module.servePooler(request, "127.0.0.1");
    return 0;
}
