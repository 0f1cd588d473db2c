#pragma once
// The project's HTTP/1.1 server (the data server's service and the reference web service run
// on it): one thread per connection, and a bound on everything a peer can make the server
// hold, in memory and in time.
//
// - The request head (request line and headers) is read into a buffer of fixed size, within
//   a total deadline, and refused when it has too many headers or bytes or a character that
//   HTTP does not allow there: an unauthenticated request costs the same small amount of
//   memory whatever it sends.
// - The body is read only after the request has been authorised, within a whole deadline,
//   and the request is served only when the body arrived whole and its content coding checks
//   out (gzip with its CRC and length); otherwise nothing reaches the handler.
// - An answer may wait on a peer that does not read it only so long in all: a stalled or
//   dripping reader does not hold the connection (and what the answer holds) for ever.
// - The number of open connections is capped. At the cap a new connection takes the place of
//   the oldest one that is still waiting for its request head (a client that has not yet
//   authenticated); connections serving a request are never dropped for a newcomer.
// - A request whose client has gone (its connection reset or closed) or whose server stops
//   is cancelled: its handler is told at once, so that it can end its work instead of
//   finishing an answer nobody reads. A client that only shut its sending side after its
//   request has not gone: it still reads its answer. Stopping waits for no request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace srv::http {

// Header names compare without regard to letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

// Splits an application/x-www-form-urlencoded text (a query string or a form body) into
// its decoded name/value pairs, appending them to `out`.
void parseQuery(const std::string& text, Params& out);
// Decodes %XX escapes (and '+' as a blank when plusIsSpace); a bad escape stays as it is.
std::string decodeUrl(const std::string& text, bool plusIsSpace);

// Tells a request's handler that nobody waits for its answer any more. What the handler
// registers runs once, on another thread, when the request is cancelled (at once when it
// already is); after its registration is gone it neither runs nor is running.
class Cancellation : public std::enable_shared_from_this<Cancellation> {
public:
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

    private:
        friend class Cancellation;
        std::shared_ptr<Cancellation> owner_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Registration subscribe(std::function<void()> callback);
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    void unsubscribe(std::uint64_t id);

    std::mutex mutex_; // held while callbacks run
    std::atomic<bool> cancelled_{false};
    std::uint64_t next_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
};

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // decoded
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    Headers headers;
    Params params;    // from the query string, decoded
    std::string body; // whole, and decoded from its content coding
    std::string remote_addr;
    int remote_port = 0;
    std::vector<std::string> matches; // filled by the caller's routing
    // Cancelled when the client resets or closes its connection (not when it only shuts its
    // sending side), or the server stops, before the answer has left.
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();

    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string get_header_value(const std::string& name) const;
    std::size_t get_header_value_count(const std::string& name) const { return headers.count(name); }
};

// What a chunked content provider writes to.
struct DataSink {
    std::function<bool(const char* data, std::size_t size)> write; // false: the peer is gone
    std::function<void()> done;                                    // the answer is complete
    std::function<bool()> is_writable;
};
// Called until it calls sink.done(); returning false abandons the answer (the connection closes).
using ContentProvider = std::function<bool(std::size_t offset, DataSink& sink)>;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    ContentProvider provider; // when set, the body is sent chunked from it instead of `body`
    // With a provider: the body's length when it is known before it is sent (then it goes
    // with a Content-Length instead of chunked, also to an HTTP/1.0 client).
    std::optional<std::size_t> providedLength;

    void set_header(const std::string& name, const std::string& value);
    std::string get_header_value(const std::string& name) const;
    void set_content(std::string content, const std::string& contentType);
    void set_chunked_content_provider(const std::string& contentType, ContentProvider p);
    // A body of `length` bytes written by the provider as it is sent.
    void set_content_provider(std::size_t length, const std::string& contentType, ContentProvider p);
};

// A request the transport refuses: the status and the text of its error answer.
struct RequestRefused {
    int status;
    std::string text;
};

struct Limits;

// Parses a whole request head (request line and headers, without the empty line that ends
// it) into `req`: method, target, decoded path and query parameters, headers. Throws
// RequestRefused (400, 431, 505) for a head that is malformed or over the header count.
void parseRequestHead(const std::string& head, const Limits& limits, Request& req);

struct Limits {
    std::size_t maxHeadBytes = 16 * 1024; // request line and headers together
    std::size_t maxHeaderCount = 100;
    std::size_t maxBodyBytes = 64u << 20; // as sent, and again once decompressed
    // When set: the most a request's body may hold once decompressed, by its head (below
    // maxBodyBytes for a path that takes only small bodies); a gzip body is inflated no further.
    std::function<std::size_t(const Request&)> maxDecodedBodyBytes;
    std::size_t maxConnections = 256;             // open connections at once
    std::chrono::milliseconds headTimeout{10000}; // the whole request head, from its first byte
    std::chrono::milliseconds idleTimeout{1000};  // keep-alive: wait for the next request
    // The whole body, from the end of its head: this, plus one second per MiB it declares.
    std::chrono::milliseconds bodyTimeout{30000};
    std::chrono::milliseconds ioTimeout{30000}; // an answer's write that makes no progress
    // The time one answer may spend in all waiting for the peer to take its bytes.
    std::chrono::milliseconds answerTimeout{60000};
    std::size_t keepAliveRequests = 10000; // requests on one connection before it is closed
};

class Server {
public:
    // Decides from the head alone whether the request may go on; a refused request gets
    // what `refuse` fills in (401 with its challenge) and its connection is closed unread.
    using Authorizer = std::function<bool(const Request&)>;
    using Refusal = std::function<void(Response&)>;
    // Serves a whole request (it may fill in the request's `matches`).
    using Handler = std::function<void(Request&, Response&)>;
    // Fills the body of the transport's own error answers (400, 408, 413, 415, 431, 503...).
    using ErrorBody = std::function<void(Response&, int status, const std::string& text)>;

    Server(Limits limits, Authorizer authorize, Refusal refuse, Handler handle, ErrorBody errorBody);
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listening socket; port 0 takes any free port. Returns the bound port.
    // Throws std::runtime_error with the network layer's message.
    int bind(const std::string& address, int port);
    // Accepts connections until stop(), and watches the connections serving a request for
    // their client going away; call on a thread of its own after bind().
    void run();
    // Stops listening at once (the port refuses new connections), ends every open connection
    // and cancels the requests they serve. Waits for none of them: their threads end on
    // their own, after their handlers have returned (see waitClosed).
    void stop();
    // Waits until every connection has ended or the time is up; false when some remain.
    bool waitClosed(std::chrono::milliseconds limit) const;

    // Connections open now, also those of a stopped server that are still ending.
    std::size_t openConnections() const;
    // Of those, the ones serving a request (past its request head).
    std::size_t busyConnections() const;

private:
    struct Impl;
    std::shared_ptr<Impl> d; // shared with the connections' threads, which may outlive the server
};

} // namespace srv::http
