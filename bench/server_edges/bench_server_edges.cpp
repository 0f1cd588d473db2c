// The data server and the reference web service at their edges: what hostile or broken
// clients make them hold. Each service runs in a child process of its own, so that only
// its memory counts; every client is on loopback and every loop ends by itself.
//
//   forms     memory of the data server while named events get 8 MiB form bodies of "a&"
//             (one, then four at once)
//   bodies    connection slots of the data server (a cap of 16) held by authenticated
//             clients that declare a body and send one byte of it every second: how long
//             until the server frees the slots and a newcomer is served
//   ws-drip   the web service with 40 clients that send one byte each and then nothing:
//             how long a normal request waits
//   ws-guess  the web service with 16 clients guessing passwords for 10 s: its peak memory
//             and how long a right login from the same address waits meanwhile; then with
//             70 guessing, how long a right login from another address waits, against the
//             time of one check alone
//
// Usage: bench_server_edges [part...]   (all parts when none is named)
#include "BenchCommon.h"
#include "HttpService.h"
#include "RawHttp.h"
#include "WebService.h"
#include "WebServiceStore.h"

#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using bench::statusKb;
using servicetest::RawConnection;
using servicetest::statusOf;

namespace {

double secondsSince(bench::Clock::time_point start)
{
    return std::chrono::duration<double>(bench::Clock::now() - start).count();
}

// A service in a child process: `serve` starts it and answers its port; the child ends
// when the parent closes the pipe.
class Child {
public:
    explicit Child(const std::function<int()>& serve)
    {
        int portPipe[2], stopPipe[2];
        if (pipe(portPipe) != 0 || pipe(stopPipe) != 0)
            bench::die("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(portPipe[0]);
            close(stopPipe[1]);
            const int port = serve();
            if (write(portPipe[1], &port, sizeof port) != sizeof port)
                _exit(1);
            char b;
            while (read(stopPipe[0], &b, 1) > 0) {
            }
            _exit(0); // the services end with the process
        }
        close(portPipe[1]);
        close(stopPipe[0]);
        stop_ = stopPipe[1];
        if (read(portPipe[0], &port_, sizeof port_) != sizeof port_)
            bench::die("the service did not start");
        close(portPipe[0]);
        std::this_thread::sleep_for(300ms);
    }
    ~Child()
    {
        close(stop_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    long kb(const char* key) const { return statusKb(pid_, key); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stop_ = -1;
};

const std::string kAuth = servicetest::basicAuth("bench", "bench");

// The data server on a scratch database built from the schema, with a cap of 16 connections.
int serveDataServer(const std::string& settings)
{
    static srv::HttpService service(settings);
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = "bench";
    c.password = "bench";
    c.maxConnections = 16;
    service.start(c);
    return service.port();
}

std::string eventFormPost(const std::string& form)
{
    return "POST /cadastros/ProcFeriado HTTP/1.1\r\nHost: b\r\nAuthorization: " + kAuth +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

void forms(const std::string& settings)
{
    Child child([&] { return serveDataServer(settings); });
    std::string form;
    for (std::size_t i = 0; form.size() < (8u << 20); ++i)
        form += "a&";
    const long idle = child.kb("VmRSS:");
    auto send = [&] {
        RawConnection c(child.port());
        c.send(eventFormPost(form));
        return statusOf(c.readAll(120s));
    };
    const int status = send();
    const long afterOne = child.kb("VmHWM:");
    std::vector<std::thread> four;
    std::atomic<int> refused{0};
    for (int i = 0; i < 4; ++i)
        four.emplace_back([&] { refused += send() >= 400 ? 1 : 0; });
    for (auto& t : four)
        t.join();
    const long afterFour = child.kb("VmHWM:");
    std::printf("Data server, named events with 8 MiB form bodies of \"a&\" (4 Mi fields)\n");
    std::printf("  %-44s %10.1f MB\n", "resident memory, idle", idle / 1024.0);
    std::printf("  %-44s %10.1f MB   (status %d)\n", "peak above idle, one body", (afterOne - idle) / 1024.0, status);
    std::printf("  %-44s %10.1f MB   (%d of 4 refused)\n", "peak above idle, four bodies at once",
                (afterFour - idle) / 1024.0, refused.load());
}

void bodies(const std::string& settings)
{
    Child child([&] { return serveDataServer(settings); });
    constexpr int kSlots = 16;
    constexpr auto kLimit = 100s;
    std::vector<std::unique_ptr<RawConnection>> drippers;
    for (int i = 0; i < kSlots; ++i) {
        drippers.push_back(std::make_unique<RawConnection>(child.port()));
        drippers.back()->send("POST /pooler HTTP/1.1\r\nHost: b\r\nAuthorization: " + kAuth +
                              "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    }
    std::this_thread::sleep_for(500ms);
    const std::string echoBody = "{\"pooler\":\"TServerMetodos.PoolerDB\",\"op\":\"echo\"}";
    const std::string echo = "POST /pooler HTTP/1.1\r\nHost: b\r\nAuthorization: " + kAuth +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(echoBody.size()) +
                             "\r\n\r\n" + echoBody;
    auto newcomer = [&] {
        RawConnection c(child.port());
        c.send(echo);
        return statusOf(c.readAll(5s));
    };
    const int early = newcomer();
    const auto start = bench::Clock::now();
    std::set<std::size_t> open;
    for (std::size_t i = 0; i < drippers.size(); ++i)
        open.insert(i);
    double freedAfter = -1;
    while (!open.empty() && bench::Clock::now() - start < kLimit) {
        for (auto it = open.begin(); it != open.end();)
            it = drippers[*it]->send(" ") ? std::next(it) : open.erase(it);
        if (open.empty())
            freedAfter = secondsSince(start);
        std::this_thread::sleep_for(1s);
    }
    // A connection the server closed shows only at the second write after the close.
    const int late = newcomer();
    std::printf("Data server, %d authenticated clients (the cap) sending a declared body one byte a second\n", kSlots);
    std::printf("  %-44s %10d\n", "a newcomer while they drip: status", early);
    if (freedAfter >= 0)
        std::printf("  %-44s %10.1f s\n", "the server freed every slot after", freedAfter);
    else
        std::printf("  %-44s %10s\n", "the server freed every slot after", "never (stopped at 100 s)");
    std::printf("  %-44s %10d\n", "a newcomer afterwards: status", late);
}

int serveWebService(const std::string& db)
{
    static webservice::Store store(db);
    static webservice::WebService service(store);
    return service.start("127.0.0.1", 0);
}

void webServiceDrip(const std::string& db)
{
    Child child([&] { return serveWebService(db); });
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<RawConnection>> drippers;
    for (int i = 0; i < kClients; ++i) {
        drippers.push_back(std::make_unique<RawConnection>(child.port()));
        drippers.back()->send("G");
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        // One more byte a second, up to 60 s.
        for (int s = 0; s < 600 && dripping; ++s) {
            if (s % 10 == 0)
                for (auto& c : drippers)
                    c->send("E");
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    httplib::Client cli("127.0.0.1", child.port());
    cli.set_read_timeout(70, 0);
    cli.set_connection_timeout(70, 0);
    const auto start = bench::Clock::now();
    const auto res = cli.Get("/empenho/");
    const double waited = secondsSince(start);
    dripping = false;
    drip.join();
    std::printf("Web service, %d clients dripping one byte a second into their request line\n", kClients);
    std::printf("  %-44s %10.2f s   (status %d)\n", "a normal request waited", waited, res ? res->status : 0);
}

// A right login, on a connection of its own from `source`: its time, and whether it was accepted.
std::pair<double, bool> rightLogin(int port, const char* source)
{
    const auto start = bench::Clock::now();
    RawConnection c(port, 0, source);
    c.send("GET /usuario/maria/s3nha%20forte HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n");
    const std::string answer = c.readAll(30s);
    return {secondsSince(start), statusOf(answer) == 200 && answer.find("\"iduser\":1") != std::string::npos};
}

// `guessers` clients guess passwords from 127.0.0.1 for 10 s while a user logs in now and
// then from `source` (the guessers' own address, or another one).
void webServiceGuess(const std::string& db, int guessers, const char* source)
{
    {
        webservice::Store store(db);
        if (!store.checkLogin("maria", "s3nha forte"))
            store.addUser("maria", "s3nha forte", "MARIA DA SILVA", "1");
    }
    Child child([&] { return serveWebService(db); });
    const long idle = child.kb("VmRSS:");
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i)
        alone.push_back(rightLogin(child.port(), source).first);
    const double oneCheck = bench::median(alone);
    std::atomic<bool> guessing{true};
    std::atomic<long> guesses{0}, busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < guessers; ++t)
        threads.emplace_back([&, t] {
            httplib::Client cli("127.0.0.1", child.port());
            cli.set_read_timeout(30, 0);
            for (int i = 0; guessing; ++i) {
                const auto res = cli.Get("/usuario/maria/palpite" + std::to_string(t * 100000 + i));
                ++guesses;
                busy += res && res->status == 503 ? 1 : 0;
            }
        });
    std::this_thread::sleep_for(1s);
    std::vector<double> waits;
    int accepted = 0;
    const auto end = bench::Clock::now() + 9s;
    while (bench::Clock::now() < end) {
        const auto [waited, in] = rightLogin(child.port(), source);
        waits.push_back(waited);
        accepted += in ? 1 : 0;
        std::this_thread::sleep_for(300ms);
    }
    guessing = false;
    for (auto& t : threads)
        t.join();
    const long peak = child.kb("VmHWM:");
    const double median = bench::median(waits);
    std::printf("Web service, %d clients guessing passwords for 10 s from 127.0.0.1, a user logging in from %s\n",
                guessers, source);
    std::printf("  %-44s %10ld (%ld answered busy)\n", "guesses answered", guesses.load(), busy.load());
    std::printf("  %-44s %10.1f MB\n", "resident memory, idle", idle / 1024.0);
    std::printf("  %-44s %10.1f MB\n", "resident memory, peak", peak / 1024.0);
    std::printf("  %-44s %10.3f s median\n", "a right login alone (one check)", oneCheck);
    std::printf("  %-44s %10.3f s median, %.3f s longest (%d of %zu accepted)\n", "a right login meanwhile", median,
                *std::max_element(waits.begin(), waits.end()), accepted, waits.size());
    if (std::string(source) != "127.0.0.1")
        std::printf("  %-44s %10.1fx   (target: about one check; all accepted)\n", "  in checks alone",
                    median / oneCheck);
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::set<std::string> parts(argv + 1, argv + argc);
    const auto wanted = [&](const char* p) { return parts.empty() || parts.count(p) > 0; };
    bench::TempDir dir("bench-edges");
    const std::string db = (dir.path() / "dados.db").string();
    {
        std::ifstream schemaFile(SQLITE_SCHEMA_FILE);
        std::stringstream schema;
        schema << schemaFile.rdbuf();
        sqlite3* h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
            sqlite3_exec(h, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            bench::die("cannot build " + db);
        sqlite3_close(h);
    }
    const std::string settings = (dir.path() / "Config_Servidor.ini").string();
    std::ofstream(settings) << "[BancoDados]\nDriver=SQLite\nBD=" << db << "\n";
    if (wanted("forms"))
        forms(settings);
    if (wanted("bodies"))
        bodies(settings);
    if (wanted("ws-drip"))
        webServiceDrip((dir.path() / "ws-drip.db").string());
    if (wanted("ws-guess")) {
        webServiceGuess((dir.path() / "ws-guess.db").string(), 16, "127.0.0.1");
        webServiceGuess((dir.path() / "ws-guess.db").string(), 70, "127.0.0.2");
    }
    return 0;
}
