#include "DataServer.h"

namespace testsupport {

int startOnLoopback(srv::HttpService& service, const std::string& user, const std::string& password,
                    const std::function<void(srv::HttpService::Config&)>& adjust)
{
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = user;
    c.password = password;
    if (adjust)
        adjust(c);
    service.start(c);
    return service.port();
}

DataServer::DataServer() : DataServer(Options{}) {}

DataServer::DataServer(Options options) : options_(std::move(options)), folder_(options_.tag)
{
    if (options_.settings.empty()) {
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

void DataServer::exec(const std::string& sql) const
{
    sqliteExec(db(), sql);
}

std::string DataServer::scalar(const std::string& sql) const
{
    return sqliteScalar(db(), sql);
}

} // namespace testsupport
