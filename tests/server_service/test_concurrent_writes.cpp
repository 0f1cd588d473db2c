// Two users on one data server, and a database that drops out while it runs: what the
// clients are told. Real HTTP service, the client's own pooler connection, both back ends
// (the Firebird one on the test server of scripts/test-servers/firebird.sh).
#include "FirebirdTestServer.h"
#include "PoolerConnection.h"
#include "ServiceTest.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <strings.h>

using namespace servicetest;
using wire::FieldType;
using wire::Value;

namespace {

constexpr std::int64_t kAdvance = 2024000123;

// A program folder whose settings name a fresh database of the project's schema with one
// open advance, and the data server running on it.
class TwoUsers {
public:
    explicit TwoUsers(const std::string& driver) : driver_(driver)
    {
        if (driver == "SQLite") {
            db_ = folder_.dir() / "schema.db";
            sqliteExec(db_, readText(testsupport::sqliteSchemaFile()));
            goodSettings_ = "[BancoDados]\nDriver=SQLite\nBD=" + db_.string() + "\n";
        } else {
            server_ = fbtest::Server::fromEnvironment();
            fb_ = std::make_unique<fbtest::ScratchDatabase>(server_, "twousers",
                                                            readText(testsupport::firebirdSchemaFile()));
            goodSettings_ = firebirdSettings(fb_->path(), server_.password);
        }
        folder_.writeSettings(goodSettings_);
        running_ = std::make_unique<RunningService>(folder_);
        execute("insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador,"
                " idfinalidade, anulado, status, devolucao, valor, web)"
                " values (2024000123, 512, 7, 1, 1, 1, 1, 'N', 'A', 0, 2520, 0)");
    }

    std::string firebirdSettings(const std::string& database, const std::string& password) const
    {
        return "[BancoDados]\nDriver=FB\nServerBD=" + server_.host + "\nPortaBD=" + server_.port + "\nBD=" + database +
               "\nUsuarioBD=" + server_.user + "\nSenhaBD=" + password + "\n";
    }

    // A client of its own, as a second workstation would have.
    std::unique_ptr<transport::PoolerConnection> client() const
    {
        auto c = std::make_unique<transport::PoolerConnection>();
        c->setHost("127.0.0.1");
        c->setPort(running_->port());
        c->setUser("Admin");
        c->setPassword("s3cr:et");
        EXPECT_TRUE(c->connect()) << c->lastError();
        return c;
    }

    void execute(const std::string& sql) const
    {
        const auto r = running_->call(executeRequest(sql));
        ASSERT_TRUE(r.ok) << r.error;
    }

    wire::DataSet read(const std::string& sql) const
    {
        const auto r = running_->call(readRequest(sql));
        EXPECT_TRUE(r.ok) << r.error;
        return r.data;
    }

    const ProgramFolder& folder() const { return folder_; }
    const fs::path& sqliteFile() const { return db_; }
    const std::string& goodSettings() const { return goodSettings_; }
    const fbtest::ScratchDatabase& firebird() const { return *fb_; }
    const fbtest::Server& firebirdServer() const { return server_; }
    const RunningService& running() const { return *running_; }

private:
    std::string driver_;
    ProgramFolder folder_;
    fs::path db_;
    fbtest::Server server_;
    std::unique_ptr<fbtest::ScratchDatabase> fb_;
    std::string goodSettings_;
    std::unique_ptr<RunningService> running_;
};

wire::ChangeRecord updateOf(const std::string& field, Value value, const std::string& keyName, Value key)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Update;
    rec.changed = {field};
    rec.values = {{field, std::move(value)}};
    rec.oldKeys = {{keyName, std::move(key)}};
    return rec;
}

wire::ChangeRecord deleteOf(const std::string& keyName, Value key)
{
    wire::ChangeRecord rec;
    rec.kind = wire::ChangeKind::Delete;
    rec.oldKeys = {{keyName, std::move(key)}};
    return rec;
}

wire::ChangeRecord documentInsert(double value)
{
    wire::ChangeRecord rec;
    rec.values = {{"id", Value{}},
                  {"idsolicitacao", kAdvance},
                  {"datadoc", std::string("2024-03-04")},
                  {"numerodoc", std::string("123")},
                  {"tipodoc", std::string("REC")},
                  {"razaosocial", std::string("PEDAGIO DELTA")},
                  {"barras", std::string("")},
                  {"valordoc", value},
                  {"idviagem", std::int64_t{0}},
                  {"valorissqn", 0.0}};
    return rec;
}

std::int64_t integerAt(const wire::DataSet& ds, std::size_t row, std::size_t col)
{
    return std::get<std::int64_t>(ds.rows.at(row).at(col));
}

class OnDriver : public ::testing::TestWithParam<std::string> {};
class OnFirebird : public ::testing::Test {};

} // namespace

// User A deletes a document; user B, whose screen still shows it, corrects it and then deletes
// it: the batch is not failed, but the answer names B's two records as having touched no row.
TEST_P(OnDriver, AnApplyAnswerNamesTheUpdatesAndDeletesThatTouchedNoRow)
{
    TwoUsers db(GetParam());
    auto a = db.client();
    auto b = db.client();
    const auto fields = a->read("select * from prestcontas", {}).fields;
    std::string error;
    ASSERT_TRUE(a->apply({"prestcontas", fields, {documentInsert(100), documentInsert(200)}}, error)) << error;
    const auto ids = b->read("select id from prestcontas order by valordoc", {});
    ASSERT_EQ(ids.rows.size(), 2u);
    const Value first = ids.rows[0][0], second = ids.rows[1][0];

    wire::Request gone;
    gone.op = wire::Operation::Apply;
    gone.changes = {"prestcontas", fields, {deleteOf("id", first)}};
    const auto byA = a->exchange(gone);
    ASSERT_TRUE(byA.ok) << byA.error;
    EXPECT_TRUE(byA.unmatched.empty());

    wire::Request late;
    late.op = wire::Operation::Apply;
    late.changes = {"prestcontas",
                    fields,
                    {updateOf("valordoc", 150.0, "id", first), updateOf("valordoc", 250.0, "id", second),
                     deleteOf("id", first), documentInsert(300)}};
    const auto byB = b->exchange(late);
    ASSERT_TRUE(byB.ok) << byB.error;
    EXPECT_EQ(byB.unmatched, (std::vector<std::int64_t>{0, 2}));
    const auto after = a->read("select valordoc from prestcontas order by valordoc", {});
    ASSERT_EQ(after.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<double>(after.rows[0][0]), 250.0);
    EXPECT_DOUBLE_EQ(std::get<double>(after.rows[1][0]), 300.0);

    // The member is left out when every record found its row, as older clients expect.
    const std::string text = b->exchangeText(late);
    EXPECT_NE(text.find("\"unmatched\":[0,2]"), std::string::npos) << text;
    late.changes.records = {updateOf("valordoc", 260.0, "id", second)};
    EXPECT_EQ(b->exchangeText(late), "{\"ok\":true}");
}

// An update that carries the values its client read ("match") is written only while the row
// still holds them: numbers as read back from each column type (awkward doubles, NUMERIC and
// DECIMAL), dates, a timestamp with a fraction the read does not show, accented texts, long
// text, NULL and the empty text. A record with its key alone is served as before. Each case
// has three rows: one nobody else changes, one another user changes after the read, and one
// that user changes too but that is written by its key alone; one change list takes all.
TEST_P(OnDriver, AnUpdateWritesOnlyWhileTheRowHoldsTheValuesItsClientRead)
{
    TwoUsers db(GetParam());
    const bool fb = GetParam() == "FB";
    const std::vector<std::string> columns{"d", "n", "dc", "dt", "ts", "t", "m", "tm", "c"};
    db.execute(std::string("create table medida (id integer not null primary key, d double precision,"
                           " n numeric(15, 2), dc decimal(18, 4), dt date, ts timestamp, t varchar(40), m ") +
               (fb ? "blob sub_type text" : "text") + ", tm time, c varchar(5))");
    struct Case {
        std::string column, stored, byOther; // SQL literals
        Value fresh;                         // what the client writes
        std::string only;                    // the one back end that can store the value, if any
    };
    std::vector<Case> cases{
        {"d", "0.1", "0.2", 7.5},
        {"d", "20.3", "20.31", 7.5},
        {"d", "1234567.89", "1234567.88", 7.5},
        {"d", "null", "0", 7.5},
        {"n", "20.3", "20.31", 7.5},
        {"n", "0.1", "0.11", 7.5},
        {"n", "1234567.89", "1234567.9", 7.5},
        {"dc", "1234567.8901", "1234567.8902", 7.5},
        {"dt", "'2024-03-05'", "'2024-03-06'", std::string("2025-01-01")},
        {"ts", "'2024-03-05 10:15:30.25'", "'2024-03-05 10:15:31'", std::string("2025-01-01T08:00:00")},
        {"ts", "'2024-03-05 23:59:59'", "'2024-03-06 00:00:00'", std::string("2025-01-01T08:00:00")},
        {"t", "'Ação em São João, ônibus à tarde'", "'Acao em Sao Joao'", std::string("NOVO")},
        {"t", "''", "null", std::string("NOVO")},
        {"t", "null", "''", std::string("NOVO")},
        {"m", "'Relatório da viagem a Ribeirão Preto: diárias, pedágios e combustível'", "'Relatório'",
         std::string("NOVO")},
        // Legal but unusual: what SQLite keeps as it was given, and a time with a fraction.
        {"c", "'ABCDEFGHIJ'", "'ABCDEFGHIK'", std::string("NOVO"), "SQLite"},
        {"dt", "'2024-03-05 10:15:00'", "'2024-03-06 10:15:00'", std::string("2025-01-01"), "SQLite"},
        {"ts", "'2024-03-05T10:15:30'", "'2024-03-05T10:15:31'", std::string("2025-01-01T08:00:00"), "SQLite"},
        {"tm", "'10:15:30.25'", "'10:15:31'", std::string("08:00:00")},
    };
    std::erase_if(cases, [&](const Case& c) { return !c.only.empty() && c.only != GetParam(); });
    // Rows 3i+1 (left alone), 3i+2 (changed by another user, then matched) and 3i+3 (changed by
    // another user, then written by its key alone) of case i, inserted by one statement.
    std::string insert = "insert into medida (id";
    for (const auto& c : columns)
        insert += ", " + c;
    insert += ") ";
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::int64_t k = 1; k <= 3; ++k) {
            insert += i || k > 1 ? " union all select " : "select ";
            insert += std::to_string(3 * std::int64_t(i) + k);
            for (const auto& c : columns)
                insert += ", " + (c == cases[i].column ? cases[i].stored : std::string("null"));
            if (fb)
                insert += " from rdb$database";
        }
    db.execute(insert);
    auto client = db.client();
    const auto fields = client->read("select * from medida", {}).fields;
    auto rows = [&] {
        std::map<std::int64_t, std::vector<Value>> byId;
        for (auto& row : db.read("select * from medida").rows)
            byId[std::get<std::int64_t>(row.at(0))] = row;
        return byId;
    };
    auto at = [&](const std::vector<Value>& row, const std::string& column) {
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (fields[k].name == column)
                return row.at(k);
        ADD_FAILURE() << "no column " << column;
        return Value{};
    };

    const auto read = rows();
    for (std::size_t i = 0; i < cases.size(); ++i)
        db.execute("update medida set " + cases[i].column + " = " + cases[i].byOther + " where id in (" +
                   std::to_string(3 * i + 2) + ", " + std::to_string(3 * i + 3) + ")");
    const auto byOther = rows();

    wire::Request r;
    r.op = wire::Operation::Apply;
    r.changes = {"medida", fields, {}};
    std::vector<std::int64_t> refused;
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::int64_t k = 1; k <= 3; ++k) {
            const std::int64_t id = 3 * std::int64_t(i) + k;
            wire::ChangeRecord rec = updateOf(cases[i].column, cases[i].fresh, "id", id);
            if (k < 3)
                rec.match = {{cases[i].column, at(read.at(id), cases[i].column)}};
            if (k == 2)
                refused.push_back(std::int64_t(r.changes.records.size()));
            r.changes.records.push_back(std::move(rec));
        }
    const auto answer = client->exchange(r);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.unmatched, refused);
    const auto after = rows();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].column + " = " + cases[i].stored);
        const std::string& c = cases[i].column;
        EXPECT_EQ(at(after.at(3 * i + 1), c), cases[i].fresh);               // as read: written
        EXPECT_EQ(at(after.at(3 * i + 2), c), at(byOther.at(3 * i + 2), c)); // changed meanwhile: kept
        EXPECT_EQ(at(after.at(3 * i + 3), c), cases[i].fresh);               // key alone: written as before
    }

    // Only the values sent are compared: another user's change to another field stands beside
    // this one. A record without "match" is written byte for byte as before the member existed.
    db.execute("update medida set d = 1.5, t = 'A' where id = 1");
    wire::ChangeRecord mine = updateOf("d", 2.5, "id", std::int64_t{1});
    mine.match = {{"d", 1.5}};
    db.execute("update medida set t = 'B' where id = 1");
    r.changes.records = {mine};
    ASSERT_TRUE(client->exchange(r).unmatched.empty());
    EXPECT_EQ(at(rows().at(1), "d"), Value(2.5));
    EXPECT_EQ(at(rows().at(1), "t"), Value(std::string("B")));
    wire::Request keyOnly;
    keyOnly.op = wire::Operation::Apply;
    keyOnly.changes = {"medida", {}, {updateOf("d", 3.5, "id", std::int64_t{1})}};
    EXPECT_EQ(
        wire::encodeRequest(keyOnly),
        "{\"fields\":[],\"op\":\"apply\",\"pooler\":\"TServerMetodos.PoolerDB\",\"records\":[{\"changed\":[\"d\"],"
        "\"kind\":\"update\",\"old\":{\"id\":1},\"values\":{\"d\":3.5}}],\"table\":\"medida\"}");

    // A delete may carry values to match as well.
    wire::ChangeRecord gone = deleteOf("id", std::int64_t{1});
    gone.match = {{"t", std::string("A")}};
    r.changes.records = {gone};
    EXPECT_EQ(client->exchange(r).unmatched, std::vector<std::int64_t>{0});
    gone.match = {{"t", std::string("B")}, {"n", Value{}}};
    r.changes.records = {gone};
    EXPECT_TRUE(client->exchange(r).unmatched.empty());
    EXPECT_EQ(rows().count(1), 0u);
}

// A field of another table of a join, named like one of the table's own columns, is neither
// written nor compared with that column: the read names its table.
TEST_P(OnDriver, AJoinedFieldNamedLikeAColumnOfTheTableIsNeitherWrittenNorCompared)
{
    TwoUsers db(GetParam());
    db.execute("create table medida (id integer not null primary key, d double precision, t varchar(20))");
    db.execute("create table outra (id integer not null primary key, t varchar(20))");
    db.execute("insert into medida (id, d, t) values (1, 1.5, 'MINHA')");
    db.execute("insert into outra (id, t) values (1, 'DELA')");
    auto client = db.client();
    const auto read =
        client->read("select medida.id, medida.d, outra.t from medida join outra on outra.id = medida.id", {});
    ASSERT_EQ(read.fields.size(), 3u);
    EXPECT_EQ(strcasecmp(read.fields[2].table.c_str(), "outra"), 0) << read.fields[2].table;
    wire::ChangeRecord rec = updateOf("d", 2.5, "id", std::int64_t{1});
    rec.changed.push_back(read.fields[2].name);
    rec.values[read.fields[2].name] = std::string("ALHEIA");
    rec.match = {{"d", read.rows[0][1]}, {read.fields[2].name, read.rows[0][2]}};
    wire::Request r;
    r.op = wire::Operation::Apply;
    r.changes = {"medida", read.fields, {rec}};
    const auto answer = client->exchange(r);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.unmatched.empty());
    const auto after = db.read("select d, t from medida where id = 1");
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(after.rows[0][0], Value(2.5));
    EXPECT_EQ(after.rows[0][1], Value(std::string("MINHA")));
}

// The database drops out while the data server runs: the client reads that the data server
// cannot reach its database and that the administrator must check its settings, with the
// driver's text after it and no path of the server's files.
TEST_P(OnDriver, ADatabaseThatCannotBeOpenedIsExplainedWithoutTheServersPaths)
{
    TwoUsers db(GetParam());
    auto c = db.client();
    ASSERT_NO_THROW(c->read("select count(*) from orgao", {}));

    struct Outage {
        std::string what;
        std::string settings;  // the data server's settings during the outage
        std::string technical; // part of the driver's text that must still be there
    };
    std::vector<Outage> outages;
    const std::string folder = db.folder().dir().string();
    if (GetParam() == "SQLite") {
        outages.push_back({"file renamed", db.goodSettings(), "unable to open database file"});
    } else {
        outages.push_back({"wrong SenhaBD", db.firebirdSettings(db.firebird().path(), "errada"),
                           "Your user name and password are not defined"});
        outages.push_back({"database missing",
                           db.firebirdSettings(db.firebird().path() + ".sumiu", db.firebirdServer().password),
                           "I/O error"});
    }
    for (const auto& outage : outages) {
        SCOPED_TRACE(outage.what);
        const fs::path moved = db.sqliteFile().string() + ".sumiu";
        if (GetParam() == "SQLite")
            fs::rename(db.sqliteFile(), moved);
        db.folder().writeSettings(outage.settings);
        try {
            c->read("select count(*) from orgao", {});
            ADD_FAILURE() << "the read did not fail";
        } catch (const transport::PoolerError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("O servidor de dados não consegue acessar o banco de dados; o administrador deve "
                                 "verificar as configurações",
                                 0),
                      0u)
                << text;
            EXPECT_NE(text.find("Detalhe técnico: "), std::string::npos) << text;
            EXPECT_NE(text.find(outage.technical), std::string::npos) << text;
            EXPECT_EQ(text.find(folder), std::string::npos) << text;
            if (GetParam() == "FB") {
                EXPECT_EQ(text.find(db.firebirdServer().dir), std::string::npos) << text;
            }
        }
        std::string error;
        EXPECT_FALSE(c->apply({"orgao", {}, {deleteOf("id", std::int64_t{1})}}, error));
        EXPECT_EQ(error.rfind("O servidor de dados não consegue acessar o banco de dados", 0), 0u) << error;

        if (GetParam() == "SQLite")
            fs::rename(moved, db.sqliteFile());
        db.folder().writeSettings(db.goodSettings());
        EXPECT_NO_THROW(c->read("select count(*) from orgao", {}));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnDriver, ::testing::Values("SQLite", "FB"),
                         [](const auto& info) { return info.param == "FB" ? "Firebird" : "SQLite"; });

TEST(ServerPaths, AbsolutePathsKeepOnlyTheirLastName)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"I/O error during \"open\" operation for file \"/var/lib/firebird/3.0/data/morlidex.fdb\"\n"
         "Error while trying to open file",
         "I/O error during \"open\" operation for file \"morlidex.fdb\"\nError while trying to open file"},
        {"unable to open database file: /srv/morlidex/dados.db", "unable to open database file: dados.db"},
        {"file \"C:\\Dados\\Morlidex\\MORLIDEX.FDB\" not found", "file \"MORLIDEX.FDB\" not found"},
        {"Database=/morlidex.fdb", "Database=morlidex.fdb"},
        {"Your user name and password are not defined.", "Your user name and password are not defined."},
        {"I/O error and localhost/3050 stay", "I/O error and localhost/3050 stay"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(srv::withoutServerPaths(c.in), c.out) << c.in;
}

// Several users save at once: the same advance through change lists, and new trips through
// an insert that returns its id. A writer that meets another's write is rolled back and
// tried again, so every save goes through, and every trip gets an id of its own.
TEST_P(OnDriver, WritersAtOnceAllSucceed)
{
    TwoUsers db(GetParam());
    const auto fields = db.read("select * from adiantamento").fields;
    constexpr int kWriters = 8, kRounds = 5;
    std::vector<std::string> failures(kWriters);
    std::vector<std::vector<std::int64_t>> tripIds(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            auto c = db.client();
            for (int round = 0; round < kRounds; ++round) {
                std::string error;
                wire::ChangeList change{
                    "adiantamento", fields, {updateOf("devolucao", double(w * 100 + round), "solicitacao", kAdvance)}};
                if (!c->apply(change, error))
                    failures[w] += error + "\n";
                try {
                    const auto r = c->read("insert into viagem (idsolicitacao, dtsaida, dtchegada, cidades, local,"
                                           " veiculo, motivo, participantes) values (2024000123, '2024-03-04',"
                                           " '2024-03-05', 'GOIANIA', 'SEDE', 'CARRO', 'CURSO', 'ANA') returning id",
                                           {});
                    tripIds[w].push_back(integerAt(r, 0, 0));
                } catch (const std::exception& e) {
                    failures[w] += std::string(e.what()) + "\n";
                }
            }
        });
    for (auto& t : writers)
        t.join();
    std::set<std::int64_t> distinct;
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failures[w], "") << "writer " << w;
        distinct.insert(tripIds[w].begin(), tripIds[w].end());
    }
    EXPECT_EQ(distinct.size(), std::size_t{kWriters * kRounds});
    EXPECT_EQ(integerAt(db.read("select count(*) from viagem"), 0, 0), kWriters * kRounds);
}

// A row held by another transaction: when it is let go within the retries, the save goes
// through; when it stays held, the save is refused within a few seconds, in Portuguese.
TEST_F(OnFirebird, ARowHeldByAnotherTransactionWaitsBrieflyThenSaysWhatToDo)
{
    TwoUsers db("FB");
    const auto fields = db.read("select * from adiantamento").fields;
    auto c = db.client();
    const wire::ChangeList change{"adiantamento", fields, {updateOf("valor", 3000.0, "solicitacao", kAdvance)}};
    const srv::TextOptions text;

    {
        auto holder = srv::openFirebirdConnection(db.firebird().params());
        holder->begin();
        holder->execute("update adiantamento set valor = 2600 where solicitacao = 2024000123", {}, text);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            holder->commit();
        });
        std::string error;
        const bool saved = c->apply(change, error);
        release.join();
        EXPECT_TRUE(saved) << error;
        EXPECT_DOUBLE_EQ(std::get<double>(db.read("select valor from adiantamento").rows.at(0).at(0)), 3000.0);
    }

    auto holder = srv::openFirebirdConnection(db.firebird().params());
    holder->begin();
    holder->execute("update adiantamento set valor = 2700 where solicitacao = 2024000123", {}, text);
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(c->apply(change, error));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::seconds(7));
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_EQ(error.rfind("Outro usuário está alterando os mesmos registros neste momento; esta gravação foi desfeita "
                          "e nada dela foi gravado. Confira os dados na tela e tente gravar novamente em instantes.",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("Detalhe técnico: "), std::string::npos) << error;
    holder->rollback();
    EXPECT_TRUE(c->apply(change, error)) << error;
    EXPECT_EQ(integerAt(db.read("select count(*) from adiantamento where valor = 3000"), 0, 0), 1);
}
