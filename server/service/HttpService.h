#pragma once
// The data server's HTTP service: listens on one port, checks basic authentication
// against the configured pair, and serves every request on its connection's own thread
// with a fresh server data module (TServerMetodos) that is freed after the reply.
#include "ServerMetodos.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace srv {

// A call of a named event: the first path segment names the context, the second the event.
struct EventCall {
    std::string method;
    std::string context;
    std::string event;
    std::multimap<std::string, std::string> params; // query-string and form parameters, decoded
    std::string body;                               // the request body, decompressed
    std::string contentType;
};

struct EventAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json"; // UTF-8
};

// Serves a named event with the request's server data module; nullopt when no event set of
// the module answers to that context and event (the caller then gets 404).
using EventDispatcher = std::function<std::optional<EventAnswer>(TServerMetodos& module, const EventCall& call)>;

class HttpService {
public:
    static constexpr std::size_t kDefaultMaxConnections = 256;

    struct Config {
        int port = 8082;
        std::string user; // basic-authentication pair, compared exactly
        std::string password;
        std::string bindAddress = "0.0.0.0";
        std::size_t maxBodyBytes = 64u << 20; // largest request body, also once decompressed
        // Open connections at once; at the cap a new one displaces the oldest that has not yet
        // sent a whole request head (MaxConexoesDW in the settings).
        std::size_t maxConnections = kDefaultMaxConnections;
        // A request head (request line and headers) must arrive whole within this time.
        std::chrono::milliseconds headTimeout{10000};
        // A body must arrive whole within this time (plus a second per MiB it declares).
        std::chrono::milliseconds bodyTimeout{30000};
        // The time an answer may spend in all waiting for a client that does not take its bytes.
        std::chrono::milliseconds answerTimeout{60000};
    };

    // settingsPath: the server's settings file, read afresh before every database connect.
    explicit HttpService(std::string settingsPath);
    // Stops, then gives the requests that were cancelled a few seconds to end.
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Opens the listening socket; throws std::runtime_error with the network layer's
    // message when it cannot (port taken, not allowed). The service is stopped then.
    // Port 0 binds any free port (see port()); a port outside 0..65535 is refused.
    void start(const Config& config);
    // Closes the listening socket and ends the open connections; no-op when stopped. Returns
    // at once: the requests being served are interrupted (their database statements too)
    // and end on their own threads.
    void stop();
    bool isRunning() const;
    // Routes the requests of two path segments to the named events; set before start().
    // By default they go to the module's event sets (handleEvent, Events.h).
    void setEventDispatcher(EventDispatcher dispatcher);
    int port() const; // the port actually bound (useful with port 0 in tests)
    // Connections open now, also those of an earlier start that are still ending.
    std::size_t openConnections() const;
    // Of those, the ones serving a request.
    std::size_t busyConnections() const;

private:
    struct Impl;
    std::shared_ptr<Impl> d; // the requests reach it only while it lives
};

} // namespace srv
