// Two users on one data server, and a database that drops out while it runs: what the
// clients are told. Real HTTP service, the client's own pooler connection, both back ends
// (the Firebird one on the test server of scripts/test-servers/firebird.sh).
#include "FirebirdTestServer.h"
#include "PoolerConnection.h"
#include "ServiceTest.h"

#include <chrono>
#include <memory>
#include <set>
#include <thread>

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
