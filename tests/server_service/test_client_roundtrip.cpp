// The client's own pooler connection (libcurl, gzip both ways) against the real service:
// both ends must speak the same messages.
#include "PoolerConnection.h"
#include "ServiceTest.h"
#include "StallingProxy.h"

using namespace servicetest;
using wire::FieldType;

namespace {

// Only sets the address and credentials; nothing connects here, and a caller may still change the
// port afterwards, as the proxy test does.
void pointAt(transport::PoolerConnection& c, const RunningService& running, const std::string& password)
{
    c.setHost("127.0.0.1");
    c.setPort(running.port());
    c.setUser("Admin");
    c.setPassword(password);
}

} // namespace

TEST(ClientRoundTrip, ConnectReadApplyAndRefusalsAsTheClientSeesThem)
{
    ProgramFolder folder;
    RunningService running(folder);

    transport::PoolerConnection refused;
    pointAt(refused, running, "errada");
    // A wrong password makes connect() return false and leaves connected() false too.
    EXPECT_FALSE(refused.connect());
    EXPECT_FALSE(refused.connected());

    transport::PoolerConnection otherName;
    pointAt(otherName, running, "s3cr:et");
    // The encoder sends "TServerMetodos.PoolerDB", so a pooler name that differs only in letter
    // case is refused at connect.
    otherName.setPoolerName("TServerMetodos.poolerdb");
    EXPECT_FALSE(otherName.connect());

    transport::PoolerConnection c;
    pointAt(c, running, "s3cr:et");
    ASSERT_TRUE(c.connect()) << c.lastError();

    // The :pid parameter travels as the text "2" typed Integer; exactly one row must come back,
    // and its id field must be flagged as the primary key.
    const auto orgaos = c.read("select id, orgao from orgao where id = :pid", {{"pid", FieldType::Integer, "2"}});
    ASSERT_EQ(orgaos.rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(orgaos.rows[0][1]), "SAÚDE");
    EXPECT_TRUE(orgaos.fields[0].primaryKey);

    wire::ChangeList changes;
    changes.table = "doc";
    // The change list takes its field descriptions from a real read of doc, so the server sees the
    // table's own columns.
    changes.fields = c.read("select * from doc", {}).fields;
    for (int i = 0; i < 120; ++i) {
        wire::ChangeRecord rec;
        rec.values = {{"numero", std::string("Nº ") + std::to_string(i)}, {"valor", i * 1.5}};
        changes.records.push_back(rec);
    }
    std::string error;
    ASSERT_TRUE(c.apply(changes, error)) << error;
    const auto back = c.read("select count(*), sum(valor), max(numero) from doc", {});
    EXPECT_EQ(std::get<std::int64_t>(back.rows[0][0]), 120);
    // The sum of i * 1.5 for i from 0 to 119 is 1.5 * 7140 = 10710.
    EXPECT_DOUBLE_EQ(std::get<double>(back.rows[0][1]), 1.5 * 119 * 120 / 2);
    // numero is text, so max compares characters: "Nº 99" beats "Nº 119" because '9' is greater
    // than '1'.
    EXPECT_EQ(std::get<std::string>(back.rows[0][2]), "Nº 99");

    try {
        c.read("select * from naoexiste", {});
        FAIL() << "the refused read must raise";
    } catch (const transport::PoolerError& e) {
        // The driver's message reaches the client unchanged, as the PoolerError's text.
        EXPECT_STREQ(e.what(), "no such table: naoexiste");
    }
    // The delete is keyed by numero alone, and the refusal's text must mention id.
    changes.records = {wire::ChangeRecord{wire::ChangeKind::Delete, {}, {}, {{"numero", std::string("x")}}}};
    EXPECT_FALSE(c.apply(changes, error));
    EXPECT_NE(error.find("id"), std::string::npos) << error;
}

// Reads go on the connection the client keeps alive; every request that may write goes on a
// connection of its own, never resent by the HTTP client. Connections are counted where they
// arrive, at a proxy in front of the service.
TEST(ClientRoundTrip, ReadsReuseTheirConnectionAndWritesOpenAFreshOne)
{
    ProgramFolder folder;
    RunningService running(folder);
    testsupport::StallingProxy proxy(running.port());
    transport::PoolerConnection c;
    pointAt(c, running, "s3cr:et");
    // The client goes through the proxy rather than straight to the service, so every connection
    // it opens is counted there.
    c.setPort(proxy.port());
    ASSERT_TRUE(c.connect()) << c.lastError();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(c.read("select id, orgao from orgao where id = :pid", {{"pid", FieldType::Integer, "1"}}).rows.size(),
                  1u);
    EXPECT_EQ(proxy.connections(), 1) << "1,000 single-row reads and the echo";

    wire::ChangeList changes;
    changes.table = "solto";
    changes.fields = c.read("select * from solto", {}).fields;
    changes.records = {wire::ChangeRecord{wire::ChangeKind::Insert, {{"a", std::int64_t(3)}}, {}, {}}};
    const struct {
        const char* what;
        std::function<void()> run;
        int newConnections;
    } cases[] = {
        {"plain selects in other spellings",
         [&] {
             // Upper case, leading whitespace and a missing space are still recognized as plain
             // reads, so none of them opens a connection.
             for (const char* sql : {"SELECT * from solto", "\n\tselect(1)", "Select*from solto", "select\n1"})
                 c.read(sql, {});
         },
         0},
        {"an execute", [&] { c.execute("update solto set b = 'x' where a = 1", {}); }, 1},
        {"an apply",
         [&] {
             std::string error;
             ASSERT_TRUE(c.apply(changes, error)) << error;
         },
         1},
        {"a read that inserts", [&] { c.read("insert into solto (a) values (4) returning a", {}); }, 1},
        {"a read that begins with WITH", [&] { c.read("with t as (select 1) select * from t", {}); }, 1},
    };
    // Each case is measured as the rise in the proxy's count across its own run.
    for (const auto& k : cases) {
        const int before = proxy.connections();
        k.run();
        EXPECT_EQ(proxy.connections() - before, k.newConnections) << k.what;
    }
    // The apply's row 3 and the returning insert's row 4 each arrive exactly once; a resent write
    // would raise this count.
    EXPECT_EQ(sqliteScalar(folder.db(), "select count(*) from solto"), "4");
}
