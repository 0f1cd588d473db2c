#pragma once
// One synchronous HTTP client over a libcurl easy handle, shared by the client's calls to
// the data server, the web service and the public look-ups. A transfer that fails (no
// connection, no data for the read time-out) throws HttpError with curl's text and code; an
// HTTP error status is an answer like any other and is returned to the caller.
#include "Failure.h"

#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace transport {

struct HttpError : std::runtime_error {
    // A failure of our own making (no libcurl transfer failed): the request's fate is told.
    explicit HttpError(const std::string& text, Failure failure = {}) : std::runtime_error(text), failure_(failure) {}
    // libcurl's code of a failed transfer (0 when none) and what it tells of the request.
    const Failure& failure() const { return failure_; }
    int curlCode() const { return failure_.curlCode; }

private:
    Failure failure_;
};

struct HttpResponse {
    long status = 0;                            // HTTP status code
    std::string body;                           // already inflated when it came gzip-encoded
    std::map<std::string, std::string> headers; // names in lower case; the last one of a name wins
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Basic authentication; an empty pair is still sent (the server decides).
    void setBasicAuth(const std::string& user, const std::string& password);
    void clearBasicAuth();

    // Once connected, a transfer during which no data moves for this long fails (checked
    // about once a second); 0 = no limit. Connecting has no time-out of its own beyond curl's.
    void setReadTimeoutMs(int ms);
    int readTimeoutMs() const { return readTimeoutMs_; }

    // On: every request goes on a connection of its own. libcurl sends a request again, on
    // its own, when a reused connection closes before any answer, which for a request that
    // writes could execute it twice; a fresh connection is never resent.
    void setFreshConnection(bool on) { freshConnection_ = on; }

    // Request bodies are sent gzip-compressed (Content-Encoding: gzip, fastest level) when on.
    void setCompressRequests(bool on) { compressRequests_ = on; }
    // Answers are asked for gzip-encoded and inflated here when on (default).
    void setAcceptGzip(bool on) { acceptGzip_ = on; }

    HttpResponse get(const std::string& url, const std::map<std::string, std::string>& headers = {});
    HttpResponse post(const std::string& url, const std::string& body, const std::string& contentType,
                      const std::map<std::string, std::string>& headers = {});
    HttpResponse put(const std::string& url, const std::string& body, const std::string& contentType,
                     const std::map<std::string, std::string>& headers = {});
    // Any method; body sent only when not empty or when the method is POST or PUT.
    HttpResponse request(const std::string& method, const std::string& url, const std::string& body,
                         const std::string& contentType, const std::map<std::string, std::string>& headers);

    // Takes the body of a 200 answer piece by piece as it arrives (already inflated); an
    // exception it throws ends the transfer and leaves the call.
    using BodySink = std::function<void(const char* data, std::size_t size)>;
    // POST whose 200 answer goes to `sink` instead of the response's body; the bodies of
    // other statuses are kept in the response as usual.
    HttpResponse postStreamed(const std::string& url, const std::string& body, const std::string& contentType,
                              const BodySink& sink);

    // Percent-encodes one path segment or query value (RFC 3986 unreserved characters kept).
    static std::string escape(const std::string& text);

private:
    HttpResponse perform(const std::string& method, const std::string& url, const std::string& body,
                         const std::string& contentType, const std::map<std::string, std::string>& headers,
                         const BodySink* sink);

    void* curl_ = nullptr;
    bool hasAuth_ = false;
    std::string user_, password_;
    int readTimeoutMs_ = 10000;
    bool compressRequests_ = false;
    bool acceptGzip_ = true;
    bool freshConnection_ = false;
};

} // namespace transport
