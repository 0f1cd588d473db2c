/*
 * Builds the environment for the event tests: a temporary folder, a database of the server's
 * schema on one of two backends, a settings file naming that database, and the HTTP service
 * started on loopback against those settings. The constructor's order matters: the backend must
 * exist before its [BancoDados] lines are written, and the settings file must exist before the
 * service is built from its path. call and post send requests through a fresh client each time and
 * turn every reply into an Answer. exec and query bypass the service and use their own connection
 * and transaction, built from the backend's connection parameters. The destructor stops the
 * service before releasing the backend.
 */
#include "EventsFixture.h"

#include "DataServer.h"
#include "FirebirdTestServer.h"
#include "TestFiles.h"

#include <stdexcept>

namespace evtest {
namespace {

// Holds only the path of the database file inside the given folder; the file gets its schema in
// the constructor.
class SqliteBackend final : public Backend {
public:
    explicit SqliteBackend(const fs::path& dir) : file_(dir / "dados.db")
    {
        // The schema script runs at construction, so the database has its tables before the
        // settings are written or the service starts.
        testsupport::sqliteExec(file_, testsupport::readText(testsupport::sqliteSchemaFile()));
    }

    // Each line ends in a newline because writeSettings appends these lines as they stand after
    // the section header.
    std::string bancoDados() const override { return "Driver=SQLite\nBD=" + file_.string() + "\n"; }

    srv::ConnectionParams params() const override
    {
        // Only Database carries the file; Port, User_Name and Password are sent empty.
        return {{"DriverID=SQLite", "Server=localhost", "Port=", "Database=" + file_.string(),
                 "User_Name=", "Password=", "Protocol=TCPIP"}};
    }

private:
    fs::path file_;
};

} // namespace

std::unique_ptr<Backend> makeSqliteBackend(const fs::path& dir)
{
    return std::make_unique<SqliteBackend>(dir);
}

std::unique_ptr<Backend> makeFirebirdBackend()
{
    // Members are destroyed in reverse order of declaration, so db_ goes before the server_ copy
    // that describes its server.
    class FirebirdBackend final : public Backend {
    public:
        explicit FirebirdBackend(const fbtest::Server& server)
            : server_(server), db_(server, "events", testsupport::readText(testsupport::firebirdSchemaFile()))
        {}
        std::string bancoDados() const override
        {
            // The settings take the server's host, port and credentials from server_ and the path
            // from db_, while params() takes everything from db_.
            return "Driver=FB\nServerBD=" + server_.host + "\nPortaBD=" + server_.port + "\nBD=" + db_.path() +
                   "\nUsuarioBD=" + server_.user + "\nSenhaBD=" + server_.password + "\n";
        }
        srv::ConnectionParams params() const override { return db_.params(); }

    private:
        fbtest::Server server_;
        fbtest::ScratchDatabase db_;
    };

    return std::make_unique<FirebirdBackend>(fbtest::Server::fromEnvironment());
}

wire::Param text(const std::string& name, const std::string& value)
{
    return {name, wire::FieldType::Text, value};
}
wire::Param integer(const std::string& name, long long value)
{
    // The number travels as its decimal text, tagged Integer.
    return {name, wire::FieldType::Integer, std::to_string(value)};
}
wire::Param null(const std::string& name)
{
    // An empty value tagged Text; addRights uses it to write NULL.
    return {name, wire::FieldType::Text, std::nullopt};
}

// Only the exact string "FB" selects Firebird; any other string, "SQLite" included, selects
// SQLite.
EventsEnv::EventsEnv(const std::string& backend) : dir_("server-events"), firebird_(backend == "FB")
{
    // dir() is usable here because dir_ is declared first and so is initialised before the body
    // runs.
    backend_ = firebird_ ? makeFirebirdBackend() : makeSqliteBackend(dir());
    writeSettings(backend_->bancoDados());
    service_ = std::make_unique<srv::HttpService>((dir() / "Config_Servidor.ini").string());
    // Started with kUser and kPassword, the credentials that call sends by default.
    testsupport::startOnLoopback(*service_, kUser, kPassword);
}

EventsEnv::~EventsEnv()
{
    // Stopping first means the service is no longer running while the backend, and for Firebird
    // its scratch database, is released.
    if (service_)
        service_->stop();
    backend_.reset();
}

void EventsEnv::writeSettings(const std::string& bancoDados) const
{
    // Rewrites the whole file, so each call replaces the [BancoDados] section instead of adding
    // another one.
    testsupport::writeText(dir() / "Config_Servidor.ini", "[PCServidor]\nPortaDW=0\nUsuarioDW=" + std::string(kUser) +
                                                              "\nSenhaDW=x\n[BancoDados]\n" + bancoDados);
}

namespace {

// Throws only when no HTTP reply came at all; any status is returned. Parsing without exceptions
// yields a discarded value for a non-JSON body, which is replaced by null so that tests can test
// body.is_object() without catching.
Answer answerOf(const httplib::Result& res, const std::string& what)
{
    if (!res)
        throw std::runtime_error("no answer from the service for " + what);
    Answer a;
    a.status = res->status;
    a.raw = res->body;
    a.body = json::parse(res->body, nullptr, false);
    if (a.body.is_discarded())
        a.body = nullptr;
    return a;
}

httplib::Client clientFor(int port, const std::string& user, const std::string& password)
{
    httplib::Client c("127.0.0.1", port);
    c.set_basic_auth(user.c_str(), password.c_str());
    // A 120-second read timeout, so slow database work does not end a request early.
    c.set_read_timeout(120, 0);
    return c;
}

} // namespace

Answer EventsEnv::call(const std::string& method, const std::string& path, const httplib::Params& query,
                       const std::optional<json>& body, const std::string& user, const std::string& password) const
{
    httplib::Client c = clientFor(service_->port(), user, password);
    // Parameters are appended only when there are any, so a path that already carries its own
    // query string passes through unchanged.
    const std::string target = query.empty() ? path : path + "?" + httplib::detail::params_to_query_str(query);
    // Without a body the payload is empty; the GET, OPTIONS and HEAD branches do not send it.
    const std::string payload = body ? body->dump() : std::string();
    const char* type = "application/json";
    auto send = [&]() -> httplib::Result {
        if (method == "GET")
            return c.Get(target);
        if (method == "POST")
            return c.Post(target, payload, type);
        if (method == "PUT")
            return c.Put(target, payload, type);
        if (method == "PATCH")
            return c.Patch(target, payload, type);
        if (method == "DELETE")
            return c.Delete(target, payload, type);
        if (method == "OPTIONS")
            return c.Options(target);
        if (method == "HEAD")
            return c.Head(target);
        // An unknown method throws before any request is sent.
        throw std::invalid_argument("method " + method);
    };
    return answerOf(send(), method + " " + target);
}

// Sends the body exactly as given, always with kUser and kPassword, for form, plain-text or
// malformed bodies that call cannot build.
Answer EventsEnv::post(const std::string& path, const std::string& body, const std::string& contentType) const
{
    httplib::Client c = clientFor(service_->port(), kUser, kPassword);
    return answerOf(c.Post(path, body, contentType), "POST " + path);
}

json EventsEnv::event(const std::string& path, const json& inputs) const
{
    const Answer a = call("POST", path, {}, inputs);
    // Any status other than 200 throws with the raw reply, so a test that uses event needs no
    // status check of its own.
    if (a.status != 200)
        throw std::runtime_error(path + " answered " + std::to_string(a.status) + ": " + a.raw);
    return a.body;
}

std::unique_ptr<srv::DbConnection> EventsEnv::db() const
{
    // Each call opens a new connection; the caller owns it.
    return srv::openConnection(backend_->params());
}

void EventsEnv::exec(const std::string& sql, const std::vector<wire::Param>& params) const
{
    auto c = db();
    c->begin();
    // If execute throws, commit is skipped and the exception reaches the test.
    c->execute(sql, params, srv::TextOptions{false, false, false});
    c->commit();
}

wire::DataSet EventsEnv::query(const std::string& sql, const std::vector<wire::Param>& params) const
{
    auto c = db();
    c->begin();
    // The read runs inside its own transaction, which is committed before the rows are returned.
    auto data = c->read(sql, params, srv::TextOptions{false, false, false});
    c->commit();
    return data;
}

} // namespace evtest
