// The client data module: its settings, its connection and the shared queries, against
// a real data server on loopback over a real SQLite file built from the schema.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "Falhas.h"
#include "UDM.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace clienttest;

namespace {

const QString kConnectionError =
    QStringLiteral("ERRO na Conexão!!! \nVerifique no menu configurações o caminho correto do banco de dados.");

// Seeds one row in each register that insertAdvance points at: tomador 42, executor 7 and orgao 3
// match its idtomador, idexecutor and idorgao, and the finalidade row is the first one inserted,
// which the lookup tests find through idfinalidade 1. The lei text is 'LEI ' followed by
// hex(zeroblob(200)), which SQLite renders as 400 hex digits, so the column holds 404 characters;
// this lets a test see it cut at the lookup field's size.
void seedRegisters(const DataServer& s)
{
    s.exec("insert into tomador (re, nome, rg, cpf, funcao, ativo) values (42, 'MARIA DA SILVA', '', '11122233344', "
           "'GARI', 'S');"
           "insert into executor (re, nome, rg, cpf, funcao, ativo) values (7, 'JOSE PREFEITO', '', '12345678901', "
           "'PREFEITO', 'S');"
           "insert into orgao (id, orgao) values (3, 'SAUDE');"
           "insert into finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha) values "
           "('VIAGEM', '3.3.90.14', 'LEI ' || hex(zeroblob(200)), 'COMBUSTIVEL', 30, 'S', 'S');");
}

// fecharEm goes into the SQL as it stands, so callers pass either a quoted date such as
// '2025-02-01' or the bare word NULL. extra fills the quoted op column. The two-argument arg()
// fills %2 and %3 in one pass. The fixed values are what the display tests expect: empenho 123
// shows as "000123", processo 7 as "00007" and valor 1234.5 as "1.234,50".
void insertAdvance(const DataServer& s, qint64 solicitacao, const QString& fecharEm, const QString& extra = {})
{
    s.exec(QStringLiteral("insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, "
                          "idfinalidade, abertura, fechar_em, anulado, status, ano, op, devolucao, valor, web) values "
                          "(%1, 123, 7, 3, 7, 42, 1, '2025-01-10', %2, 'N', 'A', 2025, '%3', 0, 1234.5, 0);")
               .arg(solicitacao)
               .arg(fecharEm, extra));
}

// A running data server, a client folder whose Config.ini points at it, the scripted
// dialogs and the data module created over them (creating it opens nothing, so tests may
// seed the database afterwards).
struct Session {
    // Declared first, so the scripted dialogs exist before the data module is built and are torn
    // down after it. Any dialog the constructor raises is therefore recorded.
    Dialogs::ScriptedScope dialogs;
    DataServer server;
    ClientFolder folder;
    // Declared last, so it is destroyed before the folder and the server it was configured from.
    std::unique_ptr<TDM> dm;
    Session()
    {
        // Config.ini must be written before TDM is constructed, because the constructor reads the
        // settings there.
        folder.writeConfigFor(server);
        dm = std::make_unique<TDM>();
    }
};

} // namespace

class TestUDM : public QObject {
    Q_OBJECT
private slots:
    void withoutConfigIniCreationSucceedsAndTheFirstQueryStaysClosed()
    {
        Dialogs::ScriptedScope dialogs;
        ClientFolder folder;
        TDM dm;
        // Constructing a TDM points the global DM at that instance.
        QCOMPARE(DM, &dm);
        QVERIFY(dialogs->entries.isEmpty());
        // When there is no Config.ini at all, no dialog appears and the host stays empty while the
        // port keeps 8082. Contrast this with a broken file, which sets the host to "localhost".
        QCOMPARE(dm.RESTDWDataBase1.host(), std::string());
        QCOMPARE(dm.RESTDWDataBase1.port(), 8082);
        QVERIFY(!dm.Conectado());
        // With an empty host, opening neither throws nor activates the query, and it raises no
        // dialog.
        dm.qVencidos->open();
        QVERIFY(!dm.qVencidos->active());
        QVERIFY(!dm.Conectado());
        QVERIFY(dialogs->entries.isEmpty());
    }

    void aPortThatIsNoNumberShowsTheConnectionErrorAndKeepsTheDefaults_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("empty") << "";
        QTest::newRow("letters") << "abc";
        // A port with a valid numeric prefix such as "80a" is still rejected, so the whole value
        // must be a number.
        QTest::newRow("number and letters") << "80a";
    }
    void aPortThatIsNoNumberShowsTheConnectionErrorAndKeepsTheDefaults()
    {
        QFETCH(QString, port);
        Dialogs::ScriptedScope dialogs;
        ClientFolder folder;
        // The user and password are written through ClientFolder::cipher so that only the port is
        // at fault here.
        folder.writeConfig(QStringLiteral("[servidor]\nip=10.1.2.3\nport=%1\nuser=%2\npass=%3\n")
                               .arg(port, ClientFolder::cipher("u"), ClientFolder::cipher("p")));
        TDM dm;
        QCOMPARE(dialogs->entries.size(), 1);
        QCOMPARE(dialogs->entries[0].kind, Dialogs::Kind::Erro);
        QCOMPARE(dialogs->entries[0].icon, Dialogs::Icon::Error);
        QCOMPARE(dialogs->entries[0].text, kConnectionError);
        QCOMPARE(dm.RESTDWDataBase1.host(), std::string("localhost"));
        QCOMPARE(dm.RESTDWDataBase1.port(), 8082);
        QCOMPARE(dm.RESTDWDataBase1.user(), std::string());
        QCOMPARE(dm.RESTDWDataBase1.password(), std::string());
    }

    void aCredentialThatCannotBeDecipheredShowsTheConnectionError()
    {
        Dialogs::ScriptedScope dialogs;
        ClientFolder folder;
        // "XYZ" is not output of ClientFolder::cipher, so deciphering the user fails even though
        // ip and port are valid.
        folder.writeConfig(QStringLiteral("[servidor]\nip=10.1.2.3\nport=9000\nuser=XYZ\n"));
        TDM dm;
        // texts() is compared as a whole list, so exactly one dialog was shown, and it carries the
        // connection error.
        QCOMPARE(dialogs->texts(), QStringList{kConnectionError});
        // The valid port 9000 is not applied either; a failed credential leaves the port at its
        // default.
        QCOMPARE(dm.RESTDWDataBase1.port(), 8082);
    }

    void theSettingsReachTheConnectionAndAQueryConnects()
    {
        Session t;
        auto& dialogs = t.dialogs;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        seedRegisters(s);
        QVERIFY(dialogs->entries.isEmpty());
        QCOMPARE(dm.RESTDWDataBase1.user(), s.user());
        QCOMPARE(dm.RESTDWDataBase1.password(), s.password());
        // The pooler name is fixed and does not come from Config.ini.
        QCOMPARE(dm.RESTDWDataBase1.poolerName(), std::string("TServerMetodos.PoolerDB"));
        QVERIFY(!dm.qOrgao->active()); // creating opens nothing
        dm.qOrgao->open();
        QVERIFY(dm.qOrgao->active());
        QVERIFY(dm.Conectado());
        // The query's first row is the single orgao seeded above.
        QCOMPARE(dm.qOrgao->fieldByName("orgao")->asString(), QStringLiteral("SAUDE"));
        // A refused read turns the flag off again and carries the server's text.
        dm.qOrgao->setSql(QStringLiteral("Select id, orgao From orgao_inexistente"));
        bool threw = false;
        try {
            // The query is already open and connected, so this failed read raises DataSetError. A
            // failure at the first connect, by contrast, is silent.
            dm.qOrgao->open();
        } catch (const DataSetError& e) {
            threw = e.message().contains(QStringLiteral("orgao_inexistente"));
        }
        QVERIFY(threw);
        QVERIFY(!dm.Conectado());
    }

    void withoutCredentialsTheConnectionSendsAnEmptyPairAndIsRefused()
    {
        Dialogs::ScriptedScope dialogs;
        DataServer s;
        ClientFolder folder;
        // The file has no user or pass keys. Missing credentials are not a decipher error, so no
        // dialog appears and the pair sent is empty.
        folder.writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\n").arg(s.port()));
        TDM dm;
        QVERIFY(dialogs->entries.isEmpty());
        QCOMPARE(dm.RESTDWDataBase1.user(), std::string());
        QCOMPARE(dm.RESTDWDataBase1.password(), std::string());
        dm.qOrgao->open();
        // The server refuses the empty pair, and the query stays closed without an exception.
        QVERIFY(!dm.qOrgao->active());
        QVERIFY(!dm.Conectado());
        QVERIFY(dialogs->entries.isEmpty());
    }

    // A wrong password: the data server answers 401, and the failure records it, at the
    // connect and at a read of a connection already made, so that the user reads that the
    // user or the password was refused, not that the network failed.
    void aWrongPasswordRecords401InTheFailure()
    {
        Session t;
        TDM& dm = *t.dm;
        // Checks one refusal. HTTP 401 with curl code 0 means the transfer itself succeeded and
        // the server answered. falhas::explica must then turn that into the credential message
        // rather than a network one.
        const auto recusada = [](const transport::Failure& f, const QString& texto) {
            QCOMPARE(f.httpStatus, 401L);
            QVERIFY(f.outcome == transport::Outcome::Refused);
            QCOMPARE(f.curlCode, 0);
            const QString mensagem = falhas::explica(texto, f);
            QVERIFY2(mensagem.startsWith(QStringLiteral("O servidor de dados recusou o usuário ou a senha")),
                     qPrintable(mensagem));
        };
        // Setting the password after construction overrides the one that Session wrote to
        // Config.ini.
        dm.RESTDWDataBase1.setPassword("nao-e-a-senha");
        dm.qOrgao->open();
        QVERIFY(!dm.qOrgao->active());
        QVERIFY(!dm.Conectado());
        // On a refused first connect nothing is thrown, so the failure is read back from the
        // connection's lastFailure and lastError.
        recusada(dm.RESTDWDataBase1.lastFailure(), QString::fromStdString(dm.RESTDWDataBase1.lastError()));
        QVERIFY(t.dialogs->entries.isEmpty());

        dm.RESTDWDataBase1.setPassword(t.server.password());
        dm.qOrgao->open();
        QVERIFY(dm.Conectado());
        // The connection is already made. The next read goes out with the new password and is
        // refused. This time the refusal is thrown, and the Failure travels inside the
        // DataSetError.
        dm.RESTDWDataBase1.setPassword("nao-e-a-senha");
        bool recusou = false;
        try {
            dm.qOrgao->open();
        } catch (const DataSetError& e) {
            recusou = true;
            recusada(e.failure(), e.message());
        }
        QVERIFY(recusou);
        QVERIFY(!dm.qOrgao->active());
    }

    void aDataServerThatIsDownRaisesNothingAndLeavesConectadoFalse()
    {
        Dialogs::ScriptedScope dialogs;
        // Config.ini points at this LoopbackPort's port, where the assertions below expect no data
        // server to answer.
        LoopbackPort nothing(false);
        ClientFolder folder;
        folder.writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n")
                               .arg(nothing.port())
                               .arg(ClientFolder::cipher("dm-user"), ClientFolder::cipher("dm s3nha:1")));
        TDM dm;
        // Nothing answering at the first connect is silent: no exception and no dialog, only an
        // inactive query and Conectado false.
        dm.qOrgao->open();
        QVERIFY(!dm.qOrgao->active());
        QVERIFY(!dm.Conectado());
        QVERIFY(dialogs->entries.isEmpty());
    }

    void aDataServerThatGoesDownAfterTheConnectFailsTheNextReadWithAnError()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        dm.qOrgao->open();
        QVERIFY(dm.Conectado());
        // Stopping the server only after a successful connect turns the next read into a thrown
        // DataSetError. Without a prior connect, the same failure would be silent.
        s.stop();
        bool threw = false;
        try {
            dm.qOrgao->open();
        } catch (const DataSetError&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!dm.qOrgao->active());
        QVERIFY(!dm.Conectado());
    }

    void qVencidosReadTwiceSeesAChangeMadeInBetween()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        seedRegisters(s);
        const QDate today = QDate::currentDate(); // read once: the rows due on it stay in the alert tomorrow
        // fecharEm equal to today counts as due, so the row appears in qVencidos.
        insertAdvance(s, 2025000001, QStringLiteral("'%1'").arg(today.toString(Qt::ISODate)));
        dm.qVencidos->open();
        QCOMPARE(dm.qVencidos->recordCount(), 1);
        insertAdvance(s, 2025000002, QStringLiteral("'%1'").arg(today.toString(Qt::ISODate)));
        // Opening an already open query reads again from the server, so the second row inserted in
        // between is seen.
        dm.qVencidos->open();
        QCOMPARE(dm.qVencidos->recordCount(), 2);
        QCOMPARE(dm.qVencidos->fieldByName("fechar_em")->asDate(), today);
        // solicitacao is shown as year, slash, then six digits: 2025000001 becomes "2025/000001".
        QCOMPARE(dm.qVencidos->fieldByName("solicitacao")->displayText(), QStringLiteral("2025/000001"));
    }

    void aQueryClosedWithAPostedChangeLosesIt()
    {
        Session t;
        auto& dialogs = t.dialogs;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        dm.qOrgao->open();
        dm.qOrgao->append();
        dm.qOrgao->fieldByName("id")->setAsInteger(9);
        dm.qOrgao->fieldByName("orgao")->setAsString(QStringLiteral("NUNCA GRAVADO"));
        // post only records the row in the client cache. Nothing reaches the server until Grava
        // applies it.
        dm.qOrgao->post();
        // Closing the queries discards the posted but unapplied row.
        dm.FecharConsultas();
        QVERIFY(!dm.qOrgao->active());
        dm.qOrgao->open();
        QCOMPARE(dm.qOrgao->recordCount(), 0);
        // With no pending changes, Grava returns a result whose aceita() is false. It shows
        // "ERRO!! " followed by the data set's no-changes text, and the database stays empty.
        QVERIFY(!dm.Grava(dm.qOrgao).aceita());
        QCOMPARE(dialogs->texts(), QStringList{QStringLiteral("ERRO!! ") + ClientDataSet::noChangesText()});
        QCOMPARE(s.scalar("select count(*) from orgao"), QStringLiteral("0"));
    }

    void lookupFieldsAreEmptyWhileTheirQueriesAreClosed()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        seedRegisters(s);
        insertAdvance(s, 2025000001, QStringLiteral("'2025-02-01'"));
        dm.qAdiantamento->open();
        QCOMPARE(dm.qAdiantamento->recordCount(), 1);
        const QStringList lookups{"tomador", "finalidade", "orgao",     "executor", "cargo", "planilha",
                                  "prazo",   "lei",        "materiais", "refunc",   "reord"};
        // Each lookup field is resolved from another query on the client, so it is null while that
        // query is closed, even though the advance row is loaded.
        for (const QString& name : lookups)
            QVERIFY2(dm.qAdiantamento->fieldByName(name)->isNull(), qPrintable(name));
        // Opening the four registers is enough to fill every lookup, including cargo, planilha,
        // prazo, lei, refunc and reord.
        dm.qTomador->open();
        dm.qExecutor->open();
        dm.qOrgao->open();
        dm.qFinalidade->open();
        ClientDataSet* q = dm.qAdiantamento;
        QCOMPARE(q->fieldByName("tomador")->asString(), QStringLiteral("MARIA DA SILVA"));
        QCOMPARE(q->fieldByName("cargo")->asString(), QStringLiteral("GARI"));
        QCOMPARE(q->fieldByName("executor")->asString(), QStringLiteral("JOSE PREFEITO"));
        QCOMPARE(q->fieldByName("orgao")->asString(), QStringLiteral("SAUDE"));
        QCOMPARE(q->fieldByName("finalidade")->asString(), QStringLiteral("VIAGEM"));
        QCOMPARE(q->fieldByName("planilha")->asString(), QStringLiteral("S"));
        QCOMPARE(q->fieldByName("prazo")->asInteger(), 30);
        // The stored lei is 404 characters long: 'LEI ' plus 400 hex digits.
        QCOMPARE(q->fieldByName("lei")->asString().size(), 255); // cut to the lookup's size
        // refunc and reord show the tomador and executor numbers padded to five digits, so 42
        // becomes "00042" and 7 becomes "00007".
        QCOMPARE(q->fieldByName("refunc")->displayText(), QStringLiteral("00042"));
        QCOMPARE(q->fieldByName("reord")->displayText(), QStringLiteral("00007"));
        // The overdue list looks up the same registers.
        dm.qTomador->close();
        // Closing qTomador nulls only the fields looked up from it. Those looked up from qExecutor
        // keep their values.
        QVERIFY(q->fieldByName("tomador")->isNull());
        QCOMPARE(q->fieldByName("executor")->asString(), QStringLiteral("JOSE PREFEITO"));
    }

    void theAggregatesAreNullWithoutDocumentsAndSumThem()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        dm.qPrestContas->open();
        QCOMPARE(dm.qPrestContas->recordCount(), 0);
        // Over no rows, both aggregates are null rather than zero.
        QVERIFY(dm.qPrestContas->aggregateValue("Soma").isNull());
        QVERIFY(dm.qPrestContas->aggregateValue("SomaIss").isNull());
        s.exec("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, "
               "idviagem, valorissqn)"
               " values (1, '2025-01-02', '1', 'NF-PS', 'A', '', 100.10, 0, 5), (1, '2025-01-03', '2', 'REC', 'B', '', "
               "-0.10, 0, 0);");
        // refresh reads the rows inserted behind the query's back, and the aggregates are
        // recomputed over them.
        dm.qPrestContas->refresh();
        // Soma adds valordoc across all rows, negatives included: 100.10 + (-0.10) = 100.0.
        // SomaIss adds valorissqn: 5 + 0 = 5.0.
        QCOMPARE(dm.qPrestContas->aggregateValue("Soma").toDouble(), 100.0);
        QCOMPARE(dm.qPrestContas->aggregateValue("SomaIss").toDouble(), 5.0);
    }

    void theDisplayFormatsShowTheStoredNumbers()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        seedRegisters(s);
        // The bare NULL leaves fechar_em empty, and its display text is then an empty string
        // rather than a date.
        insertAdvance(s, 2024000123, QStringLiteral("NULL"));
        s.exec("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, "
               "idviagem, valorissqn)"
               " values (2024000123, '2025-01-02', '1', 'REC', 'A', '', 1234.56, 0, 0);");
        dm.qAdiantamento->open();
        QCOMPARE(dm.qAdiantamento->fieldByName("solicitacao")->displayText(), QStringLiteral("2024/000123"));
        QCOMPARE(dm.qAdiantamento->fieldByName("empenho")->displayText(), QStringLiteral("000123"));
        QCOMPARE(dm.qAdiantamento->fieldByName("processo")->displayText(), QStringLiteral("00007"));
        // Numbers use a period for thousands and a comma for decimals with two places: 1234.5 is
        // shown as "1.234,50".
        QCOMPARE(dm.qAdiantamento->fieldByName("valor")->displayText(), QStringLiteral("1.234,50"));
        QCOMPARE(dm.qAdiantamento->fieldByName("abertura")->displayText(), QStringLiteral("10/01/2025"));
        QCOMPARE(dm.qAdiantamento->fieldByName("fechar_em")->displayText(), QString());
        dm.qPrestContas->open();
        // valordoc in qPrestContas carries a currency prefix on the same number format.
        QCOMPARE(dm.qPrestContas->fieldByName("valordoc")->displayText(), QStringLiteral("R$ 1.234,56"));
        dm.qExecutor->open();
        // In qExecutor the cpf is shown through a mask, while asString keeps the eleven stored
        // digits.
        QCOMPARE(dm.qExecutor->fieldByName("cpf")->displayText(), QStringLiteral("123.456.789-01"));
        QCOMPARE(dm.qExecutor->fieldByName("cpf")->asString(), QStringLiteral("12345678901"));
        dm.qTomador->open();
        // The same digits in qTomador are shown unmasked, so the format belongs to each query's
        // field and not to the column name.
        QCOMPARE(dm.qTomador->fieldByName("cpf")->displayText(), QStringLiteral("11122233344"));
        // The grid shows the same texts.
        DataSetModel* model = dm.dsAdiantamento->model();
        QCOMPARE(model->data(model->index(0, model->columnOf("solicitacao"))).toString(),
                 QStringLiteral("2024/000123"));
        QCOMPARE(model->data(model->index(0, model->columnOf("tomador"))).toString(), QStringLiteral("MARIA DA SILVA"));
    }

    // The database file cannot be written (made immutable, which binds root too): the save
    // is told as a matter of the server's disk or rights, for its administrator, not as data
    // to check nor as settings to correct.
    void aDatabaseTheServerCannotWriteIsToldForItsAdministrator()
    {
        Session t;
        TDM& dm = *t.dm;
        dm.qOrgao->open();
        const QString banco = t.server.db();
        // The file and, while the service holds it open, its write-ahead log.
        struct Imutavel {
            // Declared before ok, so the list is already filled when ok's initializer runs chattr
            // on it.
            QStringList arquivos;
            // chattr +i usually needs privileges. ok records whether the files became immutable,
            // so that the destructor only undoes a change that actually happened.
            bool ok = QProcess::execute(QStringLiteral("chattr"), QStringList{QStringLiteral("+i")} + arquivos) == 0;
            // Clears the flag again so the database files are not left immutable after the test.
            ~Imutavel()
            {
                if (ok)
                    QProcess::execute(QStringLiteral("chattr"), QStringList{QStringLiteral("-i")} + arquivos);
            }
        } imutavel{QFile::exists(banco + QStringLiteral("-wal")) ? QStringList{banco, banco + QStringLiteral("-wal")}
                                                                 : QStringList{banco}};
        QFile prova(banco);
        // If chattr failed, or the file still opens for writing, the condition cannot be produced,
        // so the test skips instead of failing.
        if (!imutavel.ok || prova.open(QIODevice::ReadWrite))
            QSKIP("the database file cannot be made unwritable here");
        dm.qOrgao->append();
        dm.qOrgao->fieldByName("id")->setAsInteger(9);
        dm.qOrgao->fieldByName("orgao")->setAsString(QStringLiteral("NOVA"));
        // The row is only cached on the client. The write, and so the refusal, happens inside
        // Grava.
        dm.qOrgao->post();
        QVERIFY(!dm.Grava(dm.qOrgao).aceita());
        QCOMPARE(t.dialogs->entries.size(), 1);
        const QString texto = t.dialogs->entries[0].text;
        // The message blames the server's disk or permissions, keeps SQLite's own error after the
        // technical-detail marker, and leaves out the hint about checking the data.
        QVERIFY2(texto.startsWith(QStringLiteral("ERRO!! O servidor de dados não conseguiu ler ou gravar o banco de "
                                                 "dados por um problema no disco ou nas permissões do servidor")),
                 qPrintable(texto));
        QVERIFY2(texto.contains(QStringLiteral("\nDetalhe técnico: ")) &&
                     texto.contains(QStringLiteral("attempt to write a readonly database")),
                 qPrintable(texto));
        QVERIFY2(!texto.contains(QStringLiteral("Confira os dados")), qPrintable(texto));
    }

    void aFailedSaveShowsTheServersTextAndLeavesNothingToResend()
    {
        Session t;
        auto& dialogs = t.dialogs;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        seedRegisters(s);
        dm.qOrgao->open();
        dm.qOrgao->append();
        // id 3 is already held by the seeded SAUDE row, so the server refuses the insert.
        dm.qOrgao->fieldByName("id")->setAsInteger(3); // taken
        dm.qOrgao->fieldByName("orgao")->setAsString(QStringLiteral("OUTRA"));
        dm.qOrgao->post();
        QVERIFY(!dm.Grava(dm.qOrgao).aceita());
        QCOMPARE(dialogs->entries.size(), 1);
        QCOMPARE(dialogs->entries[0].kind, Dialogs::Kind::Mensagem);
        QVERIFY2(dialogs->entries[0].text.startsWith(QStringLiteral("ERRO!! ")), qPrintable(dialogs->entries[0].text));
        // "ERRO!! " is 7 characters long, so any longer text means the server's reason follows the
        // prefix.
        QVERIFY(dialogs->entries[0].text.size() > 7);
        // Read again: the list shows what the database holds, never the refused row.
        QCOMPARE(QString::number(dm.qOrgao->recordCount()), s.scalar("select count(*) from orgao"));
        QString error;
        // Nothing is left pending. A second apply reports no changes instead of sending the
        // refused row again.
        QVERIFY(!dm.qOrgao->applyUpdates(error));
        QCOMPARE(error, ClientDataSet::noChangesText());
        QCOMPARE(s.scalar("select orgao from orgao where id = 3"), QStringLiteral("SAUDE"));
    }

    // User B corrects a document that user A deleted meanwhile (A on a connection of its own):
    // no "Registro gravado!!", but the warning, and B's screen is read again.
    void aChangeThatReachesNoRowIsNoSuccessAndTheScreenIsReadAgain()
    {
        Session t;
        auto& dialogs = t.dialogs;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        s.exec("insert into prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc,"
               " idviagem, valorissqn) values (2025000001, '2025-02-01', '1', 'REC', 'PADARIA', '', 10, 0, 0),"
               " (2025000001, '2025-02-02', '2', 'REC', 'MERCADO', '', 20, 0, 0);");
        ClientDataSet* q = dm.qPrestContas;
        q->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :p order by id"));
        q->paramByName("p")->setAsInteger(2025000001);
        q->open();
        QCOMPARE(q->recordCount(), 2);

        // A connection of its own, built by hand with the same server and credentials, so the
        // delete is made outside the data module.
        transport::PoolerConnection other;
        other.setHost("127.0.0.1");
        other.setPort(s.port());
        other.setUser(s.user());
        other.setPassword(s.password());
        ClientDataSet byA(QStringLiteral("qOutroUsuario"));
        byA.setConnection(&other);
        // setUpdateTableName tells applyUpdates which table to write to for a data set created
        // outside the data module.
        byA.setUpdateTableName(QStringLiteral("prestcontas"));
        byA.setSql(QStringLiteral("select * from prestcontas where numerodoc = '1'"));
        byA.open();
        byA.deleteRecord();
        QString error;
        QVERIFY2(byA.applyUpdates(error), qPrintable(error));
        // The delete found its row, so no change was left unmatched.
        QCOMPARE(byA.unmatchedChangeCount(), 0);

        q->first();
        // The first row is numerodoc 1, which the other connection has just deleted, so this
        // update can reach no row.
        q->edit();
        q->fieldByName("valordoc")->setAsFloat(15);
        q->post();
        // An update that reached no row is not counted as a success. Grava shows a warning instead
        // of the saved notice.
        QVERIFY(!dm.Grava(q).aceita());
        QCOMPARE(dialogs->entries.size(), 1);
        QCOMPARE(dialogs->entries[0].kind, Dialogs::Kind::Aviso);
        QCOMPARE(dialogs->entries[0].icon, Dialogs::Icon::Warning);
        QVERIFY2(dialogs->entries[0].text.startsWith(
                     QStringLiteral("O registro foi alterado ou excluído por outro usuário")),
                 qPrintable(dialogs->entries[0].text));
        // The unmatched update is counted on the data set, even after the re-read.
        QCOMPARE(q->unmatchedChangeCount(), 1);
        QCOMPARE(q->recordCount(), 1); // read again: only what the database holds
        QCOMPARE(q->fieldByName("numerodoc")->asString(), QStringLiteral("2"));
        // The re-read leaves only numerodoc 2, so Soma drops from 30 to 20.
        QCOMPARE(q->aggregateValue("Soma").toDouble(), 20.0);
        QCOMPARE(s.scalar("select count(*) from prestcontas"), QStringLiteral("1"));
    }

    void savesRoundTripWithTheDatabasesIdsAfterTheRefresh()
    {
        Session t;
        auto& dialogs = t.dialogs;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        ClientDataSet* q = dm.qPrestContas;
        q->setSql(QStringLiteral("Select * From prestcontas where idsolicitacao = :pid order by id"));
        q->paramByName("pid")->setAsInteger(2025000001);
        q->open();
        for (int i = 1; i <= 3; ++i) {
            q->append();
            q->fieldByName("idsolicitacao")->setAsInteger(2025000001);
            // "0%1" yields "01/02/2025" through "03/02/2025". This pattern is only valid while i
            // stays below 10.
            q->fieldByName("datadoc")->setAsString(QStringLiteral("0%1/02/2025").arg(i));
            q->fieldByName("numerodoc")->setAsString(QString::number(i));
            q->fieldByName("tipodoc")->setAsString(QStringLiteral("NF-e"));
            q->fieldByName("razaosocial")->setAsString(QStringLiteral("EMPRESA %1").arg(i));
            q->fieldByName("barras")->setAsString(QString(44, QLatin1Char('1')));
            // The text is parsed in the displayed number format, with a period for thousands and a
            // comma for decimals, so the rows hold 1000.51, 1000.52 and 1000.53.
            q->fieldByName("valordoc")->setAsString(QStringLiteral("1.000,5%1").arg(i));
            q->fieldByName("idviagem")->setAsInteger(0);
            q->fieldByName("valorissqn")->setAsFloat(0);
            q->post();
        }
        // The three appended rows are sent together, and a single success notice results.
        QVERIFY(dm.Grava(q).aceita());
        QCOMPARE(dialogs->entries.size(), 1);
        QCOMPARE(dialogs->entries[0].kind, Dialogs::Kind::Aviso);
        QCOMPARE(dialogs->entries[0].icon, Dialogs::Icon::Information);
        QCOMPARE(dialogs->entries[0].caption, QStringLiteral("Aviso"));
        QCOMPARE(dialogs->entries[0].text, QStringLiteral("Registro gravado!!"));
        QCOMPARE(q->recordCount(), 3);
        QCOMPARE(q->recNo(), 3); // the row written last, found again after the refresh
        QList<int> ids;
        for (q->first(); !q->eof(); q->next())
            ids << q->fieldByName("id")->asInteger();
        // The ids come from the database after the refresh and are consecutive, so the three
        // inserts were stored in the order they were appended.
        QVERIFY(ids[0] > 0 && ids[1] == ids[0] + 1 && ids[2] == ids[1] + 1);
        // 1000.51 + 1000.52 + 1000.53 = 3001.56.
        QCOMPARE(q->aggregateValue("Soma").toDouble(), 3001.56);

        // Update one, delete another; the row is found by its key.
        QVERIFY(q->locate("id", ids[1]));
        q->edit();
        q->fieldByName("valordoc")->setAsFloat(-5);
        q->post();
        QVERIFY(q->locate("id", ids[2]));
        q->deleteRecord();
        // A custom text replaces the default success notice for this save.
        QVERIFY(dm.Grava(q, QStringLiteral("Registro excluído!!")).aceita());
        QCOMPARE(dialogs->entries.last().text, QStringLiteral("Registro excluído!!"));
        // The update and the delete were applied to the rows found by their ids. Only ids[0] keeps
        // 1000.51, and ids[1] now holds -5, which SQLite prints as "-5.0".
        QCOMPARE(s.scalar(QStringLiteral(
                     "select group_concat(valordoc, ';') from (select valordoc from prestcontas order by id)")),
                 QStringLiteral("1000.51;-5.0"));

        // Trips carry no key mark: the server's primary key finds the changed row.
        s.exec(
            "insert into viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista, "
            "participantes, obs)"
            " values (2025000001, '2025-02-01', '2025-02-02', 'CURITIBA', 'SEDE', 'CARRO', 'CURSO', NULL, 'ANA', NULL),"
            " (2025000001, '2025-03-01', '2025-03-02', 'LONDRINA', 'SEDE', 'CARRO', 'CURSO', NULL, 'ANA', NULL);");
        dm.qViagem->paramByName("pidsolicitacao")->setAsInteger(2025000001);
        dm.qViagem->open();
        QCOMPARE(dm.qViagem->recordCount(), 2);
        // The id field carries no key flag of its own, yet isKey() is true, so the key is taken
        // from the server's primary key.
        QVERIFY(!dm.qViagem->fieldByName("id")->key);
        QVERIFY(dm.qViagem->fieldByName("id")->isKey());
        dm.qViagem->last();
        dm.qViagem->edit();
        dm.qViagem->fieldByName("motorista")->setAsString(QStringLiteral("PEDRO"));
        dm.qViagem->post();
        QVERIFY(dm.Grava(dm.qViagem).aceita());
        // ifnull shows the untouched first trip's null motorista as '-', proving only the last row
        // changed.
        QCOMPARE(
            s.scalar(
                "select group_concat(ifnull(motorista, '-'), ';') from (select motorista from viagem order by id)"),
            QStringLiteral("-;PEDRO"));
        dm.qReturnIdPViagem->open();
        // qReturnIdPViagem yields the highest trip id in the table.
        QCOMPARE(dm.qReturnIdPViagem->fieldByName("id")->asInteger(), s.scalar("select max(id) from viagem").toInt());
    }

    void theProcessQueryTakesTheYearAsAnInteger()
    {
        Session t;
        DataServer& s = t.server;
        TDM& dm = *t.dm;
        s.exec("insert into processo (ano, sequencia) values (2025, 41);");
        // The year is bound as an integer, and the row stored with ano 2025 is found under it.
        dm.qProcesso->paramByName("pano")->setAsInteger(2025);
        dm.qProcesso->open();
        QCOMPARE(dm.qProcesso->recordCount(), 1);
        dm.qProcesso->edit();
        dm.qProcesso->fieldByName("sequencia")->setAsInteger(42);
        dm.qProcesso->post();
        // The edit is applied to the row found by that year, and sequencia goes from 41 to 42.
        QVERIFY(dm.Grava(dm.qProcesso).aceita());
        QCOMPARE(s.scalar("select sequencia from processo where ano = 2025"), QStringLiteral("42"));
    }
};

// QTEST_MAIN supplies main(), which builds the application object and runs each private slot as a
// test. The moc include is needed because TestUDM is declared in this source file.
QTEST_MAIN(TestUDM)
#include "test_udm.moc"
