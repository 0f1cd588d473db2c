#pragma once
// The client's connection to the data server's SQL pooler: host, port and the
// basic-authentication pair; connects on demand with an echo and then stays connected
// for the rest of the run. Every exchange reports its outcome through the connection
// event, so the owner can keep a "connected" flag that holds the latest outcome.
#include "HttpClient.h"
#include "SqlConnection.h"
#include "Wire.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace transport {

class PoolerConnection final : public SqlConnection {
public:
    PoolerConnection();
    ~PoolerConnection() override;
    PoolerConnection(const PoolerConnection&) = delete;
    PoolerConnection& operator=(const PoolerConnection&) = delete;

    // Before the settings are read: the local machine, port 8082, no credentials.
    void setHost(const std::string& host) { host_ = host; }
    void setPort(int port) { port_ = port; }
    void setUser(const std::string& user) { user_ = user; }
    void setPassword(const std::string& password) { password_ = password; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    std::string poolerName() const { return poolerName_; }
    void setPoolerName(const std::string& name) { poolerName_ = name; }
    void setReadTimeoutMs(int ms) { readTimeoutMs_ = ms; }
    // The wait for the answer to the question on a write whose answer was lost; never shorter
    // than the read time-out.
    void setFateTimeoutMs(int ms) { fateTimeoutMs_ = ms; }

    // Connection event: called after every exchange with its outcome; the error text is
    // empty on success.
    using ConnectionEvent = std::function<void(bool success, const std::string& error)>;
    void setConnectionEvent(ConnectionEvent event) { event_ = std::move(event); }

    // True once an echo succeeded; it stays so for the rest of the run.
    bool connected() const { return connected_; }
    // Connects when not connected yet: an echo with the pooler name; an empty or failed
    // answer leaves it unconnected. Never throws; the error text of the failure is kept in
    // lastError().
    bool connect() override;
    const std::string& lastError() const override { return lastError_; }
    Failure lastFailure() const override { return lastFailure_; }

    // Read and execute: connect() first must have succeeded. Throw PoolerError with the
    // server's text when the server refuses, or with the transport's text when no answer came.
    wire::DataSet read(const std::string& sql, const std::vector<wire::Param>& params) override;
    std::int64_t execute(const std::string& sql, const std::vector<wire::Param>& params) override;
    // Sends a change list in one call. Never throws: false with the server's (or the
    // transport's) text in `error`. On success `unmatched`, when given, receives the
    // positions of the updates and deletes that found no row (another user changed or
    // deleted it meanwhile).
    bool apply(const wire::ChangeList& changes, std::string& error,
               std::vector<std::int64_t>* unmatched = nullptr) override;
    std::vector<wire::UnmetCondition> lastUnmet() const override { return lastUnmet_; }

    // The raw exchange (used by the benchmark to time the decode alone): posts the request
    // and returns the answer's decoded response; throws HttpError/ProtocolError.
    // `changes`: an apply's change list, when it is not copied into the request.
    wire::Response exchange(const wire::Request& request, const wire::ChangeList* changes = nullptr);
    // The uncompressed JSON text of the answer to a request, not decoded.
    std::string exchangeText(const wire::Request& request, const wire::ChangeList* changes = nullptr);

    std::string url() const;

private:
    void report(bool success, const std::string& error, const Failure& failure = {});
    // What an exception that ended an exchange tells of the request's fate.
    static Failure failureOf(const std::exception& e);
    void prepareHttp();
    // Throws HttpError for refused authentication and for answers that are not the pooler's.
    static void checkStatus(const HttpResponse& answer);
    wire::Response run(wire::Operation op, const std::string& sql, const std::vector<wire::Param>& params);
    // Sends a request and returns its answer. A request that may write carries an id of its
    // own; when its answer is lost, the server is asked what became of it: the answer it
    // ended with is returned as if it had come, and otherwise the thrown error's failure
    // says what is known.
    wire::Response send(wire::Request& request, const wire::ChangeList* changes = nullptr);
    std::optional<wire::Response> askFate(const wire::Request& request, Failure& failure, std::string& text);

    std::unique_ptr<HttpClient> http_;
    std::string host_ = "localhost";
    int port_ = 8082;
    std::string user_, password_;
    std::string poolerName_ = wire::kPoolerName;
    int readTimeoutMs_ = 10000;
    bool connected_ = false;
    std::string instance_; // the service's name at the echo
    // Longer than the server's own wait on a request still running.
    int fateTimeoutMs_ = 20000;
    std::string lastError_;
    Failure lastFailure_;
    std::vector<wire::UnmetCondition> lastUnmet_;
    ConnectionEvent event_;
};

} // namespace transport
