// Prints what the data server costs on SQLite, each figure beside its baseline:
//   (a/b) reading rows of adiantamento with the bare sqlite3 API into a vector of rows,
//         against the same read through the client's transport (libcurl, gzip, basic
//         authentication) and the real HTTP service on loopback, decoded by the client, for
//         10,000 rows and for the whole table (100,000 rows by default), with the server's
//         peak memory during the large read above its memory at idle;
//   (c)   inserting 10,000 rows with the bare sqlite3 API in transactions of 100, against
//         the change list the client sends for them;
//   (d)   single-row reads: the median latency at one connection against the echo's plus a
//         bare open + read + close, and per second from concurrent clients against echoes.
// The HTTP service runs in a child process of its own, so that its memory is its own.
// Every figure is the median of a few repetitions after one warm-up. Below the table: where
// the large read's time goes, each part timed alone, and the packaged alternatives for
// compression (libdeflate) and JSON (simdjson, RapidJSON) on the same texts.
//   bench_server_service [rows=100000] [repeats=5] [clients=8] [requests per client=500]
#include "Alternatives.h"
#include "BenchCommon.h"
#include "DataServer.h"
#include "Driver.h"
#include "HttpService.h"
#include "PoolerConnection.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFirstKey = 2024000001;    // rows present before the benchmark
constexpr std::int64_t kFirstNewKey = 2025000001; // rows the apply benchmark writes and removes
constexpr const char* kReadAll = "select * from adiantamento";
constexpr int kSmallRead = 10000;
constexpr int kInserts = 10000;
constexpr const char* kReadOne = "select * from adiantamento where solicitacao = :psolicitacao";

// Page faults of this process so far. A decode whose structures land on memory the
// allocator gave back to the system pays one per page touched again: on some virtual machines
// that costs more than the parsing, so the figures below print them beside the time.
long pageFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

void execOrDie(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        bench::die("sqlite: " + std::string(err ? err : sqlite3_errmsg(db)));
}

sqlite3* openOrDie(const fs::path& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        bench::die("cannot open " + file.string());
    sqlite3_busy_timeout(db, 5000);
    return db;
}

sqlite3_stmt* prepareOrDie(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        bench::die("sqlite: " + std::string(sqlite3_errmsg(db)));
    return st;
}

std::int64_t countRows(sqlite3* db, const std::string& where)
{
    sqlite3_stmt* st = prepareOrDie(db, ("select count(*) from adiantamento " + where).c_str());
    sqlite3_step(st);
    const std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// One cash advance as an office would enter it; dates are "yyyy-mm-dd", open advances have
// no closing date yet.
struct Advance {
    std::int64_t solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade;
    std::string abertura, retirada, fecharEm, fechamento, datadev;
    std::string anulado, status;
    std::int64_t ano;
    std::string op;
    double devolucao, valor;
    std::int64_t web;
};

std::string date(int dayOfYear)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    dayOfYear %= 366;
    while (dayOfYear >= days[m])
        dayOfYear -= days[m++];
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-%02d-%02d", m + 1, dayOfYear + 1);
    return buf;
}

Advance advance(std::int64_t key, int i)
{
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(i + 1);
    auto next = [&](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    Advance a;
    a.solicitacao = key;
    a.empenho = 10000 + i;
    a.processo = 202400000 + static_cast<std::int64_t>(next(900000));
    a.idorgao = 1 + next(40);
    a.idexecutor = 1 + next(25);
    a.idtomador = 1 + next(600);
    a.idfinalidade = 1 + next(12);
    const int opened = static_cast<int>(next(300));
    a.abertura = date(opened);
    a.retirada = date(opened + 2);
    a.fecharEm = date(opened + 60);
    const bool closed = next(3) != 0;
    a.fechamento = closed ? date(opened + 30 + static_cast<int>(next(30))) : std::string();
    a.datadev = closed ? a.fechamento : std::string();
    a.anulado = next(50) == 0 ? "S" : "N";
    a.status = closed ? "F" : "A";
    a.ano = 2024;
    a.op = "OP" + std::to_string(1000 + i);
    a.valor = 200.0 + static_cast<double>(next(480000)) / 100.0;
    a.devolucao = closed ? static_cast<double>(next(static_cast<std::uint32_t>(a.valor * 10))) / 100.0 : 0.0;
    a.web = next(4) == 0 ? 1 : 0;
    return a;
}

constexpr const char* kInsert =
    "insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade,"
    " abertura, retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web)"
    " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void bindText(sqlite3_stmt* st, int i, const std::string& s)
{
    if (s.empty())
        sqlite3_bind_null(st, i);
    else
        sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_STATIC);
}

void bindAdvance(sqlite3_stmt* st, const Advance& a)
{
    int i = 0;
    for (std::int64_t n : {a.solicitacao, a.empenho, a.processo, a.idorgao, a.idexecutor, a.idtomador, a.idfinalidade})
        sqlite3_bind_int64(st, ++i, n);
    for (const std::string* s :
         {&a.abertura, &a.retirada, &a.fecharEm, &a.fechamento, &a.datadev, &a.anulado, &a.status})
        bindText(st, ++i, *s);
    sqlite3_bind_int64(st, ++i, a.ano);
    bindText(st, ++i, a.op);
    sqlite3_bind_double(st, ++i, a.devolucao);
    sqlite3_bind_double(st, ++i, a.valor);
    sqlite3_bind_int64(st, ++i, a.web);
}

// The bare sqlite3 API: one prepared statement, a transaction every 100 rows.
void insertDirectly(sqlite3* db, const std::vector<Advance>& rows)
{
    sqlite3_stmt* st = prepareOrDie(db, kInsert);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % 100 == 0)
            execOrDie(db, "BEGIN");
        bindAdvance(st, rows[i]);
        if (sqlite3_step(st) != SQLITE_DONE)
            bench::die("insert: " + std::string(sqlite3_errmsg(db)));
        sqlite3_reset(st);
        if (i % 100 == 99 || i + 1 == rows.size())
            execOrDie(db, "COMMIT");
    }
    sqlite3_finalize(st);
}

// Every row of a query into memory, each value in the type SQLite stored it with.
std::vector<std::vector<wire::Value>> readDirectly(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = prepareOrDie(db, sql);
    const int n = sqlite3_column_count(st);
    std::vector<std::vector<wire::Value>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<wire::Value> row(n);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                row[i] = static_cast<std::int64_t>(sqlite3_column_int64(st, i));
                break;
            case SQLITE_FLOAT:
                row[i] = sqlite3_column_double(st, i);
                break;
            case SQLITE_NULL:
                break;
            default:
                row[i] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

// The change list the client's dataset sends for inserted rows: the field definitions it
// received with its read, every field's value for each row.
wire::ChangeList changeList(const std::vector<wire::FieldDef>& fields, const std::vector<Advance>& rows)
{
    wire::ChangeList list;
    list.table = "adiantamento";
    list.fields = fields;
    auto text = [](const std::string& s) { return s.empty() ? wire::Value{} : wire::Value{s}; };
    for (const Advance& a : rows) {
        wire::ChangeRecord rec;
        rec.kind = wire::ChangeKind::Insert;
        rec.values = {{"solicitacao", a.solicitacao},
                      {"empenho", a.empenho},
                      {"processo", a.processo},
                      {"idorgao", a.idorgao},
                      {"idexecutor", a.idexecutor},
                      {"idtomador", a.idtomador},
                      {"idfinalidade", a.idfinalidade},
                      {"abertura", text(a.abertura)},
                      {"retirada", text(a.retirada)},
                      {"fechar_em", text(a.fecharEm)},
                      {"fechamento", text(a.fechamento)},
                      {"datadev", text(a.datadev)},
                      {"anulado", a.anulado},
                      {"status", a.status},
                      {"ano", a.ano},
                      {"op", a.op},
                      {"devolucao", a.devolucao},
                      {"valor", a.valor},
                      {"web", a.web}};
        list.records.push_back(std::move(rec));
    }
    return list;
}

struct Client {
    transport::PoolerConnection conn;
    Client(int port)
    {
        conn.setHost("127.0.0.1");
        conn.setPort(port);
        conn.setUser("bench");
        conn.setPassword("bench-secret");
        conn.setReadTimeoutMs(60000);
        if (!conn.connect())
            bench::die("cannot connect to the data server: " + conn.lastError());
    }
};

// Requests per second of `clients` concurrent clients, each with its own connection,
// making `perClient` requests. Connecting is not timed.
double requestsPerSecond(int port, int clients, int perClient, const std::function<void(Client&, int)>& request)
{
    std::latch ready(clients);
    std::latch go(1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            Client c(port);
            ready.count_down();
            go.wait();
            for (int i = 0; i < perClient; ++i) {
                try {
                    request(c, t * perClient + i);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    ready.wait();
    const auto start = bench::Clock::now();
    go.count_down();
    for (auto& th : threads)
        th.join();
    const double s = std::chrono::duration<double>(bench::Clock::now() - start).count();
    if (failures)
        bench::die(std::to_string(failures.load()) + " concurrent requests failed");
    return clients * perClient / s;
}

// The HTTP service in a child process: forked before any thread starts, it serves until
// the parent closes the pipe.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path& settings)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            bench::die("pipe");
        pid_ = fork();
        if (pid_ < 0)
            bench::die("fork");
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            int port = 0;
            {
                srv::HttpService service(settings.string());
                port = testsupport::startOnLoopback(service, "bench", "bench-secret");
                if (write(up[1], &port, sizeof port) != sizeof port)
                    _exit(1);
                char c;
                while (read(down[0], &c, 1) > 0) {
                }
                service.stop();
            }
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        stop_ = down[1];
        if (read(up[0], &port_, sizeof port_) != sizeof port_)
            bench::die("the server process did not start");
        close(up[0]);
    }
    ~ServerProcess()
    {
        close(stop_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

    // A line of /proc/<pid>/status in MiB (VmRSS: resident now; VmHWM: its peak).
    double memoryMiB(const char* key) const
    {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(key, 0) == 0)
                return std::atof(line.c_str() + std::strlen(key) + 1) / 1024.0;
        return 0;
    }
    // Starts the peak anew from the present resident size.
    void resetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }
    // The CPU time the process has used so far, user and system, in milliseconds.
    double cpuMs() const
    {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i)
            fields >> skip;
        long user = 0, system = 0;
        fields >> user >> system;
        return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stop_ = -1;
};

// A connection that sends a read, as the client does, and then reads nothing of its answer.
int sendAndReadNothing(int port, const std::string& sql)
{
    wire::Request req;
    req.op = wire::Operation::Read;
    req.sql = sql;
    const std::string body = wire::encodeRequest(req);
    const std::string request = "POST " + std::string(wire::kPoolerPath) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YmVuY2g6YmVuY2gtc2VjcmV0\r\n"
                                "Accept-Encoding: gzip\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        bench::die("a reader that reads nothing could not send its request");
    return fd;
}

// A read as the service streams it (module, query, JSON in blocks, gzip), without the socket.
void streamRead(const fs::path& settings, const wire::Request& request)
{
    srv::TServerMetodos module(settings.string());
    auto read = module.openRead(request);
    wire::ReadAnswerEncoder enc;
    wire::GzipStream gz;
    std::string packed;
    bool whole = false;
    while (!whole) {
        whole = read->fill(enc, 64 * 1024);
        gz.write(enc.buffer(), packed, !whole);
        enc.buffer().clear();
        packed.clear();
    }
    gz.finish(packed);
}

// Median milliseconds of `n` single calls.
double medianOfCalls(int n, const std::function<void()>& op)
{
    op();
    std::vector<double> times;
    times.reserve(n);
    for (int i = 0; i < n; ++i)
        times.push_back(bench::msOf(op));
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
    const int perClient = argc > 4 ? std::atoi(argv[4]) : 500;
    if (rows < kSmallRead || repeats < 1 || clients < 1 || perClient < 1)
        bench::die("usage: bench_server_service [rows >= 10000] [repeats] [clients] [requests per client]");

    // The service as designed opens a connection per request; BENCH_HANDLE_REUSE=1 measures
    // the alternative of keeping finished requests' SQLite handles open.
    const bool reuse = std::getenv("BENCH_HANDLE_REUSE") && std::string(std::getenv("BENCH_HANDLE_REUSE")) == "1";
    srv::setSqliteHandleReuse(reuse);

    bench::TempDir dir("bench-servidor");
    const fs::path dbFile = dir.path() / "dados.db";
    sqlite3* db = openOrDie(dbFile);
    {
        std::ifstream in(SQLITE_SCHEMA_FILE);
        std::stringstream schema;
        schema << in.rdbuf();
        if (schema.str().empty())
            bench::die("cannot read " SQLITE_SCHEMA_FILE);
        execOrDie(db, "pragma journal_mode = wal"); // as the project's scripts make databases
        execOrDie(db, schema.str());
        std::vector<Advance> existing;
        for (int i = 0; i < rows; ++i)
            existing.push_back(advance(kFirstKey + i, i));
        insertDirectly(db, existing);
    }
    const fs::path settings = dir.path() / "Config_Servidor.ini";
    std::ofstream(settings) << "[BancoDados]\nDriver=SQLite\nBD=" << dbFile.string() << "\n";
    // The same rows in a file still in the rollback journal, served by a second process.
    const fs::path rollbackDir = dir.path() / "rollback";
    fs::create_directory(rollbackDir);
    const fs::path rollbackFile = rollbackDir / "dados.db";
    execOrDie(db, "vacuum into '" + rollbackFile.string() + "'");
    {
        sqlite3* copy = openOrDie(rollbackFile);
        execOrDie(copy, "pragma journal_mode = delete");
        sqlite3_close(copy);
    }
    const fs::path rollbackSettings = rollbackDir / "Config_Servidor.ini";
    std::ofstream(rollbackSettings) << "[BancoDados]\nDriver=SQLite\nBD=" << rollbackFile.string() << "\n";

    // BENCH_PROFILE=one|large: only the server module's single-row or large read, in a loop
    // for a profiler (perf record -g ./bench_server_service), then exit.
    if (const char* profile = std::getenv("BENCH_PROFILE"); profile && std::string(profile).rfind("http", 0) != 0) {
        const bool one = std::string(profile) == "one";
        wire::Request req;
        req.op = wire::Operation::Read;
        req.sql = one ? kReadOne : kReadAll;
        if (one)
            req.params = {{"psolicitacao", wire::FieldType::Integer, std::to_string(kFirstKey)}};
        for (int i = 0; i < (one ? 20000 : 40); ++i) {
            streamRead(settings, req);
        }
        return 0;
    }

    // BENCH_PROFILE=http: the HTTP service in this process and `clients` clients making
    // single-row reads for ten seconds, for a profiler that sees both sides; http-echo: the
    // same with echoes (perf stat of both gives each request's CPU time).
    if (const char* profile = std::getenv("BENCH_PROFILE");
        profile && (std::string(profile) == "http" || std::string(profile) == "http-echo")) {
        const bool echoes = std::string(profile) == "http-echo";
        wire::Request echo;
        echo.op = wire::Operation::Echo;
        srv::HttpService service(settings.string());
        const int port = testsupport::startOnLoopback(service, "bench", "bench-secret");
        std::atomic<long> served{0};
        const auto until = bench::Clock::now() + std::chrono::seconds(10);
        std::vector<std::thread> threads;
        for (int t = 0; t < clients; ++t)
            threads.emplace_back([&, t] {
                Client c(port);
                for (long i = t; bench::Clock::now() < until; i += clients) {
                    const std::string key = std::to_string(kFirstKey + (i * 7919) % rows);
                    if (echoes
                            ? c.conn.exchange(echo).echo.empty()
                            : c.conn.read(kReadOne, {{"psolicitacao", wire::FieldType::Integer, key}}).rows.size() != 1)
                        bench::die("single-row read or echo: no answer");
                    ++served;
                }
            });
        for (auto& th : threads)
            th.join();
        std::printf("%.0f %s/s from %d clients\n", served / 10.0, echoes ? "echoes" : "single-row reads", clients);
        return 0;
    }

    // BENCH_PROFILE=http-apply: the HTTP service in this process and one client applying the
    // change list of 10,000 inserts ten times (the rows removed after each), for a profiler
    // that sees the client's encoding, the transfer and the server's apply in one profile.
    if (const char* profile = std::getenv("BENCH_PROFILE"); profile && std::string(profile) == "http-apply") {
        srv::HttpService service(settings.string());
        const int port = testsupport::startOnLoopback(service, "bench", "bench-secret");
        Client c(port);
        std::vector<Advance> fresh;
        for (int i = 0; i < kInserts; ++i)
            fresh.push_back(advance(kFirstNewKey + i, rows + i));
        const auto fields = c.conn.read("select * from adiantamento where solicitacao = -1", {}).fields;
        const wire::ChangeList inserts = changeList(fields, fresh);
        double ms = 0;
        for (int i = 0; i < 10; ++i) {
            std::string error;
            ms += bench::msOf([&] {
                if (!c.conn.apply(inserts, error))
                    bench::die("apply: " + error);
            });
            execOrDie(db, "delete from adiantamento where solicitacao >= " + std::to_string(kFirstNewKey));
        }
        std::printf("%.2f ms an apply of %d inserts\n", ms / 10, kInserts);
        return 0;
    }

    ServerProcess server(settings);
    ServerProcess rollbackServer(rollbackSettings);
    Client client(server.port());
    const double idleMiB = server.memoryMiB("VmRSS:");
    Client rollbackClient(rollbackServer.port());
    const double rollbackIdleMiB = rollbackServer.memoryMiB("VmRSS:");

    std::printf("data server on SQLite: %d rows of adiantamento, median of %d runs, %d clients x %d requests\n"
                "connections: %s\n\n",
                rows, repeats, clients, perClient,
                reuse ? "finished requests' handles kept for the next (BENCH_HANDLE_REUSE=1)"
                      : "one per request, nothing kept between requests");

    // (a) and (b): rows into memory, 10,000 and all of them.
    const std::string readSmall =
        "select * from adiantamento where solicitacao < " + std::to_string(kFirstKey + kSmallRead);
    auto readBoth = [&](const std::string& sql, int expected, double& direct, double& service) {
        direct = bench::medianMs(repeats, [&] {
            if (readDirectly(db, sql.c_str()).size() != static_cast<std::size_t>(expected))
                bench::die("direct read: wrong row count");
        });
        service = bench::medianMs(repeats, [&] {
            if (client.conn.read(sql, {}).rows.size() != static_cast<std::size_t>(expected))
                bench::die("read through the service: wrong row count");
        });
    };
    double smallDirect = 0, smallService = 0, largeDirect = 0, largeService = 0;
    readBoth(readSmall, kSmallRead, smallDirect, smallService);
    // The server's memory: its peak during one large read, above what it held at idle
    // before its first large read.
    server.resetPeak();
    if (client.conn.read(kReadAll, {}).rows.size() != static_cast<std::size_t>(rows))
        bench::die("read through the service: wrong row count");
    const double peakMiB = server.memoryMiB("VmHWM:");
    readBoth(kReadAll, rows, largeDirect, largeService);
    // The same large read on the rollback-journal file: the server's CPU per read and its peak
    // memory above idle, against the WAL file's, in alternating rounds.
    auto serverCpuPerRead = [&](const ServerProcess& p, Client& c) {
        std::vector<double> cpu;
        for (int i = 0; i < repeats; ++i) {
            const double before = p.cpuMs();
            if (c.conn.read(kReadAll, {}).rows.size() != static_cast<std::size_t>(rows))
                bench::die("large read: wrong row count");
            cpu.push_back(p.cpuMs() - before);
        }
        return bench::median(cpu);
    };
    rollbackServer.resetPeak();
    if (rollbackClient.conn.read(kReadAll, {}).rows.size() != static_cast<std::size_t>(rows))
        bench::die("read on the rollback file: wrong row count");
    const double rollbackPeakMiB = rollbackServer.memoryMiB("VmHWM:");
    std::vector<double> walCpus, rollbackCpus;
    for (int round = 0; round < 3; ++round) {
        walCpus.push_back(serverCpuPerRead(server, client));
        rollbackCpus.push_back(serverCpuPerRead(rollbackServer, rollbackClient));
    }
    const double walCpu = bench::median(walCpus), rollbackCpu = bench::median(rollbackCpus);
    // Time to the answer's first byte against the whole exchange, for the large read.
    double firstByteMs = 0;
    {
        transport::HttpClient http;
        http.setBasicAuth("bench", "bench-secret");
        wire::Request req;
        req.op = wire::Operation::Read;
        req.sql = kReadAll;
        const std::string body = wire::encodeRequest(req);
        std::vector<double> firsts;
        for (int i = 0; i < repeats; ++i) {
            const auto start = bench::Clock::now();
            double first = -1;
            http.postStreamed(
                "http://127.0.0.1:" + std::to_string(server.port()) + wire::kPoolerPath, body, "application/json",
                [&](const char*, std::size_t) {
                    if (first < 0)
                        first = std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
                });
            firsts.push_back(first);
        }
        firstByteMs = bench::median(firsts);
    }

    // Where the service's read time goes, each part timed alone (in this process).
    wire::Request readRequest;
    readRequest.op = wire::Operation::Read;
    readRequest.sql = kReadAll;
    wire::Response readAnswer;
    const double partServer = bench::medianMs(repeats, [&] {
        srv::TServerMetodos module(settings.string());
        readAnswer = module.servePooler(readRequest, "127.0.0.1");
    });
    const double partStream = bench::medianMs(repeats, [&] { streamRead(settings, readRequest); });
    std::string json, packed;
    const double partEncode =
        bench::medianMs(repeats, [&] { json = wire::encodeResponse(wire::Operation::Read, readAnswer); });
    const double partGzip = bench::medianMs(repeats, [&] { packed = wire::gzipCompress(json, wire::kGzipFastest); });
    const double partGunzip = bench::medianMs(repeats, [&] { wire::gzipDecompress(packed, 1u << 30); });
    const double partDecode = bench::medianMs(repeats, [&] { wire::decodeResponse(wire::Operation::Read, json); });

    // (c): 10,000 inserts; the rows are removed again after every run, untimed.
    std::vector<Advance> fresh;
    for (int i = 0; i < kInserts; ++i)
        fresh.push_back(advance(kFirstNewKey + i, rows + i));
    const std::string newRows = "where solicitacao >= " + std::to_string(kFirstNewKey);
    auto removeNewRows = [&] {
        if (countRows(db, newRows) != kInserts)
            bench::die("the inserts did not all arrive");
        execOrDie(db, "delete from adiantamento " + newRows);
    };
    const double insertDirect = bench::medianMs(
        repeats, [&] { insertDirectly(db, fresh); }, removeNewRows);
    const std::vector<wire::FieldDef> fields =
        client.conn.read("select * from adiantamento where solicitacao = -1", {}).fields;
    const wire::ChangeList inserts = changeList(fields, fresh);
    const double insertService = bench::medianMs(
        repeats,
        [&] {
            std::string error;
            if (!client.conn.apply(inserts, error))
                bench::die("apply: " + error);
        },
        removeNewRows);
    wire::Request applyRequest;
    applyRequest.op = wire::Operation::Apply;
    applyRequest.changes = inserts;
    std::string applyJson, applyPacked;
    const double applyEncode = bench::medianMs(repeats, [&] { applyJson = wire::encodeRequest(applyRequest); });
    const double applyGzip =
        bench::medianMs(repeats, [&] { applyPacked = wire::gzipCompress(applyJson, wire::kGzipFastest); });
    const long faultsBeforeDecode = pageFaults();
    const double applyDecode = bench::medianMs(repeats, [&] { wire::decodeRequest(applyJson); });
    const long applyDecodeFaults = (pageFaults() - faultsBeforeDecode) / (repeats + 1);
    const double applyModule = bench::medianMs(
        repeats,
        [&] {
            srv::TServerMetodos module(settings.string());
            if (!module.servePooler(applyRequest, "127.0.0.1").ok)
                bench::die("apply in the server module failed");
        },
        removeNewRows);

    // (d): single-row reads. Latency at one connection, one call at a time.
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    wire::Request oneRequest;
    oneRequest.op = wire::Operation::Read;
    oneRequest.sql = kReadOne;
    oneRequest.params = {{"psolicitacao", wire::FieldType::Integer, std::to_string(kFirstKey)}};
    constexpr int kCalls = 2000;
    const double echoP50 = medianOfCalls(kCalls, [&] { client.conn.exchange(echo); });
    const double oneP50 = medianOfCalls(kCalls, [&] {
        if (client.conn.exchange(oneRequest).data.rows.size() != 1)
            bench::die("single-row read: no row");
    });
    const double bareP50 = medianOfCalls(kCalls, [&] {
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(dbFile.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            bench::die("open");
        sqlite3_stmt* st = prepareOrDie(h, "select * from adiantamento where solicitacao = ?");
        sqlite3_bind_int64(st, 1, kFirstKey);
        std::vector<wire::Value> row;
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row.push_back(sqlite3_column_type(st, i) == SQLITE_TEXT
                                  ? wire::Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))))
                                  : wire::Value(sqlite3_column_int64(st, i)));
        sqlite3_finalize(st);
        sqlite3_close(h);
        if (row.empty())
            bench::die("bare read: no row");
    });
    constexpr int kOneRuns = 200;
    const double partOneModule = bench::medianMs(repeats,
                                                 [&] {
                                                     for (int i = 0; i < kOneRuns; ++i) {
                                                         srv::TServerMetodos module(settings.string());
                                                         module.servePooler(oneRequest, "127.0.0.1");
                                                     }
                                                 }) /
                                 kOneRuns;
    const double partOneConnect = bench::medianMs(repeats,
                                                  [&] {
                                                      for (int i = 0; i < kOneRuns; ++i) {
                                                          srv::TServerMetodos module(settings.string());
                                                          module.Conexao();
                                                      }
                                                  }) /
                                  kOneRuns;
    std::string oneJson;
    {
        srv::TServerMetodos module(settings.string());
        oneJson = wire::encodeResponse(wire::Operation::Read, module.servePooler(oneRequest, "127.0.0.1"));
    }
    const double partOneGzip = bench::medianMs(repeats,
                                               [&] {
                                                   for (int i = 0; i < kOneRuns; ++i)
                                                       wire::gzipCompress(oneJson, wire::kGzipFastest);
                                               }) /
                               kOneRuns;

    // Concurrent clients, echoes and reads alternating over an odd number of rounds (3 to
    // 5), so that a passing load hits both alike.
    std::vector<double> echoRates, readRates;
    const int rounds = std::clamp(repeats | 1, 3, 5);
    for (int round = 0; round < rounds; ++round) {
        echoRates.push_back(requestsPerSecond(server.port(), clients, perClient, [&](Client& c, int) {
            if (c.conn.exchange(echo).echo.empty())
                throw std::runtime_error("no echo");
        }));
        readRates.push_back(requestsPerSecond(server.port(), clients, perClient, [&](Client& c, int i) {
            const std::string key = std::to_string(kFirstKey + (i * 7919) % rows);
            if (c.conn.read(kReadOne, {{"psolicitacao", wire::FieldType::Integer, key}}).rows.size() != 1)
                throw std::runtime_error("no row");
        }));
    }
    const double echoRate = bench::median(echoRates);
    const double readRate = bench::median(readRates);
    // Single-row reads per second on the WAL file against the rollback-journal file.
    std::vector<double> walRates, rollbackRates;
    auto oneRowReads = [&](const ServerProcess& p) {
        return requestsPerSecond(p.port(), clients, perClient, [&](Client& c, int i) {
            const std::string key = std::to_string(kFirstKey + (i * 7919) % rows);
            if (c.conn.read(kReadOne, {{"psolicitacao", wire::FieldType::Integer, key}}).rows.size() != 1)
                throw std::runtime_error("no row");
        });
    };
    for (int round = 0; round < rounds; ++round) {
        walRates.push_back(oneRowReads(server));
        rollbackRates.push_back(oneRowReads(rollbackServer));
    }
    const double walRate = bench::median(walRates), rollbackRate = bench::median(rollbackRates);

    // 50 readers of the whole table on the rollback file that read nothing of their answers:
    // the server's peak while it holds them, and what it keeps once they have gone.
    constexpr int kSilentReaders = 50;
    rollbackServer.resetPeak();
    std::vector<int> silent;
    for (int i = 0; i < kSilentReaders; ++i)
        silent.push_back(sendAndReadNothing(rollbackServer.port(), kReadAll));
    // Until the server has built every answer: its CPU time stops growing.
    for (double cpu = -1, now = rollbackServer.cpuMs(); now != cpu; now = rollbackServer.cpuMs()) {
        cpu = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double silentPeakMiB = rollbackServer.memoryMiB("VmHWM:");
    for (int fd : silent)
        close(fd);
    // Until the server has let them all go: its resident memory stops falling (10 s at most).
    double silentAfterMiB = rollbackServer.memoryMiB("VmRSS:");
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double now = rollbackServer.memoryMiB("VmRSS:");
        if (now >= silentAfterMiB && i >= 3)
            break;
        silentAfterMiB = std::min(silentAfterMiB, now);
    }

    const std::string n = std::to_string(rows);
    const std::string small = std::to_string(kSmallRead);
    bench::printHeader("data server", "baseline");
    bench::printRow({"(b) read " + n + " rows via HTTP vs (a) API", largeService, largeDirect, "ms", 1.5, true});
    bench::printRow({"(b) read " + small + " rows via HTTP vs (a) API", smallService, smallDirect, "ms", 2.0, true});
    std::printf("%-40s %12.2f MiB (peak %.2f MiB, idle %.2f MiB)  target < 40 MiB: %s\n",
                ("    server memory above idle, " + n + " rows").c_str(), peakMiB - idleMiB, peakMiB, idleMiB,
                peakMiB - idleMiB < 40 ? "yes" : "NO");
    std::printf("%-40s %12.2f ms (whole exchange %.2f ms)\n", ("    first byte of the " + n + "-row answer").c_str(),
                firstByteMs, largeService);
    bench::printRow({"(c) apply " + std::to_string(kInserts) + " inserts vs API by 100", insertService, insertDirect,
                     "ms", 3.0, true});
    const double latencyBudget = echoP50 + 1.3 * bareP50;
    std::printf("%-40s %12.3f ms  echo p50 %.3f ms + 1.3 x bare open+read+close %.3f ms = %.3f ms  met: %s\n",
                "(d) 1-row read p50, 1 connection", oneP50, echoP50, bareP50, latencyBudget,
                oneP50 <= latencyBudget ? "yes" : "NO");
    bench::printRow({"(d) 1-row reads/s vs echoes/s, " + std::to_string(clients) + " clients", readRate, echoRate, "/s",
                     0.25, false});
    bench::printRow({"(e) WAL 1-row reads/s vs rollback file", walRate, rollbackRate, "/s", 0.9, false});
    bench::printRow({"(f) rollback " + n + "-row read CPU vs WAL", rollbackCpu, walCpu, "ms", 1.2, true});
    std::printf("%-40s %12.2f MiB (WAL %.2f MiB, ratio %.2f, target <= 1.2: %s)\n",
                ("    rollback peak above idle, " + n + " rows").c_str(), rollbackPeakMiB - rollbackIdleMiB,
                peakMiB - idleMiB, (rollbackPeakMiB - rollbackIdleMiB) / (peakMiB - idleMiB),
                rollbackPeakMiB - rollbackIdleMiB <= 1.2 * (peakMiB - idleMiB) ? "yes" : "NO");
    std::printf("%-40s %12.2f MiB peak (%.2f MiB after they left)  target < 200 MB: %s\n",
                ("(g) " + std::to_string(kSilentReaders) + " readers reading nothing, rollback").c_str(), silentPeakMiB,
                silentAfterMiB, silentPeakMiB * 1.048576 < 200 ? "yes" : "NO");

    std::printf("\nread of %s rows, parts timed alone:\n", n.c_str());
    std::printf("  server module, whole answer in memory  %8.2f ms\n", partServer);
    std::printf("  server streaming (query, JSON, gzip)   %8.2f ms\n", partStream);
    std::printf("  JSON encode of the held answer         %8.2f ms (%zu bytes)\n", partEncode, json.size());
    std::printf("  gzip (used, whole)                     %8.2f ms (%zu bytes)\n", partGzip, packed.size());
    std::printf("  gunzip                                 %8.2f ms\n", partGunzip);
    std::printf("  client JSON decode                     %8.2f ms (%.0f MB/s)\n", partDecode,
                json.size() / 1e3 / partDecode);

    std::printf("compression of the same %zu bytes:\n", json.size());
    auto compression = [&](const char* what, const std::function<std::string()>& run) {
        std::string out;
        const double ms = bench::medianMs(repeats, [&] { out = run(); });
        std::printf("  %-38s %8.2f ms %10zu bytes %7.0f MB/s\n", what, ms, out.size(), json.size() / 1e3 / ms);
    };
    compression("ISA-L igzip 2, streamed 64 KiB (used)", [&] {
        std::string z;
        wire::GzipStream gz(wire::kGzipFastest);
        for (std::size_t pos = 0; pos < json.size(); pos += 64 << 10)
            gz.write(std::string_view(json).substr(pos, 64 << 10), z);
        gz.finish(z);
        return z;
    });
    compression("zlib 1, streamed in 64 KiB blocks", [&] { return bench::alt::zlibStreamed(json, 1, 64 << 10); });
    compression("zlib 1, whole", [&] { return bench::alt::zlibStreamed(json, 1, json.size()); });
    for (int level = 0; level <= 3; ++level) {
        const std::string what = "ISA-L igzip " + std::to_string(level) + ", streamed in 64 KiB";
        compression(what.c_str(), [&] {
            std::string z = bench::alt::isalStreamed(json, level, 64 << 10);
            if (level == 1 && wire::gzipDecompress(z, json.size()) != json)
                bench::die("ISA-L's gzip does not read back");
            return z;
        });
    }
    compression("zlib 6, whole", [&] { return bench::alt::zlibStreamed(json, 6, json.size()); });
    compression("libdeflate 1, whole", [&] { return bench::alt::libdeflateGzip(json, 1); });
    compression("libdeflate 1, gzip member per 64 KiB",
                [&] { return bench::alt::libdeflateGzipMembers(json, 1, 64 << 10); });
    compression("libdeflate 1, gzip member per 1 MiB",
                [&] { return bench::alt::libdeflateGzipMembers(json, 1, 1 << 20); });
    compression("libdeflate 6, whole", [&] { return bench::alt::libdeflateGzip(json, 6); });

    std::printf("JSON, the wire's own code against the packaged libraries:\n");
    auto jsonFigure = [&](const char* what, std::size_t bytes, const std::function<void()>& run) {
        const long faults = pageFaults();
        const double ms = bench::medianMs(repeats, run);
        std::printf("  %-38s %8.2f ms %7.0f MB/s %7ld page faults\n", what, ms, bytes / 1e3 / ms,
                    (pageFaults() - faults) / (repeats + 1));
    };
    std::printf(" change list of %d inserts, %zu bytes, read into the wire's structures:\n", kInserts,
                applyJson.size());
    jsonFigure("wire (hand-written)", applyJson.size(), [&] { wire::decodeRequest(applyJson); });
    jsonFigure("simdjson On-Demand", applyJson.size(), [&] { bench::alt::simdjsonDecodeRequest(applyJson); });
    jsonFigure("RapidJSON DOM", applyJson.size(), [&] { bench::alt::rapidjsonDecodeRequest(applyJson); });
    jsonFigure("simdjson DOM, parse and walk only", applyJson.size(), [&] { bench::alt::simdjsonWalk(applyJson); });
    {
        const auto flat = bench::alt::simdjsonDecodeFlatChangeList(applyJson);
        if (flat.records.size() != static_cast<std::size_t>(kInserts) ||
            flat.values.size() != static_cast<std::size_t>(kInserts) * fields.size())
            bench::die("flat change list: wrong record or value count");
    }
    jsonFigure("simdjson On-Demand, flat layout", applyJson.size(),
               [&] { bench::alt::simdjsonDecodeFlatChangeList(applyJson); });
    std::printf(" read answer of %s rows, %zu bytes:\n", n.c_str(), json.size());
    jsonFigure("decode: wire (hand-written)", json.size(), [&] { wire::decodeResponse(wire::Operation::Read, json); });
    jsonFigure("decode: simdjson On-Demand", json.size(), [&] { bench::alt::simdjsonDecodeReadAnswer(json); });
    jsonFigure("encode: wire (hand-written)", json.size(),
               [&] { wire::encodeResponse(wire::Operation::Read, readAnswer); });
    jsonFigure("encode: RapidJSON Writer", json.size(), [&] { bench::alt::rapidjsonEncodeReadAnswer(readAnswer); });

    std::printf("apply of %d inserts, parts timed alone:\n", kInserts);
    std::printf("  client JSON encode                     %8.2f ms (%zu bytes)\n", applyEncode, applyJson.size());
    std::printf("  gzip                                   %8.2f ms (%zu bytes)\n", applyGzip, applyPacked.size());
    std::printf("  server JSON decode                     %8.2f ms (%ld page faults)\n", applyDecode,
                applyDecodeFaults);
    std::printf("  server module (statements, commits)    %8.2f ms\n", applyModule);
    std::printf("single-row read, server side, one at a time:\n");
    std::printf("  server module (connect, query, row)    %8.3f ms\n", partOneModule);
    std::printf("  of which the connect                   %8.3f ms\n", partOneConnect);
    std::printf("  gzip of its %zu-byte answer             %8.3f ms\n", oneJson.size(), partOneGzip);

    sqlite3_close(db);
    return 0;
}
