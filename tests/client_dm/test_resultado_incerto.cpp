// A save whose answer never comes: the data server carries out the insert and the answer
// is lost (the proxy in front of it never answers, or closes the connection without an
// answer). For every kind of insert the client makes, the row is in the database once and
// a second "Gravar" sends nothing. When the server still answers the question of what
// became of the save, the user is told the save's own outcome; when it answers nothing more,
// the user is told the outcome is unknown, and why, and that the list could not be read.
// What follows every save is decided in one place, for every road that saves: a refused change
// leaves the list showing the database before the user reads a word of it; when that re-read
// fails (the data server went away right after answering), the message says the change was
// refused and that the list could not be read, the list stays closed, and nothing escapes. A
// register list that a failure left closed is read again before a name is looked up in it or
// a commitment is checked against it.
#include "CadastroEmpenho.h"
#include "Cadastros.h"
#include "ColunasIntercambio.h"
#include "ExchangeFile.h"
#include "Falhas.h"
#include "InfoProcesso.h"
#include "Intercambio.h"
#include "ListaAdiantamentos.h"
#include "PrestacaoContas.h"
#include "StallingProxy.h"
#include "TripsFixture.h"

#include <QDir>
#include <QTest>

using testsupport::StallingProxy;
using triptest::Ambiente;

namespace {

enum class Tipo { Documento, Viagem, Cadastro, Empenho, Importacao };

// What the user reads after a save with no answer.
const QString kIncerto = QStringLiteral("pode ser que o registro tenha sido gravado");

struct Caso {
    QString tabela, marca; // the row written is counted by: select count(*) from tabela where marca
    std::function<void(Ambiente&)> prepara;
    std::function<void(Ambiente&)> grava;
    // The save as a second click on "Gravar" would call it; empty where there is none.
    std::function<void(Ambiente&)> gravaDeNovo;
    std::function<ClientDataSet*(Ambiente&)> lista;
    QString campoLista, valorLista; // the new row as the list shows it after the re-read
};

// A trips file of `linhas` rows for the advance 2024000001, in the download folder.
QString arquivoDeViagens(int linhas)
{
    QDir().mkpath(intercambio::pastaArquivos());
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qViagem");
    d.columns = testsupport::colunasViagens();
    for (int r = 0; r < linhas; ++r)
        d.rows.push_back({qint64(1000 + r), qint64(2024000001), QDate(2024, 4, 1), QDate(2024, 4, 2),
                          QStringLiteral("CIDADE IMPORTADA"), QStringLiteral("L"), QStringLiteral("V"),
                          QStringLiteral("M"), QVariant(), QStringLiteral("P"), QVariant()});
    const QString arquivo = intercambio::pastaArquivos() + QStringLiteral("P-123-2024.xml");
    exchange::save(d, arquivo);
    return arquivo;
}

viagens::DadosViagem viagem(const QString& id = {})
{
    viagens::DadosViagem d;
    d.id = id;
    d.dataIda = QStringLiteral("01/04/2024");
    d.dataVolta = QStringLiteral("02/04/2024");
    d.cidades = QStringLiteral("CIDADE INCERTA");
    d.veiculo = d.local = d.motivo = d.participantes = QStringLiteral("X");
    return d;
}

Caso caso(Tipo tipo)
{
    switch (tipo) {
    case Tipo::Documento:
        return {QStringLiteral("prestcontas"),
                QStringLiteral("numerodoc = 'INCERTO'"),
                [](Ambiente& a) {
                    // The fixture's documents take the ids Firebird's identity would give first.
                    if (qgetenv("MORLIDEX_TEST_BACKEND") == "FB")
                        a.servidor.exec(QStringLiteral("ALTER TABLE prestcontas ALTER COLUMN id RESTART WITH 100"));
                    ClientDataSet* q = a.dm->qPrestContas;
                    q->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = 2024000001"));
                    q->open();
                },
                [](Ambiente& a) {
                    ClientDataSet* q = a.dm->qPrestContas;
                    q->append();
                    q->fieldByName(QStringLiteral("idsolicitacao"))->setAsInteger(2024000001);
                    q->fieldByName(QStringLiteral("datadoc"))->setAsDate(QDate(2024, 3, 5));
                    q->fieldByName(QStringLiteral("numerodoc"))->setAsString(QStringLiteral("INCERTO"));
                    q->fieldByName(QStringLiteral("tipodoc"))->setAsString(QStringLiteral("REC"));
                    q->fieldByName(QStringLiteral("razaosocial"))->setAsString(QStringLiteral("LOJA"));
                    q->fieldByName(QStringLiteral("valordoc"))->setAsFloat(20);
                    q->fieldByName(QStringLiteral("idviagem"))->setAsInteger(0);
                    q->fieldByName(QStringLiteral("valorissqn"))->setAsFloat(0);
                    q->post();
                    a.dm->Grava(q);
                },
                [](Ambiente& a) { a.dm->Grava(a.dm->qPrestContas); },
                [](Ambiente& a) { return a.dm->qPrestContas; },
                QStringLiteral("numerodoc"),
                QStringLiteral("INCERTO")};
    case Tipo::Viagem:
        return {QStringLiteral("viagem"),
                QStringLiteral("cidades = 'CIDADE INCERTA'"),
                [](Ambiente& a) { a.abreViagens(); },
                [](Ambiente& a) {
                    a.dm->qViagem->insert();
                    viagens::CadastroViagem(*a.dm, 2024000001).gravaDados(viagem());
                },
                [](Ambiente& a) { viagens::CadastroViagem(*a.dm, 2024000001).gravaDados(viagem()); },
                [](Ambiente& a) { return a.dm->qViagem; },
                QStringLiteral("cidades"),
                QStringLiteral("CIDADE INCERTA")};
    case Tipo::Cadastro:
        return {QStringLiteral("orgao"),
                QStringLiteral("id = 77"),
                [](Ambiente& a) { a.dm->qOrgao->open(); },
                [](Ambiente& a) {
                    a.dm->qOrgao->insert();
                    cadastros::CadastroOrgao(*a.dm).grava({QStringLiteral("77"), QStringLiteral("ORGAO INCERTO")});
                },
                [](Ambiente& a) {
                    cadastros::CadastroOrgao(*a.dm).grava({QStringLiteral("77"), QStringLiteral("ORGAO INCERTO")});
                },
                [](Ambiente& a) { return a.dm->qOrgao; },
                QStringLiteral("orgao"),
                QStringLiteral("ORGAO INCERTO")};
    case Tipo::Empenho:
        return {QStringLiteral("adiantamento"),
                QStringLiteral("solicitacao = 2024000077"),
                [](Ambiente& a) { a.abreAdiantamento(); },
                [](Ambiente& a) {
                    ClientDataSet* q = a.dm->qAdiantamento;
                    q->append();
                    const std::pair<const char*, qint64> inteiros[] = {{"solicitacao", 2024000077},
                                                                       {"empenho", 777},
                                                                       {"processo", 77},
                                                                       {"idorgao", 1},
                                                                       {"idexecutor", 201},
                                                                       {"idtomador", 102},
                                                                       {"idfinalidade", 1},
                                                                       {"ano", 2024},
                                                                       {"web", 0}};
                    for (const auto& [campo, valor] : inteiros)
                        q->fieldByName(QString::fromLatin1(campo))->setAsInteger(valor);
                    q->fieldByName(QStringLiteral("anulado"))->setAsString(QStringLiteral("N"));
                    q->fieldByName(QStringLiteral("status"))->setAsString(QStringLiteral("A"));
                    q->fieldByName(QStringLiteral("valor"))->setAsFloat(300);
                    q->fieldByName(QStringLiteral("devolucao"))->setAsFloat(0);
                    q->post();
                    CadastroEmpenho::grava(*a.dm, QStringLiteral("2024000077"));
                },
                [](Ambiente& a) { CadastroEmpenho::grava(*a.dm, QStringLiteral("2024000077")); },
                [](Ambiente& a) { return a.dm->qAdiantamento; },
                QStringLiteral("empenho"),
                QStringLiteral("777")};
    case Tipo::Importacao:
        return {QStringLiteral("viagem"),
                QStringLiteral("cidades = 'CIDADE IMPORTADA'"),
                [](Ambiente& a) {
                    arquivoDeViagens(1);
                    a.abreViagens();
                },
                [](Ambiente& a) {
                    intercambio::TImportacao(*a.dm).importa(intercambio::pastaArquivos() +
                                                            QStringLiteral("P-123-2024.xml"));
                },
                {},
                [](Ambiente& a) { return a.dm->qViagem; },
                QStringLiteral("cidades"),
                QStringLiteral("CIDADE IMPORTADA")};
    }
    return {};
}

// The data module's connection goes through the proxy, with short waits.
void pelaProxy(Ambiente& a, const StallingProxy& proxy)
{
    a.dm->RESTDWDataBase1.setPort(proxy.port());
    a.dm->RESTDWDataBase1.setReadTimeoutMs(1500);
    a.dm->RESTDWDataBase1.setFateTimeoutMs(1500);
}

bool listaMostra(const ClientDataSet* q, const QString& campo, const QVariant& valor)
{
    if (!q->active())
        return false;
    for (int r = 0; r < q->recordCount(); ++r)
        if (q->value(r, q->fieldByName(campo)).toString() == valor.toString())
            return true;
    return false;
}

// The scripted dialogs, with a look at the list at the moment each box is shown.
class DialogosComOlhar : public Dialogs::ScriptedDialogs {
public:
    std::function<QString()> olhar;
    QStringList vistos; // what olhar answered as each box was shown
    void show(Dialogs::Kind kind, Dialogs::Icon icon, const QString& caption, const QString& text) override
    {
        if (olhar)
            vistos << olhar();
        ScriptedDialogs::show(kind, icon, caption, text);
    }
};

class ComOlhar {
public:
    ComOlhar()
    {
        auto d = std::make_unique<DialogosComOlhar>();
        dialogos = d.get();
        anterior_ = Dialogs::setService(std::move(d));
    }
    ~ComOlhar() { Dialogs::setService(std::move(anterior_)); }
    DialogosComOlhar* dialogos;

private:
    std::unique_ptr<Dialogs::Service> anterior_;
};

// A road that saves, refused: its list, the change as typed (which the list must not show
// once read again), what another user does first, and the save itself (true: accepted).
struct Caminho {
    std::function<void(Ambiente&)> prepara;
    std::function<void(Ambiente&)> outroUsuario;
    std::function<bool(Ambiente&)> grava;
    std::function<const ClientDataSet*(Ambiente&)> lista;
    QString campo;
    QVariant recusado;
};

// The commitment of advance 2024000001 as its boxes hold it, with a new amount.
CadastroEmpenho::Entrada empenhoDigitado()
{
    return {.solicitacao = QStringLiteral("2024000001"),
            .empenho = QStringLiteral("000123"),
            .ano = QStringLiteral("2024"),
            .valor = QStringLiteral("4.321,00"),
            .op = QStringLiteral("4455"),
            .abertura = QDate(2024, 2, 20),
            .retirada = QDate(2024, 3, 1),
            .fecharEm = QDate(2024, 4, 30),
            .idorgao = 1,
            .idexecutor = 201,
            .idtomador = 102,
            .idfinalidade = 1};
}

Caminho caminho(const QString& nome)
{
    // The advance 2024000001 on the list, as the advances window opens it.
    auto abreAdiantamento = [](Ambiente& a) { a.abreAdiantamento(); };
    auto adiantamento = [](Ambiente& a) -> const ClientDataSet* { return a.dm->qAdiantamento; };
    auto outroAltera = [](const char* sql) { return [sql](Ambiente& a) { a.servidor.exec(QString::fromUtf8(sql)); }; };
    if (nome == QLatin1String("documento"))
        return {[](Ambiente& a) {
                    ClientDataSet* q = a.dm->qPrestContas;
                    q->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = 2024000001"));
                    q->open();
                },
                outroAltera("DELETE FROM prestcontas WHERE id = 5"),
                [](Ambiente& a) {
                    ClientDataSet* q = a.dm->qPrestContas;
                    q->locate(QStringLiteral("id"), 5);
                    q->edit();
                    q->fieldByName(QStringLiteral("numerodoc"))->setAsString(QStringLiteral("RECUSADO"));
                    q->post();
                    return a.dm->Grava(q).aceita();
                },
                [](Ambiente& a) -> const ClientDataSet* { return a.dm->qPrestContas; },
                QStringLiteral("numerodoc"),
                QStringLiteral("RECUSADO")};
    if (nome == QLatin1String("viagem"))
        return {[](Ambiente& a) { a.abreViagens(); },
                outroAltera("DELETE FROM viagem WHERE id = 7"),
                [](Ambiente& a) {
                    a.dm->qViagem->locate(QStringLiteral("id"), 7);
                    a.dm->qViagem->edit();
                    return viagens::CadastroViagem(*a.dm, 2024000001).gravaDados(viagem(QStringLiteral("7"))).gravado;
                },
                [](Ambiente& a) -> const ClientDataSet* { return a.dm->qViagem; },
                QStringLiteral("cidades"),
                QStringLiteral("CIDADE INCERTA")};
    if (nome == QLatin1String("vinculo")) {
        auto vinculo = std::make_shared<std::unique_ptr<viagens::VinculoDespesas>>();
        return {[vinculo](Ambiente& a) {
                    a.abreViagens();
                    a.dm->qViagem->locate(QStringLiteral("id"), 7);
                    *vinculo = std::make_unique<viagens::VinculoDespesas>(*a.dm, a.dm.get());
                    (*vinculo)->carrega(viagens::VinculoDespesas::Modo::Vincular);
                },
                outroAltera("DELETE FROM viagem WHERE id = 7"),
                [vinculo](Ambiente&) { return (*vinculo)->processa({0}); },
                [vinculo](Ambiente&) -> const ClientDataSet* { return (*vinculo)->consulta(); },
                QStringLiteral("idviagem"),
                7};
    }
    if (nome == QLatin1String("empenho"))
        return {abreAdiantamento,
                outroAltera("UPDATE adiantamento SET status = 'S' WHERE solicitacao = 2024000001"),
                [](Ambiente& a) {
                    CadastroEmpenho::alterar(*a.dm, empenhoDigitado(), QDate(2024, 6, 1));
                    return CadastroEmpenho::grava(*a.dm, QStringLiteral("2024000001"));
                },
                adiantamento,
                QStringLiteral("valor"),
                4321.0};
    if (nome == QLatin1String("encerramento"))
        return {[](Ambiente& a) {
                    a.abreAdiantamento();
                    ClientDataSet* q = a.dm->qPrestContas;
                    q->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = 2024000001"));
                    q->open();
                },
                outroAltera("UPDATE adiantamento SET valor = 1500 WHERE solicitacao = 2024000001"),
                [](Ambiente& a) { return PrestacaoContas(*a.dm).encerra(QDate(2024, 6, 1), 767.5).aceita(); },
                adiantamento,
                QStringLiteral("status"),
                QStringLiteral("F")};
    // The mark of a commitment sent to the web service.
    return {[](Ambiente& a) {
                a.servidor.exec(QStringLiteral("UPDATE adiantamento SET web = 0 WHERE solicitacao = 2024000001"));
                a.abreAdiantamento();
            },
            outroAltera("UPDATE adiantamento SET op = '9999' WHERE solicitacao = 2024000001"),
            [](Ambiente& a) { return InfoProcesso::marcaWeb(*a.dm).aceita(); },
            adiantamento,
            QStringLiteral("op"),
            QStringLiteral("4455")};
}

} // namespace

Q_DECLARE_METATYPE(Tipo)
Q_DECLARE_METATYPE(StallingProxy::Mode)

class TestResultadoIncerto : public QObject {
    Q_OBJECT
private slots:
    void gravacaoSemResposta_data();
    void gravacaoSemResposta();
    void recusaNaoEIncerta();
    void respostaIlegivel_data();
    void respostaIlegivel();
    void ecoParadoNadaEnviado();
    void gravacaoVaziaDepoisDeIncerta();
    void importacaoIncertaContaAsLinhas();
    void importacaoGuardaEdicaoDoUsuario();
    void naoEnviadaMantemODigitado_data();
    void naoEnviadaMantemODigitado();
    void recusaLeAntesDeDizer_data();
    void recusaLeAntesDeDizer();
    void cadastroFechadoLidoAntesDoNome_data();
    void cadastroFechadoLidoAntesDoNome();
    void empenhoConfereEmListaAberta_data();
    void empenhoConfereEmListaAberta();
};

void TestResultadoIncerto::gravacaoSemResposta_data()
{
    QTest::addColumn<Tipo>("tipo");
    QTest::addColumn<StallingProxy::Mode>("modo");
    const std::pair<const char*, Tipo> tipos[] = {{"documento", Tipo::Documento},
                                                  {"viagem", Tipo::Viagem},
                                                  {"cadastro", Tipo::Cadastro},
                                                  {"empenho", Tipo::Empenho},
                                                  {"importacao", Tipo::Importacao}};
    for (const auto& [nome, tipo] : tipos) {
        QTest::addRow("%s-sem-resposta", nome) << tipo << StallingProxy::Mode::NeverAnswer;
        QTest::addRow("%s-conexao-fechada", nome) << tipo << StallingProxy::Mode::CloseWithoutAnswer;
        QTest::addRow("%s-servidor-parado", nome) << tipo << StallingProxy::Mode::NeverAnswerAgain;
        QTest::addRow("%s-resposta-ilegivel", nome) << tipo << StallingProxy::Mode::GarbledAnswer;
    }
}

void TestResultadoIncerto::gravacaoSemResposta()
{
    QFETCH(Tipo, tipo);
    QFETCH(StallingProxy::Mode, modo);
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    pelaProxy(a, proxy);
    const Caso c = caso(tipo);
    c.prepara(a);
    const QString conta = QStringLiteral("select count(*) from %1 where %2").arg(c.tabela, c.marca);
    QCOMPARE(a.sql(conta), QStringLiteral("0"));
    a.dialogos->clear();

    proxy.arm(modo);
    c.grava(a);
    QVERIFY(proxy.waitPeerAnswered());
    QCOMPARE(a.sql(conta), QStringLiteral("1"));
    const QString textos = a.dialogos->texts().join(QStringLiteral(" | "));
    if (modo == StallingProxy::Mode::NeverAnswerAgain) {
        // Neither the save nor the question after it was answered, nor the list's re-read.
        QVERIFY2(textos.contains(kIncerto), qPrintable(textos));
        QVERIFY2(textos.contains(QStringLiteral("Detalhe técnico: ")), qPrintable(textos));
        QVERIFY2(!textos.contains(QStringLiteral("gravado!!")) && !textos.contains(QStringLiteral("Realizada!!")),
                 qPrintable(textos));
        QVERIFY2(!textos.contains(QStringLiteral("A lista foi lida de novo")), qPrintable(textos));
        proxy.reopen();
    } else {
        // The server told what became of the save: it was written, and the user hears so.
        QVERIFY2(!textos.contains(kIncerto) && !textos.contains(QStringLiteral("ERRO")), qPrintable(textos));
        QVERIFY2(listaMostra(c.lista(a), c.campoLista, c.valorLista), qPrintable(textos));
    }

    // A second "Gravar" has nothing of the first save to send again.
    if (c.gravaDeNovo) {
        c.gravaDeNovo(a);
        QCOMPARE(a.sql(conta), QStringLiteral("1"));
    }
}

// A refusal is known: it is explained (SQLite's or Firebird's text after the sentence), and
// nothing is said of an unknown outcome.
void TestResultadoIncerto::recusaNaoEIncerta()
{
    Ambiente a;
    a.dm->qOrgao->open();
    a.dialogos->clear();
    a.dm->qOrgao->insert();
    QVERIFY(!cadastros::CadastroOrgao(*a.dm).grava({QStringLiteral("1"), QStringLiteral("OUTRO")}));
    const QString texto = a.dialogos->texts().value(0);
    QVERIFY2(texto.startsWith(QStringLiteral("ERRO!! Já existe um registro")), qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("\nDetalhe técnico: ")) &&
                 (texto.contains(QStringLiteral("UNIQUE constraint failed: orgao.id")) ||
                  texto.contains(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint"))),
             qPrintable(texto));
    QVERIFY(!texto.contains(kIncerto));
}

// An apply answered "200 OK" with a body that cannot be read, or with an answer that breaks
// off midway, was carried out or not: the client asks what became of it. Where the question
// is answered too, the save's own outcome is told; where it is not, the outcome is unknown,
// never a refusal.
void TestResultadoIncerto::respostaIlegivel_data()
{
    QTest::addColumn<StallingProxy::Mode>("resposta");
    QTest::addColumn<bool>("destinoIlegivel");
    for (const auto& [nome, modo] : {std::pair{"ilegivel", StallingProxy::Mode::GarbledAnswer},
                                     std::pair{"cortada", StallingProxy::Mode::CutAnswer}}) {
        QTest::addRow("%s-destino-respondido", nome) << modo << false;
        QTest::addRow("%s-destino-ilegivel", nome) << modo << true;
    }
}

void TestResultadoIncerto::respostaIlegivel()
{
    QFETCH(StallingProxy::Mode, resposta);
    QFETCH(bool, destinoIlegivel);
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    a.dm->RESTDWDataBase1.setPort(proxy.port());
    a.dm->qOrgao->open();
    a.dialogos->clear();
    proxy.garbleFate(destinoIlegivel);
    proxy.arm(resposta);
    a.dm->qOrgao->insert();
    const bool gravou = cadastros::CadastroOrgao(*a.dm).grava({QStringLiteral("77"), QStringLiteral("ORGAO ILEGIVEL")});
    QVERIFY(proxy.waitPeerAnswered());
    QCOMPARE(a.sql(QStringLiteral("select count(*) from orgao where id = 77")), QStringLiteral("1"));
    const QString textos = a.dialogos->texts().join(QStringLiteral(" | "));
    QVERIFY2(!textos.contains(QStringLiteral("ERRO")), qPrintable(textos));
    QCOMPARE(textos.contains(kIncerto), destinoIlegivel);
    QCOMPARE(gravou, !destinoIlegivel);
    if (destinoIlegivel) {
        QVERIFY(a.dm->qOrgao->lastApplyFailure().unknown());
        // A body that is not the server's, or a transfer that breaks off inside the answer.
        QCOMPARE(a.dm->qOrgao->lastApplyFailure().badAnswer, resposta == StallingProxy::Mode::GarbledAnswer);
        QCOMPARE(a.dm->qOrgao->lastApplyFailure().fateCheck, transport::FateCheck::NoAnswer);
    }
}

// The echo that opens a connection goes unanswered: the apply behind it never left, and the
// save is "not sent", with nothing written and nothing of an unknown outcome.
void TestResultadoIncerto::ecoParadoNadaEnviado()
{
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    ClientDataSet* q = a.dm->qOrgao;
    q->open();
    transport::PoolerConnection pelaProxy;
    pelaProxy.setHost(a.dm->RESTDWDataBase1.host());
    pelaProxy.setPort(proxy.port());
    pelaProxy.setUser(a.dm->RESTDWDataBase1.user());
    pelaProxy.setPassword(a.dm->RESTDWDataBase1.password());
    pelaProxy.setPoolerName(a.dm->RESTDWDataBase1.poolerName());
    pelaProxy.setReadTimeoutMs(1000);
    q->setConnection(&pelaProxy);
    q->append();
    q->fieldByName(QStringLiteral("id"))->setAsInteger(78);
    q->fieldByName(QStringLiteral("orgao"))->setAsString(QStringLiteral("ORGAO SEM ECO"));
    q->post();
    proxy.stallAll();
    QString erro;
    const bool gravou = q->applyUpdates(erro);
    q->setConnection(&a.dm->RESTDWDataBase1);
    QVERIFY(!gravou);
    QCOMPARE(proxy.swallowed(), 1); // the echo, and nothing after it
    QCOMPARE(q->lastApplyFailure().outcome, transport::Outcome::NotSent);
    proxy.reopen();
    QCOMPARE(a.sql(QStringLiteral("select count(*) from orgao where id = 78")), QStringLiteral("0"));
}

// An apply with nothing to send after one whose outcome was unknown is not itself unknown.
void TestResultadoIncerto::gravacaoVaziaDepoisDeIncerta()
{
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    pelaProxy(a, proxy);
    ClientDataSet* q = a.dm->qOrgao;
    q->open();
    q->append();
    q->fieldByName(QStringLiteral("id"))->setAsInteger(79);
    q->fieldByName(QStringLiteral("orgao"))->setAsString(QStringLiteral("ORGAO INCERTO"));
    q->post();
    proxy.arm(StallingProxy::Mode::NeverAnswerAgain);
    QString erro;
    QVERIFY(!q->applyUpdates(erro));
    QVERIFY(q->lastApplyFailure().unknown());
    proxy.reopen();
    QVERIFY(!q->applyUpdates(erro)); // nothing left to send
    QVERIFY2(!q->lastApplyFailure().unknown(), qPrintable(erro));
}

// An import whose apply has an unknown outcome: the clerk reads the import's own message
// first: the file, that it waits in Recebidos, how many of its rows the table holds now
// (counted once the server answers again), and that importing it again adds them again.
void TestResultadoIncerto::importacaoIncertaContaAsLinhas()
{
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    pelaProxy(a, proxy);
    // Firebird's identity would give the fixture's trip ids among the first 150.
    if (qgetenv("MORLIDEX_TEST_BACKEND") == "FB")
        a.servidor.exec(QStringLiteral("ALTER TABLE viagem ALTER COLUMN id RESTART WITH 100"));
    const QString arquivo = arquivoDeViagens(150);
    a.abreViagens();
    a.dialogos->clear();
    proxy.garbleFate(true);
    proxy.arm(StallingProxy::Mode::GarbledAnswer);
    QVERIFY(!intercambio::TImportacao(*a.dm).importa(arquivo, intercambio::Origem::Recebidos));
    const QString texto = a.dialogos->texts().value(0);
    QVERIFY2(a.sql(QStringLiteral("select count(*) from viagem where cidades = 'CIDADE IMPORTADA'")) ==
                 QStringLiteral("150"),
             qPrintable(texto));
    QVERIFY2(texto.startsWith(QStringLiteral("O arquivo P-123-2024.xml")), qPrintable(texto));
    for (const QString& parte :
         {QStringLiteral("150 das 150 linhas do arquivo estão gravadas"), QStringLiteral("Arquivos/Recebidos"),
          QStringLiteral("acrescenta todas as linhas"), kIncerto, QStringLiteral("Detalhe técnico: ")})
        QVERIFY2(texto.contains(parte), qPrintable(parte + QStringLiteral(" <- ") + texto));
}

// The import writes through a query of its own and reads the shared one again only when it
// holds no edit of the user's: an edit posted but not saved stays, in the list and to be saved.
void TestResultadoIncerto::importacaoGuardaEdicaoDoUsuario()
{
    Ambiente a;
    const QString arquivo = arquivoDeViagens(2);
    a.abreViagens();
    ClientDataSet* q = a.dm->qViagem;
    const QString editada = QStringLiteral("EDITADA SEM GRAVAR");
    q->first();
    q->edit();
    q->fieldByName(QStringLiteral("cidades"))->setAsString(editada);
    q->post();
    QVERIFY(q->pendingChangeCount() > 0);
    QVERIFY(intercambio::TImportacao(*a.dm).importa(arquivo));
    QCOMPARE(a.sql(QStringLiteral("select count(*) from viagem where cidades = 'CIDADE IMPORTADA'")),
             QStringLiteral("2"));
    QVERIFY(q->pendingChangeCount() > 0);
    QVERIFY(listaMostra(q, QStringLiteral("cidades"), editada));
}

// A register save that never reached the data server (it is down) wrote nothing: the record
// stays inserting or editing with what was typed, the list is not read again, and the same
// "Gravar" writes it once the server is back.
struct CasoNaoEnviado {
    QString conta;                                 // counts the typed row in the database
    std::function<ClientDataSet*(Ambiente&)> abre; // opens the list and starts the insert or edit
    std::function<bool(Ambiente&)> grava;          // the register's save with what was typed
    QString campo, digitado;                       // a field of the record as typed
    ClientDataSet::State estado;
};

Q_DECLARE_METATYPE(CasoNaoEnviado)

void TestResultadoIncerto::naoEnviadaMantemODigitado_data()
{
    using cadastros::CadastroPessoa;
    QTest::addColumn<CasoNaoEnviado>("caso");
    // A department typed as a new one, or over the department with id 1.
    for (const bool alteracao : {false, true})
        QTest::newRow(alteracao ? "orgao-alteracao" : "orgao-inclusao") << CasoNaoEnviado{
            QStringLiteral("select count(*) from orgao where orgao = 'ORGAO DIGITADO'"),
            [alteracao](Ambiente& a) {
                a.dm->qOrgao->open();
                if (alteracao && a.dm->qOrgao->locate(QStringLiteral("id"), 1))
                    a.dm->qOrgao->edit();
                else
                    a.dm->qOrgao->insert();
                return a.dm->qOrgao;
            },
            [alteracao](Ambiente& a) {
                return cadastros::CadastroOrgao(*a.dm).grava(
                    {alteracao ? QStringLiteral("1") : QStringLiteral("78"), QStringLiteral("ORGAO DIGITADO")});
            },
            QStringLiteral("orgao"),
            QStringLiteral("ORGAO DIGITADO"),
            alteracao ? ClientDataSet::State::Edit : ClientDataSet::State::Insert};
    QTest::newRow("pessoa-inclusao") << CasoNaoEnviado{
        QStringLiteral("select count(*) from tomador where nome = 'JOSE DIGITADO'"),
        [](Ambiente& a) {
            a.dm->qTomador->open();
            a.dm->qTomador->insert();
            return a.dm->qTomador;
        },
        [](Ambiente& a) {
            return CadastroPessoa(*a.dm, CadastroPessoa::Tabela::Tomador)
                       .gravaDados({{},
                                    QStringLiteral("103"),
                                    QStringLiteral("JOSE DIGITADO"),
                                    QStringLiteral("AUXILIAR"),
                                    QStringLiteral("4"),
                                    QStringLiteral("44444444444"),
                                    true}) == CadastroPessoa::Gravacao::Gravado;
        },
        QStringLiteral("nome"),
        QStringLiteral("JOSE DIGITADO"),
        ClientDataSet::State::Insert};
    QTest::newRow("viagem-alteracao") << CasoNaoEnviado{
        QStringLiteral("select count(*) from viagem where cidades = 'CIDADE INCERTA'"),
        [](Ambiente& a) {
            a.abreViagens();
            a.dm->qViagem->locate(QStringLiteral("id"), 7);
            a.dm->qViagem->edit();
            return a.dm->qViagem;
        },
        [](Ambiente& a) {
            return viagens::CadastroViagem(*a.dm, 2024000001).gravaDados(viagem(QStringLiteral("7"))).gravado;
        },
        QStringLiteral("cidades"),
        QStringLiteral("CIDADE INCERTA"),
        ClientDataSet::State::Edit};
    QTest::newRow("finalidade-inclusao") << CasoNaoEnviado{
        QStringLiteral("select count(*) from finalidade where tipo = 'TIPO DIGITADO'"),
        [](Ambiente& a) {
            // The fixture's purpose takes the id Firebird's identity would give first.
            if (a.servidor.firebird())
                a.servidor.exec(QStringLiteral("ALTER TABLE finalidade ALTER COLUMN id RESTART WITH 100"));
            a.dm->qFinalidade->open();
            a.dm->qFinalidade->insert();
            return a.dm->qFinalidade;
        },
        [](Ambiente& a) {
            return cadastros::CadastroFinalidade(*a.dm).gravaDados({{},
                                                                    QStringLiteral("TIPO DIGITADO"),
                                                                    QStringLiteral("33901400"),
                                                                    QStringLiteral("10"),
                                                                    QStringLiteral("LEI"),
                                                                    QStringLiteral("MATERIAIS")});
        },
        QStringLiteral("tipo"),
        QStringLiteral("TIPO DIGITADO"),
        ClientDataSet::State::Insert};
}

void TestResultadoIncerto::naoEnviadaMantemODigitado()
{
    QFETCH(CasoNaoEnviado, caso);
    Ambiente a;
    ClientDataSet* q = caso.abre(a);
    const int linhas = q->recordCount();
    a.servidor.stop();
    a.dialogos->clear();

    QVERIFY(!caso.grava(a));
    const QString textos = a.dialogos->texts().join(QStringLiteral(" | "));
    QVERIFY2(textos.startsWith(QStringLiteral("ERRO!! ")) && !textos.contains(kIncerto), qPrintable(textos));
    QVERIFY(q->active());
    QCOMPARE(q->state(), caso.estado);
    QCOMPARE(q->fieldByName(caso.campo)->asString(), caso.digitado);
    QCOMPARE(q->recordCount(), linhas);

    // Back up: the same save writes the record once.
    a.servidor.start();
    a.dm->RESTDWDataBase1.setPort(a.servidor.port());
    a.dialogos->clear();
    QVERIFY2(caso.grava(a), qPrintable(a.dialogos->texts().join(QStringLiteral(" | "))));
    QCOMPARE(q->state(), ClientDataSet::State::Browse);
    QCOMPARE(a.sql(caso.conta), QStringLiteral("1"));
}

void TestResultadoIncerto::recusaLeAntesDeDizer_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<bool>("releituraFalha");
    for (const char* nome : {"documento", "viagem", "vinculo", "empenho", "encerramento", "marca-web"}) {
        QTest::addRow("%s-relida", nome) << QString::fromLatin1(nome) << false;
        QTest::addRow("%s-servidor-sumiu", nome) << QString::fromLatin1(nome) << true;
    }
}

void TestResultadoIncerto::recusaLeAntesDeDizer()
{
    QFETCH(QString, nome);
    QFETCH(bool, releituraFalha);
    Ambiente a;
    StallingProxy proxy(a.servidor.port());
    pelaProxy(a, proxy);
    const Caminho c = caminho(nome);
    c.prepara(a);
    QVERIFY(c.lista(a)->active());
    c.outroUsuario(a);
    ComOlhar olhar;
    // At each box: whether the list is open, and whether it still shows the refused change.
    olhar.dialogos->olhar = [&] {
        const ClientDataSet* q = c.lista(a);
        return !q->active()                          ? QStringLiteral("fechada")
               : listaMostra(q, c.campo, c.recusado) ? QStringLiteral("recusado")
                                                     : QStringLiteral("base");
    };
    if (releituraFalha)
        proxy.arm(StallingProxy::Mode::AnswerThenStall);

    bool aceita = true;
    try {
        aceita = c.grava(a);
    } catch (const std::exception& e) {
        QFAIL(qPrintable(QStringLiteral("escaped: ") + QString::fromUtf8(e.what())));
    }
    proxy.reopen();
    const QString textos = olhar.dialogos->texts().join(QStringLiteral(" | "));
    QVERIFY2(!aceita, qPrintable(textos));
    QVERIFY2(!olhar.dialogos->vistos.isEmpty(), qPrintable(textos));
    if (releituraFalha) {
        // Refused, and the list could not be read: said so, and it stays closed.
        QCOMPARE(olhar.dialogos->vistos.first(), QStringLiteral("fechada"));
        QVERIFY(!c.lista(a)->active());
        QVERIFY2(textos.contains(QStringLiteral("A lista não pôde ser lida de novo")) &&
                     textos.contains(QStringLiteral("Detalhe técnico: ")),
                 qPrintable(textos));
        QVERIFY2(!textos.contains(QStringLiteral("A tela mostra agora")), qPrintable(textos));
    } else {
        // The first word the user reads comes after the list was read: it shows the database.
        QCOMPARE(olhar.dialogos->vistos.first(), QStringLiteral("base"));
        QVERIFY(c.lista(a)->active());
        QVERIFY2(!textos.contains(QStringLiteral("não pôde ser lida")), qPrintable(textos));
    }
}

// A register list that a failed read left closed is read again before the advances list looks
// the names up in it: RESPONSÁVEL, the purpose, the department and the authoriser show.
void TestResultadoIncerto::cadastroFechadoLidoAntesDoNome_data()
{
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<QString>("nome");
    QTest::newRow("responsavel") << QStringLiteral("tomador") << QStringLiteral("ANA SOUZA");
    QTest::newRow("finalidade") << QStringLiteral("finalidade") << QStringLiteral("VIAGEM");
    QTest::newRow("orgao") << QStringLiteral("orgao") << QStringLiteral("OBRAS");
    QTest::newRow("ordenador") << QStringLiteral("executor") << QStringLiteral("CARLOS PREFEITO");
}

void TestResultadoIncerto::cadastroFechadoLidoAntesDoNome()
{
    QFETCH(QString, lookup);
    QFETCH(QString, nome);
    Ambiente a;
    a.abreAdiantamento();
    // A register window's failed read closed the shared lists.
    for (ClientDataSet* q : {a.dm->qTomador, a.dm->qOrgao, a.dm->qFinalidade, a.dm->qExecutor})
        q->close();
    FiltroAdiantamentos f;
    f.ano = 2024;
    QVERIFY(ListaAdiantamentos(*a.dm).abre(f).ok);
    ClientDataSet* q = a.dm->qAdiantamento;
    QVERIFY(q->locate(QStringLiteral("solicitacao"), 2024000001));
    QCOMPARE(q->fieldByName(lookup)->asString(), nome);
}

// The checks of a new commitment run on open lists: a list that a failure left closed is read
// first (and a request already listed is refused), or, when it cannot be, nothing is checked on
// it and the user is told that no process number was used.
void TestResultadoIncerto::empenhoConfereEmListaAberta_data()
{
    QTest::addColumn<bool>("servidorFora");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("lida-de-novo") << false << QStringLiteral("Esta solicitação já foi incluída!!");
    QTest::newRow("servidor-fora") << true << QStringLiteral("nenhum número de processo foi usado");
}

void TestResultadoIncerto::empenhoConfereEmListaAberta()
{
    QFETCH(bool, servidorFora);
    QFETCH(QString, mensagem);
    Ambiente a;
    a.abreAdiantamento();
    // A department save that failed with the server down closed the shared lists.
    a.dm->qAdiantamento->close();
    a.dm->qOrgao->close();
    if (servidorFora)
        a.servidor.stop();
    const auto r = CadastroEmpenho::verifica(*a.dm, true, empenhoDigitado());
    QVERIFY(r.has_value());
    QVERIFY2(r->mensagem.contains(mensagem), qPrintable(r->mensagem));
    if (servidorFora) {
        QVERIFY2(r->mensagem.contains(QStringLiteral("Detalhe técnico: ")), qPrintable(r->mensagem));
    } else {
        QVERIFY(a.dm->qAdiantamento->active());
        QVERIFY(a.dm->qOrgao->active());
    }
}

QTEST_MAIN(TestResultadoIncerto)
#include "test_resultado_incerto.moc"
