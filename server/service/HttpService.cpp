#include "HttpService.h"

#include "Events.h"
#include "RequestLedger.h"

#include "HttpServer.h"

#include <sodium.h>

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace srv {
namespace {

constexpr const char* kRealm = "Provide Authentication";
// Every answer is UTF-8 JSON and says so.
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kJsonUtf8 = kJson;
// A read answer is written in blocks of about this many bytes of JSON; a larger answer
// goes out while its rows are still being read.
constexpr std::size_t kBlockBytes = 64 * 1024;
// Answers smaller than this go uncompressed: they fit one network packet either way
// (echo, execute and apply answers, errors).
constexpr std::size_t kCompressMinBytes = 1024;
// A connection idle this long is closed, so that stop() does not wait long for idle clients.
constexpr std::chrono::milliseconds kKeepAlive{1000};
// Requests served on one connection before the server closes it.
constexpr std::size_t kKeepAliveRequests = 10000;
// How long the service's end waits for the requests it interrupted.
constexpr std::chrono::seconds kEndingRequestsWait{10};
// What one answer read whole before it leaves may hold in memory, and all such answers
// together; beyond either its blocks wait in a temporary file. A 100,000-row answer is about
// 4 MB compressed.
constexpr std::size_t kHeldAnswerBytes = 512u << 10;
constexpr std::size_t kHeldAnswersBytes = 32u << 20;
// When the last held answer has left and held answers have written this much JSON since
// memory was last given back to the system, it is given back again (doing so after every
// answer would make the next one fault its pages in anew).
constexpr std::size_t kGiveBackAfterBytes = 64u << 20;

std::mutex g_heldAnswersMutex;
std::size_t g_heldAnswersBytes = 0; // in memory now, all held answers together
std::size_t g_heldAnswers = 0;      // held answers alive
std::size_t g_writtenSinceGiveBack = 0;

// An answer read whole before it leaves, held as the blocks it was written in (compressed
// when the client takes gzip): in memory within kHeldAnswerBytes and while all such answers
// together stay within kHeldAnswersBytes, in an unnamed temporary file beyond. Each block is
// freed as it leaves.
class HeldAnswer {
public:
    HeldAnswer()
    {
        std::lock_guard lock(g_heldAnswersMutex);
        ++g_heldAnswers;
    }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;
    ~HeldAnswer()
    {
        if (file_)
            std::fclose(file_);
        blocks_.clear();
        bool giveBack = false;
        {
            std::lock_guard lock(g_heldAnswersMutex);
            g_heldAnswersBytes -= inMemory_;
            g_writtenSinceGiveBack += written_;
            if (--g_heldAnswers == 0 && g_writtenSinceGiveBack >= kGiveBackAfterBytes) {
                g_writtenSinceGiveBack = 0;
                giveBack = true;
            }
        }
        if (giveBack)
            malloc_trim(0);
    }

    // `json`: the uncompressed bytes the block stands for.
    void append(std::string_view block, std::size_t json)
    {
        written_ += json;
        if (block.empty())
            return;
        size_ += block.size();
        if (!file_) {
            if (inMemory_ + block.size() <= kHeldAnswerBytes && keepInMemory(block.size())) {
                inMemory_ += block.size();
                blocks_.emplace_back(block);
                return;
            }
            file_ = std::tmpfile();
            if (!file_)
                throw std::runtime_error(std::string("No temporary file for a large answer: ") + std::strerror(errno));
        }
        if (std::fwrite(block.data(), 1, block.size(), file_) != block.size())
            throw std::runtime_error(std::string("A large answer could not be written to its temporary file: ") +
                                     std::strerror(errno));
    }

    std::size_t size() const { return size_; }

    // Sends the next block; false on a client that went away or a file that cannot be read.
    bool sendNext(http::DataSink& sink)
    {
        if (next_ < blocks_.size()) {
            std::string block = std::move(blocks_[next_++]);
            {
                std::lock_guard lock(g_heldAnswersMutex);
                g_heldAnswersBytes -= block.size();
            }
            inMemory_ -= block.size();
            return sink.write(block.data(), block.size());
        }
        if (file_ && !rewound_) {
            rewound_ = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0;
            if (!rewound_)
                return false;
        }
        std::string piece(file_ ? kBlockBytes : 0, '\0');
        const std::size_t n = file_ ? std::fread(piece.data(), 1, piece.size(), file_) : 0;
        if (n == 0) {
            if (file_ && std::ferror(file_))
                return false;
            sink.done();
            return true;
        }
        return sink.write(piece.data(), n);
    }

private:
    static bool keepInMemory(std::size_t bytes)
    {
        std::lock_guard lock(g_heldAnswersMutex);
        if (g_heldAnswersBytes + bytes > kHeldAnswersBytes)
            return false;
        g_heldAnswersBytes += bytes;
        return true;
    }

    std::vector<std::string> blocks_;
    std::size_t next_ = 0;
    std::size_t inMemory_ = 0; // counted in g_heldAnswersBytes
    std::size_t size_ = 0;
    std::size_t written_ = 0;
    std::FILE* file_ = nullptr;
    bool rewound_ = false;
};

bool credentialsMatch(const http::Request& req, const std::string& user, const std::string& password)
{
    if (req.get_header_value_count("Authorization") != 1)
        return false;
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
    RequestLedger ledger;
    std::unique_ptr<http::Server> server;
    std::thread listener;
    int port = 0;
    // While the service runs: an idle handle on each SQLite file the requests use.
    std::shared_ptr<void> sqliteFiles;
    // Servers stopped while some of their connections were still ending.
    std::vector<std::unique_ptr<http::Server>> stopped;

    void forgetEndedServers()
    {
        std::erase_if(stopped, [](const auto& s) { return s->openConnections() == 0; });
    }

    void servePooler(const http::Request& req, http::Response& res)
    {
        wire::Request request;
        try {
            request = wire::decodeRequest(req.body);
        } catch (const wire::ProtocolError& e) {
            res.status = 400;
            res.set_content(errorBody(e.what()), kJson);
            return;
        }
        if (request.op == wire::Operation::Fate) {
            sendAnswer(req, res, wire::encodeResponse(request.op, ledger.fate(request.id)));
            return;
        }
        if (!request.id.empty()) {
            serveNamedRequest(req, res, request);
            return;
        }
        if (request.op == wire::Operation::Read) {
            auto read = std::make_shared<StreamedRead>(settingsPath, request);
            if (read->rows) {
                read->interruption = req.cancellation->subscribe([module = &read->module] { module->interrupt(); });
                serveRead(req, res, std::move(read));
                return;
            }
        }
        sendAnswer(req, res, wire::encodeResponse(request.op, runWhole(req, request)));
    }

    // One module per request, freed before the answer leaves.
    wire::Response runWhole(const http::Request& req, const wire::Request& request)
    {
        TServerMetodos module(settingsPath);
        const auto interruption = req.cancellation->subscribe([&module] { module.interrupt(); });
        wire::Response answer = module.servePooler(request, req.remote_addr);
        if (request.op == wire::Operation::Echo && !answer.echo.empty())
            answer.instance = ledger.instance();
        return answer;
    }

    // A request that named itself runs at most once and leaves its answer in the ledger, for
    // the client to ask after when the answer is lost on the way. It is answered whole (a
    // write's answer is small), so that the answer kept is the one sent.
    void serveNamedRequest(const http::Request& req, http::Response& res, const wire::Request& request)
    {
        if (!ledger.begin(request.id)) {
            wire::Response refused;
            refused.ok = false;
            refused.error = "Este pedido já chegou antes ou foi dado como perdido; ele não é executado outra vez.";
            sendAnswer(req, res, wire::encodeResponse(request.op, refused));
            return;
        }
        std::string json;
        try {
            json = wire::encodeResponse(request.op, runWhole(req, request));
        } catch (...) {
            ledger.end(request.id, {}); // what it did is not known: no answer is kept
            throw;
        }
        ledger.end(request.id, json);
        sendAnswer(req, res, std::move(json));
    }

    // An answer held whole: compressed when the client takes gzip and the answer is large
    // enough to gain from it.
    static void sendAnswer(const http::Request& req, http::Response& res, std::string json)
    {
        if (json.size() >= kCompressMinBytes && acceptsGzip(req)) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(wire::gzipCompress(json, wire::kGzipFastest), kJsonUtf8);
        } else {
            res.set_content(std::move(json), kJsonUtf8);
        }
    }

    // A read and its request's module, alive until the answer's last block has left (or the
    // client has gone); the read is ended before the module closes its connection.
    struct StreamedRead {
        TServerMetodos module;
        std::unique_ptr<PoolerRead> rows;
        wire::ReadAnswerEncoder json;
        std::optional<wire::GzipStream> gzip;
        std::string packed;
        bool whole = false;
        http::Cancellation::Registration interruption; // goes before the module

        StreamedRead(const std::string& settingsPath, const wire::Request& request)
            : module(settingsPath), rows(module.openRead(request))
        {}
        ~StreamedRead() { rows.reset(); }
    };

    // A read answer that fits one block goes out whole, with its length. A larger one goes
    // out block by block while the rows are read (chunked transfer), through one gzip stream
    // when the client takes gzip: the server holds one block, not the answer.
    static void serveRead(const http::Request& req, http::Response& res, std::shared_ptr<StreamedRead> read)
    {
        read->whole = read->rows->fill(read->json, kBlockBytes);
        if (read->whole) {
            std::string json = std::move(read->json.buffer());
            read.reset(); // the module is freed before the answer leaves
            sendAnswer(req, res, std::move(json));
            return;
        }
        if (acceptsGzip(req)) {
            res.set_header("Content-Encoding", "gzip");
            read->gzip.emplace(wire::kGzipFastest);
        }
        if (read->rows->endsBeforeAnswer())
            return serveHeldRead(res, std::move(read));
        res.set_chunked_content_provider(kJsonUtf8, [read](std::size_t, http::DataSink& sink) {
            try {
                for (;;) {
                    // Each block leaves decodable, so the client works on it while the next
                    // one is read.
                    const std::string_view block = packBlock(*read, !read->whole);
                    // A client that went away ends the request here; the read rolls back.
                    if (!block.empty() && !sink.write(block.data(), block.size()))
                        return false;
                    read->json.buffer().clear();
                    if (read->whole) {
                        sink.done();
                        return true;
                    }
                    read->whole = read->rows->fill(read->json, kBlockBytes);
                }
            } catch (...) {
                return false; // the connection closes: the client sees a cut answer, never a success
            }
        });
    }

    // The block of JSON the read's encoder holds, as it goes out: compressed when the client
    // takes gzip (flushed: decodable on arrival), the gzip stream's end after the last block.
    static std::string_view packBlock(StreamedRead& read, bool flush)
    {
        if (!read.gzip)
            return read.json.buffer();
        read.packed.clear();
        read.gzip->write(read.json.buffer(), read.packed, flush);
        if (read.whole)
            read.gzip->finish(read.packed);
        return read.packed;
    }

    // A read whose open transaction keeps writers out is read to its end, and ended, before
    // any of its answer leaves; each block is compressed as it is written and only the
    // compressed blocks are held (see HeldAnswer), never the whole text.
    static void serveHeldRead(http::Response& res, std::shared_ptr<StreamedRead> read)
    {
        auto held = std::make_shared<HeldAnswer>();
        for (;;) {
            held->append(packBlock(*read, false), read->json.buffer().size());
            read->json.buffer().clear();
            if (read->whole)
                break;
            read->whole = read->rows->fill(read->json, kBlockBytes);
        }
        read.reset(); // the module and its connection are freed before the answer leaves
        res.set_content_provider(held->size(), kJsonUtf8, [held](std::size_t, http::DataSink& sink) {
            try {
                return held->sendNext(sink);
            } catch (...) {
                return false;
            }
        });
    }

    // True when the client lists gzip among its accepted encodings without refusing it (q=0).
    static bool acceptsGzip(const http::Request& req)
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

    void serveEvent(http::Request& req, http::Response& res)
    {
        EventCall call;
        call.method = req.method;
        call.context = req.matches[1];
        call.event = req.matches[2];
        for (const auto& [k, v] : req.params)
            call.params.emplace(k, v);
        call.body = std::move(req.body);
        call.contentType = req.get_header_value("Content-Type");
        std::optional<EventAnswer> answer;
        if (events) {
            TServerMetodos module(settingsPath);
            const auto interruption = req.cancellation->subscribe([&module] { module.interrupt(); });
            try {
                answer = events(module, call);
            } catch (const std::exception& e) {
                answer = EventAnswer{500, errorBody(e.what()), kJson};
            }
        }
        if (!answer) {
            res.status = 404;
            // The path is not quoted back: the error texts never echo what was sent.
            res.set_content(errorBody("No event of the data server answers to this path"), kJson);
            return;
        }
        res.status = answer->status;
        if (acceptsGzip(req) && answer->body.size() > 1024) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(wire::gzipCompress(answer->body, wire::kGzipFastest), answer->contentType);
        } else {
            res.set_content(answer->body, answer->contentType);
        }
    }

    // Routes a whole, authorised request: the pooler, the named events, or nothing.
    void route(http::Request& req, http::Response& res)
    {
        static const std::regex eventPath(R"(/([^/]+)/([^/]+)/?)");
        if (req.path == wire::kPoolerPath) {
            if (req.method == "POST")
                return servePooler(req, res);
            res.status = 405;
            res.set_header("Allow", "POST");
            res.set_content(errorBody("The pooler is called with POST"), kJson);
            return;
        }
        std::smatch m;
        static const char* const eventMethods[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"};
        if (std::regex_match(req.path, m, eventPath) &&
            std::find(std::begin(eventMethods), std::end(eventMethods), req.method) != std::end(eventMethods)) {
            req.matches = {m[0], m[1], m[2]};
            return serveEvent(req, res);
        }
        res.status = 404;
        res.set_content(errorBody("Nothing is served at this path with this method"), kJson);
    }
};

HttpService::HttpService(std::string settingsPath) : d(std::make_shared<Impl>())
{
    d->settingsPath = std::move(settingsPath);
    d->events = handleEvent; // the module's event sets evCadastros and evLogin
}

HttpService::~HttpService()
{
    stop();
    // The interrupted requests end within moments; one stuck in the network (a database
    // server that does not answer) is not waited for longer than this.
    const auto deadline = std::chrono::steady_clock::now() + kEndingRequestsWait;
    for (const auto& server : d->stopped)
        server->waitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
}

void HttpService::setEventDispatcher(EventDispatcher dispatcher)
{
    d->events = std::move(dispatcher);
}

void HttpService::start(const Config& config)
{
    if (isRunning())
        return;
    if (config.port < 0 || config.port > 65535)
        throw std::runtime_error("Invalid port " + std::to_string(config.port) + ": it must be between 1 and 65535");

    // Requests run on threads of their own, each with its own allocator arena: buffers of
    // 256 KiB or more are mapped and unmapped on their own, and a free top of an arena above
    // 1 MiB goes back to the system, instead of the thresholds growing with the largest block
    // freed and the arenas keeping what a burst of large reads took.
    static std::once_flag allocatorSet;
    std::call_once(allocatorSet, [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    });
    http::Limits limits;
    limits.maxBodyBytes = config.maxBodyBytes;
    // A gzip body of an event is inflated no further than an event's body may hold.
    limits.maxDecodedBodyBytes = [](const http::Request& req) {
        return req.path == wire::kPoolerPath ? std::numeric_limits<std::size_t>::max() : kMaxEventBodyBytes;
    };
    limits.maxConnections = config.maxConnections;
    limits.headTimeout = config.headTimeout;
    limits.bodyTimeout = config.bodyTimeout;
    limits.answerTimeout = config.answerTimeout;
    limits.idleTimeout = kKeepAlive;
    limits.keepAliveRequests = kKeepAliveRequests;
    std::weak_ptr<Impl> service = d;
    const std::string user = config.user;
    const std::string password = config.password;
    auto server = std::make_unique<http::Server>(
        limits, [user, password](const http::Request& req) { return credentialsMatch(req, user, password); },
        [](http::Response& res) {
            res.status = 401;
            res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
            res.set_content(errorBody("Authentication required"), kJson);
        },
        [service](http::Request& req, http::Response& res) {
            const auto impl = service.lock();
            if (!impl) {
                res.status = 503;
                res.set_content(errorBody("The service is stopping"), kJson);
                return;
            }
            try {
                impl->route(req, res);
            } catch (const std::exception& e) {
                res = http::Response();
                res.status = 500;
                res.set_content(errorBody(e.what()), kJson);
            }
        },
        [](http::Response& res, int, const std::string& text) { res.set_content(errorBody(text), kJson); });

    d->port = server->bind(config.bindAddress, config.port);
    d->sqliteFiles = holdSqliteFiles();
    http::Server* raw = server.get();
    d->server = std::move(server);
    d->listener = std::thread([raw] { raw->run(); });
}

void HttpService::stop()
{
    if (!d->server)
        return;
    d->server->stop();
    if (d->listener.joinable())
        d->listener.join(); // the accept loop ends at once
    d->forgetEndedServers();
    d->stopped.push_back(std::move(d->server));
    d->port = 0;
    d->sqliteFiles.reset();
}

bool HttpService::isRunning() const
{
    return d->server != nullptr;
}

int HttpService::port() const
{
    return d->port;
}

std::size_t HttpService::openConnections() const
{
    std::size_t open = d->server ? d->server->openConnections() : 0;
    for (const auto& s : d->stopped)
        open += s->openConnections();
    return open;
}

std::size_t HttpService::busyConnections() const
{
    std::size_t busy = d->server ? d->server->busyConnections() : 0;
    for (const auto& s : d->stopped)
        busy += s->busyConnections();
    return busy;
}

} // namespace srv
