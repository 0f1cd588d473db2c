// The Firebird driver against the real Firebird 3 test server: connection failures with the
// server's own messages, field definitions and flags from the catalog, values both ways,
// named parameters, transactions and the catalog look-ups the pooler writes with.
#include "DriverText.h"
#include "FirebirdTestServer.h"
#include "LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

using wire::FieldType;
using wire::Param;

namespace {

const fbtest::Server& server()
{
    return fbtest::testServer();
}

// A loopback port with nothing listening on it, held for the whole run.
int closedPort()
{
    // Static, so the one port is held from the first call until the end of the run.
    static const testsupport::LoopbackPort held(false);
    return held.port();
}

// Returns the DbError text, or "<connected>" when the connection opens, so a case that should have
// failed shows that marker in its message. Exceptions of any other type propagate.
std::string connectError(const srv::ConnectionParams& params)
{
    try {
        srv::openConnection(params);
    } catch (const srv::DbError& e) {
        return e.what();
    }
    return "<connected>";
}

// Looks a field up by its exact name and throws when it is absent, so a missing field fails the
// test instead of reading out of range.
const wire::FieldDef& field(const wire::DataSet& ds, const std::string& name)
{
    for (const auto& f : ds.fields)
        if (f.name == name)
            return f;
    throw std::runtime_error("no field " + name);
}

// Renders a value for comparison: NULL as "<null>", text as is, integers in decimal, and doubles
// through std::to_string. 20.0 would give "20.000000", so the tests compare doubles through
// std::get.
std::string text(const wire::Value& v)
{
    if (wire::isNull(v))
        return "<null>";
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    return std::to_string(std::get<double>(v));
}

class FirebirdDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db_ = std::make_unique<fbtest::ScratchDatabase>(server(), "driver", fbtest::readText(FB_SCHEMA_FILE));
    }
    static void TearDownTestSuite() { db_.reset(); }

    void SetUp() override
    {
        // A new connection for each test, on the suite's one database.
        c = srv::openConnection(db_->params());
        // Every test starts from empty tables.
        for (const char* t : {"adiantamento", "prestcontas", "viagem", "orgao", "finalidade", "feriados"})
            c->execute(std::string("delete from ") + t, {}, opts);
    }

    wire::DataSet read(const std::string& sql, const std::vector<Param>& params = {})
    {
        return c->read(sql, params, opts);
    }

    // Fills every NOT NULL column of adiantamento with fixed values and varies only four. An empty
    // fecharEm reaches fechar_em as NULL, as insertAdvance(6, "") relies on below.
    void insertAdvance(int solicitacao, const std::string& fecharEm, const std::string& status = "A",
                       const std::string& anulado = "N")
    {
        c->execute("insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador,"
                   " idfinalidade, fechar_em, anulado, status, devolucao, valor, web)"
                   " values (:s, 1, 1, 1, 1, 1, 1, :f, :a, :st, 0, 100.5, 0)",
                   {{"s", FieldType::Integer, std::to_string(solicitacao)},
                    {"f", FieldType::Date, fecharEm},
                    {"a", FieldType::Text, anulado},
                    {"st", FieldType::Text, status}},
                   opts);
    }

    static std::unique_ptr<fbtest::ScratchDatabase> db_;
    std::unique_ptr<srv::DbConnection> c;
    // Default-constructed, so every test uses the same text rules the pooler uses.
    srv::TextOptions opts; // the pooler's: no trim, empty stays empty, cut to the declared length
};

std::unique_ptr<fbtest::ScratchDatabase> FirebirdDriver::db_;

// --- connecting ------------------------------------------------------------------------

TEST(FirebirdConnect, FailuresAnswerTheServersMessage)
{
    const auto& s = server();
    const std::string db = s.dir + "/no-such-database.fdb";
    struct Case {
        const char* what;
        srv::ConnectionParams params;
        std::vector<const char*> expected; // parts of the message
    };
    // The cases "wrong password" and "unknown database" start from the same parameters; the loop
    // below gives the first a bad password.
    const std::vector<Case> cases = {
        {"server down",
         {{"DriverID=FB", "Server=127.0.0.1", "Port=" + std::to_string(closedPort()), "Database=" + db,
           "User_Name=" + s.user, "Password=" + s.password, "Protocol=TCPIP"}},
         {"Unable to complete network request", "Failed to establish a connection"}},
        {"wrong password", s.params(db), {"user name and password are not defined"}},
        // The database is named by its setting, not by its path on the server.
        {"unknown database", s.params(db), {"I/O error", "<BancoDados/BD>"}},
        {"empty database", s.params(""), {"BancoDados/BD is empty"}},
        {"empty driver", {{"DriverID=", "Server=" + s.host, "Database=" + db}}, {"Driver"}},
        {"unknown driver", {{"DriverID=Oracle", "Server=" + s.host, "Database=" + db}}, {"Oracle"}},
    };
    // Each case is copied out of the const vector, so the password edit changes only this copy.
    for (auto c : cases) {
        if (std::string(c.what) == "wrong password")
            for (auto& l : c.params.lines)
                if (l.rfind("Password=", 0) == 0)
                    l = "Password=" + s.password + "-wrong";
        // Each expected part must appear in the message.
        const std::string msg = connectError(c.params);
        for (const char* part : c.expected)
            EXPECT_NE(msg.find(part), std::string::npos) << c.what << ": " << msg;
        // No message may carry the database's path on the server.
        EXPECT_EQ(msg.find("no-such-database"), std::string::npos) << c.what << ": " << msg;
    }
}

TEST(FirebirdConnect, ProtocolTcpipBuildsHostPortTarget)
{
    // Without a port the default service port is used; "localhost" reaches the loopback server.
    const auto& s = server();
    // A scratch database holding one empty table.
    fbtest::ScratchDatabase db(s, "target", "create table t (id integer)");
    // Tried once with the server's port and once with an empty port.
    for (const std::string& port : {s.port, std::string()}) {
        srv::ConnectionParams p{{"DriverID=FB", "Server=localhost", "Port=" + port, "Database=" + db.path(),
                                 "User_Name=" + s.user, "Password=" + s.password, "Protocol=TCPIP"}};
        auto c = srv::openConnection(p);
        // count(*) on the empty table still answers one row.
        const auto ds = c->read("select count(*) from t", {}, {});
        ASSERT_EQ(ds.rows.size(), 1u) << "port '" << port << "'";
    }
}

// --- field definitions ---------------------------------------------------------------------

TEST_F(FirebirdDriver, JoinFlagsTheKeysOfEachTable)
{
    insertAdvance(2024000001, "2024-05-01");
    c->execute("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc,"
               " idviagem, valorissqn) values (2024000001, '2024-04-02', '12', 'REC', 'LOJA', null, 10, 0, 0)",
               {}, opts);
    // Mixes columns of two tables with an expression and a window count, so the flags must be
    // worked out per column, not per query.
    const auto ds = read("select p.id, p.idsolicitacao, p.numerodoc, p.datadoc, p.valordoc, p.barras,"
                         " a.solicitacao, a.valor, p.valordoc * 2 as \"Dobro\", count(*) over () as Total"
                         " from prestcontas p join adiantamento a on a.solicitacao = p.idsolicitacao");
    ASSERT_EQ(ds.rows.size(), 1u);

    struct Expect {
        const char* name;
        FieldType type;
        int size;
        bool pk, autoInc, readOnly, required;
        const char* table;
    };
    // Columns that come from no table (the expression and the window count) have an empty table
    // name and are read-only. Only prestcontas.id is an auto-increment key, and it is read-only
    // too.
    const std::vector<Expect> expected = {
        {"id", FieldType::Integer, 0, true, true, true, false, "prestcontas"},
        {"idsolicitacao", FieldType::Integer, 0, false, false, false, true, "prestcontas"},
        {"numerodoc", FieldType::Text, 20, false, false, false, true, "prestcontas"},
        {"datadoc", FieldType::Date, 0, false, false, false, true, "prestcontas"},
        {"valordoc", FieldType::Float, 0, false, false, false, true, "prestcontas"},
        {"barras", FieldType::Text, 44, false, false, false, false, "prestcontas"},
        {"solicitacao", FieldType::Integer, 0, true, false, false, true, "adiantamento"},
        {"valor", FieldType::Float, 0, false, false, false, true, "adiantamento"},
        {"Dobro", FieldType::Float, 0, false, false, true, false, ""},    // quoted alias: as spelled
        {"total", FieldType::LargeInt, 0, false, false, true, false, ""}, // unquoted: stored upper case
    };
    ASSERT_EQ(ds.fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& f = ds.fields[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(f.name, e.name);
        EXPECT_EQ(f.type, e.type);
        EXPECT_EQ(f.size, e.size);
        EXPECT_EQ(f.primaryKey, e.pk);
        EXPECT_EQ(f.autoInc, e.autoInc);
        EXPECT_EQ(f.readOnly, e.readOnly);
        EXPECT_EQ(f.required, e.required);
        EXPECT_EQ(f.table, e.table);
    }
    // Dates come back as text in the yyyy-mm-dd form.
    EXPECT_EQ(text(ds.rows[0][3]), "2024-04-02");
    EXPECT_EQ(text(ds.rows[0][5]), "<null>");
    // valordoc is 10, so the doubled expression reads 20.0.
    EXPECT_EQ(std::get<double>(ds.rows[0][8]), 20.0);
}

TEST_F(FirebirdDriver, TypesOfTheSchemaConvention)
{
    c->execute("insert into finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha)"
               " values ('DIARIAS', '3.3.90', 'Lei 1', 'Tudo', 30, 'S', 'N')",
               {}, opts);
    const auto ds = read("select * from finalidade");
    // lei is a blob, so it maps to Memo with size 0, while tipo keeps its declared length of 150.
    EXPECT_EQ(field(ds, "lei").type, FieldType::Memo);
    EXPECT_EQ(field(ds, "lei").size, 0);
    EXPECT_EQ(field(ds, "tipo").type, FieldType::Text);
    EXPECT_EQ(field(ds, "tipo").size, 150);
    EXPECT_EQ(field(ds, "prazo").type, FieldType::Integer);
    EXPECT_TRUE(field(ds, "id").autoInc);
    ASSERT_EQ(ds.rows.size(), 1u);
    // select * keeps the table's column order, and the fourth column is lei.
    EXPECT_EQ(text(ds.rows[0][3]), "Lei 1");

    // rdb$database has exactly one row, so each cast below yields a single value to check.
    const auto ts = read("select cast('2024-02-29 13:14:15' as timestamp) as quando, cast('07:08:09' as time) as hora,"
                         " cast(12.345 as numeric(9,2)) as preco, count(*) as total, cast('ãb' as char(4)) as fixo"
                         " from rdb$database");
    EXPECT_EQ(field(ts, "quando").type, FieldType::DateTime);
    // Timestamps use a T between date and time.
    EXPECT_EQ(text(ts.rows[0][0]), "2024-02-29T13:14:15");
    EXPECT_EQ(field(ts, "hora").type, FieldType::Time);
    EXPECT_EQ(text(ts.rows[0][1]), "07:08:09");
    EXPECT_EQ(field(ts, "preco").type, FieldType::Float);
    // numeric(9,2) rounds 12.345 to 12.35 and comes back as Float.
    EXPECT_DOUBLE_EQ(std::get<double>(ts.rows[0][2]), 12.35);
    EXPECT_EQ(std::get<std::int64_t>(ts.rows[0][3]), 1);
    // The size is 4 characters even though "ã" takes two bytes in UTF-8.
    EXPECT_EQ(field(ts, "fixo").size, 4);
    EXPECT_EQ(text(ts.rows[0][4]), "ãb  "); // CHAR keeps its blanks, counted in characters
}

TEST_F(FirebirdDriver, ViewListsOverdueAdvancesAndIsReadOnly)
{
    // today is used only in the failure message below.
    const auto today = std::get<std::string>(read("select current_date from rdb$database").rows[0][0]);
    // Dates are computed by the server from its own current_date, so the test and the view agree
    // on what today is.
    const auto plus = [&](int days) {
        return std::get<std::string>(
            read("select dateadd(" + std::to_string(days) + " day to current_date) from rdb$database").rows[0][0]);
    };
    insertAdvance(1, plus(-10));          // overdue
    insertAdvance(2, plus(5));            // falls due within 5 days
    insertAdvance(3, plus(6));            // not yet
    insertAdvance(4, plus(-1), "F");      // closed
    insertAdvance(5, plus(-1), "A", "S"); // annulled
    insertAdvance(6, "");                 // no due date: NULL
    // Only rows 1 and 2 come back: an advance due within five days is listed and one due in six is
    // not, while the closed, annulled and undated ones are left out.
    const auto ds = read("select * from viewAviso order by solicitacao");
    ASSERT_EQ(ds.fields.size(), 4u);
    EXPECT_EQ(ds.fields[0].name, "solicitacao");
    EXPECT_EQ(ds.fields[3].name, "fechar_em");
    EXPECT_EQ(ds.fields[3].type, FieldType::Date);
    for (const auto& f : ds.fields)
        EXPECT_TRUE(f.readOnly) << f.name;
    ASSERT_EQ(ds.rows.size(), 2u) << "today " << today;
    EXPECT_EQ(std::get<std::int64_t>(ds.rows[0][0]), 1);
    EXPECT_EQ(std::get<std::int64_t>(ds.rows[1][0]), 2);
}

// --- values and parameters ---------------------------------------------------------------

TEST_F(FirebirdDriver, EmptyValueIsNullForDatesAndStaysEmptyForText)
{
    // barras is bound to an empty text.
    c->execute("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc,"
               " idviagem, valorissqn) values (7, '2024-01-01', '1', 'REC', 'X', :barras, 1, 0, 0)",
               {{"barras", FieldType::Text, ""}}, opts);
    insertAdvance(7, "");
    const auto ds = read("select p.barras, a.fechar_em from prestcontas p join adiantamento a"
                         " on a.solicitacao = p.idsolicitacao");
    ASSERT_EQ(ds.rows.size(), 1u);
    // Text stays empty while the empty date turns to NULL.
    EXPECT_EQ(text(ds.rows[0][0]), "");
    EXPECT_EQ(text(ds.rows[0][1]), "<null>");
    // An empty value for an integer column is NULL as well, whatever type the client declared.
    c->execute("update adiantamento set ano = :ano", {{"ano", FieldType::Text, ""}}, opts);
    EXPECT_EQ(text(read("select ano from adiantamento").rows[0][0]), "<null>");
}

TEST_F(FirebirdDriver, TextIsCutToTheDeclaredLengthInCharacters)
{
    // tipodoc is VARCHAR(5); "ÇÃO" is 3 characters but 6 bytes.
    c->execute("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, valordoc, idviagem,"
               " valorissqn) values (1, :d, :n, :t, :r, 1, 0, 0)",
               {{"d", FieldType::Date, "2024-03-04"},
                {"n", FieldType::Text, "ÇÃO-12345678901234567890"},
                {"t", FieldType::Text, "NF-PSX"},
                {"r", FieldType::Text, "Padaria São João  "}},
               opts);
    const auto ds = read("select numerodoc, tipodoc, razaosocial from prestcontas");
    // numerodoc is VARCHAR(20): "ÇÃO-" is 4 characters plus 16 digits, which makes 20, although
    // the Ç and Ã each take two bytes. tipodoc keeps its first 5 characters, "NF-PS".
    EXPECT_EQ(text(ds.rows[0][0]), "ÇÃO-1234567890123456");
    EXPECT_EQ(text(ds.rows[0][1]), "NF-PS");
    // The default options do not trim, so razaosocial keeps its trailing blanks.
    EXPECT_EQ(text(ds.rows[0][2]), "Padaria São João  "); // trailing blanks stay
    // Without the cut Firebird refuses the long text with its own message.
    srv::TextOptions noCut{false, false, false};
    try {
        c->execute("update prestcontas set tipodoc = :t", {{"t", FieldType::Text, "TOO-LONG"}}, noCut);
        FAIL() << "a text longer than its column was accepted";
    } catch (const srv::DbError& e) {
        // Firebird's own message contains "truncation".
        EXPECT_NE(std::string(e.what()).find("truncation"), std::string::npos) << e.what();
    }
}

TEST_F(FirebirdDriver, LongTextRoundTripsThroughBlobs)
{
    // Over 100000 bytes of text with multibyte characters, so the blob path must carry UTF-8
    // intact.
    std::string big;
    for (int i = 0; big.size() < 100000; ++i)
        big += "Linha " + std::to_string(i) + " – ação, diárias e peças\n";
    // All three blob parameters are typed Memo: a long text, an empty text and std::nullopt, which
    // is written as NULL.
    c->execute(
        "insert into viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
        " participantes, obs) values (1, '2024-01-01', '2024-01-02', 'A', :local, 'V', :motivo, 'P', :obs)",
        {{"local", FieldType::Memo, big}, {"motivo", FieldType::Memo, ""}, {"obs", FieldType::Memo, std::nullopt}},
        opts);
    // The LIKE filter on the blob selects the row by its first line.
    const auto ds =
        read("select local, motivo, obs from viagem where local like :p", {{"p", FieldType::Text, "Linha 0%"}});
    ASSERT_EQ(ds.rows.size(), 1u);
    EXPECT_EQ(text(ds.rows[0][0]), big);
    EXPECT_EQ(text(ds.rows[0][1]), "");
    EXPECT_EQ(text(ds.rows[0][2]), "<null>");
}

TEST_F(FirebirdDriver, NamedParametersAreMatchedWithoutRegardToCase)
{
    // The parameter names differ in case from the placeholders and come in a different order from
    // the SQL, yet each is matched by name.
    c->execute("insert into orgao (id, orgao) values (:ID, :Nome)",
               {{"nome", FieldType::Text, "SAÚDE ':x' \"y\""}, {"id", FieldType::Integer, "6"}}, opts);
    // A colon inside a literal is no parameter; a name used twice takes the same value;
    // the trailing semicolon of the client's SQL is accepted.
    const auto ds = read("select id, orgao, ':nada' as lit from orgao where id = :k or id = :k + 100;",
                         {{"K", FieldType::Integer, "6"}});
    ASSERT_EQ(ds.rows.size(), 1u);
    EXPECT_EQ(text(ds.rows[0][1]), "SAÚDE ':x' \"y\"");
    EXPECT_EQ(text(ds.rows[0][2]), ":nada");
    // A text parameter of an integer column is converted by the server.
    EXPECT_EQ(read("select id from orgao where id = :k", {{"k", FieldType::Text, "6"}}).rows.size(), 1u);

    // The driver itself rejects a missing value or an integer parameter that does not parse,
    // naming the parameter. A Text "seis" is handed on, and the server refuses it with its
    // conversion error.
    const std::vector<std::pair<std::string, std::vector<Param>>> refused = {
        {"Parameter 'k' has no value", {}},
        {"Invalid integer for parameter 'k': 'seis'", {{"k", FieldType::Integer, "seis"}}},
        {"conversion error", {{"k", FieldType::Text, "seis"}}},
    };
    for (const auto& [message, params] : refused) {
        try {
            read("select id from orgao where id = :k", params);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const srv::DbError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST_F(FirebirdDriver, DatesAndTimestampsInTheWireForm)
{
    c->execute("insert into feriados (fe_data, fe_descricao) values (:d, :t)",
               {{"d", FieldType::Date, "2024-12-25"}, {"t", FieldType::Text, "Natal"}}, opts);
    // A DateTime parameter at midnight matches the DATE column.
    const auto ds = read("select fe_data, cast(fe_data as timestamp) as ts from feriados where fe_data = :d",
                         {{"d", FieldType::DateTime, "2024-12-25T00:00:00"}});
    ASSERT_EQ(ds.rows.size(), 1u);
    EXPECT_EQ(text(ds.rows[0][0]), "2024-12-25");
    EXPECT_EQ(text(ds.rows[0][1]), "2024-12-25T00:00:00");
    // A Date parameter must be in the yyyy-mm-dd form; "25/12/2024" throws.
    EXPECT_THROW(read("select * from feriados where fe_data = :d", {{"d", FieldType::Date, "25/12/2024"}}),
                 srv::DbError);
}

TEST_F(FirebirdDriver, SqlErrorsCarryTheServersText)
{
    try {
        read("select * from nao_existe");
        FAIL();
    } catch (const srv::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("Table unknown"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("NAO_EXISTE"), std::string::npos) << e.what();
    }
    // A ? placeholder in the named-parameter read is refused.
    EXPECT_THROW(read("select * from orgao where id = ?"), srv::DbError);

    // Two statements in one text: refused, and the first does not run either.
    c->execute("insert into orgao (id, orgao) values (1, 'A')", {}, opts);
    // The whole text is refused, so the earlier insert into orgao is still there.
    EXPECT_THROW(c->execute("delete from orgao; delete from feriados", {}, opts), srv::DbError);
    EXPECT_EQ(read("select * from orgao").rows.size(), 1u);
}

// --- transactions and the pooler's write path ------------------------------------------------

TEST_F(FirebirdDriver, TransactionsCommitAndRollBack)
{
    c->begin();
    EXPECT_TRUE(c->inTransaction());
    c->execute("insert into orgao (id, orgao) values (1, 'A')", {}, opts);
    EXPECT_EQ(read("select * from orgao").rows.size(), 1u); // the transaction sees its own row
    // A second attachment, which cannot see the first one's uncommitted row.
    auto other = srv::openConnection(db_->params());
    EXPECT_EQ(other->read("select * from orgao", {}, opts).rows.size(), 0u); // others do not yet
    c->rollback();
    EXPECT_FALSE(c->inTransaction());
    EXPECT_EQ(read("select * from orgao").rows.size(), 0u);

    c->begin();
    c->execute("insert into orgao (id, orgao) values (2, 'B')", {}, opts);
    c->commit();
    EXPECT_EQ(other->read("select orgao from orgao", {}, opts).rows.size(), 1u);
    // rollback with no open transaction does nothing, but commit with none throws.
    EXPECT_NO_THROW(c->rollback()); // nothing open: no-op
    EXPECT_THROW(c->commit(), srv::DbError);
}

TEST_F(FirebirdDriver, ARowLockedByAnotherRequestFailsTheWaitInsteadOfHanging)
{
    c->execute("insert into orgao (id, orgao) values (1, 'A')", {}, opts);
    auto other = srv::openConnection(db_->params());
    c->begin();
    c->execute("update orgao set orgao = 'B' where id = 1", {}, opts);
    // other starts its own transaction while c still holds its uncommitted update of row 1.
    other->begin();
    try {
        // This update meets c's uncommitted change and must fail at once with the server's
        // conflict message; if it waited instead, the test would hang here.
        other->execute("update orgao set orgao = 'C' where id = 1", {}, opts);
        ADD_FAILURE() << "the second writer did not meet the lock";
    } catch (const srv::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("update conflicts with concurrent update"), std::string::npos) << e.what();
    }
    // other rolls back, so after c commits the row holds c's "B".
    other->rollback();
    c->commit();
    EXPECT_EQ(std::get<std::string>(read("select orgao from orgao").rows[0][0]), "B");
}

TEST_F(FirebirdDriver, PositionalStatementsWithQuotedCatalogNames)
{
    // Catalog lookup ignores case here, and the names come back upper case, as Firebird stores
    // them.
    const auto cols = c->tableColumns("Prestcontas");
    ASSERT_TRUE(cols);
    ASSERT_EQ(cols->size(), 10u);
    EXPECT_EQ((*cols)[0].name, "ID");
    EXPECT_TRUE((*cols)[0].primaryKey);
    EXPECT_TRUE((*cols)[0].autoInc);
    EXPECT_EQ((*cols)[6].name, "BARRAS");
    EXPECT_EQ((*cols)[6].size, 44);
    EXPECT_FALSE((*cols)[6].required);
    EXPECT_TRUE((*cols)[1].required);
    // An unknown table gives an empty result, while a view is found.
    EXPECT_FALSE(c->tableColumns("nao_existe"));
    EXPECT_TRUE(c->tableColumns("VIEWAVISO"));

    // A plain lower-case name is upper-cased inside the quotes, while a name holding a quote keeps
    // its case and has the quote doubled.
    EXPECT_EQ(c->quoteIdentifier("idviagem"), "\"IDVIAGEM\"");
    EXPECT_EQ(c->quoteIdentifier("Mixed\"Name"), "\"Mixed\"\"Name\"");

    // The statement the pooler builds for an insert: the auto-increment key left out.
    const std::string sql =
        "insert into " + c->quoteIdentifier("prestcontas") + " (" + c->quoteIdentifier("idsolicitacao") + ", " +
        c->quoteIdentifier("datadoc") + ", " + c->quoteIdentifier("numerodoc") + ", " + c->quoteIdentifier("tipodoc") +
        ", " + c->quoteIdentifier("razaosocial") + ", " + c->quoteIdentifier("valordoc") + ", " +
        c->quoteIdentifier("idviagem") + ", " + c->quoteIdentifier("valorissqn") + ") values (?, ?, ?, ?, ?, ?, ?, ?)";
    // Three inserts with ? placeholders; each value carries its type and, for text, its declared
    // length. The dates are 2024-06-01 to 2024-06-03, built with char('1' + i), and valordoc is
    // 12.5, 25 and 37.5; each call returns 1 row.
    for (int i = 0; i < 3; ++i) {
        const std::int64_t n = c->executePositional(sql,
                                                    {{std::int64_t(9), FieldType::Integer, 0},
                                                     {std::string("2024-06-0") + char('1' + i), FieldType::Date, 0},
                                                     {std::string("DOC-") + std::to_string(i), FieldType::Text, 20},
                                                     {std::string("NF-e"), FieldType::Text, 5},
                                                     {std::string("EMPRESA"), FieldType::Text, 100},
                                                     {12.5 * (i + 1), FieldType::Float, 0},
                                                     {std::int64_t(0), FieldType::Integer, 0},
                                                     {0.0, FieldType::Float, 0}},
                                                    opts);
        EXPECT_EQ(n, 1);
    }
    const auto ds = read("select id, datadoc, valordoc, numerodoc from prestcontas order by id");
    ASSERT_EQ(ds.rows.size(), 3u);
    // The ids rise with insertion order, assigned by the database.
    EXPECT_LT(std::get<std::int64_t>(ds.rows[0][0]), std::get<std::int64_t>(ds.rows[1][0])); // assigned by the database
    EXPECT_EQ(text(ds.rows[2][1]), "2024-06-03");
    EXPECT_EQ(std::get<double>(ds.rows[2][2]), 37.5);

    // Rows changed, as the pooler counts them; an update that matches nothing is no error.
    const std::string update = "update " + c->quoteIdentifier("prestcontas") + " set " +
                               c->quoteIdentifier("numerodoc") + " = ? where " + c->quoteIdentifier("idsolicitacao") +
                               " = ?";
    // All three rows have idsolicitacao 9, so 3 are changed, while 8 matches none and returns 0
    // without error.
    EXPECT_EQ(c->executePositional(
                  update, {{std::string("X"), FieldType::Text, 20}, {std::int64_t(9), FieldType::Integer, 0}}, opts),
              3);
    EXPECT_EQ(c->executePositional(
                  update, {{std::string("X"), FieldType::Text, 20}, {std::int64_t(8), FieldType::Integer, 0}}, opts),
              0);
    // Inserts count the rows they wrote, one for VALUES, as many as the select gave otherwise.
    EXPECT_EQ(c->execute("insert into orgao (id, orgao) values (1, 'values (x)')", {}, opts), 1);
    // The select copies the three prestcontas rows, so 3 are written. The next insert selects no
    // row and writes 0, even with 'VALUES' in its text.
    EXPECT_EQ(c->execute("insert into orgao (id, orgao) select id + 10, numerodoc from prestcontas", {}, opts), 3);
    EXPECT_EQ(
        c->execute("insert into orgao (id, orgao) select id + 20, 'VALUES' from prestcontas where id < 0", {}, opts),
        0);

    // A NULL in a NOT NULL column is refused with the server's text; a wrong count of values too.
    try {
        // std::monostate binds NULL into numerodoc, which is NOT NULL, and the server's message
        // names the column.
        c->executePositional(update,
                             {{std::monostate{}, FieldType::Text, 20}, {std::int64_t(9), FieldType::Integer, 0}}, opts);
        ADD_FAILURE() << "NULL accepted in a NOT NULL column";
    } catch (const srv::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("NUMERODOC"), std::string::npos) << e.what();
    }
    // One value for two placeholders throws.
    EXPECT_THROW(c->executePositional(update, {{std::string("X"), FieldType::Text, 20}}, opts), srv::DbError);
}

// --- the two schemas ---------------------------------------------------------------------------

TEST_F(FirebirdDriver, SameFieldDefinitionsAsTheSqliteSchema)
{
    char tmpl[] = "/tmp/fb-schema-cmp-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/schema.db";
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    // The whole SQLite schema script is run at once; sqlite3_free accepts the null err left when
    // there is no error.
    const int rc = sqlite3_exec(h, fbtest::readText(SQLITE_SCHEMA_FILE).c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK);
    // The SQLite database is opened through the same openConnection, so both schemas are described
    // by the same driver interface.
    auto lite = srv::openConnection(srv::ConnectionParams{{"DriverID=SQLite", "Database=" + file}});

    for (const char* table : {"executor", "tomador", "orgao", "finalidade", "adiantamento", "prestcontas", "processo",
                              "viagem", "feriados", "usuarios", "codbarra", "acesso"}) {
        SCOPED_TRACE(table);
        const std::string sql = std::string("select * from ") + table;
        const auto a = lite->read(sql, {}, opts);
        const auto b = read(sql);
        ASSERT_EQ(a.fields.size(), b.fields.size());
        for (std::size_t i = 0; i < a.fields.size(); ++i) {
            const auto& x = a.fields[i];
            const auto& y = b.fields[i];
            SCOPED_TRACE(x.name);
            // SQLite keeps the name as written, and the lower-cased name must equal the Firebird
            // one, which comes back in lower case.
            EXPECT_EQ(srv::text::lower(x.name), y.name);
            EXPECT_EQ(x.type, y.type);
            EXPECT_EQ(x.size, y.size);
            EXPECT_EQ(x.primaryKey, y.primaryKey);
            EXPECT_EQ(x.autoInc, y.autoInc);
            EXPECT_EQ(x.readOnly, y.readOnly);
            EXPECT_EQ(x.required, y.required);
            EXPECT_EQ(x.table, y.table);
        }
    }
    // The connection is closed before the file is deleted; the folder can then be removed because
    // it is empty.
    lite.reset();
    std::remove(file.c_str());
    std::remove(dir.c_str());
}

} // namespace
