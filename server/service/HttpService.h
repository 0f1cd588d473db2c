#pragma once
// The data server's HTTP service: listens on one port, checks basic authentication
// against the configured pair, and serves every request on its connection's own thread
// with a fresh server data module (TServerMetodos) that is freed after the reply.
#include <memory>
#include <string>

namespace srv {

class HttpService {
public:
    struct Config {
        int port = 8082;
        std::string user;     // basic-authentication pair, compared exactly
        std::string password;
        std::string bindAddress = "0.0.0.0";
    };

    // settingsPath: the server's settings file, read afresh before every database connect.
    explicit HttpService(std::string settingsPath);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Opens the listening socket; throws std::runtime_error with the network layer's
    // message when it cannot (port taken, not allowed). The service is stopped then.
    void start(const Config& config);
    // Closes the listening socket and ends the open connections; no-op when stopped.
    void stop();
    bool isRunning() const;
    int port() const; // the port actually bound (useful with port 0 in tests)

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace srv
