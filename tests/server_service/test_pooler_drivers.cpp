// The pooler's reads and change lists on the project's real schema, with both back ends:
// an SQLite file and a database on the Firebird 3 test server (scripts/test-servers/firebird.sh).
#include "DriverText.h"
#include "FirebirdTestServer.h"
#include "PoolerConnection.h"
#include "ServiceTest.h"

#include <memory>

using namespace servicetest;
using wire::FieldType;
using wire::Value;

namespace {

// A program folder whose settings name a fresh database of the project's schema.
class SchemaDatabase {
public:
    // Any driver other than "SQLite" takes the Firebird branch. The SQLite branch builds schema.db
    // from the schema file in the program folder. The Firebird branch makes a scratch database on
    // the server named by the environment. Both write the same [BancoDados] settings that the
    // service reads.
    explicit SchemaDatabase(const std::string& driver)
    {
        if (driver == "SQLite") {
            const fs::path db = folder_.dir() / "schema.db";
            sqliteExec(db, readText(SQLITE_SCHEMA_FILE));
            folder_.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + db.string() + "\n");
        } else {
            const auto server = fbtest::Server::fromEnvironment();
            fb_ = std::make_unique<fbtest::ScratchDatabase>(server, "pooler", fbtest::readText(FB_SCHEMA_FILE));
            folder_.writeSettings("[BancoDados]\nDriver=FB\nServerBD=" + server.host + "\nPortaBD=" + server.port +
                                  "\nBD=" + fb_->path() + "\nUsuarioBD=" + server.user +
                                  "\nSenhaBD=" + server.password + "\n");
        }
    }

    // Each call builds a new TServerMetodos from the settings path. The module object therefore
    // carries nothing from one request to the next, and every test request goes through the
    // settings as the service would.
    wire::Response serve(const wire::Request& r) const
    {
        srv::TServerMetodos module(folder_.settings().string());
        return module.servePooler(r, "127.0.0.1");
    }

    // A failed read is recorded as a non-fatal test failure, and its data is still returned.
    // Callers then see no rows instead of stopping there.
    wire::DataSet read(const std::string& sql, std::vector<wire::Param> params = {}) const
    {
        const auto r = serve(readRequest(sql, std::move(params)));
        EXPECT_TRUE(r.ok) << r.error;
        return r.data;
    }

    const ProgramFolder& folder() const { return folder_; }

    // Gives -1 when the read brought back no rows (a failed read, say). This keeps the test from
    // indexing an empty row list.
    std::int64_t count(const std::string& table) const
    {
        const auto ds = read("select count(*) from " + table);
        return ds.rows.empty() ? -1 : std::get<std::int64_t>(ds.rows[0][0]);
    }

private:
    ProgramFolder folder_;
    // Set only on the Firebird branch and kept for the object's lifetime. It stays null for
    // SQLite.
    std::unique_ptr<fbtest::ScratchDatabase> fb_;
};

// The change list is aggregate-initialized in the order table, field definitions, records.
wire::Request apply(const std::string& table, std::vector<wire::FieldDef> fields,
                    std::vector<wire::ChangeRecord> records)
{
    wire::Request r;
    r.op = wire::Operation::Apply;
    r.changes = {table, std::move(fields), std::move(records)};
    return r;
}

// For i = 150 this gives id 9150, re 150, and a null nome when withName is false. The insert test
// shows that the given id is left out and the database picks the key.
wire::ChangeRecord executorRow(int i, bool withName = true)
{
    wire::ChangeRecord rec;
    rec.values = {{"id", std::int64_t{9000 + i}},
                  {"re", std::int64_t{i}},
                  {"nome", withName ? Value{std::string("SERVIDOR ") + std::to_string(i)} : Value{}},
                  {"cpf", std::string("12345678901")},
                  {"funcao", std::string("ANALISTA")},
                  {"ativo", std::string("S")}};
    return rec;
}

class PoolerOnDriver : public ::testing::TestWithParam<std::string> {};

} // namespace

// There are 250 inserts, and only record 150 lacks the required nome. Afterwards 100 rows remain
// and max(re) is 100. So records 1–100 were committed as a batch, and the failing batch (101–149
// included) left nothing.
TEST_P(PoolerOnDriver, AFailingRecordKeepsTheCommittedBatchesOfAHundred)
{
    SchemaDatabase db(GetParam());
    // The field definitions come from a read of the table, as a client would get them.
    const auto fields = db.read("select * from executor").fields;
    std::vector<wire::ChangeRecord> records;
    for (int i = 1; i <= 250; ++i)
        records.push_back(executorRow(i, i != 150));
    const auto r = db.serve(apply("executor", fields, records));
    EXPECT_FALSE(r.ok);
    // rfind at position 0 is a prefix check. The answer's text must begin with the 1-based record
    // number and its kind.
    EXPECT_EQ(r.error.rfind("Record 150 (insert): ", 0), 0u) << r.error;
    EXPECT_EQ(db.count("executor"), 100);
    const auto last = db.read("select max(re) from executor");
    EXPECT_EQ(std::get<std::int64_t>(last.rows.at(0).at(0)), 100);
}

TEST_P(PoolerOnDriver, InsertsGetTheDatabasesKeysAndUpdatesAndDeletesFindTheirRow)
{
    SchemaDatabase db(GetParam());
    const auto fields = db.read("select id, re, nome, rg, cpf, funcao, ativo from executor").fields;
    ASSERT_EQ(fields.size(), 7u);
    // The read reports id as a read-only auto-increment primary key, and nome as a required text
    // of 200.
    EXPECT_TRUE(fields[0].primaryKey && fields[0].autoInc && fields[0].readOnly);
    EXPECT_EQ(fields[2].size, 200);
    EXPECT_TRUE(fields[2].required);

    ASSERT_TRUE(db.serve(apply("executor", fields, {executorRow(1), executorRow(2), executorRow(3)})).ok);
    const auto rows = db.read("select id, re from executor order by re").rows;
    ASSERT_EQ(rows.size(), 3u);
    // Rows are ordered by re, so rows[1] is the record with re 2. Its id is the one the later
    // update names.
    EXPECT_LT(std::get<std::int64_t>(rows[0][0]), 9000); // the given 9001 was left out
    const Value second = rows[1][0];

    // The trips' client query marks no key: the table's primary key names the row.
    std::vector<wire::FieldDef> noKeys = fields;
    // With no field marked as key, the server has to take the key from the table itself.
    for (auto& f : noKeys)
        f.primaryKey = false;
    wire::ChangeRecord up;
    up.kind = wire::ChangeKind::Update;
    // rg is listed as changed with an empty text, which the last check expects to read back as "",
    // not NULL.
    up.changed = {"nome", "rg"};
    up.values = {{"nome", std::string("JOSÉ DA SILVA")}, {"rg", std::string("")}};
    up.oldKeys = {{"id", second}};
    wire::ChangeRecord del;
    del.kind = wire::ChangeKind::Delete;
    del.oldKeys = {{"id", rows[2][0]}};
    // A delete whose key matches no row; the list still succeeds (r.ok) with it.
    wire::ChangeRecord nothing = del;
    nothing.oldKeys = {{"id", std::int64_t{123456}}};
    // The table is named in upper case here and is still found.
    const auto r = db.serve(apply("EXECUTOR", noKeys, {up, del, nothing}));
    ASSERT_TRUE(r.ok) << r.error;

    const auto after = db.read("select re, nome, rg from executor order by re").rows;
    // The third row was deleted, so two remain.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::get<std::string>(after[0][1]), "SERVIDOR 1");
    EXPECT_EQ(std::get<std::string>(after[1][1]), "JOSÉ DA SILVA");
    EXPECT_EQ(std::get<std::string>(after[1][2]), ""); // an empty text stays empty, not NULL
}

// A record's conditions are checked in the apply's transaction: the first unmet one keeps
// that record unwritten, the list goes on, and the answer names the record and condition.
// The list travels through the wire's text both ways, as between client and server.
TEST_P(PoolerOnDriver, ConditionsKeepTheirRecordUnwrittenAndAreNamedInTheAnswer)
{
    SchemaDatabase db(GetParam());
    const auto fields = db.read("select id, re, nome, rg, cpf, funcao, ativo from executor").fields;
    ASSERT_TRUE(db.serve(apply("executor", fields, {executorRow(1), executorRow(2), executorRow(3)})).ok);
    const auto ids = db.read("select id from executor order by re").rows;
    // Builds an update of the i-th row in re order (0-based), changing only nome and carrying the
    // given conditions.
    auto rename = [&](int i, const std::string& nome, std::vector<wire::Condition> conditions) {
        wire::ChangeRecord rec;
        rec.kind = wire::ChangeKind::Update;
        rec.changed = {"nome"};
        rec.values = {{"nome", nome}};
        rec.oldKeys = {{"id", ids.at(i)[0]}};
        rec.conditions = std::move(conditions);
        return rec;
    };
    using Rows = wire::Condition::Rows;
    // Met: a row with re 2 exists.
    const wire::Condition re2{"executor", {{"re", std::int64_t{2}}}, Rows::Some, 0, {}};
    // Unmet, since the row with re 3 exists. It also names the table and column in upper case.
    const wire::Condition noRe3{"EXECUTOR", {{"RE", std::int64_t{3}}}, Rows::None, 0, {}};
    // Three active rows whose re add up to 6.0 (1 + 2 + 3). Met.
    const wire::Condition threeActive{"executor", {{"ativo", std::string("S")}}, Rows::Exactly, 3, {{"re", 6.0}}};
    // The same three rows but a total of 7.0, so it is never met by these rows.
    const wire::Condition sumSeven{"executor", {{"ativo", std::string("S")}}, Rows::Exactly, 3, {{"re", 7.0}}};
    // Unmet: executorRow sets no rg, so every row has rg null.
    const wire::Condition noNull{"executor", {{"rg", Value{}}}, Rows::None, 0, {}};
    wire::ChangeRecord insert = executorRow(4);
    insert.conditions = {re2, sumSeven};

    // The request and then the answer pass through encode and decode, so the conditions and unmet
    // lists are tested as the wire carries them.
    const auto request = wire::decodeRequest(
        wire::encodeRequest(apply("executor", fields,
                                  {rename(0, "UM", {re2}), rename(1, "DOIS", {re2, noRe3}),
                                   rename(2, "TRES", {threeActive}), insert, rename(0, "UM DE NOVO", {noNull})})));
    const auto r =
        wire::decodeResponse(wire::Operation::Apply, wire::encodeResponse(wire::Operation::Apply, db.serve(request)));
    ASSERT_TRUE(r.ok) << r.error;
    // The indices are 0-based: records 1 (DOIS), 3 (the insert) and 4 (UM DE NOVO). Each pair in
    // unmet is the record index and the index of its first unmet condition.
    EXPECT_EQ(r.unmatched, (std::vector<std::int64_t>{1, 3, 4}));
    EXPECT_EQ(r.unmet, (std::vector<wire::UnmetCondition>{{1, 1}, {3, 1}, {4, 0}}));
    const auto names = db.read("select nome from executor order by re").rows;
    // The first row reads "UM", not "UM DE NOVO", because noNull was unmet. The earlier updates
    // are already in the transaction when later conditions are counted.
    ASSERT_EQ(names.size(), 3u); // the insert was not written
    EXPECT_EQ(std::get<std::string>(names[0][0]), "UM");
    EXPECT_EQ(std::get<std::string>(names[1][0]), "SERVIDOR 2");
    EXPECT_EQ(std::get<std::string>(names[2][0]), "TRES");

    // A condition on what does not exist refuses the whole list before anything is written.
    const auto bad = db.serve(apply(
        "executor", fields,
        {rename(0, "NADA", {}), rename(1, "NADA", {re2, {"executor", {{"rx", std::int64_t{1}}}, Rows::Some, 0, {}}})}));
    // The second record's second condition names column rx. The error counts from 1 ("Record 2 ...
    // condition 2"), and the first record's rename to NADA was not written.
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "Record 2 (update): condition 2: Table 'executor' has no column 'rx'");
    EXPECT_EQ(std::get<std::string>(db.read("select nome from executor order by re").rows[0][0]), "UM");
}

TEST_P(PoolerOnDriver, TextsAreCutToTheColumnEmptyDatesAreNullEmptyTextsStay)
{
    SchemaDatabase db(GetParam());
    std::string longName;
    // There are 160 two-byte characters, 320 bytes in all. The apply cuts them to the column's 150
    // characters, which is 300 bytes.
    for (int i = 0; i < 160; ++i)
        longName += "Ç";
    wire::ChangeRecord rec;
    // No kind is set, so the record is an insert, as with executorRow.
    rec.values = {{"id", std::int64_t{7}}, {"orgao", longName}};
    const auto r = db.serve(apply("orgao", db.read("select id, orgao from orgao").fields, {rec}));
    ASSERT_TRUE(r.ok) << r.error;
    const auto name = std::get<std::string>(db.read("select orgao from orgao where id = 7").rows.at(0).at(0));
    EXPECT_EQ(name, longName.substr(0, 150 * 2)); // 150 characters of two bytes each

    // The parameter "S" fills :s, so names match regardless of case. An empty Date is bound as
    // NULL, while an empty Text stays "".
    const auto ins = db.serve(executeRequest(
        "insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade,"
        " abertura, fechar_em, anulado, status, op, devolucao, valor, web)"
        " values (:s, 0, 1, 1, 1, 1, 1, :abertura, :fechar, 'N', 'A', :op, 0, :valor, 0)",
        {param("S", FieldType::Integer, "2024000001"), param("abertura", FieldType::Date, ""),
         param("fechar", FieldType::Date, "2024-12-31"), param("op", FieldType::Text, ""),
         param("valor", FieldType::Float, "1500.75")}));
    ASSERT_TRUE(ins.ok) << ins.error;
    EXPECT_EQ(ins.rowsAffected, 1);
    const auto adv = db.read("select abertura, fechar_em, op, valor from adiantamento").rows;
    ASSERT_EQ(adv.size(), 1u);
    EXPECT_TRUE(wire::isNull(adv[0][0]));
    EXPECT_EQ(std::get<std::string>(adv[0][1]), "2024-12-31");
    EXPECT_EQ(std::get<std::string>(adv[0][2]), "");
    EXPECT_DOUBLE_EQ(std::get<double>(adv[0][3]), 1500.75);

    // The error is lowered before the search, so the table's name is found whatever case the back
    // end reports it in.
    const auto refused = db.serve(readRequest("select * from naoexiste"));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(srv::text::lower(refused.error).find("naoexiste"), std::string::npos) << refused.error;
}

TEST_P(PoolerOnDriver, ParametersMustBeRealDatesTimesAndBooleansAndAreNamedWhenNot)
{
    SchemaDatabase db(GetParam());
    const struct {
        FieldType type;
        const char* value;
        bool ok;
    } cases[] = {
        {FieldType::Date, "2024-02-29", true},
        {FieldType::Date, "2024-02-30", false},
        {FieldType::Date, "2023-02-29", false},
        {FieldType::Date, "2024-13-45", false},
        {FieldType::Date, "2024-00-10", false},
        {FieldType::Time, "23:59:59", true},
        {FieldType::Time, "25:00:00", false},
        {FieldType::Time, "12:60:00", false},
        {FieldType::Time, "12:00:61", false},
        {FieldType::DateTime, "2024-02-29T23:59:59", true},
        {FieldType::DateTime, "2024-02-30T10:00:00", false},
        {FieldType::DateTime, "2024-01-01T24:00:00", false},
        {FieldType::DateTime, "2024-01-01T10:00:00junk", false},
        {FieldType::Boolean, "true", true},
        {FieldType::Boolean, "0", true},
        {FieldType::Boolean, "2", false},
        {FieldType::Boolean, "-1", false},
        {FieldType::Boolean, "sim", false},
    };
    // A refused value must fail the read, and the error must name the parameter in quotes. Cases:
    // 2024-02-29 is a leap day but 2023-02-29 is not, hour 24 is refused, trailing text after a
    // DateTime is refused, and a Boolean takes "true" or "0" but not "2", "-1" or "sim".
    for (const auto& c : cases) {
        const auto r = db.serve(readRequest("select count(*) from orgao where orgao = :quando",
                                            {param("quando", c.type, std::string(c.value))}));
        EXPECT_EQ(r.ok, c.ok) << wire::toString(c.type) << " " << c.value << ": " << r.error;
        if (!c.ok) {
            EXPECT_NE(r.error.find("'quando'"), std::string::npos) << r.error;
        }
    }
}

TEST_P(PoolerOnDriver, AMalformedRecordRefusesTheWholeListNamingTheRecordAndTheField)
{
    SchemaDatabase db(GetParam());
    const auto fields = db.read("select * from executor").fields;
    // A text for an integer column, and doubles that no 64-bit integer holds or that are not whole.
    for (const Value& bad : {Value{std::string("doze")}, Value{1e300}, Value{9.3e18}, Value{-1e19}, Value{2.5}}) {
        std::vector<wire::ChangeRecord> records;
        for (int i = 1; i <= 150; ++i)
            records.push_back(executorRow(i));
        // Index 119 is record 120, in the second hundred. Yet the count stays 0: a malformed
        // record refuses the list before any batch is committed, unlike the database failure of
        // the first test. Both 9.3e18 and -1e19 lie outside the 64-bit range (about ±9.22e18), and
        // 2.5 is not whole.
        records[119].values["re"] = bad;
        const auto r = db.serve(apply("executor", fields, records));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("Record 120 (insert): field 're' is ", 0), 0u) << r.error;
        EXPECT_EQ(db.count("executor"), 0) << r.error;
    }
    // A double stays a double where the column takes one, however large.
    wire::ChangeRecord big;
    // valordoc takes a double, so 1e300 is stored as given rather than refused as at re.
    big.values = {{"idsolicitacao", std::int64_t{1}}, {"datadoc", std::string("2024-02-29")},
                  {"numerodoc", std::string("1")},    {"tipodoc", std::string("REC")},
                  {"razaosocial", std::string("X")},  {"valordoc", 1e300},
                  {"idviagem", std::int64_t{0}},      {"valorissqn", 0.0}};
    const auto r = db.serve(apply("prestcontas", db.read("select * from prestcontas").fields, {big}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_DOUBLE_EQ(std::get<double>(db.read("select valordoc from prestcontas").rows.at(0).at(0)), 1e300);
}

TEST_P(PoolerOnDriver, ADatabaseThatCannotBeOpenedIsNamedByItsSettingNotItsPath)
{
    ProgramFolder folder;
    std::string missing;
    if (GetParam() == "SQLite") {
        // The path lies under a folder that does not exist, so SQLite cannot open it.
        missing = (folder.dir() / "nao-existe" / "dados.db").string();
        folder.writeSettings("[BancoDados]\nDriver=SQLite\nBD=" + missing + "\n");
    } else {
        const auto server = fbtest::Server::fromEnvironment();
        missing = server.uniqueDatabasePath("nao-existe");
        folder.writeSettings("[BancoDados]\nDriver=FB\nServerBD=" + server.host + "\nPortaBD=" + server.port +
                             "\nBD=" + missing + "\nUsuarioBD=" + server.user + "\nSenhaBD=" + server.password + "\n");
    }
    srv::TServerMetodos module(folder.settings().string());
    const auto r = module.servePooler(readRequest("select 1 as um from orgao"), "127.0.0.1");
    EXPECT_FALSE(r.ok);
    // The message must give neither the path nor the folder's name. It names the setting
    // BancoDados/BD instead.
    EXPECT_EQ(r.error.find(missing), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("nao-existe"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("BancoDados/BD"), std::string::npos) << r.error;
}

// An answer larger than one block leaves the server while its rows are read (chunked, one
// gzip stream) and the client decodes it as it arrives: the same rows as the answer held
// whole. A failure met after many rows went out reaches the client as a failure.
TEST_P(PoolerOnDriver, LargeReadsStreamTheSameRowsAndAFailureMidwayIsAFailure)
{
    SchemaDatabase db(GetParam());
    const auto fields = db.read("select * from executor").fields;
    std::vector<wire::ChangeRecord> records;
    // The names carry quotes, a tab and non-ASCII letters, so the streamed answer's text escaping
    // is compared against the answer held whole.
    for (int i = 1; i <= 3000; ++i) {
        wire::ChangeRecord rec = executorRow(i);
        rec.values["nome"] = std::string("SERVIDORA \"") + std::to_string(i) + "\" JOÃO\tÇ";
        records.push_back(std::move(rec));
    }
    ASSERT_TRUE(db.serve(apply("executor", fields, records)).ok);

    // The service runs on the same folder's settings, so the HTTP client reads the rows the apply
    // just wrote.
    RunningService running(db.folder());
    transport::PoolerConnection client;
    client.setHost("127.0.0.1");
    client.setPort(running.port());
    client.setUser("Admin");
    client.setPassword("s3cr:et");
    ASSERT_TRUE(client.connect()) << client.lastError();

    const std::string sql = "select id, re, nome, rg, cpf from executor order by re";
    const auto streamed = client.read(sql, {});
    const auto held = db.read(sql);
    ASSERT_EQ(streamed.rows.size(), 3000u);
    EXPECT_EQ(streamed.rows, held.rows);
    ASSERT_EQ(streamed.fields.size(), 5u);
    EXPECT_EQ(streamed.fields[0].name, held.fields[0].name);
    EXPECT_TRUE(streamed.fields[0].primaryKey);
    // Row 1233 is re 1234. Its rg was never set, so it arrives null.
    EXPECT_EQ(std::get<std::int64_t>(streamed.rows[1233][1]), 1234);
    EXPECT_EQ(std::get<std::string>(streamed.rows[1233][2]), "SERVIDORA \"1234\" JOÃO\tÇ");
    EXPECT_TRUE(wire::isNull(streamed.rows[1233][3]));

    // The 2,500th row fails: integer overflow in SQLite, division by zero in Firebird.
    const std::string failing =
        GetParam() == "FB" ? "select re, nome, 1 / (re - 2500) from executor order by re"
                           : "select re, nome, case when re = 2500 then abs(re - 2500 - 9223372036854775807 - 1) "
                             "else re end from executor order by re";
    // The read must throw. A normal return, with however many rows, fails the test.
    try {
        const auto rows = client.read(failing, {});
        ADD_FAILURE() << "a failed read answered " << rows.rows.size() << " rows";
    } catch (const transport::PoolerError& e) {
        const std::string text = srv::text::lower(e.what());
        EXPECT_TRUE(text.find("overflow") != std::string::npos || text.find("zero") != std::string::npos) << e.what();
    }
    // The server is sound afterwards: the same connection reads again.
    EXPECT_EQ(client.read("select count(*) from executor", {}).rows.at(0).at(0), Value{std::int64_t{3000}});
}

// Each test of the suite runs once per back end, named Firebird or SQLite.
INSTANTIATE_TEST_SUITE_P(Drivers, PoolerOnDriver, ::testing::Values("SQLite", "FB"),
                         [](const auto& info) { return info.param == "FB" ? "Firebird" : "SQLite"; });
