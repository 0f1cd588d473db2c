// Prints what the data server costs on SQLite, each figure beside its baseline:
//   (a/b) reading every row of adiantamento with the bare sqlite3 API into a vector of rows,
//         against the same read through the client's transport (libcurl, gzip, basic
//         authentication) and the real HTTP service on loopback, decoded by the client;
//   (c)   inserting as many rows with the bare sqlite3 API in transactions of 100, against
//         the change list the client sends for them;
//   (d)   single-row reads per second from concurrent clients, against echoes per second.
// Every figure is the median of a few repetitions after one warm-up. Below the table: where
// the large read's time goes, and a single-row read's, each part timed alone.
//   bench_server_service [rows=10000] [repeats=5] [clients=8] [requests per client=500]
#include "BenchCommon.h"
#include "Driver.h"
#include "DataServer.h"
#include "HttpService.h"
#include "PoolerConnection.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFirstKey = 2024000001;    // rows present before the benchmark
constexpr std::int64_t kFirstNewKey = 2025000001; // rows the apply benchmark writes and removes
constexpr const char* kReadAll = "select * from adiantamento";
constexpr const char* kReadOne = "select * from adiantamento where solicitacao = :psolicitacao";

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
    char buf[16];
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
    for (const std::string* s : {&a.abertura, &a.retirada, &a.fecharEm, &a.fechamento, &a.datadev, &a.anulado, &a.status})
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
            case SQLITE_INTEGER: row[i] = static_cast<std::int64_t>(sqlite3_column_int64(st, i)); break;
            case SQLITE_FLOAT: row[i] = sqlite3_column_double(st, i); break;
            case SQLITE_NULL: break;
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
        rec.values = {{"solicitacao", a.solicitacao}, {"empenho", a.empenho},   {"processo", a.processo},
                      {"idorgao", a.idorgao},         {"idexecutor", a.idexecutor}, {"idtomador", a.idtomador},
                      {"idfinalidade", a.idfinalidade}, {"abertura", text(a.abertura)},
                      {"retirada", text(a.retirada)}, {"fechar_em", text(a.fecharEm)},
                      {"fechamento", text(a.fechamento)}, {"datadev", text(a.datadev)},
                      {"anulado", a.anulado},         {"status", a.status},     {"ano", a.ano},
                      {"op", a.op},                   {"devolucao", a.devolucao}, {"valor", a.valor},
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

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
    const int perClient = argc > 4 ? std::atoi(argv[4]) : 500;
    if (rows < 1 || repeats < 1 || clients < 1 || perClient < 1)
        bench::die("usage: bench_server_service [rows] [repeats] [clients] [requests per client]");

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
        execOrDie(db, schema.str());
        std::vector<Advance> existing;
        for (int i = 0; i < rows; ++i)
            existing.push_back(advance(kFirstKey + i, i));
        insertDirectly(db, existing);
    }
    const fs::path settings = dir.path() / "Config_Servidor.ini";
    std::ofstream(settings) << "[BancoDados]\nDriver=SQLite\nBD=" << dbFile.string() << "\n";

    srv::HttpService service(settings.string());
    testsupport::startOnLoopback(service, "bench", "bench-secret");
    Client client(service.port());

    std::printf("data server on SQLite: %d rows of adiantamento, median of %d runs, %d clients x %d requests\n"
                "connections: %s\n\n",
                rows, repeats, clients, perClient,
                reuse ? "finished requests' handles kept for the next (BENCH_HANDLE_REUSE=1)"
                      : "one per request, nothing kept between requests");

    // (a) and (b): every row into memory.
    const double readDirect = bench::medianMs(repeats, [&] {
        if (readDirectly(db, kReadAll).size() != static_cast<std::size_t>(rows))
            bench::die("direct read: wrong row count");
    });
    const double readService = bench::medianMs(repeats, [&] {
        if (client.conn.read(kReadAll, {}).rows.size() != static_cast<std::size_t>(rows))
            bench::die("read through the service: wrong row count");
    });

    // Where the service's read time goes, each part timed alone.
    wire::Request readRequest;
    readRequest.op = wire::Operation::Read;
    readRequest.sql = kReadAll;
    wire::Response readAnswer;
    const double partServer = bench::medianMs(repeats, [&] {
        srv::TServerMetodos module(settings.string());
        readAnswer = module.servePooler(readRequest, "127.0.0.1");
    });
    std::string json, packed;
    const double partEncode =
        bench::medianMs(repeats, [&] { json = wire::encodeResponse(wire::Operation::Read, readAnswer); });
    const double partGzip = bench::medianMs(repeats, [&] { packed = wire::gzipCompress(json, wire::kGzipFastest); });
    const double partGunzip = bench::medianMs(repeats, [&] { wire::gzipDecompress(packed, 1u << 30); });
    const double partDecode =
        bench::medianMs(repeats, [&] { wire::decodeResponse(wire::Operation::Read, json); });
    const double partExchange = bench::medianMs(repeats, [&] { client.conn.exchangeText(readRequest); });

    // (c): as many inserts; the rows are removed again after every run, untimed.
    std::vector<Advance> fresh;
    for (int i = 0; i < rows; ++i)
        fresh.push_back(advance(kFirstNewKey + i, rows + i));
    const std::string newRows = "where solicitacao >= " + std::to_string(kFirstNewKey);
    auto removeNewRows = [&] {
        if (countRows(db, newRows) != rows)
            bench::die("the inserts did not all arrive");
        execOrDie(db, "delete from adiantamento " + newRows);
    };
    const double insertDirect = bench::medianMs(repeats, [&] { insertDirectly(db, fresh); }, removeNewRows);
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

    // Where the apply's time goes, each part timed alone (the server module's rows removed after each run).
    wire::Request applyRequest;
    applyRequest.op = wire::Operation::Apply;
    applyRequest.changes = inserts;
    std::string applyJson, applyPacked;
    const double applyEncode = bench::medianMs(repeats, [&] { applyJson = wire::encodeRequest(applyRequest); });
    const double applyGzip =
        bench::medianMs(repeats, [&] { applyPacked = wire::gzipCompress(applyJson, wire::kGzipFastest); });
    const double applyDecode = bench::medianMs(repeats, [&] { wire::decodeRequest(applyJson); });
    const double applyModule = bench::medianMs(
        repeats,
        [&] {
            srv::TServerMetodos module(settings.string());
            if (!module.servePooler(applyRequest, "127.0.0.1").ok)
                bench::die("apply in the server module failed");
        },
        removeNewRows);

    // (d): single-row reads against echoes, concurrent clients; an odd number of rounds
    // (3 to 5), echoes and reads alternating, so that a passing load hits both alike.
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    std::vector<double> echoRates, readRates;
    const int rounds = std::clamp(repeats | 1, 3, 5);
    for (int round = 0; round < rounds; ++round) {
        echoRates.push_back(requestsPerSecond(service.port(), clients, perClient, [&](Client& c, int) {
            if (c.conn.exchange(echo).echo.empty())
                throw std::runtime_error("no echo");
        }));
        readRates.push_back(requestsPerSecond(service.port(), clients, perClient, [&](Client& c, int i) {
            const std::string key = std::to_string(kFirstKey + (i * 7919) % rows);
            if (c.conn.read(kReadOne, {{"psolicitacao", wire::FieldType::Integer, key}}).rows.size() != 1)
                throw std::runtime_error("no row");
        }));
    }
    // Where a single-row read's time goes on the server, one request at a time.
    wire::Request oneRequest;
    oneRequest.op = wire::Operation::Read;
    oneRequest.sql = kReadOne;
    oneRequest.params = {{"psolicitacao", wire::FieldType::Integer, std::to_string(kFirstKey)}};
    constexpr int kOneRuns = 200;
    const double partOneModule = bench::medianMs(repeats, [&] {
        for (int i = 0; i < kOneRuns; ++i) {
            srv::TServerMetodos module(settings.string());
            module.servePooler(oneRequest, "127.0.0.1");
        }
    }) / kOneRuns;
    const double partOneConnect = bench::medianMs(repeats, [&] {
        for (int i = 0; i < kOneRuns; ++i) {
            srv::TServerMetodos module(settings.string());
            module.Conexao();
        }
    }) / kOneRuns;
    const double partOneClient = bench::medianMs(repeats, [&] {
        for (int i = 0; i < kOneRuns; ++i)
            client.conn.exchange(oneRequest);
    }) / kOneRuns;
    const double partEchoClient = bench::medianMs(repeats, [&] {
        for (int i = 0; i < kOneRuns; ++i)
            client.conn.exchange(echo);
    }) / kOneRuns;
    const double echoRate = bench::median(echoRates);
    const double readRate = bench::median(readRates);

    const std::string n = std::to_string(rows);
    bench::printHeader("data server", "baseline");
    bench::printRow({"(b) read " + n + " rows via HTTP vs (a) API", readService, readDirect, "ms", 4.0, true});
    bench::printRow({"(c) apply " + n + " inserts vs API by 100", insertService, insertDirect, "ms", 3.0, true});
    bench::printRow({"(d) 1-row reads/s vs echoes/s, " + std::to_string(clients) + " clients", readRate, echoRate,
                     "/s", 0.40, false});
    std::printf("\nread of %s rows through the service, parts timed alone:\n", n.c_str());
    std::printf("  server module (connect, query, rows)   %8.2f ms\n", partServer);
    std::printf("  JSON encode                            %8.2f ms (%zu bytes)\n", partEncode, json.size());
    std::printf("  gzip                                   %8.2f ms (%zu bytes)\n", partGzip, packed.size());
    std::printf("  gunzip                                 %8.2f ms\n", partGunzip);
    std::printf("  client JSON decode                     %8.2f ms\n", partDecode);
    std::printf("  whole exchange without the decode      %8.2f ms\n", partExchange);

    std::printf("apply of %s inserts, parts timed alone:\n", n.c_str());
    std::printf("  client JSON encode                     %8.2f ms (%zu bytes)\n", applyEncode, applyJson.size());
    std::printf("  gzip                                   %8.2f ms (%zu bytes)\n", applyGzip, applyPacked.size());
    std::printf("  server JSON decode                     %8.2f ms\n", applyDecode);
    std::printf("  server module (statements, commits)    %8.2f ms\n", applyModule);
    std::printf("single-row read, one at a time, server side:\n");
    std::printf("  server module (connect, query, row)    %8.3f ms\n", partOneModule);
    std::printf("  of which the connect                   %8.3f ms\n", partOneConnect);
    std::printf("  whole exchange, one client             %8.3f ms (echo %.3f ms)\n", partOneClient, partEchoClient);

    service.stop();
    sqlite3_close(db);
    return 0;
}
