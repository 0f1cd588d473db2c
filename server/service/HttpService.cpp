#include "HttpService.h"

#include "Events.h"

#include <httplib.h>
#include <sodium.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <thread>

namespace srv {
namespace {

constexpr const char* kRealm = "Provide Authentication";
// Without parameters: httplib compresses only the exact type; the body is UTF-8 JSON.
constexpr const char* kJson = "application/json";
// The pooler's answers are compressed here, at the fastest level (httplib uses the
// default one), so httplib must not compress them again: it leaves a type with parameters alone.
constexpr const char* kJsonUtf8 = "application/json; charset=utf-8";
// A connection idle this long is closed, so that stop() does not wait long for idle clients.
constexpr time_t kKeepAliveSeconds = 1;
// Requests served on one connection before the server closes it.
constexpr std::size_t kKeepAliveRequests = 10000;

// Every accepted connection gets a thread of its own; shutdown waits for all of them.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
            }
            std::lock_guard lock(mutex_);
            --running_;
            idle_.notify_all();
        }).detach();
    }

    void shutdown() override
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

bool credentialsMatch(const httplib::Request& req, const std::string& user, const std::string& password)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string scheme = "Basic ";
    if (header.size() <= scheme.size() || strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0)
        return false;
    const std::string encoded = header.substr(scheme.size());
    std::string decoded(encoded.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.data(),
                          encoded.size(), " ", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    decoded.resize(len);
    const std::string expected = user + ":" + password;
    const auto colon = decoded.find(':');
    // The user name ends at the first colon; compare both parts exactly, in constant time.
    return colon == user.size() && decoded.size() == expected.size() &&
           sodium_memcmp(decoded.data(), expected.data(), expected.size()) == 0;
}

std::string errorBody(const std::string& text)
{
    wire::Response r;
    r.ok = false;
    r.error = text;
    return wire::encodeResponse(wire::Operation::Echo, r);
}

} // namespace

struct HttpService::Impl {
    std::string settingsPath;
    EventDispatcher events;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;

    // Reads the body as the client sent it (httplib inflates a gzip body), refusing more than max bytes.
    static std::optional<std::string> readBody(const httplib::ContentReader& reader, std::size_t max)
    {
        std::string body;
        bool tooLarge = false;
        reader([&](const char* data, std::size_t len) {
            if (body.size() + len > max) {
                tooLarge = true;
                return false;
            }
            body.append(data, len);
            return true;
        });
        if (tooLarge)
            return std::nullopt;
        return body;
    }

    void servePooler(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                     std::size_t maxBody)
    {
        const auto body = readBody(reader, maxBody);
        if (!body) {
            res.status = 413;
            res.set_content(errorBody("The request body is larger than " + std::to_string(maxBody) + " bytes"), kJson);
            return;
        }
        wire::Request request;
        try {
            request = wire::decodeRequest(*body);
        } catch (const wire::ProtocolError& e) {
            res.status = 400;
            res.set_content(errorBody(e.what()), kJson);
            return;
        }
        wire::Response answer;
        {
            // One module per request, freed before the answer leaves.
            TServerMetodos module(settingsPath);
            answer = module.servePooler(request, req.remote_addr);
        }
        std::string json = wire::encodeResponse(request.op, answer);
        if (acceptsGzip(req)) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(wire::gzipCompress(json, wire::kGzipFastest), kJsonUtf8);
        } else {
            res.set_content(std::move(json), kJsonUtf8);
        }
    }

    // True when the client lists gzip among its accepted encodings without refusing it (q=0).
    static bool acceptsGzip(const httplib::Request& req)
    {
        const std::string accepted = req.get_header_value("Accept-Encoding");
        std::size_t start = 0;
        while (start <= accepted.size()) {
            std::size_t end = accepted.find(',', start);
            if (end == std::string::npos)
                end = accepted.size();
            std::string item = accepted.substr(start, end - start);
            std::transform(item.begin(), item.end(), item.begin(),
                           [](unsigned char c) { return c == ' ' || c == '\t' ? ' ' : char(std::tolower(c)); });
            item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
            const auto semicolon = item.find(';');
            const std::string coding = item.substr(0, semicolon);
            if (coding == "gzip" || coding == "x-gzip") {
                if (semicolon == std::string::npos)
                    return true;
                const std::string q = item.substr(semicolon + 1);
                return !(q.rfind("q=0", 0) == 0 && q.find_first_not_of("0.", 2) == std::string::npos);
            }
            start = end + 1;
        }
        return false;
    }

    void serveEvent(const httplib::Request& req, httplib::Response& res, const std::string& body)
    {
        EventCall call;
        call.method = req.method;
        call.context = req.matches[1];
        call.event = req.matches[2];
        for (const auto& [k, v] : req.params)
            call.params.emplace(k, v);
        call.body = body;
        call.contentType = req.get_header_value("Content-Type");
        std::optional<EventAnswer> answer;
        if (events) {
            TServerMetodos module(settingsPath);
            try {
                answer = events(module, call);
            } catch (const std::exception& e) {
                answer = EventAnswer{500, errorBody(e.what()), kJson};
            }
        }
        if (!answer) {
            res.status = 404;
            res.set_content(errorBody("Event '" + call.event + "' of context '" + call.context + "' not found"),
                            kJson);
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body, answer->contentType.c_str());
    }
};

HttpService::HttpService(std::string settingsPath) : d(std::make_unique<Impl>())
{
    d->settingsPath = std::move(settingsPath);
    d->events = handleEvent; // the module's event sets evCadastros and evLogin
}

HttpService::~HttpService() { stop(); }

void HttpService::setEventDispatcher(EventDispatcher dispatcher) { d->events = std::move(dispatcher); }

void HttpService::start(const Config& config)
{
    if (isRunning())
        return;
    if (config.port < 0 || config.port > 65535)
        throw std::runtime_error("Invalid port " + std::to_string(config.port) + ": it must be between 1 and 65535");

    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new ThreadPerConnection; };
    // SO_REUSEADDR only (no SO_REUSEPORT): a second server on a port in use must fail to bind.
    // TCP_NODELAY is inherited by the accepted sockets: an answer written in two parts must
    // not wait for the client's delayed acknowledgement.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    server->set_socket_options([listening](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        *listening = sock;
    });
    server->set_payload_max_length(config.maxBodyBytes);
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    // httplib closes a connection after 5 requests by default; with a thread per connection
    // that means a new connection and a new thread every few calls of a busy client.
    server->set_keep_alive_max_count(kKeepAliveRequests);

    const std::string user = config.user;
    const std::string password = config.password;
    server->set_pre_routing_handler([user, password](const httplib::Request& req, httplib::Response& res) {
        if (credentialsMatch(req, user, password))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
        res.set_content(errorBody("Authentication required"), kJson);
        return httplib::Server::HandlerResponse::Handled;
    });

    Impl* impl = d.get();
    const std::size_t maxBody = config.maxBodyBytes;
    server->Post(wire::kPoolerPath, [impl, maxBody](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
        impl->servePooler(req, res, reader, maxBody);
    });

    const std::string eventPath = R"(/([^/]+)/([^/]+)/?)";
    auto withBody = [impl, maxBody](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        const auto body = Impl::readBody(reader, maxBody);
        if (!body) {
            res.status = 413;
            res.set_content(errorBody("The request body is too large"), kJson);
            return;
        }
        impl->serveEvent(req, res, *body);
    };
    auto withoutBody = [impl](const httplib::Request& req, httplib::Response& res) { impl->serveEvent(req, res, {}); };
    server->Get(eventPath, withoutBody);
    server->Options(eventPath, withoutBody);
    server->Post(eventPath, withBody);
    server->Put(eventPath, withBody);
    server->Patch(eventPath, withBody);
    server->Delete(eventPath, withBody);

    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string text = "Internal error";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(errorBody(text), kJson);
    });

    errno = 0;
    int bound = config.port;
    bool ok = false;
    if (config.port == 0) {
        bound = server->bind_to_any_port(config.bindAddress);
        ok = bound > 0;
    } else {
        ok = server->bind_to_port(config.bindAddress, config.port);
    }
    if (!ok) {
        const int err = errno;
        throw std::runtime_error("Could not listen on port " + std::to_string(config.port) +
                                 (err ? std::string(": ") + std::strerror(err) : std::string()));
    }
    // httplib listens with a queue of 5 pending connections: a few clients connecting at
    // once overflow it and wait a second for their connection to be retried. Listening
    // again on the bound socket only enlarges the queue.
    if (*listening != INVALID_SOCKET)
        ::listen(*listening, SOMAXCONN);
    d->port = bound;
    httplib::Server* raw = server.get();
    d->server = std::move(server);
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    d->listener = std::thread([raw, listenEnded] {
        raw->listen_after_bind();
        *listenEnded = true;
    });
    // A stop() before the accept loop has begun would be lost (httplib only stops a running
    // loop), so start() returns once the loop runs or has already ended.
    while (!raw->is_running() && !*listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpService::stop()
{
    if (!d->server)
        return;
    d->server->stop();
    if (d->listener.joinable())
        d->listener.join();
    d->server.reset();
    d->port = 0;
}

bool HttpService::isRunning() const { return d->server != nullptr; }

int HttpService::port() const { return d->port; }

} // namespace srv
