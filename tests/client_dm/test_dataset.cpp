// The client dataset against a real data server on loopback over a real SQLite file.
#include "ClientDataSet.h"
#include "DataServerFixture.h"
#include "DataSetModel.h"
#include "DisplayFormat.h"
#include "LocaleCheck.h"
#include "PoolerConnection.h"

#include <QSignalSpy>
#include <QTest>

using namespace clienttest;

namespace {

// Connected aims one connection at the fixture server with its credentials and records every
// connection outcome in order. Tests read that log in three ways: the whole list, its last entry
// to see whether the latest exchange was accepted, and its size to count exchanges.
struct Connected {
    explicit Connected(const DataServer& server)
    {
        connection.setHost("127.0.0.1");
        connection.setPort(server.port());
        connection.setUser(server.user());
        connection.setPassword(server.password());
        // The lambda holds this and ignores the message text. Each event, success or failure,
        // appends one bool to this object's outcomes, so a Connected is built in place and used
        // where it stands.
        connection.setConnectionEvent([this](bool ok, const std::string&) { outcomes << ok; });
    }
    transport::PoolerConnection connection;
    QList<bool> outcomes;
};

// A dataset with declared fields over the departments table.
std::unique_ptr<ClientDataSet> orgaos(transport::PoolerConnection& c)
{
    auto q = std::make_unique<ClientDataSet>(QStringLiteral("qOrgao"));
    // The dataset keeps a raw pointer to c, so the connection must outlive the returned dataset.
    q->setConnection(&c);
    q->setSql(QStringLiteral("Select id, orgao From orgao order by id"));
    // applyUpdates writes inserts, updates and deletes into this table.
    // anEditedKeyIsFoundByItsOriginalValueAndStored shows that it finds rows by the field marked
    // key.
    q->setUpdateTableName(QStringLiteral("orgao"));
    // id is the only key here. Updates and deletes locate the row by its original id, and a
    // changed id is written as the new value.
    q->addField(QStringLiteral("id"), FieldType::Integer, 0, true)->key = true;
    // The 150 here is the length setAsString cuts to: editingStatesFollowTheDatasetRules writes
    // 200 characters and reads back 150.
    q->addField(QStringLiteral("orgao"), FieldType::Text, 150, true);
    return q;
}

void insertDocs(const DataServer& s, int solicitacao, const QList<double>& values)
{
    // All inserts go into one string and are run by a single exec. Every row shares the request
    // id, date, texts and valorissqn and differs only in valordoc. For example, {10.5, 20.25}
    // gives two rows with 10.50 and 20.25.
    QString sql;
    // A plain %2 marker with format 'f' and precision 2 writes a dot as the decimal separator
    // whatever the locale, so SQLite reads a number.
    for (double v : values)
        sql += QStringLiteral(
                   "insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, "
                   "valordoc, idviagem, valorissqn) values (%1, '2025-03-01', 'N1', 'REC', 'LOJA', '', %2, 0, 1.5);")
                   .arg(solicitacao)
                   .arg(v, 0, 'f', 2);
    s.exec(sql);
}

} // namespace

class TestDataSet : public QObject {
    Q_OBJECT
private slots:
    // If initTestCase fails, QtTest runs none of the other slots. A locale problem is therefore
    // reported once, with its own text.
    void initTestCase() { QVERIFY2(testsupport::localeProblem().empty(), testsupport::localeProblem().c_str()); }

    // No fields are declared, so they come from the server's answer. The server also supplies the
    // key and auto-increment flags and the text size, for example 200 for nome.
    void openCreatesFieldsFromTheAnswerWithTheServersFlags()
    {
        DataServer s;
        // rg is inserted as NULL so that reading it proves a missing value arrives as null, not as
        // an empty text.
        s.exec("insert into executor (re, nome, rg, cpf, funcao, ativo) values (42, 'ANA', NULL, '12345678901', "
               "'CHEFE', 'S');");
        Connected c(s);
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select * from executor"));
        q.open();
        QVERIFY(q.active());
        QCOMPARE(q.recordCount(), 1);
        QCOMPARE(q.fieldByName("id")->isKey(), true);
        QCOMPARE(q.fieldByName("id")->autoInc, true);
        QCOMPARE(q.fieldByName("re")->isKey(), false);
        QCOMPARE(q.fieldByName("nome")->size, 200);
        QCOMPARE(q.fieldByName("re")->value(), QVariant(42));
        QVERIFY(q.fieldByName("rg")->isNull());
        QCOMPARE(q.fieldByName("nome")->asString(), QStringLiteral("ANA"));
        // On a fresh connection the first open costs two exchanges: the connect echo and then the
        // select. Later tests count on this when they compare sizes of outcomes.
        QCOMPARE(c.outcomes, (QList<bool>{true, true})); // the echo, then the read
        // The database assigns the auto-increment key: the client cannot write it.
        q.edit();
        bool threw = false;
        try {
            // The dataset is in edit state, yet writing an auto-increment field still throws,
            // because the database assigns that value.
            q.fieldByName("id")->setAsInteger(99);
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
        // cancel drops the failed edit so the dataset ends in browse state.
        q.cancel();
    }

    void aRefusedReadThrowsTheServersTextAndLeavesTheQueryClosed()
    {
        DataServer s;
        Connected c(s);
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select * from nao_existe"));
        QString text;
        try {
            // The server refuses the unknown table. open throws a DataSetError whose message
            // carries the server's own text, which names the table.
            q.open();
        } catch (const DataSetError& e) {
            text = e.message();
        }
        QVERIFY2(text.contains(QStringLiteral("nao_existe")), qPrintable(text));
        QVERIFY(!q.active());
        // The refused read is reported to the connection event as false, even though the connect
        // before it was true.
        QCOMPARE(c.outcomes.last(), false);
    }

    void aServerThatIsDownLeavesTheQueryClosedWithoutError()
    {
        // No data server listens on this port, so the connect inside open fails.
        LoopbackPort nothing(false);
        transport::PoolerConnection conn;
        conn.setHost("127.0.0.1");
        conn.setPort(nothing.port());
        QList<bool> outcomes;
        conn.setConnectionEvent([&](bool ok, const std::string&) { outcomes << ok; });
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&conn);
        q.setSql(QStringLiteral("select 1 as um"));
        // When the connect fails, open neither throws nor activates the dataset. The failure is
        // visible only through active() and the connection event.
        q.open(); // no exception
        QVERIFY(!q.active());
        // There is exactly one outcome: the failed connect. No read was attempted after it.
        QCOMPARE(outcomes, QList<bool>{false});
        QVERIFY(!conn.connected());
    }

    void aServerThatNeverAnswersFailsTheConnectAfterTheReadTimeOut()
    {
        // This peer accepts the connection but never answers, per the comment in
        // onceConnectedAReadWithoutAnAnswerFailsWithAnError.
        LoopbackPort silent(true);
        transport::PoolerConnection conn;
        conn.setHost("127.0.0.1");
        conn.setPort(silent.port());
        // With a 1000 ms read timeout, connect waits about one second for the echo before it
        // returns false. That wait is the running time of this test.
        conn.setReadTimeoutMs(1000);
        QVERIFY(!conn.connect());
        // lastError holds the connection's timeout text. It is checked by substring so that extra
        // detail around it does not break the test.
        QVERIFY2(conn.lastError().find("Tempo de espera esgotado") != std::string::npos, conn.lastError().c_str());
    }

    void onceConnectedAReadWithoutAnAnswerFailsWithAnError()
    {
        DataServer s;
        Connected c(s);
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select 1 as um"));
        // This first open succeeds against the real server and makes the dataset active.
        q.open();
        QVERIFY(q.active());
        // The same connection now meets a peer that accepts but never answers.
        LoopbackPort silent(true);
        c.connection.setPort(silent.port());
        c.connection.setReadTimeoutMs(1000);
        bool threw = false;
        try {
            // open is called again on an active dataset with the new port and timeout. It throws
            // rather than keep the earlier answer, and it deactivates the dataset.
            q.open();
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!q.active());
        QCOMPARE(c.outcomes.last(), false);
        QVERIFY(c.connection.connected()); // stays established; the failure shows in the read
    }

    void wrongCredentialsOrAnEmptyHostAreAFailedConnect()
    {
        DataServer s;
        // The cases are, in order: a wrong password, an empty user and password, and an empty host
        // with the right user. Each must make connect return false.
        struct Case {
            std::string host, user, password;
        } cases[] = {{"127.0.0.1", "dm-user", "errada"}, {"127.0.0.1", "", ""}, {"", "dm-user", "dm s3nha:1"}};
        for (const Case& k : cases) {
            transport::PoolerConnection conn;
            conn.setHost(k.host);
            conn.setPort(s.port());
            conn.setUser(k.user);
            conn.setPassword(k.password);
            // The user name is the failure text, so a failing case is identified by its user.
            QVERIFY2(!conn.connect(), k.user.c_str());
        }
        // The echo names the pooler exactly; another letter case is not connected.
        transport::PoolerConnection conn;
        conn.setHost("127.0.0.1");
        conn.setPort(s.port());
        conn.setUser(s.user());
        conn.setPassword(s.password());
        // This name differs from the expected pooler name only in letter case. The comparison with
        // the echo is case-sensitive, so connect fails.
        conn.setPoolerName("TServerMetodos.poolerdb");
        QVERIFY(!conn.connect());
    }

    void paramsComeFromTheSqlMarkersAndTravelTyped()
    {
        // Markers inside single quotes, inside double quotes, after -- up to the end of the line,
        // and in a :: cast are skipped. Names are compared without case, so :Pano repeats :pano
        // and is listed once, in its first spelling. Underscores and digits belong to the name, as
        // in d_1. The result is in order of first appearance.
        QCOMPARE(ClientDataSet::parseParamNames(QStringLiteral(
                     "select ':x', \"a:b\" from t where a = :pano and b=:Pano -- :c\n and d::int = :d_1")),
                 (QStringList{QStringLiteral("pano"), QStringLiteral("d_1")}));
        DataServer s;
        s.exec("insert into processo (ano, sequencia) values (2024, 10); insert into processo (ano, sequencia) values "
               "(2025, 3);");
        Connected c(s);
        ClientDataSet q(QStringLiteral("qProcesso"));
        q.setConnection(&c.connection);
        // setSql builds the parameter list from the markers. A new parameter starts as Text, and
        // the trailing semicolon does not hide :pano.
        q.setSql(QStringLiteral("Select * From processo where ano = :pano;"));
        QCOMPARE(q.paramByName("pano")->type, FieldType::Text);
        // Setting an integer changes the parameter's type to Integer, so it reaches the server as
        // a number and matches the integer column ano.
        q.paramByName("pano")->setAsInteger(2025);
        QCOMPARE(q.paramByName("pano")->type, FieldType::Integer);
        q.open();
        QCOMPARE(q.recordCount(), 1);
        QCOMPARE(q.fieldByName("sequencia")->asInteger(), 3);
        // Replacing the SQL keeps the value of a parameter of the same name.
        q.setSql(QStringLiteral("Select * From processo where ano = :pano and sequencia > :pmin"));
        QVERIFY(!q.active());
        // The value is stored as qint64, not int, which is why the expected QVariant is built from
        // qint64.
        QCOMPARE(q.paramByName("pano")->value, QVariant(qint64(2025)));
        q.paramByName("pmin")->setAsInteger(5);
        q.open();
        // The query asks for ano 2025 with sequencia above 5. The only 2025 row has sequencia 3,
        // so no rows are returned.
        QCOMPARE(q.recordCount(), 0);
        bool threw = false;
        try {
            // An unknown parameter name throws instead of returning a null pointer.
            q.paramByName("nada");
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void insertsUpdatesAndDeletesRoundTripInOneApply()
    {
        DataServer s;
        s.exec("insert into orgao (id, orgao) values (1, 'SAUDE'), (2, 'EDUCACAO'), (3, 'OBRAS');");
        Connected c(s);
        auto q = orgaos(c.connection);
        q->open();
        QCOMPARE(q->recordCount(), 3);
        q->append();
        q->fieldByName("id")->setAsInteger(10);
        q->fieldByName("orgao")->setAsString(QStringLiteral("FAZENDA É"));
        q->post();
        QVERIFY(q->locate("id", 2));
        q->edit();
        q->fieldByName("orgao")->setAsString(QStringLiteral("EDUCAÇÃO"));
        q->post();
        QVERIFY(q->locate("id", 3));
        q->deleteRecord();
        // The append, the edit and the delete are kept as three separate changes until
        // applyUpdates. They all go out in that single call.
        QCOMPARE(q->pendingChangeCount(), 3);
        QString error;
        QVERIFY2(q->applyUpdates(error), qPrintable(error));
        QCOMPARE(q->pendingChangeCount(), 0);
        // Rows ordered by id: 3 is gone, 2 carries the accented text, and 10 is new. Non-ASCII
        // text survives the round trip both ways.
        QCOMPARE(s.scalar("select group_concat(id || '=' || orgao, ',') from (select * from orgao order by id)"),
                 QStringLiteral("1=SAUDE,2=EDUCAÇÃO,10=FAZENDA É"));
        // Nothing left to send.
        QVERIFY(!q->applyUpdates(error));
        QCOMPARE(error, ClientDataSet::noChangesText());
    }

    void anEditedKeyIsFoundByItsOriginalValueAndStored()
    {
        DataServer s;
        s.exec("insert into orgao (id, orgao) values (1, 'SAUDE'), (2, 'EDUCACAO');");
        Connected c(s);
        auto q = orgaos(c.connection);
        q->open();
        QVERIFY(q->locate("id", 2));
        q->edit();
        // The key itself changes, from 2 to 20. The update must find the row by the id read from
        // the server, not by the new one.
        q->fieldByName("id")->setAsInteger(20);
        q->fieldByName("orgao")->setAsString(QStringLiteral("EDUCAÇÃO"));
        q->post();
        QString error;
        QVERIFY2(q->applyUpdates(error), qPrintable(error));
        QCOMPARE(s.scalar("select group_concat(id || '=' || orgao, ',') from (select * from orgao order by id)"),
                 QStringLiteral("1=SAUDE,20=EDUCAÇÃO"));
        // The applied key is now the original one: a second edit finds the row again.
        q->edit();
        q->fieldByName("id")->setAsInteger(21);
        q->post();
        QVERIFY2(q->applyUpdates(error), qPrintable(error));
        QCOMPARE(s.scalar("select group_concat(id, ',') from (select id from orgao order by id)"),
                 QStringLiteral("1,21"));
    }

    void autoIncrementKeysComeBackAfterARefresh()
    {
        DataServer s;
        Connected c(s);
        ClientDataSet q(QStringLiteral("qPrestContas"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select * from prestcontas order by id"));
        q.setUpdateTableName(QStringLiteral("prestcontas"));
        q.open();
        // Two rows are appended without an id, differing in date, number and amount: 10.25 and
        // 20.5.
        for (int i = 0; i < 2; ++i) {
            q.append();
            q.fieldByName("idsolicitacao")->setAsInteger(2025000001);
            q.fieldByName("datadoc")->setAsDate(QDate(2025, 3, 1 + i));
            q.fieldByName("numerodoc")->setAsString(QStringLiteral("N%1").arg(i));
            q.fieldByName("tipodoc")->setAsString(QStringLiteral("REC"));
            q.fieldByName("razaosocial")->setAsString(QStringLiteral("LOJA"));
            q.fieldByName("barras")->setAsString(QString()); // an empty text stays empty
            q.fieldByName("valordoc")->setAsFloat(10.25 * (i + 1));
            q.fieldByName("idviagem")->setAsInteger(0);
            q.fieldByName("valorissqn")->setAsFloat(0);
            q.post();
        }
        // The current row is the second append, and its id stays null. The database fills it in
        // when the row is written, and the client sees it only after a re-read.
        QVERIFY(q.fieldByName("id")->isNull());
        QString error;
        QVERIFY2(q.applyUpdates(error), qPrintable(error));
        // refresh re-reads the table. The rows come back in id order with ids the database
        // assigned, one after the other.
        q.refresh();
        QCOMPARE(q.recordCount(), 2);
        q.first();
        const int first = q.fieldByName("id")->asInteger();
        q.next();
        QVERIFY(first > 0);
        QCOMPARE(q.fieldByName("id")->asInteger(), first + 1);
        // The second row read back has day 2, matching i = 1 in the loop.
        QCOMPARE(q.fieldByName("datadoc")->asDate(), QDate(2025, 3, 2));
        // An empty QString is stored as '' rather than NULL, so both rows match barras = ''.
        QCOMPARE(s.scalar("select count(*) from prestcontas where barras = ''"), QStringLiteral("2"));
    }

    void anEditSavedAsItWasReadIsSavedWithoutSendingAnything()
    {
        DataServer s;
        s.exec("insert into orgao (id, orgao) values (1, 'SAUDE');");
        Connected c(s);
        auto q = orgaos(c.connection);
        q->open();
        // This is the number of exchanges so far, the connect and the open, taken as a baseline.
        const int exchanges = c.outcomes.size();
        // "Alterar" and "Gravar" with nothing changed: the record is stored as shown.
        q->edit();
        // Writing the same value that was read leaves the row unchanged, so post records no
        // pending change.
        q->fieldByName("orgao")->setAsString(QStringLiteral("SAUDE"));
        q->post();
        QCOMPARE(q->pendingChangeCount(), 0);
        QString error;
        // An edit posted without changes still counts as saved. applyUpdates returns true and
        // sends nothing, as the next check shows.
        QVERIFY2(q->applyUpdates(error), qPrintable(error));
        QCOMPARE(c.outcomes.size(), exchanges); // nothing went to the server
        // Once saved, a second apply has nothing to save again.
        QVERIFY(!q->applyUpdates(error));
        QCOMPARE(error, ClientDataSet::noChangesText());
        // A changed edit followed by an unchanged one still sends the change.
        q->edit();
        q->fieldByName("orgao")->setAsString(QStringLiteral("SAÚDE"));
        q->post();
        q->edit();
        // The unchanged second edit must not erase the pending change from the first edit. The
        // apply still writes SAÚDE.
        q->post();
        QVERIFY2(q->applyUpdates(error), qPrintable(error));
        QCOMPARE(s.scalar("select orgao from orgao where id = 1"), QStringLiteral("SAÚDE"));
    }

    void aFailedApplyAnswersTheServersTextAndLeavesNothingToResend()
    {
        DataServer s;
        s.exec("insert into orgao (id, orgao) values (1, 'SAUDE');");
        Connected c(s);
        auto q = orgaos(c.connection);
        q->open();
        q->append();
        // Id 1 is already in the table, so the insert breaks the unique key.
        q->fieldByName("id")->setAsInteger(1); // the key exists already
        q->fieldByName("orgao")->setAsString(QStringLiteral("DUPLICADO"));
        q->post();
        QString error;
        // The database refuses the insert. applyUpdates returns false with SQLite's constraint
        // text, and the refused exchange shows as false in outcomes.
        QVERIFY(!q->applyUpdates(error));
        QVERIFY2(error.contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(c.outcomes.last(), false);
        // The refused row stays on screen, no longer cached.
        QCOMPARE(q->recordCount(), 2);
        QVERIFY(!q->applyUpdates(error));
        QCOMPARE(error, ClientDataSet::noChangesText());
        QCOMPARE(s.scalar("select count(*) from orgao"), QStringLiteral("1"));
    }

    void closingOrReopeningDropsUnappliedChanges()
    {
        DataServer s;
        Connected c(s);
        auto q = orgaos(c.connection);
        // The first pass closes and then opens. The second pass calls open on a dataset that is
        // already open. Both must drop the unapplied insert.
        for (int reopenInstead = 0; reopenInstead < 2; ++reopenInstead) {
            q->open();
            q->append();
            q->fieldByName("id")->setAsInteger(5);
            q->fieldByName("orgao")->setAsString(QStringLiteral("PERDIDO"));
            q->post();
            if (reopenInstead)
                q->open();
            else
                q->close();
            q->open();
            // The re-read shows only the server's rows, and orgao is empty here, so the appended
            // row 5 is gone.
            QCOMPARE(q->recordCount(), 0);
            QString error;
            QVERIFY(!q->applyUpdates(error));
            QCOMPARE(error, ClientDataSet::noChangesText());
        }
        QCOMPARE(s.scalar("select count(*) from orgao"), QStringLiteral("0"));
    }

    // A re-read stays on the row the user acts on, found by its key, whatever moved around it:
    // another user's row ahead of it, a refused delete, a key changed by the save, a new row
    // whose key the database assigned. A row that is gone: the same row number.
    void refreshStaysOnTheRowByItsKey_data()
    {
        // acao picks the action the test takes before the refresh, from the branches in
        // refreshStaysOnTheRowByItsKey.
        QTest::addColumn<QString>("acao");
        QTest::addColumn<QString>("linha");    // the row acted on
        QTest::addColumn<QString>("esperado"); // the current row after the refresh
        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
        // The new row '0 PRIMEIRO' sorts first by name, so B moves from position 1 to 2. The
        // dataset still lands on B by its key 20.
        QTest::newRow("linha de outro usuário antes") << QStringLiteral("antes") << b << b;
        QTest::newRow("exclusão recusada da última") << QStringLiteral("exclusao recusada") << c << c;
        QTest::newRow("exclusão recusada") << QStringLiteral("exclusao recusada") << b << b;
        // C, the last row, is deleted, so its row number 2 is past the end. The dataset lands on
        // the last row that remains, B.
        QTest::newRow("exclusão aceita da última") << QStringLiteral("exclusao aceita") << c << b;
        // A is deleted, so row number 0 now holds B.
        QTest::newRow("exclusão aceita") << QStringLiteral("exclusao aceita") << a << b;
        QTest::newRow("chave alterada") << QStringLiteral("chave") << b << b;
        QTest::newRow("inclusão") << QStringLiteral("inclusao") << QStringLiteral("NOVO") << QStringLiteral("NOVO");
        // B is removed on the server, so row number 1 now holds C.
        QTest::newRow("excluída por outro usuário") << QStringLiteral("excluida") << b << c;
    }
    void refreshStaysOnTheRowByItsKey()
    {
        QFETCH(QString, acao);
        QFETCH(QString, linha);
        QFETCH(QString, esperado);
        DataServer s;
        // The departments by name, so that the key alone never gives the order.
        s.exec("insert into orgao (id, orgao) values (10, 'A'), (20, 'B'), (30, 'C');"
               "create table tipo (id integer primary key autoincrement, orgao varchar(20));"
               "insert into tipo (orgao) values ('A'), ('B'), ('C');");
        Connected c(s);
        // Only the insert case uses tipo, because that is where the database must assign the new
        // key.
        const bool autoinc = acao == u"inclusao";
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(autoinc ? QStringLiteral("select id, orgao from tipo order by orgao")
                         : QStringLiteral("select id, orgao from orgao order by orgao"));
        q.setUpdateTableName(autoinc ? QStringLiteral("tipo") : QStringLiteral("orgao"));
        q.open();
        // In the insert case there is no row to locate before acting, since the rows acted on are
        // appended.
        QVERIFY(autoinc || q.locate("orgao", linha));
        QString error;
        if (acao == u"antes") {
            s.exec("insert into orgao (id, orgao) values (5, '0 PRIMEIRO');");
        } else if (acao.startsWith(u"exclusao")) {
            if (acao == u"exclusao recusada")
                s.exec("create trigger fica before delete on orgao begin select raise(abort, 'em uso'); end;");
            q.deleteRecord();
            QCOMPARE(q.applyUpdates(error), acao == u"exclusao aceita");
        } else if (acao == u"chave") {
            // AA sorts between A and B and shifts B one row down, while the save moves B's key
            // from 20 to 40. The refresh must follow the new key.
            s.exec("insert into orgao (id, orgao) values (25, 'AA');");
            q.edit();
            q.fieldByName("id")->setAsInteger(40);
            q.post();
            QVERIFY2(q.applyUpdates(error), qPrintable(error));
        } else if (acao == u"inclusao") {
            q.append();
            q.fieldByName("orgao")->setAsString(QStringLiteral("NOVO"));
            q.post();
            // Moving to the first row between the appends puts the second insert elsewhere. The
            // current row at apply time is then not the first row written.
            q.first();
            q.append();
            q.fieldByName("orgao")->setAsString(QStringLiteral("AA"));
            q.post();
            QVERIFY2(q.applyUpdates(error), qPrintable(error));
            // After the apply, the dataset moves back to NOVO, whose id the client does not know
            // yet. The refresh has to find it even so.
            QVERIFY(q.locate("orgao", linha)); // the first row written
            QVERIFY(q.fieldByName("id")->isNull());
        } else {
            s.exec("delete from orgao where orgao = 'B';");
        }
        q.refresh();
        QCOMPARE(q.fieldByName("orgao")->asString(), esperado);
        if (acao == u"chave")
            QCOMPARE(q.fieldByName("id")->asInteger(), 40);
        if (acao == u"inclusao")
            QCOMPARE(q.fieldByName("id")->asInteger(), 4);
    }

    // A column of another table of a join, named like a column of the update table, is
    // neither written to that column nor asked to match it.
    void aJoinedColumnIsNeverWrittenToTheUpdateTable()
    {
        DataServer s;
        // viagem row 7 has idsolicitacao 2025000009, unlike the prestcontas row's 2025000001, so
        // the two same-named columns can be told apart.
        s.exec("insert into viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
               " participantes) values (7, 2025000009, '2025-03-01', '2025-03-02', 'A', 'B', 'C', 'D', 'E');");
        insertDocs(s, 2025000001, {10});
        s.exec("update prestcontas set idviagem = 7;");
        Connected c(s);
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select prestcontas.id, prestcontas.valordoc, viagem.idsolicitacao from prestcontas"
                                " join viagem on viagem.id = prestcontas.idviagem"));
        q.setUpdateTableName(QStringLiteral("prestcontas"));
        q.open();
        QCOMPARE(q.fieldByName("idsolicitacao")->asLargeInt(), 2025000009);
        q.edit();
        q.fieldByName("valordoc")->setAsFloat(20);
        // This writes the joined viagem column. The change stays in the dataset, but the apply
        // must not turn it into prestcontas.idsolicitacao.
        q.fieldByName("idsolicitacao")->setAsInteger(2025000002);
        q.post();
        QString error;
        QVERIFY2(q.applyUpdates(error), qPrintable(error));
        // No change is counted as unmatched, so the update's row search did not use the joined
        // value.
        QCOMPARE(q.unmatchedChangeCount(), 0);
        QCOMPARE(s.scalar("select valordoc || '|' || idsolicitacao from prestcontas"),
                 QStringLiteral("20.0|2025000001"));
    }

    void editingStatesFollowTheDatasetRules()
    {
        DataServer s;
        Connected c(s);
        auto q = orgaos(c.connection);
        q->open();
        // Both eof and bof are true only because the table is empty.
        QVERIFY(q->eof() && q->bof());
        q->edit(); // on an empty dataset: insert
        QCOMPARE(q->state(), ClientDataSet::State::Insert);
        q->cancel();
        QCOMPARE(q->recordCount(), 0);
        bool threw = false;
        try {
            // Deleting on an empty dataset throws.
            q->deleteRecord();
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
        threw = false;
        try {
            // A field can be written only in edit or insert state. In browse state the setter
            // throws.
            q->fieldByName("orgao")->setAsString(QStringLiteral("X")); // browse state
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
        // A text longer than the field is cut to its size.
        q->append();
        q->fieldByName("id")->setAsInteger(1);
        q->fieldByName("orgao")->setAsString(QString(200, QLatin1Char('x')));
        QCOMPARE(q->fieldByName("orgao")->asString().size(), 150);
        // Moving away posts a modified row.
        q->first();
        QCOMPARE(q->state(), ClientDataSet::State::Browse);
        QCOMPARE(q->pendingChangeCount(), 1);
        // Deleting a row never applied forgets its insert.
        q->deleteRecord();
        QCOMPARE(q->pendingChangeCount(), 0);
        // A wrong value for a typed field is refused with a clear text.
        q->append();
        threw = false;
        try {
            q->fieldByName("id")->setAsString(QStringLiteral("doze"));
        } catch (const DataSetError& e) {
            // threw is set only if the message names the refused text, so an error with the wrong
            // wording still fails the test.
            threw = e.message().contains(QStringLiteral("doze"));
        }
        QVERIFY(threw);
        q->cancel();
    }

    void aggregatesFollowPostedRowsAndAreNullWithoutRows()
    {
        DataServer s;
        insertDocs(s, 7, {10.5, 20.25});
        Connected c(s);
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :p"));
        q.addAggregate(QStringLiteral("Soma"), QStringLiteral("SUM(valordoc)"));
        // With 99 no rows match. The sum is then a null QVariant, not 0.
        q.paramByName("p")->setAsInteger(99);
        q.open();
        QVERIFY(q.active());
        QVERIFY(q.aggregateValue("Soma").isNull());
        q.paramByName("p")->setAsInteger(7);
        q.open();
        // With 7 the two rows match, and 10.5 + 20.25 = 30.75.
        QCOMPARE(q.aggregateValue("Soma").toDouble(), 30.75);
        q.edit();
        q.fieldByName("valordoc")->setAsFloat(100);
        // Aggregates count posted values only, so the unposted 100 is left out.
        QCOMPARE(q.aggregateValue("Soma").toDouble(), 30.75); // not posted yet
        q.post();
        // 120.25 = 100 + 20.25, which shows the edited row was the one that held 10.5.
        QCOMPARE(q.aggregateValue("Soma").toDouble(), 120.25);
        q.deleteRecord();
        // The delete removes the 100 row from the sum at once, without applyUpdates, leaving
        // 20.25.
        QCOMPARE(q.aggregateValue("Soma").toDouble(), 20.25);
    }

    void lookupsResolveInTheirSourceAndAreEmptyWhileItIsClosed()
    {
        DataServer s;
        s.exec("insert into tomador (re, nome, rg, cpf, funcao, ativo) values (42, 'MARIA', '', '1', 'GARI', 'S');"
               "insert into orgao (id, orgao) values (1, 'A');");
        Connected c(s);
        ClientDataSet tomador(QStringLiteral("qTomador"));
        tomador.setConnection(&c.connection);
        tomador.setSql(QStringLiteral("select * from tomador"));
        ClientDataSet q(QStringLiteral("q"));
        q.setConnection(&c.connection);
        q.setSql(QStringLiteral("select 42 as idtomador union all select 43"));
        q.addField(QStringLiteral("idtomador"), FieldType::Integer);
        // The lookup reads nome from tomador where re equals this row's idtomador. Its size of 3
        // limits what it shows.
        Field* nome = q.addLookupField(QStringLiteral("tomador"), FieldType::Text, 3, &tomador, QStringLiteral("re"),
                                       QStringLiteral("idtomador"), QStringLiteral("nome"));
        q.open();
        QVERIFY(nome->isNull());
        // The spy is set up before tomador opens, so it catches the signal q emits when its lookup
        // source changes.
        QSignalSpy follow(&q, &ClientDataSet::lookupSourceChanged);
        tomador.open();
        QVERIFY(follow.count() > 0);
        // 'MARIA' is cut to the lookup field's size of 3.
        QCOMPARE(nome->asString(), QStringLiteral("MAR")); // cut to the lookup field's size
        q.next();
        // Row 43 has no tomador with re 43, so the lookup is null.
        QVERIFY(nome->isNull()); // no match
        tomador.close();
        q.first();
        // Once the source is closed, even the matching row 42 resolves to null.
        QVERIFY(nome->isNull());
    }

    void theModelShowsFormattedRowsAndFollowsChanges()
    {
        DataServer s;
        s.exec("insert into orgao (id, orgao) values (1, 'A'), (2, 'B');");
        Connected c(s);
        auto q = orgaos(c.connection);
        q->fieldByName("id")->displayFormat = QStringLiteral("00000");
        DataSetModel model(q.get());
        // Before open, the model shows no rows.
        QCOMPARE(model.rowCount(), 0);
        q->open();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 2);
        // The display role applies displayFormat "00000", so 2 shows as 00002. The edit role gives
        // the raw value.
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("00002"));
        QCOMPARE(model.data(model.index(1, 0), Qt::EditRole), QVariant(2));
        // FieldSizeRole on the header returns the field's size, 150 for orgao.
        QCOMPARE(model.headerData(1, Qt::Horizontal, DataSetModel::FieldSizeRole).toInt(), 150);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        q->append();
        q->fieldByName("orgao")->setAsString(QStringLiteral("NOVO"));
        // The model shows an appended row before it is posted. Each field write emits dataChanged.
        QCOMPARE(inserted.count(), 1);
        QVERIFY(changed.count() > 0);
        QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("NOVO"));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        q->cancel();
        // Cancelling the append removes its row from the model.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        q->close();
        // Closing the dataset empties the model.
        QCOMPARE(model.rowCount(), 0);
    }

    void displayFormatsAndMasks_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        // The slash is a literal, and digits fill from the right: 2024000123 splits into 2024 and
        // 000123.
        QTest::newRow("request number") << "0###/######" << 2024000123.0 << "2024/000123";
        // 123 fills only the right part, so the left four positions show zeros.
        QTest::newRow("short request number") << "0###/######" << 123.0 << "0000/000123";
        QTest::newRow("commitment") << "000000" << 123.0 << "000123";
        QTest::newRow("process") << "00000" << 7.0 << "00007";
        // A value with more digits than the format is shown in full, not cut.
        QTest::newRow("wider than the format") << "00000" << 1234567.0 << "1234567";
        // The comma turns on thousands grouping. Output uses a dot to group thousands and a comma
        // for decimals.
        QTest::newRow("amount") << ",0.00" << 1234.5 << "1.234,50";
        QTest::newRow("million") << ",0.00" << 1234567.891 << "1.234.567,89";
        QTest::newRow("small amount") << ",0.00" << 0.5 << "0,50";
        QTest::newRow("negative amount") << ",0.00" << -1234.5 << "-1.234,50";
        // 2.675 is stored slightly below its written value, yet it shows as 2,68.
        QTest::newRow("rounds half away") << ",0.00" << 2.675 << "2,68";
        // -0.001 rounds to zero and is shown without a minus sign.
        QTest::newRow("negative zero") << ",0.00" << -0.001 << "0,00";
        // The sections are positive;negative;zero. The negative section brings its own parentheses
        // in place of the minus sign, so -2 shows as (2,0).
        QTest::newRow("sections") << "0.0;(0.0);zero" << -2.0 << "(2,0)";
        QTest::newRow("zero section") << "0.0;(0.0);'zero'" << 0.0 << "zero";
        // The # after the decimal point is optional, so 1234.5 shows one decimal rather than
        // 1.234,50.
        QTest::newRow("optional decimals") << "#,##0.##" << 1234.5 << "1.234,5";
    }
    void displayFormatsAndMasks()
    {
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QCOMPARE(fmt::formatFloat(format, value), shown);
    }

    void currencyDatesAndEditMasks()
    {
        QCOMPARE(fmt::formatCurrency(1234.56), QStringLiteral("R$ 1.234,56"));
        QCOMPARE(fmt::formatCurrency(-1234.56), QStringLiteral("-R$ 1.234,56"));
        QCOMPARE(fmt::formatCurrency(0), QStringLiteral("R$ 0,00"));
        // A negative zero, or a negative amount that rounds to zero, has no sign.
        QCOMPARE(fmt::formatCurrency(-0.0), QStringLiteral("R$ 0,00"));
        // -0.004 rounds to 0,00 and loses its sign, while -0.005 rounds away from zero to 0,01 and
        // keeps it.
        QCOMPARE(fmt::formatCurrency(-0.004), QStringLiteral("R$ 0,00"));
        QCOMPARE(fmt::formatCurrency(-0.005), QStringLiteral("-R$ 0,01"));
        QCOMPARE(fmt::floatToStr(12.5), QStringLiteral("12,5"));
        // strToFloat reads the same grouping and decimal marks that the formatters write.
        QCOMPARE(fmt::strToFloat(QStringLiteral("1.234,56")), 1234.56);
        QCOMPARE(fmt::dateToStr(QDate(2025, 1, 31)), QStringLiteral("31/01/2025"));
        // The mask has three sections. Backslashes mark literals, and _ is the blank character.
        const QString cpf = QStringLiteral("000\\.000\\.000\\-00;0;_");
        QCOMPARE(fmt::applyEditMask(cpf, QStringLiteral("12345678901")), QStringLiteral("123.456.789-01"));
        // Missing digits are shown as _ in each remaining 0 position. The literals are still
        // inserted.
        QCOMPARE(fmt::applyEditMask(cpf, QStringLiteral("1234")), QStringLiteral("123.4__.___-__"));
        QCOMPARE(fmt::stripEditMask(cpf, QStringLiteral("123.456.789-01")), QStringLiteral("12345678901"));
        // Stripping removes the literals and the blanks, so the partial entry gives back exactly
        // the digits typed.
        QCOMPARE(fmt::stripEditMask(cpf, QStringLiteral("123.4__.___-__")), QStringLiteral("1234"));
        // The conversion turns each 0 into 9, drops the backslashes and the middle section, and
        // keeps _ as the blank after the semicolon.
        QCOMPARE(fmt::editMaskToQt(cpf), QStringLiteral("999.999.999-99;_"));
    }
};

// QTEST_MAIN runs the private slots in declaration order, feeding each _data slot's rows to its
// test. The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDataSet)
#include "test_dataset.moc"
