#pragma once
// A loopback TCP proxy in front of a real peer (the data server, the web service): it
// forwards every byte both ways, except for the one request it is armed for, which it
// forwards whole, so that the peer carries it out, and then either never answers (the
// answer is swallowed and the client waits until its own time-out) or closes the client's
// connection without a byte once the peer's answer has begun (the request was carried
// out). It cuts the client's stream into whole HTTP requests and reads each one's pooler
// request (or, in front of the web service, its request line), so the armed one is the next
// request that writes, whether it comes on a new or on a reused connection.
// Two further modes play a server that stalls: the armed request is carried out and then
// nothing more is answered at all, until reopen() (a server that stops answering); or the
// armed request reaches the peer only after a delay, once its client has given up on it
// (a server stopped for a while, whose network still took the request in).
// A last mode plays an answer that cannot be read: the armed request is carried out and its
// client gets "200 OK" with a garbled body instead of the peer's answer; garbleFate() does
// the same to every question after a request's fate, so that the fate stays unknown while
// everything else is answered. CutAnswer sends the same body as the start of a longer
// answer, and closes the connection. stallAll() answers nothing from the next request on (an echo
// included), until reopen(). AnswerThenStall answers the armed request as the peer does and
// then nothing more, until reopen() (a server that goes away right after a save).
#include "Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StallingProxy {
public:
    enum class Mode {
        Forward,
        NeverAnswer,
        CloseWithoutAnswer,
        NeverAnswerAgain,
        DelayRequest,
        GarbledAnswer,
        CutAnswer,
        AnswerThenStall
    };

    explicit StallingProxy(int targetPort) : target_(targetPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("stalling proxy: cannot listen on loopback");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~StallingProxy()
    {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        ::close(listen_);
        std::vector<std::thread> pumps;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pumps.swap(pumps_);
        }
        for (auto& t : pumps)
            t.join();
    }
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    int port() const { return port_; }
    // The next request that writes (an apply, an execute, an insert, update or delete read
    // for its answer), on any connection, is treated by `mode`; the others are forwarded.
    void arm(Mode mode) { armed_ = mode; }
    // DelayRequest holds the armed request this long before the peer gets it.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay.count(); }
    // After NeverAnswerAgain or stallAll(): requests are forwarded again from now on.
    void reopen() { blackHole_ = false; }
    // From now on no request reaches the peer, whatever it is, until reopen().
    void stallAll() { blackHole_ = true; }
    // Every question after a request's fate is answered "200 OK" with a garbled body.
    void garbleFate(bool on) { garbleFate_ = on; }
    // The garbled body answered in GarbledAnswer mode: the start of an answer, cut short.
    static constexpr const char* kGarbledBody = "{\"ok\": tr";
    // How many requests the proxy took in and never forwarded (while it answered nothing).
    int swallowed() const { return swallowed_; }
    // How many armed requests the peer has begun to answer (i.e. carried out).
    int answeredByPeer() const { return answered_; }
    // How many requests were forwarded whole to the peer since the proxy started.
    int requests() const { return requests_; }
    // How many connections clients opened through the proxy since it started.
    int connections() const { return connections_; }
    // Waits (at most 10 s) until the peer has answered the armed request.
    bool waitPeerAnswered() const
    {
        for (int i = 0; i < 1000 && answered_ == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answered_ > 0;
    }

private:
    void acceptLoop()
    {
        while (!stop_) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }

    static bool sendAll(int fd, const char* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= std::size_t(w);
        }
        return true;
    }

    // Cuts the client's stream into whole requests: the head up to its blank line, then
    // the body by its Content-Length (as libcurl sends it).
    struct RequestCutter {
        std::string buf;
        std::vector<std::string> feed(const char* p, std::size_t n)
        {
            std::vector<std::string> whole;
            buf.append(p, n);
            for (;;) {
                const auto headEnd = buf.find("\r\n\r\n");
                if (headEnd == std::string::npos)
                    break;
                const std::size_t total = headEnd + 4 + std::size_t(contentLength(lower(buf.substr(0, headEnd + 4))));
                if (buf.size() < total)
                    break;
                whole.push_back(buf.substr(0, total));
                buf.erase(0, total);
            }
            return whole;
        }
        static std::string lower(std::string text)
        {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char ch) { return char(std::tolower(ch)); });
            return text;
        }
        static long long contentLength(const std::string& head)
        {
            const auto at = head.find("\r\ncontent-length:");
            return at == std::string::npos ? 0 : std::stoll(head.substr(at + 17));
        }
    };

    // Whether a whole request may write: an apply, an execute, or a read whose SQL is an
    // insert, update or delete; in front of the web service, a commitment's upload (a PUT or
    // POST to empenho/). `fate` tells whether it asks after another request's fate.
    static bool writes(const std::string& request, bool* fate = nullptr)
    {
        const auto headEnd = request.find("\r\n\r\n");
        const std::string head = RequestCutter::lower(request.substr(0, headEnd + 4));
        const std::string line = head.substr(0, head.find("\r\n"));
        if ((line.rfind("put ", 0) == 0 || line.rfind("post ", 0) == 0) && line.find("/empenho/") != std::string::npos)
            return true;
        std::string body = request.substr(headEnd + 4);
        try {
            if (head.find("\r\ncontent-encoding: gzip") != std::string::npos)
                body = wire::gzipDecompress(body, std::size_t(1) << 26);
            const wire::Request r = wire::decodeRequest(body);
            if (r.op == wire::Operation::Apply || r.op == wire::Operation::Execute)
                return true;
            const std::string sql = RequestCutter::lower(r.sql.substr(
                r.sql.find_first_not_of(" \t\r\n") == std::string::npos ? 0 : r.sql.find_first_not_of(" \t\r\n")));
            if (fate)
                *fate = r.op == wire::Operation::Fate;
            return r.op == wire::Operation::Read &&
                   (sql.rfind("insert", 0) == 0 || sql.rfind("update", 0) == 0 || sql.rfind("delete", 0) == 0);
        } catch (const std::exception&) {
            return false;
        }
    }

    void pump(int client)
    {
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(target_));
        if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (peer >= 0)
                ::close(peer);
            return;
        }
        Mode mode = Mode::Forward; // of the request being answered on this connection
        RequestCutter cutter;
        char buf[16384];
        bool peerOpen = true;
        while (!stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {peer, short(peerOpen ? POLLIN : 0), 0}};
            if (::poll(fds, 2, 100) < 0)
                break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                // A request reaches the peer only whole, once it is known whether it is the armed one.
                for (const std::string& request : cutter.feed(buf, std::size_t(n))) {
                    if (blackHole_) {
                        ++swallowed_;
                        continue;
                    }
                    ++requests_;
                    bool fate = false;
                    const bool writing = writes(request, &fate);
                    if (armed_.load() != Mode::Forward && writing)
                        mode = armed_.exchange(Mode::Forward);
                    else if (fate && garbleFate_)
                        mode = Mode::GarbledAnswer;
                    if (mode == Mode::DelayRequest) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay_.load()));
                        mode = Mode::Forward;
                        ++answered_;
                    }
                    if (peerOpen && !sendAll(peer, request.data(), request.size()))
                        peerOpen = false;
                }
                continue;
            }
            if (peerOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
                if (n <= 0) {
                    peerOpen = false;
                    if (mode == Mode::Forward)
                        break;
                    continue;
                }
                if (mode == Mode::Forward) {
                    if (!sendAll(client, buf, std::size_t(n)))
                        break;
                    continue;
                }
                ++answered_;
                if (mode == Mode::AnswerThenStall) {
                    // The answer reaches the client whole; no request after it reaches the peer.
                    blackHole_ = true;
                    mode = Mode::Forward;
                    if (!sendAll(client, buf, std::size_t(n)))
                        break;
                    continue;
                }
                if (mode == Mode::CloseWithoutAnswer)
                    break; // the client sees its connection closed, no answer
                if (mode == Mode::GarbledAnswer || mode == Mode::CutAnswer) {
                    const std::string body = kGarbledBody;
                    const std::size_t announced = body.size() + (mode == Mode::CutAnswer ? 100 : 0);
                    const std::string garbled = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                "Content-Length: " +
                                                std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + body;
                    sendAll(client, garbled.data(), garbled.size());
                    break; // the peer's own answer never reaches the client
                }
                if (mode == Mode::NeverAnswerAgain)
                    blackHole_ = true;
                // NeverAnswer: the answer is swallowed; the client waits on, and nothing more
                // of this connection reaches it.
                peerOpen = false;
                ::shutdown(peer, SHUT_RDWR);
            }
        }
        ::close(peer);
        ::close(client);
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> armed_{Mode::Forward};
    std::atomic<int> answered_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> swallowed_{0};
    std::atomic<bool> blackHole_{false};
    std::atomic<bool> garbleFate_{false};
    std::atomic<long long> delay_{3000};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

} // namespace testsupport
