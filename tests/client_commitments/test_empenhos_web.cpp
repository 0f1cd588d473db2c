// The web service's commitment calls against the reference web service on loopback: the
// answer read into rows, the look-up rule, the request bodies, the information window's
// rules and the export (insert, then update; `web` set only after an accepted insert).
#include "ClientDataSet.h"
#include "EmpenhosWeb.h"
#include "InfoProcesso.h"
#include "NucleoFixture.h"

#include <QCoreApplication>
#include <QTest>

// Each private slot is run by QTest::qExec from main. A slot that has a matching _data slot runs
// once for each row that slot adds, and reads the row through QFETCH.
class TestEmpenhosWeb : public QObject {
    Q_OBJECT
private slots:
    void answerRows_data();
    void answerRows();
    void lookUpAgainstService();
    void failedGetsAreFailures_data();
    void failedGetsAreFailures();
    void requestBodies();
    void informationOfAdvances_data();
    void informationOfAdvances();
    void exportInsertsThenUpdates();
    void exportRefusedLeavesWebAlone();
    void exportWithoutServiceThrows();
};

// Each row gives a raw answer, how many rows EmpenhosWeb::ler makes of it, whether
// EmpenhosWeb::encontrado accepts them, and the first row's empenho. Empty text, an empty array,
// non-JSON and an array without objects give no rows. A lone object counts as one row. A row whose
// id is 0 or not a number is kept but not found, while a numeric id written as text is found. With
// two rows, only the first is judged.
void TestEmpenhosWeb::answerRows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<bool>("achado");
    QTest::addColumn<QString>("empenho");
    QTest::newRow("vazio") << QByteArray("") << 0 << false << "";
    QTest::newRow("lista vazia") << QByteArray("[]") << 0 << false << "";
    QTest::newRow("não é JSON") << QByteArray("<html>erro</html>") << 0 << false << "";
    QTest::newRow("lista de números") << QByteArray("[1,2]") << 0 << false << "";
    QTest::newRow("id 0") << QByteArray(R"({"id":0,"empenho":""})") << 1 << false << "";
    QTest::newRow("id não numérico") << QByteArray(R"([{"id":"abc","empenho":"1"}])") << 1 << false << "1";
    QTest::newRow("objeto só") << QByteArray(R"({"id":2024000123,"empenho":"000123"})") << 1 << true << "000123";
    QTest::newRow("id em texto") << QByteArray(R"([{"id":"2024000123","empenho":"7"}])") << 1 << true << "7";
    QTest::newRow("dois, o primeiro decide")
        << QByteArray(R"([{"id":0},{"id":2024000124,"empenho":"9"}])") << 2 << false << "";
    // The empenho text is cut to its first 20 characters: the 24 digits given come back as
    // 12345678901234567890.
    QTest::newRow("texto longo cortado") << QByteArray(R"([{"id":1,"empenho":"123456789012345678901234"}])") << 1
                                         << true << "12345678901234567890";
}

void TestEmpenhosWeb::answerRows()
{
    QFETCH(QByteArray, json);
    QFETCH(int, linhas);
    QFETCH(bool, achado);
    QFETCH(QString, empenho);
    // ler takes a std::string, so the QByteArray is converted first; no service is involved in
    // these rows.
    const QList<EmpenhoWeb> r = EmpenhosWeb::ler(json.toStdString());
    QCOMPARE(r.size(), linhas);
    QCOMPARE(EmpenhosWeb::encontrado(r), achado);
    // front() on an empty list would be undefined, so the first row's text is compared only for
    // rows that expect at least one.
    if (linhas > 0)
        QCOMPARE(r.front().empenho, empenho);
}

// Two commitments are stored so that the list call and the prefix filter have something to tell
// apart. The single look-up then reads back the example's fields as the service returns them.
void TestEmpenhosWeb::lookUpAgainstService()
{
    testsupport::ReferenceWebService ws;
    QVERIFY(ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    webservice::Empenho outro = nucleo::empenhoExemplo();
    outro.id = "2024000200";
    outro.empenho = "000200";
    QVERIFY(ws.store().insertEmpenho(outro));
    EmpenhosWeb::Cliente cliente;
    // The expected value is the base followed directly by "empenho/" and the number. No separator
    // is added, so the base itself carries the final slash.
    QCOMPARE(EmpenhosWeb::url(nucleo::urlDe(ws), QStringLiteral("2024000123")),
             nucleo::urlDe(ws) + QStringLiteral("empenho/2024000123"));
    const QList<EmpenhoWeb> r =
        cliente.consulta(EmpenhosWeb::url(nucleo::urlDe(ws), QStringLiteral("2024000123"))).linhas;
    QVERIFY(EmpenhosWeb::encontrado(r));
    QCOMPARE(r.front().id, QStringLiteral("2024000123"));
    // Values come back as the service's text. The amount is 1500.5, not the two-decimal form the
    // request body uses, and the dates stay in year-month-day form.
    QCOMPARE(r.front().valor, QStringLiteral("1500.5"));
    QCOMPARE(r.front().abertura, QStringLiteral("2024-03-05"));
    QCOMPARE(r.front().idtomador, QStringLiteral("5678"));
    // The list call: every commitment, or those whose number begins with the digits.
    QCOMPARE(cliente.consulta(EmpenhosWeb::url(nucleo::urlDe(ws))).linhas.size(), 2);
    // Of the two stored numbers, only 2024000200 begins with the digits 20240002, so one row comes
    // back.
    QCOMPARE(cliente.consulta(EmpenhosWeb::url(nucleo::urlDe(ws), QStringLiteral("20240002"))).linhas.size(), 1);
    // Not held: an answer without rows, which is no failure.
    const EmpenhosWeb::Consulta ausente =
        cliente.consulta(EmpenhosWeb::url(nucleo::urlDe(ws), QStringLiteral("2024000999")));
    QVERIFY(!ausente.falhou());
    QVERIFY(!EmpenhosWeb::encontrado(ausente.linhas));
}

// Each row names what follows the base URL, or a marker the test body replaces, and how
// Consulta::motivo must begin for that failure. The 400 and 404 reasons carry the service's status
// code inside the Portuguese text.
void TestEmpenhosWeb::failedGetsAreFailures_data()
{
    QTest::addColumn<QString>("caminho"); // after the base URL; "<fechada>": a port nobody listens on
    QTest::addColumn<QString>("inicio");
    QTest::newRow("sem servico") << "<fechada>"
                                 << "Não foi possível conectar ao serviço web";
    // A request number with a letter answers 400; a base URL that is not the service's, 404.
    QTest::newRow("status de erro") << "empenho/20240x0123"
                                    << "O serviço web recusou o pedido (HTTP 400)";
    QTest::newRow("caminho errado") << "outro/empenho/2024000123"
                                    << "O serviço web recusou o pedido (HTTP 404)";
    // With "<vazio>" the test body uses a relative path with no scheme or host. The expected
    // reason is the one for an address not found on the network.
    QTest::newRow("sem endereco") << "<vazio>"
                                  << "O endereço do serviço web não foi encontrado na rede";
}

void TestEmpenhosWeb::failedGetsAreFailures()
{
    QFETCH(QString, caminho);
    QFETCH(QString, inicio);
    testsupport::ReferenceWebService ws;
    QVERIFY(ws.store().insertEmpenho(nucleo::empenhoExemplo()));
    // The port is taken for every row but read only by the "<fechada>" row.
    testsupport::LoopbackPort fechada(false);
    QString url = nucleo::urlDe(ws) + caminho;
    if (caminho == QLatin1String("<fechada>"))
        url = QStringLiteral("http://127.0.0.1:%1/empenho/2024000123").arg(fechada.port());
    else if (caminho == QLatin1String("<vazio>"))
        url = QStringLiteral("empenho/2024000123");
    EmpenhosWeb::Cliente cliente;
    // A failure, never an answer without rows: nothing is known of the commitment.
    const EmpenhosWeb::Consulta c = cliente.consulta(url);
    QVERIFY(c.falhou());
    QVERIFY(c.linhas.isEmpty());
    // motivo holds the Portuguese reason first and the technical text after a line beginning
    // "Detalhe técnico: ". mensagem() puts the look-up context before it and ends with motivo
    // unchanged.
    QVERIFY2(c.motivo.startsWith(inicio) && c.motivo.contains(QStringLiteral("\nDetalhe técnico: ")),
             qPrintable(c.motivo));
    QVERIFY2(c.mensagem().startsWith(QStringLiteral("Não foi possível consultar os empenhos do serviço web")) &&
                 c.mensagem().endsWith(c.motivo),
             qPrintable(c.mensagem()));
}

// One advance is traced from the database row to both request bodies. Solicitacao 2024000123
// becomes id, empenho 123 is padded to six digits as 000123, 1500.5 is written with two decimals
// as 1500.50, and the dates go out as year-month-day. The true and false forms differ only by the
// leading id key; both keep a fixed key order and end with CR LF.
void TestEmpenhosWeb::requestBodies()
{
    // The worked example, from an advance of the list.
    nucleo::Nucleo n;
    n.servidor.exec(QStringLiteral(
        "INSERT INTO adiantamento VALUES (2024000123, 123, 12, 3, 1234, 5678, 2, '2024-03-05', '2024-03-10', "
        "'2024-03-10', NULL, NULL, 'N', 'A', 2024, '456', 0, 1500.5, 0)"));
    // The list is opened after the insert so the dataset holds the new row. locate then makes that
    // row current, because le and corpo read the current row.
    n.abreLista(QStringLiteral("A"), 2024);
    QVERIFY(n.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), 2024000123LL));
    const InfoProcesso::Dados d = InfoProcesso::le(*n.dm->qAdiantamento, QStringLiteral("1"));
    const EmpenhosWeb::Corpo c = InfoProcesso::corpo(d, *n.dm->qAdiantamento);
    QCOMPARE(
        QString::fromStdString(EmpenhosWeb::json(c, true)),
        QStringLiteral("{\"id\":\"2024000123\",\"empenho\":\"000123\",\"op\":\"456\",\"idorgao\":\"3\","
                       "\"idexecutor\":\"1234\",\"idtomador\":\"5678\",\"idfinalidade\":\"2\",\"valor\":\"1500.50\","
                       "\"abertura\":\"2024-03-05\",\"retirada\":\"2024-03-10\",\"ano\":\"2024\"}\r\n"));
    QCOMPARE(QString::fromStdString(EmpenhosWeb::json(c, false)),
             QStringLiteral("{\"empenho\":\"000123\",\"op\":\"456\",\"idorgao\":\"3\",\"idexecutor\":\"1234\","
                            "\"idtomador\":\"5678\",\"idfinalidade\":\"2\",\"valor\":\"1500.50\","
                            "\"abertura\":\"2024-03-05\",\"retirada\":\"2024-03-10\",\"ano\":\"2024\"}\r\n"));
    // Half a real: 0.50.
    n.servidor.exec(QStringLiteral("UPDATE adiantamento SET valor = 0.5 WHERE solicitacao = 2024000123"));
    // The UPDATE goes straight to the server, so refresh is needed before le reads the row again.
    // 0.5 must come out as 0.50, keeping the leading zero and two decimals.
    n.dm->qAdiantamento->refresh();
    QCOMPARE(
        InfoProcesso::corpo(InfoProcesso::le(*n.dm->qAdiantamento, QStringLiteral("1")), *n.dm->qAdiantamento).valor,
        QStringLiteral("0.50"));
}

// The title, and the "-" in place of a commitment number, depend on whether the advance is still a
// request (status S). exportar holds only for an open advance read at level 1. fechado follows
// status F, and anulado is true only for the closed row the test body inserts.
void TestEmpenhosWeb::informationOfAdvances_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<qlonglong>("solicitacao");
    QTest::addColumn<QString>("nivel");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("empenho");
    QTest::addColumn<bool>("fechado");
    QTest::addColumn<bool>("anulado");
    QTest::addColumn<bool>("exportar");
    QTest::newRow("aberto, nível 1") << "A" << 2024000001LL << "1"
                                     << "Informações sobre o Empenho"
                                     << "000512" << false << false << true;
    QTest::newRow("aberto, nível 2") << "A" << 2024000001LL << "2"
                                     << "Informações sobre o Empenho"
                                     << "000512" << false << false << false;
    QTest::newRow("solicitação") << "S" << 2024000003LL << "1"
                                 << "Informações sobre a Solicitação"
                                 << "-" << false << false << false;
    QTest::newRow("fechado") << "F" << 2024000004LL << "1"
                             << "Informações sobre o Empenho"
                             << "000600" << true << false << false;
    QTest::newRow("anulado") << "F" << 2024000006LL << "1"
                             << "Informações sobre o Empenho"
                             << "000602" << true << true << false;
}

void TestEmpenhosWeb::informationOfAdvances()
{
    QFETCH(QString, status);
    QFETCH(qlonglong, solicitacao);
    QFETCH(QString, nivel);
    QFETCH(QString, titulo);
    QFETCH(QString, empenho);
    QFETCH(bool, fechado);
    QFETCH(bool, anulado);
    QFETCH(bool, exportar);
    nucleo::Nucleo n;
    // The closed and annulled advance 2024000006 is inserted for every row, but only the "anulado"
    // row looks it up.
    n.servidor.exec(QStringLiteral(
        "INSERT INTO adiantamento VALUES (2024000006, 602, 13, 1, 201, 102, 1, '2024-01-12', '2024-01-17', "
        "'2024-02-15', '2024-03-01', NULL, 'S', 'F', 2024, '4459', 0, 250, 0)"));
    // The list is opened with the row's status so that the advance to locate is among the rows
    // read.
    n.abreLista(status, 2024);
    QVERIFY(n.dm->qAdiantamento->locate(QStringLiteral("solicitacao"), solicitacao));
    const InfoProcesso::Dados d = InfoProcesso::le(*n.dm->qAdiantamento, nivel);
    QCOMPARE(d.titulo, titulo);
    QCOMPARE(d.empenho, empenho);
    QCOMPARE(d.fechado, fechado);
    QCOMPARE(d.anulado, anulado);
    QCOMPARE(d.exportar, exportar);
    // The request number is shown through the mask 9999/999999, so 2024000001 becomes 2024/000001.
    QCOMPARE(d.solicitacao, Mascara(QString::number(solicitacao), QStringLiteral("9999/999999")));
    // The full field set is checked for one open advance of the fixture. The amount has a decimal
    // comma, dates are day/month/year, and the process number is padded to five digits (7 becomes
    // 00007).
    if (solicitacao == 2024000001) {
        QCOMPARE(d.solicitacao, QStringLiteral("2024/000001"));
        QCOMPARE(d.processo, QStringLiteral("00007"));
        QCOMPARE(d.valor, QStringLiteral("1000,00"));
        QCOMPARE(d.abertura, QStringLiteral("20/02/2024"));
        QCOMPARE(d.retirada, QStringLiteral("01/03/2024"));
        QCOMPARE(d.fecharEm, QStringLiteral("30/03/2024"));
        QCOMPARE(d.responsavel, QStringLiteral("ANA SOUZA"));
        QCOMPARE(d.orgao, QStringLiteral("OBRAS"));
        QCOMPARE(d.ordenador, QStringLiteral("CARLOS PREFEITO"));
        QCOMPARE(d.finalidade, QStringLiteral("VIAGEM"));
        QCOMPARE(d.op, QStringLiteral("4455"));
        QCOMPARE(d.rotuloAbertura, QStringLiteral("Abertura:"));
    }
    // A request has no commitment yet, so the flag is set and the opening date is labelled as the
    // request date.
    if (status == QLatin1String("S")) {
        QVERIFY(d.solicitacaoSemEmpenho);
        QCOMPARE(d.rotuloAbertura, QStringLiteral("Solicitado em:"));
    }
}

// The first envia finds nothing on the service and inserts. marcaWeb, a separate call, then sets
// web on the server and in the dataset. A second envia after a change updates instead, and web
// stays 1.
void TestEmpenhosWeb::exportInsertsThenUpdates()
{
    nucleo::Nucleo n;
    testsupport::ReferenceWebService ws;
    ClientDataSet* q = n.dm->qAdiantamento;
    QVERIFY(q->locate(QStringLiteral("solicitacao"), 2024000002LL));
    EmpenhosWeb::Cliente cliente;
    const InfoProcesso::Dados d = InfoProcesso::le(*q, QStringLiteral("1"));
    QCOMPARE(InfoProcesso::envia(cliente, nucleo::urlDe(ws), d, *q).envio, InfoProcesso::Envio::Incluido);
    const auto guardado = ws.store().findEmpenho("2024000002");
    QVERIFY(guardado);
    // The stored body carries the padded commitment number and the two-decimal amount, the same
    // forms as in requestBodies.
    QCOMPARE(guardado->empenho, std::string("000513"));
    QCOMPARE(guardado->valor, std::string("1500.00"));
    QCOMPARE(guardado->retirada, std::string("2024-03-02"));
    // An accepted insert alone leaves web at 0: envia writes nothing to the database, so the
    // caller must call marcaWeb.
    QCOMPARE(n.servidor.scalar(QStringLiteral("select web from adiantamento where solicitacao = 2024000002")),
             QStringLiteral("0"));
    QVERIFY(InfoProcesso::marcaWeb(*n.dm).aceita());
    QCOMPARE(n.servidor.scalar(QStringLiteral("select web from adiantamento where solicitacao = 2024000002")),
             QStringLiteral("1"));
    // The dataset's current row already reads 1 without a refresh.
    QCOMPARE(q->fieldByName(QStringLiteral("web"))->asInteger(), 1);
    // Again: the service holds it now, so the update goes.
    n.servidor.exec(QStringLiteral("UPDATE adiantamento SET valor = 1750.25 WHERE solicitacao = 2024000002"));
    // The new amount must be read back into the dataset before le, or the update would carry the
    // old 1500.00.
    q->refresh();
    QCOMPARE(InfoProcesso::envia(cliente, nucleo::urlDe(ws), InfoProcesso::le(*q, QStringLiteral("1")), *q).envio,
             InfoProcesso::Envio::Alterado);
    QCOMPARE(ws.store().findEmpenho("2024000002")->valor, std::string("1750.25"));
    QCOMPARE(n.servidor.scalar(QStringLiteral("select web from adiantamento where solicitacao = 2024000002")),
             QStringLiteral("1"));
}

void TestEmpenhosWeb::exportRefusedLeavesWebAlone()
{
    nucleo::Nucleo n;
    testsupport::ReferenceWebService ws;
    // A year of five digits: the service answers the insert with 400 and its error text.
    n.servidor.exec(QStringLiteral("UPDATE adiantamento SET ano = 20245 WHERE solicitacao = 2024000005"));
    // The list is opened for the year the row now holds, so that locate can find the advance.
    n.abreLista(QStringLiteral("A"), 20245);
    ClientDataSet* q = n.dm->qAdiantamento;
    QVERIFY(q->locate(QStringLiteral("solicitacao"), 2024000005LL));
    EmpenhosWeb::Cliente cliente;
    const InfoProcesso::Resultado r =
        InfoProcesso::envia(cliente, nucleo::urlDe(ws), InfoProcesso::le(*q, QStringLiteral("1")), *q);
    QCOMPARE(r.envio, InfoProcesso::Envio::Recusado);
    // Told, in Portuguese, with the service's answer as the technical detail.
    QVERIFY2(r.mensagem.startsWith(QStringLiteral("O serviço web não confirmou o envio")) &&
                 r.mensagem.contains(QStringLiteral("Detalhe técnico: resposta HTTP 400")),
             qPrintable(r.mensagem));
    // A refused insert stores nothing on the service and leaves web at 0. No dialog is shown
    // either, since envia only returns its message for the caller to present.
    QVERIFY(!ws.store().findEmpenho("2024000005"));
    QCOMPARE(n.servidor.scalar(QStringLiteral("select web from adiantamento where solicitacao = 2024000005")),
             QStringLiteral("0"));
    QVERIFY(n.dialogos->texts().isEmpty());
}

// Two addresses are tried: a loopback port where nothing listens, and an empty URL. Each must come
// back as Recusado with a message that names the Config.ini key to check, carries the technical
// detail, and says nothing was sent. It must not use the wording for an unknown outcome on the
// service.
void TestEmpenhosWeb::exportWithoutServiceThrows()
{
    // No service at the address, or no address: a refusal with what to do, nothing thrown.
    nucleo::Nucleo n;
    ClientDataSet* q = n.dm->qAdiantamento;
    EmpenhosWeb::Cliente cliente;
    testsupport::LoopbackPort fechada(false);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(fechada.port());
    // QString() is the no-address case; one client serves both addresses.
    for (const QString& url : {base, QString()}) {
        const InfoProcesso::Resultado r =
            InfoProcesso::envia(cliente, url, InfoProcesso::le(*q, QStringLiteral("1")), *q);
        QCOMPARE(r.envio, InfoProcesso::Envio::Recusado);
        QVERIFY2(r.mensagem.contains(QStringLiteral("Config.ini, [geral] url")) &&
                     r.mensagem.contains(QStringLiteral("Detalhe técnico: ")),
                 qPrintable(r.mensagem));
        // Refused before anything left: it says so, not that the service may hold it.
        QVERIFY2(r.mensagem.startsWith(QStringLiteral("O empenho não foi enviado ao serviço web: nada foi enviado")) &&
                     !r.mensagem.contains(QStringLiteral("não se sabe se o serviço o guardou")),
                 qPrintable(r.mensagem));
    }
}

// A QCoreApplication is enough because these tests open no window. qExec runs every slot and takes
// the test-selection arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEmpenhosWeb t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_empenhos_web.moc"
