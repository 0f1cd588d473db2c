#include "HttpServer.h"

#include "Wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace srv::http {

using Clock = std::chrono::steady_clock;

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

namespace {

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// RFC 9110 token characters (method and header names), exactly: ASCII letters and digits and
// these marks. Not the locale's idea of a letter, and never NUL (which strchr would find).
bool isTokenChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isTokenChar(c); });
}

// Whether the request's Connection headers list the option (a comma-separated list of
// tokens, letter case aside).
bool connectionLists(const Request& req, const char* option)
{
    const auto [first, last] = req.headers.equal_range("Connection");
    for (auto it = first; it != last; ++it) {
        const std::string& value = it->second;
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            if (equalsNoCase(trim(value.substr(start, end - start)), option))
                return true;
            start = end + 1;
        }
    }
    return false;
}

const char* reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 102:
        return "Processing";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

} // namespace

std::string decodeUrl(const std::string& text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

void parseQuery(const std::string& text, Params& out)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            const std::string item = text.substr(start, end - start);
            const auto eq = item.find('=');
            if (eq == std::string::npos)
                out.emplace(decodeUrl(item, true), std::string());
            else
                out.emplace(decodeUrl(item.substr(0, eq), true), decodeUrl(item.substr(eq + 1), true));
        }
        start = end + 1;
    }
}

Cancellation::Registration::Registration(Registration&& other) noexcept
    : owner_(std::move(other.owner_)), id_(other.id_)
{}

Cancellation::Registration& Cancellation::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        if (owner_)
            owner_->unsubscribe(id_);
        owner_ = std::move(other.owner_);
        id_ = other.id_;
    }
    return *this;
}

Cancellation::Registration::~Registration()
{
    if (owner_)
        owner_->unsubscribe(id_);
}

Cancellation::Registration Cancellation::subscribe(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    Registration r;
    if (cancelled_) {
        callback();
        return r;
    }
    r.owner_ = shared_from_this();
    r.id_ = ++next_;
    callbacks_.emplace_back(r.id_, std::move(callback));
    return r;
}

void Cancellation::unsubscribe(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    callbacks_.erase(
        std::remove_if(callbacks_.begin(), callbacks_.end(), [id](const auto& c) { return c.first == id; }),
        callbacks_.end());
}

void Cancellation::cancel()
{
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true))
        return;
    for (auto& [id, callback] : callbacks_) {
        try {
            callback();
        } catch (...) {
        }
    }
}

std::string Request::get_header_value(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value)
{
    headers.erase(name);
    headers.emplace(name, value);
}

std::string Response::get_header_value(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_content(std::string content, const std::string& contentType)
{
    body = std::move(content);
    provider = nullptr;
    set_header("Content-Type", contentType);
}

void Response::set_chunked_content_provider(const std::string& contentType, ContentProvider p)
{
    body.clear();
    provider = std::move(p);
    providedLength.reset();
    set_header("Content-Type", contentType);
}

void Response::set_content_provider(std::size_t length, const std::string& contentType, ContentProvider p)
{
    set_chunked_content_provider(contentType, std::move(p));
    providedLength = length;
}

void parseRequestHead(const std::string& head, const Limits& limits, Request& req)
{
    std::size_t pos = head.find("\r\n");
    const std::string requestLine = head.substr(0, pos);
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || requestLine.find(' ', sp2 + 1) != std::string::npos)
        throw RequestRefused{400, "Malformed request line"};
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = requestLine.substr(sp2 + 1);
    if (!isToken(req.method))
        throw RequestRefused{400, "Malformed request method"};
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")
        throw RequestRefused{505, "Only HTTP/1.1 and HTTP/1.0 are served"};
    if (req.target.empty() || req.target[0] != '/' ||
        std::any_of(req.target.begin(), req.target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        throw RequestRefused{400, "Malformed request target"};
    const auto q = req.target.find('?');
    req.path = decodeUrl(req.target.substr(0, q), false);
    if (q != std::string::npos)
        parseQuery(req.target.substr(q + 1), req.params);

    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos || !isToken(line.substr(0, colon)))
            throw RequestRefused{400, "Malformed header line"};
        const std::string value = trim(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }))
            throw RequestRefused{400, "Malformed header value"};
        if (req.headers.size() >= limits.maxHeaderCount)
            throw RequestRefused{431,
                                 "The request has more than " + std::to_string(limits.maxHeaderCount) + " headers"};
        req.headers.emplace(line.substr(0, colon), value);
    }
}

// How often the accept loop looks again which connections serve a request, to watch them for
// their client going away. A request shorter than this is never watched: it ends anyway.
constexpr int kWatchIntervalMs = 100;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Limits limits;
    Authorizer authorize;
    Refusal refuse;
    Handler handle;
    ErrorBody errorBody;

    int listenFd = -1;
    int wakeRead = -1; // stop() writes to the pipe to end the accept loop
    int wakeWrite = -1;
    std::atomic<bool> stopping{false};

    // Open connections. A connection is in its head while it waits for (or reads) a request
    // head: those are the ones a newcomer may displace at the cap.
    struct Conn {
        int fd;
        bool inHead = true;
        Clock::time_point since;
        bool dropped = false;
        std::shared_ptr<Cancellation> serving; // of the request being served, if any
        // The client of the request being served has sent its end (a half-close, or the first
        // sign of a full one); from then on only a reset tells that it left.
        bool peerFinished = false;
        bool interimAllowed = false; // HTTP/1.1: the client reads interim answers
        bool answering = false;      // the answer's first byte may have left
    };
    mutable std::mutex mutex;
    mutable std::condition_variable allClosed;
    std::list<Conn> conns;
    std::size_t threads = 0;
    std::size_t lingering = 0; // refusals at the cap still draining their peer

    ~Impl() { closeSockets(); }

    void closeSockets()
    {
        for (int* fd : {&listenFd, &wakeRead, &wakeWrite})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // ---- the connection's socket ----

    class Socket {
    public:
        Socket(int fd, const Limits& limits) : fd_(fd), limits_(limits), answerLeft_(limits.answerTimeout) {}

        // An answer begins: the time it may spend waiting for the peer to read starts anew.
        void startAnswer() { answerLeft_ = limits_.answerTimeout; }

        // Waits until the socket is readable or the deadline passes.
        bool waitReadable(Clock::time_point deadline) { return waitFor(POLLIN, deadline); }

        // Appends at most `max` received bytes to `in`; false on end of stream, error or deadline.
        bool receive(std::string& in, std::size_t max, Clock::time_point deadline)
        {
            char buf[16 * 1024];
            for (;;) {
                const ssize_t n = ::recv(fd_, buf, std::min(max, sizeof buf), 0);
                if (n > 0) {
                    in.append(buf, static_cast<std::size_t>(n));
                    return true;
                }
                if (n == 0)
                    return false;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
                if (!waitFor(POLLIN, deadline))
                    return false;
            }
        }

        bool sendAll(const char* data, std::size_t size)
        {
            while (size > 0) {
                const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
                if (n > 0) {
                    data += n;
                    size -= static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // A wait that restarted on every byte would let a peer that reads a little
                    // now and then hold the answer for ever: the waits of one answer add up.
                    const auto start = Clock::now();
                    const auto wait = std::min<Clock::duration>(limits_.ioTimeout, answerLeft_);
                    const bool writable = waitFor(POLLOUT, start + wait);
                    answerLeft_ -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                    if (!writable)
                        return false;
                    continue;
                }
                return false;
            }
            return true;
        }

        bool timedOut() const { return timedOut_; }

        // Ends a connection whose request was refused unread: the answer is sent, then what the
        // peer still sends is read and dropped for a moment, so that closing does not reset
        // the connection and throw away the answer before the peer has read it.
        void lingeringClose()
        {
            ::shutdown(fd_, SHUT_WR);
            const auto deadline = Clock::now() + std::chrono::milliseconds(500);
            char buf[4096];
            std::size_t drained = 0;
            while (drained < (1u << 20) && waitFor(POLLIN, deadline)) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
                    break;
                drained += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
        }

    private:
        bool waitFor(short events, Clock::time_point deadline)
        {
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    timedOut_ = true;
                    return false;
                }
                pollfd p{fd_, events, 0};
                const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
                if (rc > 0)
                    return (p.revents & (events | POLLHUP | POLLERR)) != 0;
                if (rc < 0 && errno != EINTR)
                    return false;
            }
        }

        int fd_;
        const Limits& limits_;
        std::chrono::milliseconds answerLeft_;
        bool timedOut_ = false;
    };

    // ---- parsing ----

    // Reads the next request head into `head`. `in` holds bytes already received; it never
    // grows past the head limit while a head is read.
    enum class HeadRead { Ok, Closed, TimedOut };
    HeadRead readHead(Socket& sock, std::string& in, std::string& head, Clock::time_point deadline) const
    {
        std::size_t searched = 0;
        for (;;) {
            const auto end = in.find("\r\n\r\n", searched);
            if (end != std::string::npos) {
                if (end + 2 > limits.maxHeadBytes)
                    throw RequestRefused{431, "The request head is larger than " + std::to_string(limits.maxHeadBytes) +
                                                  " bytes"};
                head = in.substr(0, end + 2);
                in.erase(0, end + 4);
                return HeadRead::Ok;
            }
            if (in.size() >= limits.maxHeadBytes + 2)
                throw RequestRefused{431, "The request head is larger than " + std::to_string(limits.maxHeadBytes) +
                                              " bytes"};
            searched = in.size() < 3 ? 0 : in.size() - 3;
            if (!sock.receive(in, limits.maxHeadBytes + 2 - in.size(), deadline))
                return sock.timedOut() ? HeadRead::TimedOut : HeadRead::Closed;
        }
    }

    // The body's length as the request declares it; refuses what cannot be read safely.
    std::size_t declaredLength(const Request& req) const
    {
        if (req.has_header("Transfer-Encoding"))
            throw RequestRefused{411, "Request bodies must be sent with a Content-Length, not a Transfer-Encoding"};
        const auto count = req.get_header_value_count("Content-Length");
        if (count == 0)
            return 0;
        if (count > 1)
            throw RequestRefused{400, "The request carries more than one Content-Length header"};
        const std::string value = req.get_header_value("Content-Length");
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
            throw RequestRefused{400, "The Content-Length header is not a number"};
        const std::size_t length = std::stoull(value);
        if (length > limits.maxBodyBytes)
            throw RequestRefused{413,
                                 "The request body is larger than " + std::to_string(limits.maxBodyBytes) + " bytes"};
        return length;
    }

    // Whether the body is gzip (true) or plain (false); any other coding is refused.
    static bool gzipCoded(const Request& req)
    {
        const auto count = req.get_header_value_count("Content-Encoding");
        if (count == 0)
            return false;
        if (count == 1) {
            const std::string coding = trim(req.get_header_value("Content-Encoding"));
            if (coding.empty() || equalsNoCase(coding, "identity"))
                return false;
            if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip"))
                return true;
        }
        throw RequestRefused{415, "Unsupported Content-Encoding: only gzip is accepted"};
    }

    // ---- one connection ----

    // An HTTP/1.0 peer knows no chunked coding: a streamed answer then goes out as it is, and
    // the end of the connection ends it (the caller closes the connection after it).
    static bool closesToEnd(const Request& req, const Response& res)
    {
        return res.provider && !res.providedLength && req.version == "HTTP/1.0";
    }

    bool writeResponse(Socket& sock, const Request& req, Response& res, bool keepAlive) const
    {
        sock.startAnswer();
        const bool head = req.method == "HEAD";
        const bool closeEnds = closesToEnd(req, res);
        const bool chunked = res.provider && !res.providedLength && !closeEnds;
        keepAlive = keepAlive && !closeEnds;
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
        for (const auto& [name, value] : res.headers) {
            if (equalsNoCase(name, "Content-Length") || equalsNoCase(name, "Transfer-Encoding") ||
                equalsNoCase(name, "Connection"))
                continue;
            out += name + ": " + value + "\r\n";
        }
        if (chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!closeEnds)
            out += "Content-Length: " + std::to_string(res.provider ? *res.providedLength : res.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (head)
            return sock.sendAll(out.data(), out.size());
        if (!res.provider) {
            // A small answer leaves in one write; a large one is not copied behind its head.
            if (res.body.size() <= 64 * 1024) {
                out += res.body;
                return sock.sendAll(out.data(), out.size());
            }
            return sock.sendAll(out.data(), out.size()) && sock.sendAll(res.body.data(), res.body.size());
        }
        if (!sock.sendAll(out.data(), out.size()))
            return false;
        bool done = false;
        bool failed = false;
        std::size_t offset = 0;
        DataSink sink;
        sink.write = [&](const char* data, std::size_t size) {
            if (failed)
                return false;
            if (size == 0)
                return true;
            if (chunked) {
                char len[24];
                const int n = std::snprintf(len, sizeof len, "%zx\r\n", size);
                failed = !(sock.sendAll(len, static_cast<std::size_t>(n)) && sock.sendAll(data, size) &&
                           sock.sendAll("\r\n", 2));
            } else {
                failed = !sock.sendAll(data, size);
            }
            offset += size;
            return !failed;
        };
        sink.done = [&] { done = true; };
        sink.is_writable = [&] { return !failed; };
        while (!done && !failed)
            if (!res.provider(offset, sink))
                return false;
        return !failed && (!chunked || sock.sendAll("0\r\n\r\n", 5));
    }

    // Answers a refusal of the transport; the connection closes after it.
    void answerRefusal(Socket& sock, const Request& req, int status, const std::string& text, bool linger = true) const
    {
        Response res;
        res.status = status;
        errorBody(res, status, text);
        if (writeResponse(sock, req, res, false) && linger)
            sock.lingeringClose();
    }

    void setInHead(std::list<Conn>::iterator self, bool inHead)
    {
        std::lock_guard lock(mutex);
        self->inHead = inHead;
        self->since = Clock::now();
        if (inHead)
            self->serving = nullptr;
    }

    // From here on the request is cancelled when its client goes away or the server stops.
    void setServing(std::list<Conn>::iterator self, const Request& req)
    {
        std::lock_guard lock(mutex);
        self->serving = req.cancellation;
        self->peerFinished = false;
        self->interimAllowed = req.version != "HTTP/1.0";
        self->answering = false;
        if (stopping)
            req.cancellation->cancel(); // stop() has already gone past this connection
    }

    // The handler has returned: the answer's bytes are the connection thread's alone now.
    void setAnswering(std::list<Conn>::iterator self)
    {
        std::lock_guard lock(mutex);
        self->answering = true;
    }

    // The client of a request being served has sent its end of the stream. A client that
    // only shut its sending side still reads its answer; one that closed its socket resets
    // the connection at the first bytes it is sent. So before the answer begins, an interim
    // answer, which an HTTP/1.1 client reads past, asks which it is: the reset that a closed
    // socket answers with shows on the next watch. Once the answer has begun, its own bytes
    // ask the same. False when the client is already known to be gone.
    bool peerFinishedSending(const std::shared_ptr<Cancellation>& request)
    {
        static constexpr char kProcessing[] = "HTTP/1.1 102 Processing\r\n\r\n";
        std::lock_guard lock(mutex);
        for (Conn& c : conns) {
            if (c.serving != request || c.peerFinished)
                continue;
            c.peerFinished = true;
            if (c.answering || !c.interimAllowed)
                return true;
            const ssize_t n = ::send(c.fd, kProcessing, sizeof kProcessing - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        }
        return true;
    }

    void serveConnection(std::list<Conn>::iterator self, int fd, std::string peer, int peerPort)
    {
        Socket sock(fd, limits);
        std::string in; // received and not yet consumed
        for (std::size_t served = 0; served < limits.keepAliveRequests && !stopping; ++served) {
            Request req;
            req.remote_addr = peer;
            req.remote_port = peerPort;
            req.method = "GET"; // until the request line is read: refusals then carry a body
            try {
                // The first request has the head deadline from the connection's start; a later
                // one waits for its first byte no longer than the keep-alive time.
                if (served > 0) {
                    setInHead(self, true);
                    if (in.empty() && !sock.waitReadable(Clock::now() + limits.idleTimeout))
                        return;
                }
                std::string head;
                const auto deadline = Clock::now() + limits.headTimeout;
                const HeadRead got = readHead(sock, in, head, deadline);
                if (got == HeadRead::TimedOut) {
                    if (!in.empty() || served == 0)
                        answerRefusal(sock, req, 408, "The request head did not arrive in time");
                    return;
                }
                if (got != HeadRead::Ok)
                    return;
                parseRequestHead(head, limits, req);
                if (!authorize(req)) {
                    Response res;
                    refuse(res);
                    if (writeResponse(sock, req, res, false))
                        sock.lingeringClose();
                    return;
                }
                setInHead(self, false);

                const std::size_t length = declaredLength(req);
                const bool gzip = gzipCoded(req);
                const std::string expect = req.get_header_value("Expect");
                if (!expect.empty()) {
                    // The value is not quoted back: the error texts never echo what was sent.
                    if (!equalsNoCase(expect, "100-continue"))
                        throw RequestRefused{417, "Unsupported expectation: only 100-continue is accepted"};
                    // An HTTP/1.0 peer cannot read an interim answer; it sends its body anyway.
                    if (in.empty() && length > 0 && req.version != "HTTP/1.0" &&
                        !sock.sendAll("HTTP/1.1 100 Continue\r\n\r\n", 25))
                        return;
                }

                // The body: served only when it arrived whole, and within one deadline for all of
                // it (a wait that restarted on every byte would let a peer hold the connection
                // for ever by sending a byte now and then).
                const auto bodyDeadline =
                    Clock::now() + limits.bodyTimeout + std::chrono::milliseconds(length * 1000 / (1u << 20));
                std::string body;
                const std::size_t fromBuffer = std::min(length, in.size());
                body.assign(in, 0, fromBuffer);
                in.erase(0, fromBuffer);
                if (body.size() < length)
                    body.reserve(length);
                while (body.size() < length) {
                    if (!sock.receive(body, length - body.size(), bodyDeadline)) {
                        if (sock.timedOut())
                            answerRefusal(sock, req, 408, "The request body did not arrive whole in time");
                        return;
                    }
                }
                if (gzip) {
                    try {
                        req.body = wire::gzipDecompress(
                            body, limits.maxDecodedBodyBytes
                                      ? std::min(limits.maxBodyBytes, limits.maxDecodedBodyBytes(req))
                                      : limits.maxBodyBytes);
                    } catch (const wire::TooLarge& e) {
                        throw RequestRefused{413, std::string("The request body is too large: ") + e.what()};
                    } catch (const wire::ProtocolError& e) {
                        throw RequestRefused{400, std::string("The request body is not valid gzip: ") + e.what()};
                    }
                } else {
                    req.body = std::move(body);
                }

                const bool clientCloses =
                    connectionLists(req, "close") || (req.version == "HTTP/1.0" && !connectionLists(req, "keep-alive"));
                Response res;
                setServing(self, req);
                struct Answering {
                    Impl& impl;
                    std::list<Conn>::iterator self;
                    ~Answering() { impl.setAnswering(self); }
                };
                {
                    const Answering answering{*this, self};
                    handle(req, res);
                }
                const bool keepAlive =
                    !clientCloses && !closesToEnd(req, res) && !stopping && served + 1 < limits.keepAliveRequests;
                if (!writeResponse(sock, req, res, keepAlive) || !keepAlive)
                    return;
            } catch (const RequestRefused& r) {
                answerRefusal(sock, req, r.status, r.text);
                return;
            }
        }
    }

    // Makes room for a new connection at the cap by dropping the oldest one that still waits
    // for its request head. False when every open connection is serving a request.
    bool makeRoom()
    {
        std::lock_guard lock(mutex);
        std::size_t open = 0;
        for (const Conn& c : conns)
            open += c.dropped ? 0 : 1;
        if (open < limits.maxConnections)
            return true;
        auto oldest = conns.end();
        for (auto it = conns.begin(); it != conns.end(); ++it)
            if (it->inHead && !it->dropped && (oldest == conns.end() || it->since < oldest->since))
                oldest = it;
        if (oldest == conns.end())
            return false;
        oldest->dropped = true;
        ::shutdown(oldest->fd, SHUT_RDWR); // its thread sees the end of the stream and leaves
        return true;
    }

    // Every slot is serving a request: the newcomer gets 503. A peer still sending its request
    // would lose the answer to the reset that closing over its unread bytes sends, so the answer
    // goes first, then the sending side is shut and the peer's bytes are drained for a moment
    // (Socket::lingeringClose), on a thread of its own: the accepting thread does not wait. A few
    // such threads at once; beyond them the refusal closes at once.
    void refuseAtCap(int fd)
    {
        static constexpr std::size_t kMaxLingering = 16;
        const auto refuse = [this, fd](bool linger) {
            Request req;
            req.method = "GET";
            Socket sock(fd, limits);
            answerRefusal(sock, req, 503, "The server is serving as many connections as it may; try again shortly",
                          linger);
            ::close(fd);
        };
        bool linger = false;
        {
            std::lock_guard lock(mutex);
            if (!stopping && lingering < kMaxLingering) {
                linger = true;
                ++lingering;
                ++threads;
            }
        }
        if (!linger) {
            refuse(false);
            return;
        }
        try {
            std::thread([this, refuse] {
                try {
                    refuse(true);
                } catch (...) {
                }
                std::lock_guard lock(mutex);
                --lingering;
                --threads;
                allClosed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex);
            --lingering;
            --threads;
            ::close(fd);
        }
    }

    void startConnection(int fd, const sockaddr_storage& addr)
    {
        char host[INET6_ADDRSTRLEN] = "";
        int port = 0;
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

        if (!makeRoom()) {
            refuseAtCap(fd);
            return;
        }
        std::list<Conn>::iterator self;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            self = conns.insert(conns.end(), Conn{fd, true, Clock::now(), false, nullptr});
            ++threads;
        }
        try {
            // The thread keeps the server's state alive: a stopped server does not wait for it.
            std::thread([impl = shared_from_this(), self, fd, peer = std::string(host), port] {
                try {
                    impl->serveConnection(self, fd, peer, port);
                } catch (...) {
                }
                std::lock_guard lock(impl->mutex);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                impl->conns.erase(self);
                --impl->threads;
                impl->allClosed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is closed unserved.
            std::lock_guard lock(mutex);
            ::close(fd);
            conns.erase(self);
            --threads;
        }
    }
};

Server::Server(Limits limits, Authorizer authorize, Refusal refuse, Handler handle, ErrorBody errorBody)
    : d(std::make_shared<Impl>())
{
    d->limits = limits;
    d->authorize = std::move(authorize);
    d->refuse = std::move(refuse);
    d->handle = std::move(handle);
    d->errorBody = std::move(errorBody);
}

Server::~Server()
{
    stop();
}

int Server::bind(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("Could not listen on port " + service + ": " + gai_strerror(rc));
    int err = 0;
    for (addrinfo* ai = found; ai && d->listenFd < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // SO_REUSEADDR only (no SO_REUSEPORT): a second server on a port in use must fail to bind.
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            err = errno;
            ::close(fd);
            continue;
        }
        d->listenFd = fd;
    }
    freeaddrinfo(found);
    if (d->listenFd < 0)
        throw std::runtime_error("Could not listen on port " + service +
                                 (err ? ": " + std::string(std::strerror(err)) : ""));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = errno;
        d->closeSockets();
        throw std::runtime_error(std::string("Could not start the service: ") + std::strerror(err));
    }
    d->wakeRead = pipeFds[0];
    d->wakeWrite = pipeFds[1];
    d->stopping = false;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&bound), &len);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void Server::run()
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Cancellation>> watched; // beside fds[2...]
    while (!d->stopping) {
        fds.assign({{d->listenFd, POLLIN, 0}, {d->wakeRead, POLLIN, 0}});
        watched.clear();
        bool anyOpen = false;
        {
            std::lock_guard lock(d->mutex);
            anyOpen = !d->conns.empty();
            for (const Impl::Conn& c : d->conns)
                if (c.serving && !c.serving->cancelled()) {
                    // Once the client has sent its end, poll reports only a reset (POLLERR).
                    fds.push_back({c.fd, static_cast<short>(c.peerFinished ? 0 : POLLRDHUP), 0});
                    watched.push_back(c.serving);
                }
        }
        const int rc = ::poll(fds.data(), fds.size(), anyOpen ? kWatchIntervalMs : -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (d->stopping || fds[1].revents)
            break;
        // A client that reset its connection while its request is served is gone; one that
        // sent its end may only have shut its sending side, and is asked which it did.
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if ((revents & (POLLHUP | POLLERR)) || ((revents & POLLRDHUP) && !d->peerFinishedSending(watched[i])))
                watched[i]->cancel();
        }
        if (!fds[0].revents)
            continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the open connections a moment to end instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        d->startConnection(fd, addr);
    }
    std::lock_guard lock(d->mutex);
    if (d->listenFd >= 0) {
        ::close(d->listenFd);
        d->listenFd = -1;
    }
}

void Server::stop()
{
    std::vector<std::shared_ptr<Cancellation>> serving;
    {
        std::lock_guard lock(d->mutex);
        if (d->listenFd < 0 || d->stopping)
            return;
        d->stopping = true;
        // The port refuses new connections from now on, while the accept loop is ending.
        ::shutdown(d->listenFd, SHUT_RDWR);
        if (d->wakeWrite >= 0) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(d->wakeWrite, &c, 1);
        }
        for (auto& c : d->conns) {
            ::shutdown(c.fd, SHUT_RDWR);
            if (c.serving)
                serving.push_back(c.serving);
        }
    }
    for (const auto& c : serving)
        c->cancel();
}

bool Server::waitClosed(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(d->mutex);
    return d->allClosed.wait_for(lock, limit, [this] { return d->threads == 0; });
}

std::size_t Server::openConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->conns.size();
}

std::size_t Server::busyConnections() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<std::size_t>(
        std::count_if(d->conns.begin(), d->conns.end(), [](const Impl::Conn& c) { return !c.inHead && !c.dropped; }));
}

} // namespace srv::http
