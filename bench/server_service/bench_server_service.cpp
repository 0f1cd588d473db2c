// Prints how long the data server takes for its requests, over the real HTTP service on a
// loopback port with compressed messages, next to a baseline: the same statements run
// directly on the SQLite file with one connection and no HTTP.
//   bench_server_service [rows=2000] [repeats=50]
#include "HttpService.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE prestcontas (id INTEGER PRIMARY KEY AUTOINCREMENT, idsolicitacao INTEGER NOT NULL,"
    " datadoc DATE NOT NULL, numerodoc VARCHAR(20) NOT NULL, tipodoc VARCHAR(5) NOT NULL,"
    " razaosocial VARCHAR(100) NOT NULL, barras VARCHAR(44), valordoc DOUBLE PRECISION NOT NULL,"
    " idviagem INTEGER NOT NULL, valorissqn DOUBLE PRECISION NOT NULL);";
constexpr const char* kRead = "select * from prestcontas where idsolicitacao = :pid order by id";

void execOrDie(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        std::exit(1);
    }
}

wire::ChangeRecord documentRecord(int i)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Insert;
    rec.values = {{"idsolicitacao", std::int64_t{2024000001}},
                  {"datadoc", std::string("2024-05-17")},
                  {"numerodoc", std::string("NF") + std::to_string(i)},
                  {"tipodoc", std::string("NF-e")},
                  {"razaosocial", std::string("COMERCIAL DE ALIMENTOS SANTA LUZIA LTDA")},
                  {"barras", std::string("35240512345678000190550010000012341000012345")},
                  {"valordoc", 123.45 + i},
                  {"idviagem", std::int64_t{0}},
                  {"valorissqn", 0.0}};
    return rec;
}

struct Figures {
    double msPerOp = 0;
    double opsPerSecond = 0;
};

Figures timeIt(int repeats, const std::function<void()>& op)
{
    op(); // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        op();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {ms / repeats, repeats * 1000.0 / ms};
}

void line(const char* what, const Figures& service, const Figures& baseline)
{
    std::printf("%-44s %10.3f ms %10.1f /s | %10.3f ms %10.1f /s | x%.1f\n", what, service.msPerOp,
                service.opsPerSecond, baseline.msPerOp, baseline.opsPerSecond,
                baseline.msPerOp > 0 ? service.msPerOp / baseline.msPerOp : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 50;

    char tmpl[] = "/tmp/bench-servidor-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path db = dir / "dados.db";
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        execOrDie(h, kSchema);
        execOrDie(h, "BEGIN");
        for (int i = 0; i < rows; ++i)
            execOrDie(h, "insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
                         " valordoc, idviagem, valorissqn) values (2024000001, '2024-05-17', 'NF" +
                             std::to_string(i) +
                             "', 'NF-e', 'COMERCIAL DE ALIMENTOS SANTA LUZIA LTDA',"
                             " '35240512345678000190550010000012341000012345', " +
                             std::to_string(10 + i) + ".5, 0, 0)");
        execOrDie(h, "COMMIT");
        sqlite3_close(h);
    }
    const fs::path settings = dir / "Config_Servidor.ini";
    std::ofstream(settings) << "[BancoDados]\nDriver=SQLite\nBD=" << db.string() << "\n";

    srv::HttpService service(settings.string());
    srv::HttpService::Config config;
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    config.user = "bench";
    config.password = "bench";
    service.start(config);

    auto makeClient = [&] {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", service.port());
        c->set_basic_auth("bench", "bench");
        c->set_compress(true);
        c->set_decompress(true);
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true); // as libcurl, the client's transport, does
        c->set_read_timeout(60, 0);
        return c;
    };
    auto client = makeClient();
    auto call = [&](httplib::Client& c, const wire::Request& req) {
        httplib::Headers h{{"Accept-Encoding", "gzip"}};
        auto res = c.Post(wire::kPoolerPath, h, wire::encodeRequest(req), "application/json");
        if (!res || res->status != 200) {
            std::fprintf(stderr, "request failed: %s\n", res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
            std::exit(1);
        }
        const auto answer = wire::decodeResponse(req.op, res->body);
        if (!answer.ok) {
            std::fprintf(stderr, "server error: %s\n", answer.error.c_str());
            std::exit(1);
        }
        return answer;
    };

    // The baseline: one connection of the same driver, no HTTP, no JSON.
    srv::TServerMetodos direct(settings.string());
    srv::DbConnection& conn = direct.Conexao();
    const std::vector<wire::Param> params{{"pid", wire::FieldType::Integer, "2024000001"}};

    wire::Request read;
    read.op = wire::Operation::Read;
    read.sql = kRead;
    read.params = params;
    std::size_t bytes = 0;
    {
        auto res = client->Post(wire::kPoolerPath, wire::encodeRequest(read), "application/json");
        bytes = res ? res->body.size() : 0;
    }

    std::printf("data server benchmark: %d rows of prestcontas, %d repeats, SQLite file %s\n", rows, repeats,
                db.c_str());
    std::printf("%-44s %28s | %28s |\n", "", "HTTP service (gzip, keep-alive)", "driver directly (baseline)");

    wire::Request echo;
    echo.op = wire::Operation::Echo;
    line("echo (connection check)", timeIt(repeats * 10, [&] { call(*client, echo); }),
         timeIt(repeats * 10, [&] { srv::TServerMetodos m(settings.string()); m.servePooler(echo, "127.0.0.1"); }));

    wire::Request one = read;
    one.sql = "select * from prestcontas where id = :pid";
    one.params = {{"pid", wire::FieldType::Integer, "7"}};
    line("read of 1 row (new connection per request)", timeIt(repeats * 10, [&] { call(*client, one); }),
         timeIt(repeats * 10, [&] {
             srv::TServerMetodos m(settings.string());
             m.servePooler(one, "127.0.0.1");
         }));

    const std::string readName = "read of " + std::to_string(rows) + " rows";
    line(readName.c_str(), timeIt(repeats, [&] { call(*client, read); }), timeIt(repeats, [&] {
             conn.begin();
             conn.read(kRead, params, {});
             conn.commit();
         }));

    // Where the read's time goes besides the database: the answer's JSON and its compression.
    {
        wire::Response answer;
        conn.begin();
        answer.data = conn.read(kRead, params, {});
        conn.commit();
        std::string json, packed;
        const Figures encode = timeIt(repeats, [&] { json = wire::encodeResponse(wire::Operation::Read, answer); });
        const Figures gzip = timeIt(repeats, [&] { packed = wire::gzipCompress(json); });
        const Figures decode = timeIt(repeats, [&] { wire::decodeResponse(wire::Operation::Read, json); });
        std::printf("  of which: JSON encode %.3f ms, gzip %.3f ms (%zu -> %zu bytes), client decode %.3f ms\n",
                    encode.msPerOp, gzip.msPerOp, json.size(), packed.size(), decode.msPerOp);
    }

    // Applies: 100 and 1000 inserts, written as the pooler writes them (batches of 100).
    for (int n : {100, 1000}) {
        wire::Request apply;
        apply.op = wire::Operation::Apply;
        apply.changes.table = "prestcontas";
        for (int i = 0; i < n; ++i)
            apply.changes.records.push_back(documentRecord(i));
        const int applyRepeats = std::max(3, repeats / (n / 100) / 5);
        const std::string name = "apply of " + std::to_string(n) + " inserts";
        line(name.c_str(), timeIt(applyRepeats, [&] { call(*client, apply); }), timeIt(applyRepeats, [&] {
                 srv::TServerMetodos m(settings.string());
                 m.servePooler(apply, "127.0.0.1");
             }));
    }

    // Parallel readers, each with its own connection to the service.
    const int threads = 8;
    std::atomic<int> done{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            auto c = makeClient();
            for (int i = 0; i < repeats; ++i) {
                call(*c, one);
                ++done;
            }
        });
    for (auto& th : pool)
        th.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-44s %10.3f ms %10.1f /s (%d clients)\n", "parallel reads of 1 row", ms / done, done * 1000.0 / ms,
                threads);
    std::printf("answer of %s: %zu bytes of JSON\n", readName.c_str(), bytes);

    service.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
