/*
 * Runs the data server inside the test process. The constructor picks SQLite or Firebird, builds
 * the database and the settings file in a temporary folder, creates the HTTP service over that
 * file and, unless told otherwise, starts it on a loopback port. exec() and scalar() reach the
 * database directly, bypassing the service, with a fresh Firebird connection on every call.
 * oneRowPerInsert() splits multi-row inserts so that Firebird can run the SQLite-style schema.
 */
#include "DataServer.h"

#include "Driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

int startOnLoopback(srv::HttpService& service, const std::string& user, const std::string& password,
                    const std::function<void(srv::HttpService::Config&)>& adjust)
{
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = user;
    c.password = password;
    // adjust runs after the defaults, so it can override any of them, the port included.
    if (adjust)
        adjust(c);
    service.start(c);
    return service.port();
}

DataServer::DataServer() : DataServer(Options{}) {}

namespace {

// Precedence: explicit backend, then own SQL or settings (forcing SQLite even with
// MORLIDEX_TEST_BACKEND=FB), then a non-empty environment variable, else SQLite.
std::string backendOf(const DataServer::Options& o)
{
    if (!o.backend.empty())
        return o.backend;
    if (!o.sql.empty() || !o.settings.empty())
        return "SQLite";
    const char* env = std::getenv("MORLIDEX_TEST_BACKEND");
    return env && *env ? env : "SQLite";
}

std::string asText(const wire::Value& v)
{
    if (wire::isNull(v))
        return "<null>";
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        // %.17g prints enough digits to read the same double back, e.g. 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    return std::get<std::string>(v);
}

} // namespace

// folder_ is built after options_ because of the declaration order, so options_.tag is valid here
// although options was moved; reordering those members would break this.
DataServer::DataServer(Options options) : options_(std::move(options)), folder_(options_.tag)
{
    const std::string backend = backendOf(options_);
    if (backend == "FB") {
        const fbtest::Server& fb = fbtest::testServer();
        firebird_ = std::make_unique<fbtest::ScratchDatabase>(fb, options_.tag, readText(firebirdSchemaFile()));
        writeSettings("[BancoDados]\nDriver=FB\nServerBD=" + fb.host + "\nPortaBD=" + fb.port +
                      "\nBD=" + firebird_->path() + "\nUsuarioBD=" + fb.user + "\nSenhaBD=" + fb.password + "\n");
    } else if (backend != "SQLite") {
        throw std::runtime_error("unknown test back end '" + backend + "' (SQLite or FB)");
    } else if (options_.settings.empty()) {
        // With firebird_ still null, exec() and db() go to dados.db in the folder.
        exec(options_.sql.empty() ? readText(sqliteSchemaFile()) : options_.sql);
        writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db().string() + "\n");
    } else {
        writeSettings(options_.settings);
    }
    service_ = std::make_unique<srv::HttpService>(settings().string());
    if (options_.start)
        start();
}

DataServer::~DataServer()
{
    service_->stop();
}

void DataServer::start()
{
    // port_ keeps this value after stop(), until the next start().
    port_ = startOnLoopback(*service_, options_.user, options_.password);
}

void DataServer::stop()
{
    service_->stop();
}

void DataServer::writeSettings(const std::string& text) const
{
    writeText(settings(), text);
}

fs::path DataServer::db() const
{
    return firebird_ ? fs::path(firebird_->path()) : folder_.path() / "dados.db";
}

void DataServer::exec(const std::string& sql) const
{
    if (!firebird_) {
        sqliteExec(db(), sql);
        return;
    }
    auto c = srv::openFirebirdConnection(firebird_->params());
    c->begin();
    srv::runFirebirdScript(*c, oneRowPerInsert(sql));
    // The script may have committed or rolled back by itself; commit only if a transaction is
    // still open.
    if (c->inTransaction())
        c->commit();
}

std::string DataServer::scalar(const std::string& sql) const
{
    if (!firebird_)
        return sqliteScalar(db(), sql);
    auto c = srv::openFirebirdConnection(firebird_->params());
    const wire::DataSet d = c->read(sql, {}, srv::TextOptions{});
    if (d.rows.empty())
        return "<none>";
    return asText(d.rows.front().front());
}

// Example: "INSERT INTO t (a,b) VALUES (1,'x;y'),(2,'z')" gives "INSERT INTO t (a,b) VALUES
// (1,'x;y');" and the same head with (2,'z'); the column list closes before VALUES is seen and is
// not taken as a row.
std::string oneRowPerInsert(const std::string& script)
{
    // Walks the script once, keeping track of quotes and parentheses: a statement is cut at a
    // ';' outside quotes; in an INSERT, the text up to VALUES is the head and each
    // parenthesised group after it at depth zero is one row.
    std::string out;
    std::size_t start = 0;
    auto emit = [&](const std::string& stmt) {
        std::size_t p = 0;
        while (p < stmt.size() && std::isspace(static_cast<unsigned char>(stmt[p])))
            ++p;
        std::string upper;
        for (char ch : stmt)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Statements not starting with INSERT get back the ';' the outer cut removed.
        if (upper.compare(p, 6, "INSERT") != 0) {
            out += stmt + ";";
            return;
        }
        // One pass outside quotes: VALUES at depth zero ends the head; after it, each group
        // that opens and closes at depth zero is a row.
        int depth = 0;
        bool quoted = false;
        std::size_t values = std::string::npos, rowStart = 0;
        std::string rows;
        for (std::size_t i = p; i < stmt.size(); ++i) {
            const char ch = stmt[i];
            if (quoted) {
                // A doubled quote closes and reopens the quoted state, so '' inside a string keeps
                // it quoted.
                quoted = ch != '\'';
                continue;
            }
            if (ch == '\'')
                quoted = true;
            else if (ch == '(' && depth++ == 0)
                rowStart = i;
            else if (ch == ')' && --depth == 0 && values != std::string::npos)
                rows += stmt.substr(0, values) + " " + stmt.substr(rowStart, i - rowStart + 1) + ";\n";
            else if (depth == 0 && values == std::string::npos && upper.compare(i, 6, "VALUES") == 0)
                values = i + 6;
        }
        // An INSERT with no VALUES at depth zero, such as INSERT ... SELECT, passes through whole.
        out += values == std::string::npos ? stmt + ";" : rows;
    };
    bool quoted = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char ch = script[i];
        if (ch == '\'')
            quoted = !quoted;
        else if (ch == ';' && !quoted) {
            emit(script.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string rest = script.substr(start);
    // Trailing text without a final ';' is emitted only when it is not blank, and is given a ';'.
    if (rest.find_first_not_of(" \t\r\n") != std::string::npos)
        emit(rest);
    return out;
}

} // namespace testsupport
