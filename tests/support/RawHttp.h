#pragma once
// A plain TCP client for the data server's tests: sends bytes exactly as given (broken
// requests included) and reads what the server answers, every wait with a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

namespace servicetest {

class RawConnection {
public:
    explicit RawConnection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

} // namespace servicetest
