/*
 * Sends HTTP requests through one reused libcurl easy handle per HttpClient. perform() resets the
 * handle, sets its options from the client's settings and the call's arguments, and runs the
 * transfer synchronously. Three callbacks work during the transfer: writeHeader fills the
 * response's header map, writeBody sends body bytes to the response or to a streaming sink, and
 * watchProgress enforces the read time-out. Afterwards a sink's exception, an expired time-out and
 * a curl failure become exceptions, in that order; otherwise the status is read and the response
 * returned, whatever the status.
 */
#include "HttpClient.h"

#include "Wire.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace transport {
namespace {

// curl_global_init must run once per process before any easy handle is made; std::call_once lets
// constructors on several threads share that single call.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes: into the response, or to the caller's sink while the status is 200.
struct BodyTarget {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    const HttpClient::BodySink* sink = nullptr;
    // Holds the sink's exception, which must not cross curl's C callback; perform rethrows it
    // after curl_easy_perform returns.
    std::exception_ptr failure;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<BodyTarget*>(user);
    const std::size_t n = size * count;
    long status = 0;
    if (t->sink)
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Without a sink the status stays 0, so this branch takes all data. With a sink, a 404's body,
    // say, is kept in the response for the caller, while a 200's body goes to the sink.
    if (status != 200) {
        t->response->body.append(data, n);
        return n;
    }
    try {
        (*t->sink)(data, n);
    } catch (...) {
        t->failure = std::current_exception();
        // Returning fewer bytes than were handed over makes curl abort with a write error, which
        // perform never reports, because it rethrows the stored failure first.
        return 0; // ends the transfer
    }
    return n;
}

// The read time-out: no byte sent or received for that long, once connected, ends the
// transfer. curl calls this at least about once a second while nothing moves. (curl's own
// low-speed limit averages over several seconds and would let a silent peer hold a read
// for well beyond the time-out.)
struct ReadWatch {
    CURL* curl = nullptr;
    int timeoutMs = 0;
    // Starting at -1 makes the first progress call always count as movement and set last.
    curl_off_t down = -1, up = -1;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool expired = false;
};

int watchProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* w = static_cast<ReadWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connectedAt = 0;
    // The pre-transfer time stays 0 while connecting, so the clock only runs once the request can
    // be sent.
    curl_easy_getinfo(w->curl, CURLINFO_PRETRANSFER_TIME_T, &connectedAt);
    if (connectedAt == 0 || dlnow != w->down || ulnow != w->up) {
        // Still connecting (no time-out of ours), or data moved.
        w->down = dlnow;
        w->up = ulnow;
        w->last = now;
        return 0;
    }
    // Example: with timeoutMs 10000, calls that show the same byte counts as at the last movement
    // abort at the first one made 10 s or more after it. Returning nonzero ends the transfer with
    // CURLE_ABORTED_BY_CALLBACK.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - w->last).count() >= w->timeoutMs) {
        w->expired = true;
        return 1;
    }
    return 0;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user)
{
    // Called once per header line, including the status line and the blank closing line, which
    // have no colon and are skipped. Example: "Content-Type:  text/html\r\n" stores "content-type"
    // as "text/html". All header lines of the transfer share one map, so a repeated name keeps its
    // last value.
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        const auto b = value.find_first_not_of(" \t");
        const auto e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * count;
}

} // namespace

// Only failures reached before any connection exists are taken to mean the request was never sent.
// Every other code, such as a cut connection, leaves open whether the server acted on the request.
Outcome outcomeOfCurlCode(int curlCode)
{
    switch (curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return Outcome::NotSent;
    default:
        return Outcome::Unknown;
    }
}

HttpClient::HttpClient()
{
    globalInit();
    curl_ = curl_easy_init();
    if (!curl_)
        throw HttpError("curl_easy_init failed");
}

HttpClient::~HttpClient()
{
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpClient::setBasicAuth(const std::string& user, const std::string& password)
{
    hasAuth_ = true;
    user_ = user;
    password_ = password;
}

void HttpClient::clearBasicAuth()
{
    hasAuth_ = false;
    user_.clear();
    password_.clear();
}

void HttpClient::setReadTimeoutMs(int ms)
{
    readTimeoutMs_ = std::max(ms, 0);
}

HttpResponse HttpClient::get(const std::string& url, const std::map<std::string, std::string>& headers)
{
    return request("GET", url, {}, {}, headers);
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body, const std::string& contentType,
                              const std::map<std::string, std::string>& headers)
{
    return request("POST", url, body, contentType, headers);
}

HttpResponse HttpClient::put(const std::string& url, const std::string& body, const std::string& contentType,
                             const std::map<std::string, std::string>& headers)
{
    return request("PUT", url, body, contentType, headers);
}

HttpResponse HttpClient::request(const std::string& method, const std::string& url, const std::string& body,
                                 const std::string& contentType, const std::map<std::string, std::string>& headers)
{
    return perform(method, url, body, contentType, headers, nullptr);
}

HttpResponse HttpClient::postStreamed(const std::string& url, const std::string& body, const std::string& contentType,
                                      const BodySink& sink)
{
    return perform("POST", url, body, contentType, {}, &sink);
}

HttpResponse HttpClient::perform(const std::string& method, const std::string& url, const std::string& body,
                                 const std::string& contentType, const std::map<std::string, std::string>& headers,
                                 const BodySink* sink)
{
    CURL* c = static_cast<CURL*>(curl_);
    curl_easy_reset(c); // keeps the open connection, drops the previous call's options

    HttpResponse response;
    // The reset drops the error buffer, so it is set again on each call; curl fills it only during
    // curl_easy_perform, while this frame is alive.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // straight to the peer, whatever the environment says
    // A new connection for this request, so curl will not resend it by itself when a reused
    // connection closes (see setFreshConnection).
    if (freshConnection_)
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    BodyTarget target{c, &response, sink, nullptr};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &writeHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    ReadWatch watch;
    watch.curl = c;
    watch.timeoutMs = readTimeoutMs_;
    if (readTimeoutMs_ > 0) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watchProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    }
    if (acceptGzip_)
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (hasAuth_) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
    }

    struct curl_slist* list = nullptr;
    std::string sent;
    // POST and PUT always carry a body, an empty one going out as zero length; other methods carry
    // one only when the caller gives text.
    const bool withBody = !body.empty() || method == "POST" || method == "PUT";
    if (withBody) {
        // sent must outlive curl_easy_perform, because libcurl reads POSTFIELDS data from this
        // buffer rather than copying it. Only a non-empty body is compressed, so an empty POST
        // gets no Content-Encoding header.
        sent = compressRequests_ && !body.empty() ? wire::gzipCompress(body, wire::kGzipFastest) : body;
        if (compressRequests_ && !body.empty())
            list = curl_slist_append(list, "Content-Encoding: gzip");
        if (!contentType.empty())
            list = curl_slist_append(list, ("Content-Type: " + contentType).c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, sent.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    }
    if (method == "GET")
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    else if (method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // No "Expect: 100-continue" round trip before larger bodies.
    list = curl_slist_append(list, "Expect:");
    for (const auto& [name, value] : headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(list);
    if (target.failure)
        std::rethrow_exception(target.failure);
    // A time-out is given curl's own time-out code and an unknown outcome, because the request may
    // already have reached the server.
    if (rc == CURLE_ABORTED_BY_CALLBACK && watch.expired)
        throw HttpError("Tempo de espera esgotado: nenhum dado recebido em " + std::to_string(readTimeoutMs_) + " ms",
                        Failure{Outcome::Unknown, CURLE_OPERATION_TIMEDOUT});
    if (rc != CURLE_OK)
        throw HttpError(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)),
                        Failure{outcomeOfCurlCode(rc), rc});
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Example: "a b/é" in UTF-8 gives "a%20b%2F%C3%A9". Every byte outside the kept set becomes '%'
// followed by its high and low nibble as upper-case hex digits.
std::string HttpClient::escape(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-' ||
            ch == '_' || ch == '.' || ch == '~') {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

} // namespace transport
