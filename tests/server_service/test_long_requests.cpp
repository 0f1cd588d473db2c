// Requests that take long, against the real service on a loopback port and both back ends
// (the Firebird one on the test server of scripts/test-servers/firebird.sh): a reader that
// never takes its large answer while others write, a long query whose client leaves or whose
// service stops, and a database found locked when a request opens it.
#include "FirebirdTestServer.h"
#include "RawHttp.h"
#include "ServiceTest.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace servicetest;
using namespace std::chrono_literals;

namespace {

constexpr int kRows = 60000; // of about 100 bytes: an answer of megabytes, more than any socket buffer

// A data server on a database of one table, `big`, of kRows rows: an SQLite file in WAL mode
// (as the project makes them), one still in the rollback journal (as an older file may be),
// or a scratch database on the Firebird test server.
class LargeTable {
public:
    explicit LargeTable(const std::string& backend) : backend_(backend)
    {
        if (backend == "FB") {
            const fbtest::Server& server = fbtest::testServer();
            fb_ = std::make_unique<fbtest::ScratchDatabase>(
                server, "long-requests", "create table big (id integer not null primary key, texto varchar(200));");
            auto c = srv::openFirebirdConnection(fb_->params());
            c->execute("insert into big select n, lpad(cast(n as varchar(10)), 100, '0') from (select first " +
                           std::to_string(kRows) +
                           " row_number() over () as n from rdb$types a cross join rdb$types b)",
                       {}, {});
            folder_.writeSettings("[BancoDados]\nDriver=FB\nServerBD=" + server.host + "\nPortaBD=" + server.port +
                                  "\nBD=" + fb_->path() + "\nUsuarioBD=" + server.user +
                                  "\nSenhaBD=" + server.password + "\n");
        } else {
            const fs::path db = folder_.dir() / "big.db";
            sqliteExec(db, std::string(backend == "SQLite-rollback" ? "pragma journal_mode = delete;" : "") +
                               "create table big (id integer primary key, texto varchar(200));"
                               "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                               std::to_string(kRows) + ") insert into big select i, printf('%0100d', i) from n;");
            EXPECT_EQ(sqliteScalar(db, "pragma journal_mode"), backend == "SQLite" ? "wal" : "delete");
            folder_.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db.string() + "\n");
        }
        running_ = std::make_unique<RunningService>(folder_);
    }

    RunningService& running() { return *running_; }
    // A connection of the service's own driver to the database.
    std::unique_ptr<srv::DbConnection> connect() const
    {
        if (fb_)
            return srv::openFirebirdConnection(fb_->params());
        srv::ConnectionParams params;
        params.lines = {"Database=" + (folder_.dir() / "big.db").string()};
        return srv::openSqliteConnection(params);
    }
    // Firebird: the rows of a monitoring table (MON$ATTACHMENTS, MON$TRANSACTIONS) that belong
    // to the users' attachments other than the one that counts them.
    std::int64_t othersIn(const std::string& monitoringTable) const
    {
        // The server's own attachments (its garbage collector's, say) come and go by themselves.
        const wire::DataSet counted =
            srv::openFirebirdConnection(fb_->params())
                ->read("select count(*) from " + monitoringTable +
                           " t where t.mon$attachment_id <> current_connection and exists (select 1 from"
                           " mon$attachments a where a.mon$attachment_id = t.mon$attachment_id and"
                           " a.mon$system_flag = 0)",
                       {}, {});
        return std::get<std::int64_t>(counted.rows.at(0).at(0));
    }
    // The rows of `big`, read from the database itself (also with the service stopped).
    std::int64_t countRows() const
    {
        const auto c = fb_ ? srv::openFirebirdConnection(fb_->params()) : nullptr;
        if (!c)
            return std::stoll(sqliteScalar(folder_.dir() / "big.db", "select count(*) from big"));
        const wire::DataSet counted = c->read("select count(*) from big", {}, {});
        return std::get<std::int64_t>(counted.rows.at(0).at(0));
    }
    srv::HttpService& service() { return running_->service(); }
    int port() const { return running_->port(); }

    // A query that counts to `to` and answers the count, one row at its end: by default it
    // runs for a minute or more.
    std::string longQuery(const std::string& to = "3000000000") const
    {
        return backend_ == "FB" ? "execute block returns (n bigint) as begin n = 0;"
                                  " while (n < " +
                                      to + ") do n = n + 1; suspend; end"
                                : "with recursive n(i) as (select 1 union all select i + 1 from n"
                                  " where i < " +
                                      to + ") select count(*) from n";
    }

private:
    std::string backend_;
    ProgramFolder folder_;
    std::unique_ptr<fbtest::ScratchDatabase> fb_;
    std::unique_ptr<RunningService> running_;
};

class OnBackEnd : public ::testing::TestWithParam<std::string> {};

wire::Request insertInto(const std::string& table, std::int64_t id)
{
    wire::Request apply;
    apply.op = wire::Operation::Apply;
    apply.changes.table = table;
    wire::ChangeRecord rec;
    rec.values = {{"id", id}, {"texto", std::string("inserida")}};
    apply.changes.records = {rec};
    return apply;
}

std::string firstValue(const wire::Response& r)
{
    if (!r.ok || r.data.rows.empty())
        return "<" + r.error + ">";
    const wire::Value& v = r.data.rows[0][0];
    return std::holds_alternative<std::int64_t>(v) ? std::to_string(std::get<std::int64_t>(v))
                                                   : std::get<std::string>(v);
}

} // namespace

// A client that asks for a large answer and never reads it: the other users' writes go
// through while the answer waits on it (on SQLite a reader's open transaction would
// otherwise hold every writer until the busy time-out).
TEST_P(OnBackEnd, AReaderThatNeverTakesItsAnswerHoldsNoWriterBack)
{
    LargeTable db(GetParam());
    RawConnection reader(db.port(), 4096);
    ASSERT_TRUE(reader.send(poolerPost(wire::encodeRequest(readRequest("select * from big order by id")))));
    ASSERT_TRUE(reader.peekStartsWith("HTTP/1.1 200", 30s)) << "the answer did not begin";

    for (int id = 1; id <= 3; ++id) {
        const auto written =
            db.running().call(executeRequest("update big set texto = 'novo' where id = " + std::to_string(id)));
        EXPECT_TRUE(written.ok) << written.error;
    }
    const auto applied = db.running().call(insertInto("big", kRows + 1));
    EXPECT_TRUE(applied.ok) << applied.error;
    // All the while the reader's answer was still waiting on it.
    EXPECT_TRUE(eventually([&] { return db.service().busyConnections() == 1; }, 5s))
        << db.service().busyConnections() << " connections busy";

    reader.reset();
    EXPECT_EQ(firstValue(db.running().call(readRequest("select count(*) from big where texto = 'novo'"))), "3");
    EXPECT_EQ(firstValue(db.running().call(readRequest("select count(*) from big"))), std::to_string(kRows + 1));
}

// A large answer arrives whole and in order, compressed or not. On a rollback-journal file it
// is read whole before it leaves and held (beyond 1 MiB in a temporary file), and carries its
// length; elsewhere it leaves chunked while it is read.
TEST_P(OnBackEnd, ALargeAnswerArrivesWholeCompressedOrNot)
{
    LargeTable db(GetParam());
    auto client = db.running().client();
    client.set_decompress(false);
    for (const std::string coding : {"gzip", "identity"}) {
        const auto res =
            client.Post(wire::kPoolerPath, {{"Accept-Encoding", coding}},
                        wire::encodeRequest(readRequest("select id, texto from big order by id")), "application/json");
        ASSERT_TRUE(res) << coding;
        ASSERT_EQ(res->status, 200) << coding;
        EXPECT_EQ(res->get_header_value("Content-Encoding"), coding == "gzip" ? "gzip" : "") << coding;
        EXPECT_EQ(res->has_header("Content-Length"), GetParam() == "SQLite-rollback") << coding;
        const std::string json = coding == "gzip" ? wire::gzipDecompress(res->body, 1u << 30) : res->body;
        const wire::Response read = wire::decodeResponse(wire::Operation::Read, json);
        ASSERT_TRUE(read.ok) << coding << ": " << read.error;
        ASSERT_EQ(read.data.rows.size(), std::size_t(kRows)) << coding;
        for (const std::size_t i : {std::size_t(0), std::size_t(kRows / 2), std::size_t(kRows - 1)}) {
            EXPECT_EQ(std::get<std::int64_t>(read.data.rows[i][0]), std::int64_t(i + 1)) << coding;
            EXPECT_EQ(std::get<std::string>(read.data.rows[i][1]).substr(90),
                      std::string(10 - std::to_string(i + 1).size(), '0') + std::to_string(i + 1))
                << coding;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, OnBackEnd, ::testing::Values("SQLite", "SQLite-rollback", "FB"),
                         [](const auto& info) {
                             return info.param == "FB"                ? std::string("Firebird")
                                    : info.param == "SQLite-rollback" ? std::string("SQLiteRollbackJournal")
                                                                      : std::string("SQLiteWal");
                         });

class OnDriver : public ::testing::TestWithParam<std::string> {};

// A long query is not run to its end for nobody: when its client leaves, and when the
// service stops, the statement is interrupted. Stopping waits for no query: it returns at
// once and the port refuses new connections from then on.
TEST_P(OnDriver, ALongQueryEndsWhenItsClientLeavesOrTheServiceStops)
{
    LargeTable db(GetParam());
    const std::string query = poolerPost(wire::encodeRequest(readRequest(db.longQuery())));
    // Its request is in the database: taken in and still there a moment later.
    auto running = [&] {
        return eventually([&] { return db.service().busyConnections() == 1; }, 10s) &&
               !eventually([&] { return db.service().busyConnections() != 1; }, 300ms);
    };

    {
        SCOPED_TRACE("the client leaves");
        RawConnection client(db.port());
        ASSERT_TRUE(client.send(query));
        ASSERT_TRUE(running());
        client.reset();
        EXPECT_TRUE(eventually([&] { return db.service().openConnections() == 0; }, 15s))
            << "the query was not interrupted";
        EXPECT_EQ(firstValue(db.running().call(readRequest("select count(*) from big"))), std::to_string(kRows));
    }
    {
        SCOPED_TRACE("the service stops");
        const int port = db.port();
        RawConnection client(port);
        ASSERT_TRUE(client.send(query));
        ASSERT_TRUE(running());
        const auto started = std::chrono::steady_clock::now();
        db.service().stop();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 5s) << "stop waited for the query";
        EXPECT_FALSE(RawConnection(port).connected()) << "the port still takes connections";
        EXPECT_TRUE(eventually([&] { return db.service().openConnections() == 0; }, 15s))
            << "the query was not interrupted";
        client.readAll(5s);
        EXPECT_FALSE(client.timedOut()) << "the client's connection was not ended";
    }
}

// A stop during a long `insert ... select` (it writes one row at its end, after a minute or
// more of counting) returns at once, and the statement is interrupted: nothing is written.
TEST_P(OnDriver, AStopDuringALongInsertSelectWritesNothing)
{
    LargeTable db(GetParam());
    const std::string counted = GetParam() == "FB" ? "(select count(*) from rdb$types a, rdb$types b, rdb$types c,"
                                                     " rdb$types d)"
                                                   : "(" + db.longQuery() + ")";
    RawConnection client(db.port());
    ASSERT_TRUE(client.send(poolerPost(wire::encodeRequest(
        executeRequest("insert into big (id, texto) select " + counted + ", 'contada' from big where id = 1")))));
    ASSERT_TRUE(eventually([&] { return db.service().busyConnections() == 1; }, 10s));
    ASSERT_FALSE(eventually([&] { return db.service().busyConnections() != 1; }, 500ms)) << "it ended by itself";
    const auto started = std::chrono::steady_clock::now();
    db.service().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "stop waited for the statement";
    EXPECT_TRUE(eventually([&] { return db.service().openConnections() == 0; }, 15s))
        << "the statement was not interrupted";
    EXPECT_EQ(db.countRows(), kRows) << "the interrupted statement wrote";
}

// An interrupt that comes between two statements of a request (each record of an apply is
// one) stops every later statement and the commit: nothing after it is written, and the
// request leaves no transaction open behind it, nor (Firebird) an attachment.
TEST_P(OnDriver, AnInterruptBetweenStatementsStopsEveryLaterOneAndTheCommit)
{
    LargeTable db(GetParam());
    const bool fb = GetParam() == "FB";
    const std::int64_t transactionsBefore = fb ? db.othersIn("mon$transactions") : 0;
    const std::int64_t attachmentsBefore = fb ? db.othersIn("mon$attachments") : 0;
    {
        const auto c = db.connect();
        const auto insert = [&](std::int64_t id) {
            return c->executePositional("insert into big (id, texto) values (?, ?)",
                                        {{wire::Value{id}, wire::FieldType::Integer, 0, "id"},
                                         {wire::Value{std::string("depois")}, wire::FieldType::Text, 200, "texto"}},
                                        {});
        };
        c->begin();
        EXPECT_EQ(insert(kRows + 1), 1);
        c->interrupt();
        EXPECT_THROW(insert(kRows + 2), srv::DbError) << "a statement after the interrupt ran";
        EXPECT_THROW(c->commit(), srv::DbError) << "the commit after the interrupt ran";
        c->rollback();
        EXPECT_FALSE(c->inTransaction());
        if (fb) {
            EXPECT_EQ(db.othersIn("mon$transactions"), transactionsBefore)
                << "the interrupted request's transaction is open";
        }
    }
    EXPECT_EQ(db.countRows(), kRows);
    if (fb) {
        EXPECT_EQ(db.othersIn("mon$attachments"), attachmentsBefore) << "the interrupted request's attachment is open";
    }
}

// A client that shuts its sending side once its request is sent still reads its answer: it
// is served to the end, not interrupted. A client that closes its socket has left, and its
// request is interrupted as when it resets the connection.
TEST_P(OnDriver, AHalfCloseIsNotAClientThatLeft)
{
    LargeTable db(GetParam());
    constexpr int kInserts = 60000;
    wire::Request apply = insertInto("big", kRows + 1);
    for (int i = 2; i <= kInserts; ++i)
        apply.changes.records.push_back(insertInto("big", kRows + i).changes.records[0]);
    const std::string counted = GetParam() == "FB" ? "3000000" : "2000000";
    const struct {
        const char* what;
        wire::Request request;
        std::string version;
        std::string answered;
    } cases[] = {
        {"a long read, HTTP/1.1", readRequest(db.longQuery(counted)), "HTTP/1.1", counted},
        {"a long read, HTTP/1.0", readRequest(db.longQuery(counted)), "HTTP/1.0", counted},
        {"an apply of many records", apply, "HTTP/1.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string request = poolerPost(wire::encodeRequest(c.request));
        request.replace(request.find("HTTP/1.1"), 8, c.version);
        RawConnection client(db.port());
        ASSERT_TRUE(client.send(request));
        client.closeSending();
        const std::string answer = finalAnswer(client.readAll(120s));
        ASSERT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
        const wire::Response r = wire::decodeResponse(c.request.op, bodyOf(answer));
        ASSERT_TRUE(r.ok) << r.error;
        if (c.request.op == wire::Operation::Read) {
            EXPECT_EQ(firstValue(r), c.answered);
        }
    }
    EXPECT_EQ(firstValue(db.running().call(readRequest("select count(*) from big"))), std::to_string(kRows + kInserts));

    RawConnection leaving(db.port());
    ASSERT_TRUE(leaving.send(poolerPost(wire::encodeRequest(readRequest(db.longQuery())))));
    ASSERT_TRUE(eventually([&] { return db.service().busyConnections() == 1; }, 10s));
    leaving.close();
    EXPECT_TRUE(eventually([&] { return db.service().openConnections() == 0; }, 15s))
        << "the request of a client that closed its socket was not interrupted";
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnDriver, ::testing::Values("SQLite", "FB"),
                         [](const auto& info) { return info.param == "FB" ? "Firebird" : "SQLite"; });

// A database found locked by another connection when a request opens it is another user's
// work in progress: waited for (the busy time-out), and when it stays locked told so, never
// as settings to be checked. A file in WAL mode lets the reader through at once.
TEST(BusyDatabase, ALockMetWhileOpeningTheDatabaseIsAnotherUsersWorkNotASettingsFault)
{
    const struct {
        const char* what;
        bool wal;
        std::chrono::milliseconds held; // then the holder lets go
        bool served;
    } cases[] = {
        {"rollback journal, locked past the busy time-out", false, 8000ms, false},
        {"rollback journal, locked for a second", false, 1000ms, true},
        {"WAL, locked past the busy time-out", true, 8000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        const fs::path db = folder.dir() / "travado.db";
        sqliteExec(db, std::string(c.wal ? "" : "pragma journal_mode = delete;") +
                           "create table orgao (id integer primary key, orgao varchar(100));"
                           "insert into orgao values (1, 'GABINETE');");
        folder.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db.string() + "\n");
        RunningService running(folder);

        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
        std::mutex m;
        std::condition_variable done;
        bool answered = false;
        std::thread release([&] {
            std::unique_lock lock(m);
            done.wait_for(lock, c.held, [&] { return answered; });
            sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
        });
        const auto r = running.call(readRequest("select orgao from orgao where id = 1"));
        {
            std::lock_guard lock(m);
            answered = true;
        }
        done.notify_all();
        release.join();
        sqlite3_close(holder);

        if (c.served) {
            EXPECT_EQ(firstValue(r), "GABINETE");
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("O banco de dados está ocupado com o trabalho de outro usuário", 0), 0u) << r.error;
        EXPECT_NE(r.error.find("Detalhe técnico: database is locked"), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("administrador"), std::string::npos) << r.error;
    }
}
