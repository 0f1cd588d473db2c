// The server data module, its SQL pooler and the HTTP service with a Firebird 3 database
// behind them: a fresh database from db/firebird/schema.sql on the Firebird test server, a
// settings file naming it with Driver=FB, and the real service on a loopback port. What both
// back ends share (batches of 100, keys, text cuts, empty values) is tested for both in
// tests/server_service/test_pooler_drivers.cpp; here what is Firebird's own.
#include "FirebirdTestServer.h"
#include "HttpService.h"
#include "ServerMetodos.h"
#include "Wire.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using wire::FieldType;
using wire::Value;

namespace {

const fbtest::Server& server()
{
    return fbtest::testServer();
}

// A program folder whose settings file points at a Firebird database.
class FbProgramFolder {
public:
    FbProgramFolder()
    {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder, and it writes
        // into the template, which is why the template is a writable char array and not a string
        // literal.
        char tmpl[] = "/tmp/servidor-fb-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~FbProgramFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor;
        // whatever is left in the folder simply stays.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Both serve() and HttpService get this path, so whatever pointAt last wrote is what the next
    // request connects with.
    std::string settings() const { return (dir_ / "Config_Servidor.ini").string(); }
    // The file is truncated and rewritten whole, so each call fully replaces the previous database
    // and password. Tests call this several times in a row to move the module between databases or
    // to give it a bad password.
    void pointAt(const std::string& database, const std::string& password) const
    {
        const auto& s = server();
        std::ofstream f(settings(), std::ios::trunc);
        f << "[BancoDados]\nDriver=FB\nServerBD=" << s.host << "\nPortaBD=" << s.port << "\nBD=" << database
          << "\nUsuarioBD=" << s.user << "\nSenhaBD=" << password << "\n";
        f.close();
        // Leaves only the owner able to read or write the file, which holds the database password
        // in plain text.
        fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);
    }

private:
    fs::path dir_;
};

// Builds a bare request: the operation, optional SQL and named parameters, with no change list.
wire::Request request(wire::Operation op, const std::string& sql = {}, std::vector<wire::Param> params = {})
{
    wire::Request r;
    r.op = op;
    r.sql = sql;
    r.params = std::move(params);
    return r;
}

// An Apply request carries one table's change list. Its field definitions are passed in, and the
// tests take them from an earlier Read of the same table, as a client would.
wire::Request applyRequest(const std::string& table, std::vector<wire::FieldDef> fields,
                           std::vector<wire::ChangeRecord> records)
{
    wire::Request r = request(wire::Operation::Apply);
    r.changes.table = table;
    r.changes.fields = std::move(fields);
    r.changes.records = std::move(records);
    return r;
}

// For an Update, every name in values is listed as changed, so every given column is written.
// Inserts and deletes get no changed list, and oldKeys is passed through as given.
wire::ChangeRecord record(wire::ChangeKind kind, std::map<std::string, Value> values,
                          std::map<std::string, Value> oldKeys = {})
{
    wire::ChangeRecord rec;
    rec.kind = kind;
    if (kind == wire::ChangeKind::Update)
        for (const auto& [k, v] : values)
            rec.changed.push_back(k);
    rec.values = std::move(values);
    rec.oldKeys = std::move(oldKeys);
    return rec;
}

// A prestcontas row that differs only in valordoc (taken from i) and numerodoc (chosen by the
// caller). The concurrent test passes "T2-17" for client 2, record 17, so every document number is
// distinct.
std::map<std::string, Value> document(int i, Value numerodoc)
{
    return {{"idsolicitacao", std::int64_t{2024000001}},
            {"datadoc", std::string("2024-05-17")},
            {"numerodoc", std::move(numerodoc)},
            {"tipodoc", std::string("NF-e")},
            {"razaosocial", std::string("EMPRESA")},
            {"valordoc", double(i)},
            {"idviagem", std::int64_t{0}},
            {"valorissqn", 0.0}};
}

// One scratch database, built from the Firebird schema, serves the whole suite. Each test gets its
// own program folder pointing at it, with the four tables emptied first.
class FirebirdPooler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // FB_SCHEMA_FILE is a build-time macro naming the schema script; readText loads it, and
        // ScratchDatabase creates the database with it on the test server.
        db_ = std::make_unique<fbtest::ScratchDatabase>(server(), "pooler", fbtest::readText(FB_SCHEMA_FILE));
    }
    static void TearDownTestSuite() { db_.reset(); }

    void SetUp() override
    {
        // This has to come before the deletes below, because serve() builds its module from this
        // settings file.
        folder.pointAt(db_->path(), server().password);
        // The database outlives each test, so rows left by one test would otherwise be seen by the
        // next; the ASSERT stops the test if a delete fails.
        for (const char* t : {"prestcontas", "viagem", "adiantamento", "feriados"})
            ASSERT_TRUE(serve(request(wire::Operation::Execute, std::string("delete from ") + t)).ok);
    }

    // One request on a fresh server data module, as the service serves it.
    wire::Response serve(const wire::Request& r) const
    {
        srv::TServerMetodos module(folder.settings());
        return module.servePooler(r, "127.0.0.1");
    }

    wire::DataSet rows(const std::string& sql) const
    {
        const auto r = serve(request(wire::Operation::Read, sql));
        // EXPECT, not ASSERT, so a failed read is reported and the caller still gets the (empty)
        // data back.
        EXPECT_TRUE(r.ok) << r.error;
        return r.data;
    }

    std::int64_t count(const std::string& sql) const
    {
        const auto ds = rows(sql);
        // Returns -1 when there is no row, so a missing answer can't be mistaken for a count of 0.
        // The first cell is read as int64 because count(*) comes back as an integer value.
        return ds.rows.empty() ? -1 : std::get<std::int64_t>(ds.rows[0][0]);
    }

    // Static so the scratch database lives from SetUpTestSuite to TearDownTestSuite. The folder is
    // a member and so is fresh for each test.
    static std::unique_ptr<fbtest::ScratchDatabase> db_;
    FbProgramFolder folder;
};

std::unique_ptr<fbtest::ScratchDatabase> FirebirdPooler::db_;

TEST_F(FirebirdPooler, ReadOverTheServiceAnswersRowsAndKeyFlags)
{
    // No abertura is given, so the read below expects it NULL.
    ASSERT_TRUE(
        serve(request(wire::Operation::Execute,
                      "insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador,"
                      " idfinalidade, anulado, status, devolucao, valor, web)"
                      " values (2024000001, 123, 7, 2, 3, 4, 5, 'N', 'A', 0, 1500.75, 0)"))
            .ok);
    srv::HttpService service(folder.settings());
    // Port 0 is passed in the start options, and the client then asks service.port() for the port
    // in use. The password holds a colon, so the service must split the Basic credentials at the
    // first colon only.
    service.start({0, "Admin", "s3cr:et", "127.0.0.1"});
    httplib::Client c("127.0.0.1", service.port());
    c.set_basic_auth("Admin", "s3cr:et");
    // Compression is switched on both ways, and the gzip Accept-Encoding header on each post asks
    // for a compressed answer.
    c.set_compress(true);
    c.set_decompress(true);
    auto post = [&](const wire::Request& r) {
        auto res = c.Post(wire::kPoolerPath, {{"Accept-Encoding", "gzip"}}, wire::encodeRequest(r), "application/json");
        EXPECT_TRUE(res);
        EXPECT_EQ(res ? res->status : 0, 200);
        // The decoder needs the operation to know the answer's shape. With no HTTP answer it
        // returns a failed Response, so the checks that follow fail without touching a null
        // result.
        return res ? wire::decodeResponse(r.op, res->body) : wire::Response{false, "no answer"};
    };
    const auto echo = post(request(wire::Operation::Echo));
    // Echo returns the client's address as the service saw it.
    EXPECT_EQ(echo.echo, "127.0.0.1");

    // The parameter is sent as Text against an integer column, and the server converts it.
    const auto r = post(request(wire::Operation::Read,
                                "select solicitacao, valor, abertura, status from adiantamento where solicitacao = :s",
                                {{"s", FieldType::Text, "2024000001"}}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.data.fields.size(), 4u);
    EXPECT_EQ(r.data.fields[0].name, "solicitacao");
    EXPECT_TRUE(r.data.fields[0].primaryKey);
    EXPECT_FALSE(r.data.fields[0].autoInc);
    EXPECT_FALSE(r.data.fields[1].primaryKey);
    // status comes back with its declared length of 1 from the catalog.
    EXPECT_EQ(r.data.fields[3].size, 1);
    ASSERT_EQ(r.data.rows.size(), 1u);
    EXPECT_EQ(std::get<double>(r.data.rows[0][1]), 1500.75);
    // abertura was never written, so it reads as NULL.
    EXPECT_TRUE(wire::isNull(r.data.rows[0][2]));
    EXPECT_EQ(std::get<std::string>(r.data.rows[0][3]), "A");

    const auto bad = post(request(wire::Operation::Read, "select nada from adiantamento"));
    EXPECT_FALSE(bad.ok);
    // The error is Firebird's own message, passed through the service unchanged.
    EXPECT_NE(bad.error.find("Column unknown"), std::string::npos) << bad.error;
    service.stop();
}

TEST_F(FirebirdPooler, LongTextsOfTripsTravelThroughTheChangeListAsBlobs)
{
    // Grows the text past 70000 bytes, well beyond the 32 KB a Firebird VARCHAR can hold, so it
    // can only travel as a blob.
    std::string places;
    for (int i = 0; places.size() < 70000; ++i)
        places += "Secretaria de Estado – sala " + std::to_string(i) + "\n";
    auto trip = [&](const std::string& cidades) {
        return std::map<std::string, Value>{{"idsolicitacao", std::int64_t{2024000001}},
                                            {"dtsaida", std::string("2024-03-01")},
                                            {"dtchegada", std::string("2024-03-02")},
                                            {"cidades", cidades},
                                            {"local", places},
                                            {"veiculo", std::string("VAN")},
                                            {"motivo", std::string("")},
                                            {"participantes", std::string("ANA\nJOÃO")},
                                            {"obs", Value{}}};
    };
    // The trips window's own query, trailing semicolon included.
    const std::string sql = "Select id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista,"
                            " participantes, obs From viagem where idsolicitacao= :pidsolicitacao;";
    // A read that finds no rows still carries the field definitions, and the Apply below reuses
    // them. The same parameter is sent here as Text and later as Integer, and both are accepted.
    const auto empty = serve(request(wire::Operation::Read, sql, {{"pidsolicitacao", FieldType::Text, "2024000001"}}));
    ASSERT_TRUE(empty.ok) << empty.error;
    const auto& fields = empty.data.fields;
    // fields[5] is local, a long-text column, and it is marked Memo.
    EXPECT_EQ(fields[5].type, FieldType::Memo);
    // Two inserts in one Apply; each carries the 70000-byte text, an empty motivo and a NULL obs.
    const auto w = serve(applyRequest(
        "viagem", fields,
        {record(wire::ChangeKind::Insert, trip("SANTOS")), record(wire::ChangeKind::Insert, trip("CAMPINAS"))}));
    ASSERT_TRUE(w.ok) << w.error;
    const auto read =
        serve(request(wire::Operation::Read, sql, {{"pidsolicitacao", FieldType::Integer, "2024000001"}}));
    ASSERT_EQ(read.data.rows.size(), 2u);
    for (const auto& row : read.data.rows) {
        EXPECT_EQ(std::get<std::string>(row[5]), places);
        EXPECT_EQ(std::get<std::string>(row[7]), ""); // an empty long text stays empty
        EXPECT_EQ(std::get<std::string>(row[9]), "ANA\nJOÃO");
        EXPECT_TRUE(wire::isNull(row[10]));
    }
}

TEST_F(FirebirdPooler, SettingsAreReadAgainAtEveryRequest)
{
    // A second database with its own table, separate from the suite's, shows where each request
    // actually connects.
    fbtest::ScratchDatabase other(server(), "pooler-other",
                                  "create table marca (qual varchar(10));"
                                  "insert into marca values ('outra');");
    folder.pointAt(other.path(), server().password);
    auto r = serve(request(wire::Operation::Read, "select qual from marca"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::get<std::string>(r.data.rows[0][0]), "outra");

    // Same database with a bad password: the next request must fail with Firebird's authentication
    // message, so the settings are read again, not cached.
    folder.pointAt(other.path(), server().password + "-errada");
    r = serve(request(wire::Operation::Read, "select qual from marca"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("user name and password are not defined"), std::string::npos) << r.error;

    // The suite's database has no table marca, so the error names it in the upper case Firebird
    // stores it in.
    folder.pointAt(db_->path(), server().password);
    r = serve(request(wire::Operation::Read, "select qual from marca"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("MARCA"), std::string::npos) << r.error;
}

TEST_F(FirebirdPooler, ConcurrentRequestsEachHaveTheirOwnAttachment)
{
    // Six clients each post one Apply of 40 inserts at the same time, through the real service.
    srv::HttpService service(folder.settings());
    service.start({0, "Admin", "s3cr:et", "127.0.0.1"});
    // The field definitions are read once, through serve(), before any thread starts.
    const auto fields = rows("select * from prestcontas").fields;
    constexpr int kClients = 6, kRecords = 40;
    // Atomic because every thread may increment it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", service.port());
            c.set_basic_auth("Admin", "s3cr:et");
            // 60 seconds, so that a slow batch under contention is not cut off.
            c.set_read_timeout(60, 0);
            std::vector<wire::ChangeRecord> recs;
            for (int i = 0; i < kRecords; ++i)
                recs.push_back(record(wire::ChangeKind::Insert,
                                      document(i, std::string("T") + std::to_string(t) + "-" + std::to_string(i))));
            const auto req = applyRequest("prestcontas", fields, recs);
            auto res = c.Post(wire::kPoolerPath, wire::encodeRequest(req), "application/json");
            // A transport failure, a status other than 200, or a response that is not ok all count
            // as one failure.
            if (!res || res->status != 200 || !wire::decodeResponse(req.op, res->body).ok)
                ++failures;
        });
    for (auto& th : threads)
        th.join();
    // Stopped only after every client has joined, so no request is cut off.
    service.stop();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count("select count(*) from prestcontas"), kClients * kRecords);
    // 6 × 40 = 240 rows, and 240 distinct ids: the database-assigned keys never clashed across the
    // concurrent attachments.
    EXPECT_EQ(count("select count(distinct id) from prestcontas"), kClients * kRecords);
}

} // namespace
