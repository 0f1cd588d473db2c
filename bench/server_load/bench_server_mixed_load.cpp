// Memory of the data server under a mixed load. The service runs in a child process of
// its own (so that the clients' memory does not count) on a scratch SQLite database built
// from the schema plus a 20,000-row table; 16 client threads send for the given time
// (60 s by default) a mix of single-row reads (40 %), whole-table reads (20 %), applies of
// 200 inserts (20 %) and named events (SelFeriado 10 %, ProcFeriado 10 %). The child's
// resident memory is sampled every 100 ms: idle, median, peak (VmHWM) are printed.
//
// Usage: bench_server_mixed_load [seconds] [clients]
#include "BenchCommon.h"
#include "HttpService.h"
#include "Wire.h"

#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

// Reads /proc/<pid>/status line by line and returns the number on the first line that begins with
// `key` (rfind at 0 is a prefix test); skipping strlen(key) + 1 passes the key and one separator,
// and atol skips any further blanks. Returns -1 when the file cannot be opened, e.g. once the
// child is reaped, or the key is absent.
long statusKb(pid_t pid, const char* key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// One sqlite3_exec call runs the schema text, creates carga (filled here) and carga_apply (left
// empty as the target of the applies), and runs 20,000 inserts inside one begin/commit, so they
// form a single transaction instead of one per row.
void buildDatabase(const std::string& path)
{
    std::ifstream schemaFile(SQLITE_SCHEMA_FILE);
    std::stringstream schema;
    schema << schemaFile.rdbuf();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        bench::die("cannot create " + path);
    std::string sql = schema.str() +
                      "create table carga (id integer primary key autoincrement, numero varchar(20) not null,"
                      " valor double precision, data date, obs varchar(200));"
                      "create table carga_apply (id integer primary key autoincrement, numero varchar(20) not null,"
                      " valor double precision, data date, obs varchar(200));"
                      "begin;";
    // Worked row for i = 12: numero 'N12', valor 15.000000 (to_string of a double keeps six
    // decimals), data '2024-04-12', since 1 + 12 % 9 = 4 and 12 % 10 = 2; months run 01 to 09 and
    // days 10 to 19.
    for (int i = 0; i < 20000; ++i)
        sql += "insert into carga (numero, valor, data, obs) values ('N" + std::to_string(i) + "', " +
               std::to_string(i * 1.25) + ", '2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
               "', 'observação da linha " + std::to_string(i) + " com algum texto para pesar como uma real');";
    sql += "commit;";
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        bench::die(std::string("schema: ") + (err ? err : "?"));
    sqlite3_close(db);
}

// The child: serves until its parent closes the pipe.
[[noreturn]] void serve(const std::string& settings, int portPipe, int stopPipe)
{
    // Port 0 lets the system pick a free port; the real one is known only after start(), so it is
    // read back and sent to the parent.
    srv::HttpService service(settings);
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = "bench";
    c.password = "bench";
    service.start(c);
    const int port = service.port();
    // The port travels as a raw int, matching the parent's read of sizeof(int); on a short write
    // the child ends and the parent sees a short read.
    if (write(portPipe, &port, sizeof port) != sizeof port)
        _exit(1);
    char b;
    // The parent never writes here, so read blocks until every write end is closed and then
    // returns 0; that EOF is the stop signal. The child never returns into main, so main's locals
    // are not destroyed in the child.
    while (read(stopPipe, &b, 1) > 0) {
    }
    service.stop();
    _exit(0);
}

// Builds an apply of 200 records carrying values only, no field list: numero is 'A' plus a number
// below 100000, valor runs 0.00 to 999.99. It draws from the calling thread's own generator.
std::string applyBody(std::mt19937& rng)
{
    wire::Request r;
    r.op = wire::Operation::Apply;
    r.changes.table = "carga_apply";
    for (int i = 0; i < 200; ++i) {
        wire::ChangeRecord rec;
        rec.values = {{"numero", std::string("A") + std::to_string(rng() % 100000)},
                      {"valor", double(rng() % 100000) / 100},
                      {"data", std::string("2025-03-14")},
                      {"obs", std::string("inserida pelo benchmark de carga mista")}};
        r.changes.records.push_back(std::move(rec));
    }
    return wire::encodeRequest(r);
}

std::string readBody(const std::string& sql, std::vector<wire::Param> params = {})
{
    wire::Request r;
    r.op = wire::Operation::Read;
    r.sql = sql;
    r.params = std::move(params);
    return wire::encodeRequest(r);
}

} // namespace

int main(int argc, char** argv)
{
    // std::atoi gives 0 for non-numeric text; 0 seconds skips the sampling loop and 0 clients
    // starts no threads.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    bench::TempDir dir("bench-mixed-load");
    const std::string db = (dir.path() / "dados.db").string();
    buildDatabase(db);
    const std::string settings = (dir.path() / "Config_Servidor.ini").string();
    std::ofstream(settings) << "[BancoDados]\nDriver=SQLite\nBD=" << db << "\n";

    // portPipe carries the chosen port from child to parent; stopPipe is never written, and
    // closing its write end is what stops the child.
    int portPipe[2], stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0)
        bench::die("pipe");
    // Forking before any client thread exists keeps the child a copy of a single-threaded process,
    // since fork copies only the calling thread.
    const pid_t child = fork();
    if (child == 0) {
        // The child must close its own copy of stopPipe's write end, or that open end would stop
        // its read from ever seeing EOF.
        close(portPipe[0]);
        close(stopPipe[1]);
        serve(settings, portPipe[1], stopPipe[0]);
    }
    // With its copy of portPipe's write end closed, the parent's read returns 0 instead of
    // blocking if the child dies before sending the port.
    close(portPipe[1]);
    close(stopPipe[0]);
    int port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port)
        bench::die("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idleKb = statusKb(child, "VmRSS:");

    std::atomic<bool> running{true};
    std::atomic<long> counts[5] = {};
    std::atomic<long> failures{0};
    std::mutex firstFailureMutex;
    std::string firstFailure;
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            // A fixed seed per thread (t = 0 gives 17, t = 1 gives 7936) replays the same sequence
            // of request kinds on every run.
            std::mt19937 rng(static_cast<unsigned>(t * 7919 + 17));
            httplib::Client cli("127.0.0.1", port);
            cli.set_basic_auth("bench", "bench");
            cli.set_read_timeout(60, 0);
            cli.set_compress(true);
            while (running) {
                // pick 0 to 9 maps to kinds: 0-3 give 0 (40 %), 4-5 give 1 and 6-7 give 2 (20 %
                // each), 8 gives 3 and 9 gives 4 (10 % each).
                const unsigned pick = rng() % 10;
                const int kind = pick < 4 ? 0 : pick < 6 ? 1 : pick < 8 ? 2 : pick < 9 ? 3 : 4;
                const httplib::Result res = [&] {
                    switch (kind) {
                    case 0:
                        return cli.Post(wire::kPoolerPath,
                                        readBody("select * from carga where id = :id",
                                                 {{"id", wire::FieldType::Integer, std::to_string(1 + rng() % 20000)}}),
                                        "application/json");
                    case 1:
                        return cli.Post(wire::kPoolerPath, readBody("select * from carga"), "application/json");
                    case 2:
                        return cli.Post(wire::kPoolerPath, applyBody(rng), "application/json");
                    case 3:
                        return cli.Get("/cadastros/SelFeriado");
                    default:
                        return cli.Get("/cadastros/ProcFeriado?inID=0&inDescricao=CARGA&inData=2025-0" +
                                       std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) +
                                       "&inOperacao=0");
                    }
                }();
                // A failure is no response, a status other than 200 or a body without "ok":true;
                // only the thread whose increment saw 0 stores the first failure's text, and the
                // request is still counted under its kind.
                if (!res || res->status != 200 || res->body.find("\"ok\":true") == std::string::npos) {
                    if (failures++ == 0) {
                        std::lock_guard lock(firstFailureMutex);
                        firstFailure = res ? std::to_string(res->status) + " " + res->body.substr(0, 200)
                                           : "no answer: " + httplib::to_string(res.error());
                    }
                }
                ++counts[kind];
            }
        });

    std::vector<double> samples;
    const auto end = bench::Clock::now() + std::chrono::seconds(seconds);
    while (bench::Clock::now() < end) {
        samples.push_back(double(statusKb(child, "VmRSS:")));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Each thread finishes its request in flight before it sees running false, so joining can wait
    // up to the 60 s read timeout.
    running = false;
    for (auto& th : threads)
        th.join();
    // The high-water mark is read while the child is still alive; once waitpid reaps it, statusKb
    // would return -1.
    const long peakKb = statusKb(child, "VmHWM:");
    // Closing the last write end of stopPipe gives the child EOF; it stops the service and exits,
    // and waitpid reaps it.
    close(stopPipe[1]);
    int status = 0;
    waitpid(child, &status, 0);

    std::printf("Data server memory under a mixed load: %d clients, %d s, SQLite\n", clients, seconds);
    std::printf("  requests: %ld single-row reads, %ld whole-table reads (20,000 rows), %ld applies of 200 rows,"
                " %ld SelFeriado, %ld ProcFeriado; %ld failed\n",
                counts[0].load(), counts[1].load(), counts[2].load(), counts[3].load(), counts[4].load(),
                failures.load());
    if (!firstFailure.empty())
        std::printf("  first failure: %s\n", firstFailure.c_str());
    std::printf("  %-28s %10.1f MB\n", "resident memory, idle", idleKb / 1024.0);
    std::printf("  %-28s %10.1f MB\n", "resident memory, median", bench::median(samples) / 1024.0);
    std::printf("  %-28s %10.1f MB   (target: under 150 MB)\n", "resident memory, peak", peakKb / 1024.0);
    return 0; // refusals such as a locked SQLite file are answers too: counted above
}
