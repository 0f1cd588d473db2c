// The client's own pooler connection (libcurl, gzip both ways) against the real service:
// both ends must speak the same messages.
#include "PoolerConnection.h"
#include "ServiceTest.h"

using namespace servicetest;
using wire::FieldType;

namespace {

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
    EXPECT_FALSE(refused.connect());
    EXPECT_FALSE(refused.connected());

    transport::PoolerConnection otherName;
    pointAt(otherName, running, "s3cr:et");
    otherName.setPoolerName("TServerMetodos.poolerdb");
    EXPECT_FALSE(otherName.connect());

    transport::PoolerConnection c;
    pointAt(c, running, "s3cr:et");
    ASSERT_TRUE(c.connect()) << c.lastError();

    const auto orgaos = c.read("select id, orgao from orgao where id = :pid", {{"pid", FieldType::Integer, "2"}});
    ASSERT_EQ(orgaos.rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(orgaos.rows[0][1]), "SAÚDE");
    EXPECT_TRUE(orgaos.fields[0].primaryKey);

    wire::ChangeList changes;
    changes.table = "doc";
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
    EXPECT_DOUBLE_EQ(std::get<double>(back.rows[0][1]), 1.5 * 119 * 120 / 2);
    EXPECT_EQ(std::get<std::string>(back.rows[0][2]), "Nº 99");

    try {
        c.read("select * from naoexiste", {});
        FAIL() << "the refused read must raise";
    } catch (const transport::PoolerError& e) {
        EXPECT_STREQ(e.what(), "no such table: naoexiste");
    }
    changes.records = {wire::ChangeRecord{wire::ChangeKind::Delete, {}, {}, {{"numero", std::string("x")}}}};
    EXPECT_FALSE(c.apply(changes, error));
    EXPECT_NE(error.find("id"), std::string::npos) << error;
}
