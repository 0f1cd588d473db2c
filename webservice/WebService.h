#pragma once
// HTTP side of the reference web service: the login check and the commitment calls
// that the client makes (docs/webservice.md lists them with their JSON).
#include <memory>
#include <optional>
#include <string>

#include "WebServiceStore.h"

namespace webservice {

// Answer of one call, before it goes on the wire.
struct Reply {
    int status = 200;
    std::string body; // JSON
};

// The calls without the HTTP server: method, raw request target (path still
// percent-encoded, query allowed), body and the caller's address in; status and JSON out.
Reply handle(Store& store, const std::string& method, const std::string& target, const std::string& body,
             const std::string& client = {});

// Percent-decodes one path segment; nullopt on a broken "%" escape.
std::optional<std::string> decodeSegment(const std::string& raw);

class WebService {
public:
    explicit WebService(Store& store);
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // Listens on address:port (0 takes a free port) and serves on a thread of its own
    // until stop(); answers the bound port. Throws std::runtime_error when it cannot bind.
    int start(const std::string& address, int port);
    // Stops serving and waits for the serving thread; harmless when not started.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace webservice
