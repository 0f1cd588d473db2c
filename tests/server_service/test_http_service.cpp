// The data server's HTTP service on a loopback port, over a real SQLite file.
#include "HttpServer.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "ServiceTest.h"

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace servicetest;
using wire::FieldType;
using wire::Value;
using namespace std::chrono_literals;

TEST(HttpService, OnlyTheExactPairIsServedOthersGetTheChallenge)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string body = wire::encodeRequest(readRequest("select 1"));
    // The Authorization header as sent; the base64 texts are worked out by hand.
    const struct {
        std::optional<std::string> authorization;
        int status;
        const char* what;
    } cases[] = {
        {std::nullopt, 401, "no credentials"},
        {"Basic QWRtaW46czNjcjpldA==", 200, "Admin:s3cr:et"},
        {"basic QWRtaW46czNjcjpldA==", 200, "the scheme's letter case does not count"},
        {"Basic YWRtaW46czNjcjpldA==", 401, "admin:s3cr:et"},
        {"Basic QWRtaW46czNjcjplVA==", 401, "Admin:s3cr:eT"},
        {"Basic QWRtaW46", 401, "Admin: (empty password)"},
        {"Basic QWRtaW46czNjcjpldFg=", 401, "Admin:s3cr:etX (the password and more)"},
        {"Basic QWRtaW46czNjcjpldCA=", 401, "Admin:s3cr:et followed by a space"},
        {"Basic QWRtaW46czNjcjpl", 401, "Admin:s3cr:e (a prefix of the password)"},
        {"Basic QWRtaW46czNj", 401, "Admin:s3c (a shorter prefix)"},
        {"Bearer QWRtaW46czNjcjpldA==", 401, "another scheme with the right pair"},
        {"QWRtaW46czNjcjpldA==", 401, "no scheme"},
        {"Basic", 401, "scheme without credentials"},
    };
    for (const auto& c : cases) {
        httplib::Client cli("127.0.0.1", running.port());
        httplib::Headers headers;
        if (c.authorization)
            headers.emplace("Authorization", *c.authorization);
        const auto res = cli.Post(wire::kPoolerPath, headers, body, "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 401)
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"Provide Authentication\"") << c.what;
        else
            EXPECT_TRUE(wire::decodeResponse(wire::Operation::Read, res->body).ok) << c.what;
    }
    // The challenge guards every path, not only the pooler.
    httplib::Client anon("127.0.0.1", running.port());
    const auto ev = anon.Get("/cadastros/SelFeriado");
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->status, 401);
}

TEST(HttpService, EchoAnswersTheCallersAddressForTheExactPoolerName)
{
    ProgramFolder folder;
    RunningService running(folder);
    wire::Request echo;
    echo.op = wire::Operation::Echo;
    EXPECT_EQ(running.call(echo).echo, "127.0.0.1");
    echo.pooler = "TServerMetodos.poolerDB";
    EXPECT_EQ(running.call(echo).echo, "");
}

TEST(HttpService, ReadsExecutesAndAppliesThroughTheWire)
{
    ProgramFolder folder;
    RunningService running(folder);
    auto ins = running.call(executeRequest("insert into doc (numero, valor, datadoc) values (:n, :v, :d)",
                                           {param("n", FieldType::Text, "JOSÉ"), param("v", FieldType::Float, "1.5"),
                                            param("d", FieldType::Date, "2025-01-31")}));
    ASSERT_TRUE(ins.ok) << ins.error;
    EXPECT_EQ(ins.rowsAffected, 1);

    auto read = running.call(readRequest("select id, numero, valor, datadoc from doc"));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.data.rows.size(), 1u);
    EXPECT_TRUE(read.data.fields[0].primaryKey);
    EXPECT_TRUE(read.data.fields[0].autoInc);
    EXPECT_EQ(std::get<std::string>(read.data.rows[0][1]), "JOSÉ");
    EXPECT_EQ(std::get<std::string>(read.data.rows[0][3]), "2025-01-31");

    wire::Request apply;
    apply.op = wire::Operation::Apply;
    apply.changes.table = "doc";
    apply.changes.fields = read.data.fields;
    wire::ChangeRecord up;
    up.kind = wire::ChangeKind::Update;
    up.changed = {"valor"};
    up.values = {{"valor", 9.75}};
    up.oldKeys = {{"id", read.data.rows[0][0]}};
    apply.changes.records = {up};
    const auto applied = running.call(apply);
    ASSERT_TRUE(applied.ok) << applied.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select valor from doc"), "9.75");

    const auto refused = running.call(readRequest("select nada from doc"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "no such column: nada");
}

TEST(HttpService, CompressedRequestsAndAnswers)
{
    ProgramFolder folder;
    RunningService running(folder);
    std::string values;
    for (int i = 0; i < 500; ++i)
        values += (i ? "," : "") + std::string("('N") + std::to_string(i % 10) + "', " + std::to_string(i) + ")";
    sqliteExec(folder.db(), "insert into doc (numero, valor) values " + values + ";");

    const std::string json = wire::encodeRequest(readRequest("select * from doc order by id"));
    httplib::Headers headers{{"Content-Encoding", "gzip"}, {"Accept-Encoding", "gzip"}};
    auto cli = running.client();
    cli.set_decompress(false);
    const auto res = cli.Post(wire::kPoolerPath, headers, wire::gzipCompress(json), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
    const auto answer = wire::decodeResponse(wire::Operation::Read, wire::gzipDecompress(res->body, 64u << 20));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.data.rows.size(), 500u);
    EXPECT_LT(res->body.size(), wire::encodeResponse(wire::Operation::Read, answer).size());
}

TEST(HttpService, MalformedOrOversizedRequestsGetAClearError)
{
    ProgramFolder folder;
    srv::HttpService service(folder.settings().string());
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = "u";
    c.password = "p";
    c.maxBodyBytes = 4096;
    service.start(c);
    httplib::Client cli("127.0.0.1", service.port());
    cli.set_basic_auth("u", "p");

    const auto bad = cli.Post(wire::kPoolerPath, "{\"pooler\":1}", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    const auto badAnswer = wire::decodeResponse(wire::Operation::Read, bad->body);
    EXPECT_FALSE(badAnswer.ok);
    EXPECT_NE(badAnswer.error.find("pooler"), std::string::npos);

    // A small gzip body that inflates past the limit is refused, not inflated into memory.
    const std::string bomb = wire::gzipCompress(std::string(1 << 20, ' '));
    ASSERT_LT(bomb.size(), 4096u);
    const auto big =
        cli.Post(wire::kPoolerPath, httplib::Headers{{"Content-Encoding", "gzip"}}, bomb, "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);

    // The limit itself is accepted, one byte more is not: as sent, and once inflated.
    const std::string request = wire::encodeRequest(readRequest("select 1"));
    const auto padded = [&request](std::size_t size) { return request + std::string(size - request.size(), ' '); };
    const struct {
        std::size_t size;
        bool gzip;
        int status;
    } sizes[] = {{4096, false, 200}, {4097, false, 413}, {4096, true, 200}, {4097, true, 413}};
    for (const auto& c : sizes) {
        const std::string sent = c.gzip ? wire::gzipCompress(padded(c.size)) : padded(c.size);
        httplib::Headers headers;
        if (c.gzip)
            headers.emplace("Content-Encoding", "gzip");
        const auto res = cli.Post(wire::kPoolerPath, headers, sent, "application/json");
        ASSERT_TRUE(res) << c.size;
        EXPECT_EQ(res->status, c.status) << c.size << (c.gzip ? " bytes inflated" : " bytes") << ": " << res->body;
    }
}

TEST(HttpService, ASecondServiceOnTheSamePortFailsAndTheFirstKeepsServing)
{
    ProgramFolder folder;
    RunningService first(folder);
    srv::HttpService second(folder.settings().string());
    srv::HttpService::Config c;
    c.port = first.port();
    c.bindAddress = "127.0.0.1";
    c.user = "x";
    c.password = "y";
    try {
        second.start(c);
        FAIL() << "the second start should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(first.port())), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.isRunning());
    EXPECT_TRUE(first.call(readRequest("select 1")).ok);

    c.port = 70000;
    EXPECT_THROW(second.start(c), std::runtime_error);
    EXPECT_FALSE(second.isRunning());
}

TEST(HttpService, StopClosesTheSocketAndAStartAfterwardsServesAgain)
{
    ProgramFolder folder;
    // A port nobody else gets while the service is stopped.
    const testsupport::ReservedPort kept;
    RunningService running(folder, [&kept](srv::HttpService::Config& c) { c.port = kept.port(); });
    const int port = running.port();
    auto keepAlive = running.client();
    keepAlive.set_keep_alive(true);
    ASSERT_TRUE(keepAlive.Post(wire::kPoolerPath, wire::encodeRequest(readRequest("select 1")), "application/json"));

    running.service().stop();
    EXPECT_FALSE(running.service().isRunning());
    httplib::Client after("127.0.0.1", port);
    after.set_basic_auth("Admin", "s3cr:et");
    after.set_connection_timeout(2, 0);
    EXPECT_FALSE(after.Post(wire::kPoolerPath, wire::encodeRequest(readRequest("select 1")), "application/json"));

    srv::HttpService::Config c;
    c.port = port;
    c.bindAddress = "127.0.0.1";
    c.user = "Admin";
    c.password = "s3cr:et";
    running.service().start(c);
    EXPECT_TRUE(running.call(readRequest("select 1")).ok);
}

// Every request opens and closes its own connection, but while the service runs it holds the
// WAL of the file open: a request's connection is never the last one, so its close neither
// copies the log into the database nor deletes it. Stopping the service lets both go.
TEST(HttpService, TheRunningServiceHoldsTheWalOfItsFile)
{
    ProgramFolder folder; // in WAL mode, as the test files are made
    const fs::path wal = folder.db().string() + "-wal";
    const fs::path shm = folder.db().string() + "-shm";
    ASSERT_FALSE(fs::exists(wal));
    RunningService running(folder);
    ASSERT_TRUE(running.call(executeRequest("insert into solto (a, b) values (3, 'tres')")).ok);
    EXPECT_TRUE(fs::exists(wal)) << "the request's close removed the log";
    EXPECT_TRUE(fs::exists(shm));
    const wire::Response read = running.call(readRequest("select count(*) from solto"));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(std::get<std::int64_t>(read.data.rows.at(0).at(0)), 3);
    EXPECT_TRUE(fs::exists(wal));

    running.service().stop();
    EXPECT_FALSE(fs::exists(wal)) << "the stopped service still holds the log";
    EXPECT_FALSE(fs::exists(shm));
    EXPECT_EQ(sqliteScalar(folder.db(), "select b from solto where a = 3"), "tres");
}

// A request's connection leaves the log to the held connection only while that one is held:
// a connection opened without a running service, or one still open when the service stopped,
// is the file's last when it closes, and copies the log in and removes it as SQLite's default.
TEST(HttpService, TheLastConnectionOfAFileRemovesItsWal)
{
    const struct {
        const char* what;
        bool held;        // a service runs while the connection is opened
        bool stopsBefore; // and stops before the connection closes
    } cases[] = {
        {"a connection without a running service", false, false},
        {"a connection still open when the service stopped", true, true},
    };
    for (const auto& c : cases) {
        ProgramFolder folder;
        const fs::path wal = folder.db().string() + "-wal";
        std::shared_ptr<void> held = c.held ? srv::holdSqliteFiles() : nullptr;
        {
            auto connection =
                srv::openConnection(srv::ConnectionParams{{"DriverID=SQLite", "Database=" + folder.db().string()}});
            EXPECT_EQ(connection->execute("insert into solto (a, b) values (4, 'quatro')", {}, {}), 1) << c.what;
            EXPECT_TRUE(fs::exists(wal)) << c.what;
            if (c.stopsBefore)
                held.reset();
        }
        EXPECT_FALSE(fs::exists(wal)) << c.what << ": the log was left behind";
        EXPECT_EQ(sqliteScalar(folder.db(), "select b from solto where a = 4"), "quatro") << c.what;
    }
}

TEST(HttpService, ConcurrentRequestsEachGetTheirOwnModuleAndConnection)
{
    ProgramFolder folder;
    RunningService running(folder);
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                wire::Request apply;
                apply.op = wire::Operation::Apply;
                apply.changes.table = "doc";
                wire::ChangeRecord rec;
                rec.values = {{"numero", std::string("T") + std::to_string(t)}, {"valor", double(i)}};
                apply.changes.records = {rec, rec};
                auto cli = running.client();
                auto res = cli.Post(wire::kPoolerPath, wire::encodeRequest(apply), "application/json");
                const auto a = res ? wire::decodeResponse(wire::Operation::Apply, res->body) : wire::Response{false};
                const auto res2 =
                    cli.Post(wire::kPoolerPath, wire::encodeRequest(readRequest("select count(*) from doc")),
                             "application/json");
                const auto r = res2 ? wire::decodeResponse(wire::Operation::Read, res2->body) : wire::Response{false};
                if (!a.ok || !r.ok) {
                    ++failures;
                    errors[t] = a.error + r.error;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0) << errors[0] << errors[1];
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from doc"), std::to_string(kThreads * kRounds * 2));
}

TEST(HttpService, NamedEventsReachTheDispatcherWithTheirModule)
{
    ProgramFolder folder;
    RunningService running(folder);
    auto cli = running.client();
    // The module's own event sets answer by default; a context they do not know is not found.
    const auto none = cli.Get("/nada/SelFeriado");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    const auto known = cli.Get("/cadastros/SelFeriado");
    ASSERT_TRUE(known);
    EXPECT_NE(known->status, 404);

    running.service().stop();
    running.service().setEventDispatcher(
        [](srv::TServerMetodos& module, const srv::EventCall& call) -> std::optional<srv::EventAnswer> {
            if (call.event == "Falha")
                throw srv::DbError("falhou \"aqui\"");
            if (call.context != "login")
                return std::nullopt;
            const auto rows = module.Conexao().read("select orgao from orgao where id = :id",
                                                    {{"id", FieldType::Integer, call.params.find("inID")->second}}, {});
            return srv::EventAnswer{200, call.method + " " + call.event + " " + std::get<std::string>(rows.rows[0][0]) +
                                             " " + call.body};
        });
    srv::HttpService::Config c;
    c.port = 0;
    c.bindAddress = "127.0.0.1";
    c.user = "Admin";
    c.password = "s3cr:et";
    running.service().start(c);
    auto cli2 = running.client();
    const auto get = cli2.Get("/login/Login?inID=2");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, "GET Login SAÚDE ");
    const auto put = cli2.Put("/login/Login?inID=1", "corpo", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->body, "PUT Login GABINETE corpo");
    const auto other = cli2.Get("/cadastros/SelFeriado");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    const auto failed = cli2.Post("/login/Falha", "", "text/plain");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    const auto answer = wire::decodeResponse(wire::Operation::Echo, failed->body);
    EXPECT_EQ(answer.error, "falhou \"aqui\"");
}

TEST(HttpService, AStopRightAfterStartEndsTheServiceAndFreesThePort)
{
    for (int round = 0; round < 20; ++round) {
        srv::HttpService service("/nonexistent/Config_Servidor.ini");
        const testsupport::ReservedPort kept; // nobody else listens there after the stop
        srv::HttpService::Config c;
        c.port = kept.port();
        c.bindAddress = "127.0.0.1";
        c.user = "u";
        c.password = "p";
        service.start(c);
        const int port = service.port();
        service.stop(); // must not wait for a request that never comes
        EXPECT_FALSE(service.isRunning());
        httplib::Client probe("127.0.0.1", port);
        probe.set_connection_timeout(1, 0);
        EXPECT_FALSE(probe.Get("/"));
    }
}

namespace {

// A request written by hand on a socket of its own, whose receive buffer is kept small so
// that the server's writes block on it instead of filling the kernel's buffers.
int rawPoolerRequest(int port, const std::string& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "POST /pooler HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Basic QWRtaW46czNjcjpldA==\r\n" // Admin:s3cr:et
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Clients that go away in the middle of a large answer: the server ends their reads (the
// read transaction is rolled back, so a writer is not kept waiting for its lock) and goes on
// serving everyone else.
TEST(HttpService, ClientsLeavingMidAnswerLeaveTheServerSound)
{
    ProgramFolder folder;
    sqliteExec(folder.db(), "create table big (id integer primary key, texto varchar(200));"
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 60000)"
                            " insert into big select i, printf('%0100d', i) from n;");
    RunningService running(folder);
    const std::string body = wire::encodeRequest(readRequest("select * from big"));
    for (int k = 0; k < 4; ++k) {
        const int fd = rawPoolerRequest(running.port(), body);
        ASSERT_GE(fd, 0);
        // The head and the first blocks of the answer arrive, then the client hangs up.
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos || got.size() < 20000) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got.substr(0, 300);
        linger hard{1, 0}; // close with a reset, as a killed client does
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    // A writer gets its lock (an open read would hold it for the 5 s busy time-out and fail).
    const auto written = running.call(executeRequest("update big set texto = 'novo' where id = 1"));
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_EQ(sqliteScalar(folder.db(), "select texto from big where id = 1"), "novo");
    // And a whole large answer is still served.
    const auto all = running.call(readRequest("select * from big"));
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.data.rows.size(), 60000u);
    EXPECT_EQ(std::get<std::string>(all.data.rows[59999][1]), std::string(95, '0') + "60000");
}

// A client that takes a large answer a little at a time, never stalling long enough for one
// of the server's waits to use up the answer's budget (it reads 256 KiB every 80 ms, so the
// server can write again well within half a second): the waits add up to a whole deadline,
// after which the server gives up on the answer (the client sees a cut answer, never a whole
// one).
TEST(HttpService, AnAnswerReadALittleAtATimeHasAWholeDeadline)
{
    ProgramFolder folder;
    sqliteExec(folder.db(), "create table big (id integer primary key, texto varchar(200));"
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 150000)"
                            " insert into big select i, printf('%0100d', i) from n;");
    RunningService running(folder, [](srv::HttpService::Config& c) { c.answerTimeout = 1500ms; });
    RawConnection client(running.port());
    ASSERT_TRUE(client.send(poolerPost(wire::encodeRequest(readRequest("select * from big")))));
    // About 16 MB, of which the sockets hold at most a few: the server waits on this reader
    // for seconds in all.
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    for (bool ended = false; !ended && std::chrono::steady_clock::now() - start < 60s;) {
        const std::size_t before = got.size();
        while (!ended && got.size() - before < 256 * 1024) {
            const std::string more = client.readSome(256 * 1024 - (got.size() - before), 5s);
            ended = more.empty();
            got += more;
        }
        std::this_thread::sleep_for(80ms);
    }
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got.substr(0, 300);
    ASSERT_GT(got.size(), 5u);
    EXPECT_NE(got.substr(got.size() - 5), "0\r\n\r\n") << "a cut answer must not end as whole";
    EXPECT_LT(got.size(), 15u << 20) << "the answer was not cut";
    // The server serves on.
    EXPECT_TRUE(running.call(readRequest("select count(*) from big")).ok);
}

// Each answer on a kept-alive connection has a budget of its own for the time it waits on its
// client: three answers that each wait on their reader for about half the budget are all
// served whole, though together they wait longer than one budget.
TEST(HttpService, EachAnswerOnAKeptAliveConnectionHasItsOwnBudget)
{
    ProgramFolder folder;
    // A rollback-journal file: the read is read whole and its answer carries its length. About
    // 6 MB: more than the sockets hold, so the server waits while this client does not read.
    sqliteExec(folder.db(), "pragma journal_mode = delete;"
                            "create table big (id integer primary key, texto varchar(200));"
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 60000)"
                            " insert into big select i, printf('%0100d', i) from n;");
    RunningService running(folder, [](srv::HttpService::Config& c) { c.answerTimeout = 2500ms; });
    const std::string body = wire::encodeRequest(readRequest("select * from big"));
    const int fd = rawPoolerRequest(running.port(), body);
    ASSERT_GE(fd, 0);
    const std::string again = "POST /pooler HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
                              "QWRtaW46czNjcjpldA==\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    char buf[64 * 1024];
    std::string in;
    // Waits for at most 10 s for more bytes; false when none came.
    const auto receive = [&](std::size_t max) {
        pollfd p{fd, POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::recv(fd, buf, std::min(max, sizeof buf), 0) : 0;
        if (n > 0)
            in.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    };
    for (int answer = 1; answer <= 3; ++answer) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        if (answer > 1) {
            ASSERT_EQ(::send(fd, again.data(), again.size(), MSG_NOSIGNAL), static_cast<ssize_t>(again.size()));
        }
        while (in.find("\r\n\r\n") == std::string::npos)
            ASSERT_TRUE(receive(sizeof buf)) << "no answer";
        const std::size_t headEnd = in.find("\r\n\r\n") + 4;
        const std::string length = headerOf(in.substr(0, headEnd), "Content-Length");
        ASSERT_FALSE(length.empty()) << in.substr(0, headEnd);
        const std::size_t whole = headEnd + std::stoul(length);
        std::this_thread::sleep_for(1200ms); // the server waits on this reader meanwhile
        while (in.size() < whole && receive(whole - in.size())) {
        }
        ASSERT_EQ(in.size(), whole) << "the answer was cut";
        EXPECT_EQ(headerOf(in.substr(0, headEnd), "Connection"), "keep-alive");
        EXPECT_EQ(wire::decodeResponse(wire::Operation::Read, in.substr(headEnd)).data.rows.size(), 60000u);
        in.clear();
    }
    ::close(fd);
}

// An HTTP/1.0 client knows no chunked coding: a large answer comes as it is, without a
// length, and the server ends it by closing the connection, also when the client asked to
// keep it.
TEST(HttpService, AnHttp10ClientGetsAnAnswerClosedByTheEndOfTheConnection)
{
    ProgramFolder folder;
    sqliteExec(folder.db(), "create table big (id integer primary key, texto varchar(200));"
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000)"
                            " insert into big select i, printf('%0100d', i) from n;");
    RunningService running(folder);
    const std::string large = wire::encodeRequest(readRequest("select * from big"));
    const std::string small = wire::encodeRequest(readRequest("select 1 as um"));
    const struct {
        const char* what;
        std::string body;
        std::string connection;
        std::size_t rows;
    } cases[] = {
        {"a large answer", large, "", 5000},
        {"a large answer, keep-alive asked", large, "Connection: keep-alive\r\n", 5000},
        {"a small answer", small, "", 1},
    };
    for (const auto& c : cases) {
        RawConnection conn(running.port());
        conn.send("POST /pooler HTTP/1.0\r\nHost: t\r\nAuthorization: Basic QWRtaW46czNjcjpldA==\r\n" + c.connection +
                  "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        const std::string answer = conn.readAll(20s);
        EXPECT_FALSE(conn.timedOut()) << c.what << ": the server did not close the connection";
        EXPECT_EQ(statusOf(answer), 200) << c.what << ": " << answer.substr(0, 300);
        EXPECT_EQ(headerOf(answer, "Transfer-Encoding"), "") << c.what;
        EXPECT_EQ(headerOf(answer, "Connection"), "close") << c.what;
        const std::string length = headerOf(answer, "Content-Length");
        if (!length.empty()) {
            EXPECT_EQ(length, std::to_string(bodyOf(answer).size())) << c.what;
        }
        wire::Response r;
        ASSERT_NO_THROW(r = wire::decodeResponse(wire::Operation::Read, bodyOf(answer))) << c.what;
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.data.rows.size(), c.rows) << c.what;
    }
}

// An interim "100 Continue" goes only to a client that can read it: an HTTP/1.0 client that
// sends the expectation sends its body without waiting and gets the answer alone.
TEST(HttpService, OnlyAnHttp11ClientGetsAnInterimContinue)
{
    ProgramFolder folder;
    RunningService running(folder);
    const std::string body = wire::encodeRequest(readRequest("select 1 as um"));
    for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
        SCOPED_TRACE(version);
        RawConnection conn(running.port());
        ASSERT_TRUE(conn.send("POST /pooler " + version +
                              "\r\nHost: t\r\nAuthorization: Basic QWRtaW46czNjcjpldA==\r\nConnection: close\r\n"
                              "Expect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
        const std::string interim = conn.readAll(1500ms);
        EXPECT_TRUE(conn.timedOut());
        EXPECT_EQ(interim, version == "HTTP/1.1" ? "HTTP/1.1 100 Continue\r\n\r\n" : "");
        ASSERT_TRUE(conn.send(body));
        const std::string answer = conn.readAll(10s);
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(wire::decodeResponse(wire::Operation::Read, bodyOf(answer)).data.rows.size(), 1u);
    }
}

// What a request's handler subscribes to its cancellation runs once when it is cancelled, at
// once when it already was, and never after its registration is gone.
TEST(HttpService, ACancellationTellsEverySubscriberOnceAlsoOneThatCameAfterIt)
{
    auto cancellation = std::make_shared<srv::http::Cancellation>();
    int before = 0, dropped = 0, after = 0;
    auto first = cancellation->subscribe([&] { ++before; });
    {
        auto gone = cancellation->subscribe([&] { ++dropped; });
    }
    cancellation->cancel();
    cancellation->cancel();
    auto late = cancellation->subscribe([&] { ++after; });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(after, 1) << "a subscription after the cancel did not run at once";
    EXPECT_TRUE(cancellation->cancelled());
}
