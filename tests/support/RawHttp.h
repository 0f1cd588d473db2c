#pragma once
// A plain TCP client for the data server's tests: sends bytes exactly as given (broken
// requests included) and reads what the server answers, every wait with a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace servicetest {

class RawConnection {
public:
    // receiveBuffer: when set, the socket's receive buffer is kept that small, so that a
    // server writing a large answer this client does not read blocks on it.
    // source: the loopback address the connection comes from (127.0.0.1 when not given), to
    // stand for clients on other machines.
    explicit RawConnection(int port, int receiveBuffer = 0, const char* source = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // False once the server has closed or reset the connection.
    bool send(const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void closeSending() { ::shutdown(fd_, SHUT_WR); }

    // Closes the socket in order (a FIN), as a client that gives up on its answer does.
    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }

    // Closes the connection with a reset, as a client that is killed does.
    void reset()
    {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

    // True once what the server sent begins with `prefix`, looked at without taking it, so
    // that the rest of the answer keeps waiting on this client.
    bool peekStartsWith(const std::string& prefix, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string seen(prefix.size(), '\0');
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::recv(fd_, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(prefix.size()))
                return seen == prefix;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return false;
    }

    // Everything the server sends until it closes the connection or the deadline passes
    // (then `timedOut()` is true until the next call).
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::string out;
        timedOut_ = false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[8192];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                return out;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A reset shows as ECONNRESET, or as EPIPE once the server had closed in order.
            if (n < 0)
                reset_ = true;
            if (n <= 0)
                return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

    // At most `max` bytes, once some arrive; empty when the connection ended or nothing came
    // within the time.
    std::string readSome(std::size_t max, std::chrono::milliseconds limit)
    {
        std::string out(max, '\0');
        pollfd p{fd_, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, static_cast<int>(limit.count())) > 0 ? ::recv(fd_, out.data(), max, 0) : 0;
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    bool timedOut() const { return timedOut_; }
    // Whether the server reset the connection instead of closing it in order.
    bool wasReset() const { return reset_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool timedOut_ = false;
    bool reset_ = false;
};

// The status code of a raw answer, 0 when there is none.
inline int statusOf(const std::string& answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;
    return std::atoi(answer.c_str() + 9);
}

inline std::string headerOf(const std::string& answer, const std::string& name)
{
    const auto end = answer.find("\r\n\r\n");
    std::size_t pos = answer.find("\r\n");
    while (pos != std::string::npos && pos < end) {
        const auto next = answer.find("\r\n", pos + 2);
        const std::string line = answer.substr(pos + 2, next - pos - 2);
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':')
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
        pos = next;
    }
    return {};
}

// The answer without the interim (1xx) answers that may come before it.
inline std::string finalAnswer(std::string answer)
{
    while (answer.rfind("HTTP/1.1 1", 0) == 0) {
        const auto end = answer.find("\r\n\r\n");
        if (end == std::string::npos)
            break;
        answer.erase(0, end + 4);
    }
    return answer;
}

inline std::string bodyOf(const std::string& answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A /proc/self/status figure in kB (VmHWM: the peak resident memory; VmRSS: the current one).
inline long procStatusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

inline int threadCount()
{
    return static_cast<int>(procStatusKb("Threads"));
}

// Polls `condition` until it holds or the time is up; its last answer.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// "Basic <base64 of user:password>" for the raw requests.
inline std::string basicAuth(const std::string& user, const std::string& password)
{
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                           (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? alphabet[n & 63] : '=';
    }
    return "Basic " + out;
}

// A whole POST to the pooler with the tests' pair (Admin, s3cr:et) and its body sent as
// given; `headers` go before Content-Length, which says `length` when given.
inline std::string poolerPost(const std::string& body, const std::string& headers = {},
                              std::optional<std::size_t> length = std::nullopt)
{
    return "POST /pooler HTTP/1.1\r\nHost: t\r\nAuthorization: " + basicAuth("Admin", "s3cr:et") +
           "\r\nContent-Type: application/json\r\nConnection: close\r\n" + headers +
           "Content-Length: " + std::to_string(length.value_or(body.size())) + "\r\n\r\n" + body;
}

// Sends a request on a connection of its own and answers all the server sends back.
inline std::string exchange(int port, const std::string& request,
                            std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    RawConnection c(port);
    c.send(request);
    return c.readAll(limit);
}

} // namespace servicetest
