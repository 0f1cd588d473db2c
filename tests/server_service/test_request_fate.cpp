// A write whose answer is lost on the way: the client asks the data server what became of
// it, and learns it. Real HTTP service and client connection, with the stalling proxy in
// between, on both back ends (the Firebird one on the test server).
#include "DataServer.h"
#include "PoolerConnection.h"
#include "StallingProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using testsupport::DataServer;
using testsupport::StallingProxy;
using transport::FateCheck;
using transport::Outcome;

namespace {

class Fate : public ::testing::TestWithParam<std::string> {
protected:
    Fate() : server(options()), proxy(server.port()) {}

    DataServer::Options options() const
    {
        DataServer::Options o;
        o.backend = GetParam();
        o.tag = "request-fate";
        return o;
    }

    std::unique_ptr<transport::PoolerConnection> client(int port) const
    {
        auto c = std::make_unique<transport::PoolerConnection>();
        c->setHost("127.0.0.1");
        c->setPort(port);
        c->setUser(server.user());
        c->setPassword(server.password());
        c->setReadTimeoutMs(1000);
        c->setFateTimeoutMs(1000);
        EXPECT_TRUE(c->connect()) << c->lastError();
        return c;
    }

    std::string count(int id) const
    {
        return server.scalar("select count(*) from orgao where id = " + std::to_string(id));
    }

    static std::int64_t insert(transport::PoolerConnection& c, int id)
    {
        return c.execute("insert into orgao (id, orgao) values (" + std::to_string(id) + ", 'ORGAO')", {});
    }

    static wire::ChangeList renameTo(int id, const std::string& old, const std::string& name)
    {
        wire::ChangeList changes;
        changes.table = "orgao";
        changes.fields = {{"id", wire::FieldType::Integer, true}, {"orgao", wire::FieldType::Text}};
        wire::ChangeRecord rec;
        rec.kind = wire::ChangeKind::Update;
        rec.changed = {"orgao"};
        rec.values["orgao"] = name;
        rec.oldKeys["id"] = std::int64_t(id);
        rec.match["orgao"] = old;
        changes.records.push_back(rec);
        return changes;
    }

    DataServer server;
    StallingProxy proxy;
};

// The answer is swallowed or the connection closed once the server has run the write: the
// client gets the very answer the server sent, and the write stays done once.
TEST_P(Fate, ALostAnswerIsTheAnswerTheServerKept)
{
    for (const auto mode : {StallingProxy::Mode::NeverAnswer, StallingProxy::Mode::CloseWithoutAnswer}) {
        auto c = client(proxy.port());
        const int id = mode == StallingProxy::Mode::NeverAnswer ? 801 : 802;
        proxy.arm(mode);
        EXPECT_EQ(insert(*c, id), 1);
        EXPECT_EQ(count(id), "1");
    }
    // An apply's answer comes back whole, the rows another user changed meanwhile included.
    server.exec("insert into orgao (id, orgao) values (803, 'ANTES')");
    auto c = client(proxy.port());
    wire::ChangeList changes = renameTo(803, "ANTES", "DEPOIS");
    changes.records.push_back(renameTo(801, "OUTRO NOME", "PERDIDO").records[0]);
    std::vector<std::int64_t> unmatched;
    std::string error;
    proxy.arm(StallingProxy::Mode::NeverAnswer);
    ASSERT_TRUE(c->apply(changes, error, &unmatched)) << error;
    EXPECT_EQ(unmatched, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(server.scalar("select orgao from orgao where id = 803"), "DEPOIS");
    EXPECT_EQ(server.scalar("select orgao from orgao where id = 801"), "ORGAO");
}

// The server stops answering altogether after running the write: the fate stays unknown,
// and the failure says the question went unanswered too.
TEST_P(Fate, AServerThatAnswersNothingLeavesTheFateUnknown)
{
    auto c = client(proxy.port());
    proxy.arm(StallingProxy::Mode::NeverAnswerAgain);
    try {
        insert(*c, 811);
        FAIL() << "no answer came, yet the write was reported done";
    } catch (const transport::PoolerError& e) {
        EXPECT_EQ(e.failure().outcome, Outcome::Unknown);
        EXPECT_EQ(e.failure().fateCheck, FateCheck::NoAnswer);
    }
    EXPECT_GE(proxy.swallowed(), 1); // the question was asked
    EXPECT_EQ(count(811), "1");
}

// The write reaches the server only after its client gave up and asked: the server had
// never seen it, gives it up, and refuses it when it comes. Nothing is written, and the
// client is told so: it may keep what the user typed and send it again.
TEST_P(Fate, AWriteThatArrivesAfterItsQuestionNeverRuns)
{
    auto c = client(proxy.port());
    proxy.setDelay(std::chrono::milliseconds(2500));
    proxy.arm(StallingProxy::Mode::DelayRequest);
    try {
        insert(*c, 821);
        FAIL() << "the write was reported done before the server had it";
    } catch (const transport::PoolerError& e) {
        EXPECT_EQ(e.failure().outcome, Outcome::NotSent);
        EXPECT_EQ(e.failure().fateCheck, FateCheck::NotRun);
        EXPECT_NE(std::string(e.what()).find("nada dele foi gravado"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(proxy.waitPeerAnswered());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count(821), "0");
    // Sent again, it is a request of its own and runs.
    EXPECT_EQ(insert(*c, 821), 1);
    EXPECT_EQ(count(821), "1");
}

// The service was started again (another process on the same database) between the
// client's echo and its write: what the new service answers of the request cannot be
// trusted, and the failure says so.
TEST_P(Fate, AServiceStartedAgainCannotTellTheFate)
{
    auto c = client(proxy.port());
    server.stop();
    DataServer::Options o;
    o.settings = testsupport::readText(server.settings());
    o.tag = "request-fate-again";
    DataServer again(o);
    StallingProxy second(again.port());
    c->setPort(second.port());
    second.arm(StallingProxy::Mode::NeverAnswer);
    try {
        insert(*c, 831);
        FAIL() << "the answer of a service started again was trusted";
    } catch (const transport::PoolerError& e) {
        EXPECT_EQ(e.failure().outcome, Outcome::Unknown);
        EXPECT_EQ(e.failure().fateCheck, FateCheck::ServerRestarted);
    }
    EXPECT_EQ(count(831), "1");
}

// A request sent twice under one id (an HTTP client that resends by itself) runs once; a
// question after it gets the first answer back.
TEST_P(Fate, OneIdRunsOnce)
{
    auto c = client(server.port());
    wire::Request r;
    r.op = wire::Operation::Execute;
    r.sql = "insert into orgao (id, orgao) values (851, 'UMA VEZ')";
    r.id = "mesmo-pedido-851";
    EXPECT_TRUE(c->exchange(r).ok);
    const wire::Response again = c->exchange(r);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(count(851), "1");
    wire::Request question;
    question.op = wire::Operation::Fate;
    question.id = r.id;
    const wire::Response fate = c->exchange(question);
    ASSERT_TRUE(fate.ok) << fate.error;
    EXPECT_EQ(fate.fate, wire::RequestFate::Ended);
    EXPECT_EQ(wire::decodeResponse(r.op, fate.answer).rowsAffected, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, Fate, ::testing::Values("SQLite", "FB"),
                         [](const auto& info) { return info.param == "FB" ? "Firebird" : "SQLite"; });

} // namespace
