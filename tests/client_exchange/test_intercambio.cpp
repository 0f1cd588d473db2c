// The exchange of documents and trips between installations: the export from the expense
// report screen ("Exportar Dados" and a level "2" closing) and the import window, against
// a real data server over SQLite files, the pyftpdlib server on loopback and the windows
// under the offscreen platform.
#include "AdvancesFixture.h"

#include "ExchangeFile.h"
#include "FtpTestServer.h"
#include "Intercambio.h"
#include "UImportXML.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace advtest;

namespace {

const QString kEnviado = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d -  Enviando dados \\.\\.\\.!$");
const QString kFalha = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d -  Falha no Envio!$");

QStringList arquivos(const QString& pasta)
{
    return QDir(pasta).entryList(QDir::Files, QDir::Name);
}

// The closed commitment 1234 of 2021 with two documents (one on a trip) and two trips.
void insereEmpenho1234(Ambiente& a, bool viagens = true, bool documentos = true)
{
    a.servidor.exec(QStringLiteral(
        "INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, "
        "abertura,"
        " retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES"
        " (2021000001, 1234, 3, 1, 201, 102, 1, '2021-03-01', '2021-03-02', '2021-04-01', '2021-04-02', '2021-04-02',"
        " 'N', 'F', 2021, '77', 10, 500, 0)"));
    if (viagens)
        a.servidor.exec(QStringLiteral(
            "INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista,"
            " participantes, obs) VALUES"
            " (40, 2021000001, '2021-03-03', '2021-03-04', 'GOIÂNIA', 'SECRETARIA \"A\" & B', 'CARRO OFICIAL', "
            "'REUNIÃO\r\nDE OBRAS',"
            " 'JOÃO', 'MARIA; ANA', NULL),"
            " (41, 2021000001, '2021-03-10', '2021-03-11', 'BRASÍLIA', 'MINISTÉRIO', 'ÔNIBUS', 'CURSO', NULL, 'MARIA', "
            "'SEM OBS')"));
    if (documentos)
        a.servidor.exec(
            QStringLiteral("INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, "
                           "valordoc, idviagem,"
                           " valorissqn) VALUES"
                           " (2021000001, '2021-03-03', '000123', 'NF-e', 'POSTO <BOM> & CIA', "
                           "'52060433009911002506550120000007800267301615',"
                           " 200.1, 40, 0),"
                           " (2021000001, '2021-03-12', '9', 'NF-PS', 'HOTEL CENTRAL', '', 289.9, 0, 5.8)"));
}

// Everything of an advance's documents and trips, row by row (ids left out). A null text
// reads as an empty one: the import writes an absent text as "", as the older
// installations do.
QString documentosDe(const clienttest::DataServer& s, qint64 solicitacao)
{
    return s.scalar(
        QStringLiteral(
            "select group_concat(l, char(10)) from (select idsolicitacao||'|'||datadoc||'|'||numerodoc||'|'||"
            "tipodoc||'|'||razaosocial||'|'||coalesce(barras,'')||'|'||valordoc||'|'||valorissqn"
            " as l from prestcontas where idsolicitacao = %1 order by datadoc, numerodoc)")
            .arg(solicitacao));
}
QString viagensDe(const clienttest::DataServer& s, qint64 solicitacao)
{
    return s.scalar(
        QStringLiteral(
            "select group_concat(l, char(10)) from (select idsolicitacao||'|'||dtsaida||'|'||dtchegada||'|'||"
            "cidades||'|'||local||'|'||veiculo||'|'||motivo||'|'||coalesce(motorista,'')||'|'||"
            "participantes||'|'||coalesce(obs,'') as l from viagem where idsolicitacao = %1"
            " order by dtsaida)")
            .arg(solicitacao));
}
// Each document's trip by the trip's departure date ("-" for none).
QString viagemDeCadaDocumento(const clienttest::DataServer& s, qint64 solicitacao)
{
    return s.scalar(
        QStringLiteral("select group_concat(l, ',') from (select p.numerodoc||'>'||coalesce(v.dtsaida, "
                       "case p.idviagem when 0 then '-' else '?' || p.idviagem end) as l from prestcontas p"
                       " left join viagem v on v.id = p.idviagem where p.idsolicitacao = %1 order by p.datadoc)")
            .arg(solicitacao));
}

// The program folder's exchange folders and the FTP exchange folder.
struct Troca {
    explicit Troca(Ambiente& a, const QString& perm = QStringLiteral("elradfmwMT"), bool ftpNoAr = true,
                   long cortaEm = -1)
        : ambiente(a)
    {
        QDir().mkpath(raiz.path() + QStringLiteral("/troca"));
        QDir().mkpath(intercambio::pastaArquivos());
        if (ftpNoAr)
            ftp = std::make_unique<testsupport::FtpTestServer>(testsupport::FtpTestServer::Options{
                .root = raiz.path().toStdString(), .truncateRetr = cortaEm, .perm = perm.toStdString()});
        else
            recusada = std::make_unique<clienttest::LoopbackPort>(false); // held, refusing
        configura(a.servidor, ftp ? ftp->port() : recusada->port());
        TfrmAdiantamento::setPausaEnvio([this](int ms) { pausas << ms; });
        RegistrarIntercambio();
    }
    ~Troca()
    {
        TfrmAdiantamento::setPausaEnvio({});
        for (auto acao : {TfrmAdiantamento::Acao::ExportarDados, TfrmAdiantamento::Acao::ExportacaoNivel2,
                          TfrmAdiantamento::Acao::ImportarXML})
            TfrmAdiantamento::registrarGancho(acao, {});
    }
    void configura(const clienttest::DataServer& dados, int portaFtp) const
    {
        using clienttest::ClientFolder;
        ambiente.pasta.writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n"
                           "[ftp]\nhost=127.0.0.1\nport=%4\nusername=%5\npassword=%6\npath_arquivos=/troca\n")
                .arg(dados.port())
                .arg(ClientFolder::cipher(QString::fromStdString(dados.user())),
                     ClientFolder::cipher(QString::fromStdString(dados.password())))
                .arg(portaFtp)
                .arg(ClientFolder::cipher(QStringLiteral("morlidex")),
                     ClientFolder::cipher(QStringLiteral("s3nha ftp"))));
    }
    QString remota(const QString& nome = {}) const { return raiz.path() + QStringLiteral("/troca/") + nome; }

    // The window on the closed commitment 1234/2021, ready to export.
    TfrmAdiantamento& abreFechado()
    {
        TfrmAdiantamento& w = ambiente.abre();
        w.cmbAno->setCurrentText(QStringLiteral("2021"));
        w.setStatusIndex(1);
        w.executaSQLFiltro();
        ambiente.abrePrestContas(2021000001);
        return w;
    }

    Ambiente& ambiente;
    QTemporaryDir raiz;
    std::unique_ptr<testsupport::FtpTestServer> ftp;
    std::unique_ptr<clienttest::LoopbackPort> recusada;
    QList<int> pausas;
};

// A documents or trips file as another installation sends it.
void escreveDocumentos(const QString& caminho, qint64 solicitacao, QList<QVariantList> linhas)
{
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qPrestContas");
    d.columns = {{"id", exchange::DataType::Int32, 0, true},     {"idsolicitacao", exchange::DataType::Int32},
                 {"datadoc", exchange::DataType::Date},          {"numerodoc", exchange::DataType::AnsiString, 20},
                 {"tipodoc", exchange::DataType::AnsiString, 5}, {"razaosocial", exchange::DataType::AnsiString, 100},
                 {"barras", exchange::DataType::AnsiString, 44}, {"valordoc", exchange::DataType::Double},
                 {"idviagem", exchange::DataType::Int32},        {"valorissqn", exchange::DataType::Double}};
    int id = 900;
    for (const QVariantList& l : linhas) // numero, data, valor, idviagem
        d.rows.push_back({qint64(id++), solicitacao, l[1], l[0], QStringLiteral("REC"),
                          QStringLiteral("LOJA ") + l[0].toString(), QString(), l[2], l[3], 0.0});
    exchange::save(d, caminho);
}
void escreveViagens(const QString& caminho, qint64 solicitacao, QList<QVariantList> linhas)
{
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qViagem");
    d.columns = {{"id", exchange::DataType::Int32, 0, true},
                 {"idsolicitacao", exchange::DataType::Int32},
                 {"dtsaida", exchange::DataType::Date},
                 {"dtchegada", exchange::DataType::Date},
                 {"cidades", exchange::DataType::AnsiString, 200},
                 {"local", exchange::DataType::Memo},
                 {"veiculo", exchange::DataType::AnsiString, 100},
                 {"motivo", exchange::DataType::Memo},
                 {"motorista", exchange::DataType::AnsiString, 50},
                 {"participantes", exchange::DataType::Memo},
                 {"obs", exchange::DataType::Memo}};
    for (const QVariantList& l : linhas) // id do remetente, saída
        d.rows.push_back({l[0], solicitacao, l[1], l[1], QStringLiteral("CIDADE"), QStringLiteral("LOCAL"),
                          QStringLiteral("CARRO"), QStringLiteral("MOTIVO"), QVariant(), QStringLiteral("MARIA"),
                          QVariant()});
    exchange::save(d, caminho);
}

QString conta(const Ambiente& a, const char* tabela)
{
    return a.servidor.scalar(QStringLiteral("select count(*) from ") + QLatin1String(tabela));
}

} // namespace

class TestIntercambio : public QObject {
    Q_OBJECT
private slots:
    void nomesEPastas();
    void exportaDocumentosEViagensEMoveParaEnviados();
    void semViagensSoODocumento();
    void semDocumentosNadaAcontece();
    void semInternetNadaEEscrito();
    void arquivosAntigosNaoSaoEnviados();
    void falhaNoPrimeiroEnvio();
    void exportacaoNivel2SemFtpNaoDeixaArquivosParaImportar();
    void pausaDeDezSegundosDeixaPintar();
    void botaoXmlAbreAJanela();
    void listaERecusaNomesPerigosos();
    void processaArquivoDoServidor();
    void processaTodosOsArquivosDaPasta();
    void arquivosRecusadosSaemDaPasta();
    void importacaoRecusadaNaoDeixaLinhasPendentes();
    void documentosSeguemAsViagensDoMesmoIntercambio();
    void importacaoLocalEExclusaoRemota();
    void falhasDoServidorNaoPerdemNemDobramArquivos();
    void portaInvalidaAbreAJanelaAssimMesmo();
    void idaEVoltaEntreDuasBases();
};

void TestIntercambio::nomesEPastas()
{
    QCOMPARE(intercambio::nomeArquivo(u'D', QStringLiteral("1234/2021")), QStringLiteral("D-12342021.xml"));
    QCOMPARE(intercambio::nomeArquivo(u'P', QStringLiteral("5/2024")), QStringLiteral("P-52024.xml"));
    for (const char* nome : {"D-1.xml", "p-1.XML", "x.xml.bak"})
        QVERIFY2(intercambio::ehArquivoIntercambio(QString::fromLatin1(nome)), nome);
    for (const char* nome : {"leia-me.txt", "D-1.xm", "xml"})
        QVERIFY2(!intercambio::ehArquivoIntercambio(QString::fromLatin1(nome)), nome);
    QVERIFY(intercambio::ehArquivoDocumentos(QStringLiteral("D-1.xml")));
    for (const char* nome : {"d-1.xml", "P-1.xml", "1-D.xml"})
        QVERIFY2(!intercambio::ehArquivoDocumentos(QString::fromLatin1(nome)), nome);
    for (const char* nome :
         {"", ".", "..", "../D-1.xml", "sub/D-1.xml", "a\\b.xml", "D-1\t.xml", "D\r\n-1.xml", "x\x7f.xml"})
        QVERIFY2(!intercambio::nomeRemotoAceito(QString::fromLatin1(nome)), nome);
    for (const char* nome : {"D-12342021.xml", "pasta", "...xml", "NOTA FISCAL.xml"})
        QVERIFY2(intercambio::nomeRemotoAceito(QString::fromLatin1(nome)), nome);

    // Second copies: replaced in Enviados and Erros, kept beside in Recebidos.
    QTemporaryDir d;
    const auto arquivo = [&](const QString& conteudo) {
        clienttest::writeText(d.filePath("D-1.xml"), conteudo);
        return d.filePath("D-1.xml");
    };
    QVERIFY(intercambio::moveArquivo(arquivo("um"), d.filePath("Enviados"), intercambio::Copia::Substitui));
    QVERIFY(intercambio::moveArquivo(arquivo("dois"), d.filePath("Enviados"), intercambio::Copia::Substitui));
    QCOMPARE(arquivos(d.filePath("Enviados")), QStringList{"D-1.xml"});
    QCOMPARE(clienttest::readText(d.filePath("Enviados/D-1.xml").toStdString()), std::string("dois"));
    for (const char* c : {"um", "dois", "três"})
        QVERIFY(intercambio::moveArquivo(arquivo(QString::fromUtf8(c)), d.filePath("Recebidos"),
                                         intercambio::Copia::AoLado));
    QCOMPARE(arquivos(d.filePath("Recebidos")), (QStringList{"D-1 (2).xml", "D-1 (3).xml", "D-1.xml"}));
    QCOMPARE(clienttest::readText(d.filePath("Recebidos/D-1 (3).xml").toStdString()), std::string("três"));
    QVERIFY(!QFile::exists(d.filePath("D-1.xml")));
}

void TestIntercambio::exportaDocumentosEViagensEMoveParaEnviados()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine: the manual export stops at the internet test");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QCOMPARE(w.lblEmpenho->text(), QStringLiteral("1234/2021"));
    QVERIFY(w.btnExportar->isEnabled());
    bool painelDurante = false, botaoDurante = true;
    TfrmAdiantamento::setPausaEnvio([&](int ms) {
        t.pausas << ms;
        painelDurante = w.pnlProgress->isVisible();
        botaoDurante = w.btnExportar->isEnabled();
        salvaPng(&w, QStringLiteral("exportacao-%1.png").arg(w.width()));
    });
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QVERIFY(painelDurante);
    QVERIFY(!botaoDurante);

    QCOMPARE(a.dialogos->texts(), QStringList());
    QCOMPARE(arquivos(t.remota()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaEnviados()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    // The documents file went first.
    QVERIFY(QFileInfo(t.remota("D-12342021.xml")).lastModified() <=
            QFileInfo(t.remota("P-12342021.xml")).lastModified());
    QVERIFY2(QRegularExpression(kEnviado).match(w.lblStatus1->text()).hasMatch(), qPrintable(w.lblStatus1->text()));
    QCOMPARE(w.lblRespostaFtp->text(), QStringLiteral("Transmitindo arquivo ..."));
    QCOMPARE(t.pausas, QList<int>{10000});
    QVERIFY(!w.pnlProgress->isVisible());
    QVERIFY(w.btnExportar->isEnabled());
    QVERIFY(w.IdFTP->connected()); // stays connected until the window closes

    // What was sent: every column of the queries, every row.
    const exchange::DataSetFile docs = exchange::load(t.remota("D-12342021.xml"));
    QStringList nomes;
    for (const auto& c : docs.columns)
        nomes << c.name;
    QCOMPARE(nomes, (QStringList{"id", "idsolicitacao", "datadoc", "numerodoc", "tipodoc", "razaosocial", "barras",
                                 "valordoc", "idviagem", "valorissqn"}));
    QCOMPARE(docs.rowCount(), 2);
    QCOMPARE(docs.text(0, docs.column("razaosocial", exchange::Kind::Text)), QStringLiteral("POSTO <BOM> & CIA"));
    QCOMPARE(docs.integer(0, docs.column("idviagem", exchange::Kind::Integer)), 40);
    QCOMPARE(docs.real(1, docs.column("valorissqn", exchange::Kind::Float)), 5.8);
    const exchange::DataSetFile trips = exchange::load(t.remota("P-12342021.xml"));
    QCOMPARE(trips.rowCount(), 2);
    QCOMPARE(trips.columns.size(), 11);
    QCOMPARE(trips.text(0, trips.column("motivo", exchange::Kind::Text)), QStringLiteral("REUNIÃO\r\nDE OBRAS"));
    QVERIFY(!DM->qViagem->active()); // closed again after the trips file

    // A second export of the same advance replaces the copies in Enviados.
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(arquivos(intercambio::pastaEnviados()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(t.pausas, (QList<int>{10000, 10000}));
}

void TestIntercambio::semViagensSoODocumento()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a, false);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(arquivos(t.remota()), QStringList{"D-12342021.xml"});
    QCOMPARE(arquivos(intercambio::pastaEnviados()), QStringList{"D-12342021.xml"});
}

void TestIntercambio::semDocumentosNadaAcontece()
{
    Ambiente a;
    insereEmpenho1234(a, true, false);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList());
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QVERIFY(!w.IdFTP->connected());
}

void TestIntercambio::semInternetNadaEEscrito()
{
    // Runs in a network namespace of its own with only the loopback (client_exchange.no_route).
    if (qEnvironmentVariableIsEmpty("MORLIDEX_SEM_ROTA") && VerificarExisteConexaoComInternet())
        QSKIP("this machine has a default route; client_exchange.no_route runs this without one");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Não foi possível conexão com a internet!!!"});
    QCOMPARE(a.dialogos->entries.value(0).kind, Dialogs::Kind::Mensagem);
    QVERIFY(!w.IdFTP->connected());
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(t.remota()), QStringList());
}

void TestIntercambio::arquivosAntigosNaoSaoEnviados()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a, false);
    Troca t(a);
    for (const char* velho : {"D-12342021.xml", "P-12342021.xml", "D-99.xml", "velho.txt"})
        clienttest::writeText(intercambio::pastaArquivos() + QLatin1String(velho), QStringLiteral("antigo"));
    QDir().mkpath(intercambio::pastaArquivos() + QStringLiteral("sub"));
    clienttest::writeText(intercambio::pastaArquivos() + QStringLiteral("sub/D-5.xml"), QStringLiteral("fica"));
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(arquivos(t.remota()), QStringList{"D-12342021.xml"});
    QCOMPARE(exchange::load(t.remota("D-12342021.xml")).rowCount(), 2);
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QVERIFY(QFile::exists(intercambio::pastaArquivos() + QStringLiteral("sub/D-5.xml"))); // subfolders stay
}

void TestIntercambio::falhaNoPrimeiroEnvio()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a, QStringLiteral("elr")); // an account that may not store
    TfrmAdiantamento& w = t.abreFechado();

    // The upload itself: the first file to Erros, the second left where it was, no pause.
    intercambio::TExportacao e(*DM, *w.IdFTP, {});
    QVERIFY(!e.ConectarAoServidorFTP());
    e.criaXMLPrestContas(w.lblEmpenho->text());
    e.criaXMLPlanilha(w.lblEmpenho->text(), 2021000001);
    e.EnviarFTP(QStringLiteral("/troca"));
    QCOMPARE(arquivos(intercambio::pastaErros()), QStringList{"D-12342021.xml"});
    QCOMPARE(e.pendentes(), QStringList{"P-12342021.xml"});
    e.recolheNaoEnviados();
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());

    // Through the button: the status line and what is left for the import (nothing).
    QDir(intercambio::pastaErros()).removeRecursively();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QVERIFY2(QRegularExpression(kFalha).match(w.lblStatus1->text()).hasMatch(), qPrintable(w.lblStatus1->text()));
    QCOMPARE(a.dialogos->texts(), QStringList());
    QVERIFY(t.pausas.isEmpty());
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaErros()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QVERIFY(!w.pnlProgress->isVisible());
    QVERIFY(w.btnExportar->isEnabled());
}

void TestIntercambio::exportacaoNivel2SemFtpNaoDeixaArquivosParaImportar()
{
    Ambiente a;
    a.principal->setNivel(QStringLiteral("2"));
    insereEmpenho1234(a);
    a.servidor.exec(
        QStringLiteral("UPDATE adiantamento SET status = 'A', fechamento = NULL WHERE solicitacao = 2021000001"));
    Troca t(a, {}, false); // nothing listens on the FTP port
    TfrmAdiantamento& w = a.abre();
    w.cmbAno->setCurrentText(QStringLiteral("2021"));
    w.setStatusIndex(0);
    w.executaSQLFiltro();
    a.abrePrestContas(2021000001);
    a.dialogos->answers = {true};
    QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
    const QStringList textos = a.dialogos->texts();
    QCOMPARE(textos.value(1), QStringLiteral("Empenho encerrado!!"));
    QVERIFY2(textos.value(2).startsWith(QStringLiteral("Erro ao acessar o servidor de internet: ")),
             qPrintable(textos.join('|')));
    QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2021000001")),
             QStringLiteral("F"));
    QVERIFY(!w.pnlProgress->isVisible());
    // Both files were written and not sent: they wait in Erros, not in the download folder.
    QCOMPARE(arquivos(intercambio::pastaErros()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    // So processing the download folder imports nothing of ours.
    const QString docs = conta(a, "prestcontas");
    intercambio::TImportacao(*DM).processaPastaArquivos();
    QCOMPARE(conta(a, "prestcontas"), docs);
}

void TestIntercambio::pausaDeDezSegundosDeixaPintar()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a, false);
    Troca t(a);
    TfrmAdiantamento::setPausaEnvio({}); // the real pause
    TfrmAdiantamento& w = t.abreFechado();
    struct ContaPinturas : QObject {
        int pinturas = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++pinturas;
            return false;
        }
    } contador;
    w.lblStatus1->installEventFilter(&contador);
    // A clock that asks for a repaint every 500 ms while the pause runs.
    QTimer relogio;
    int tiques = 0;
    QObject::connect(&relogio, &QTimer::timeout, [&] {
        ++tiques;
        w.lblStatus1->update();
    });
    relogio.start(500);
    QElapsedTimer tempo;
    tempo.start();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    const qint64 ms = tempo.elapsed();
    QVERIFY2(ms >= 10000 && ms < 20000, qPrintable(QString::number(ms)));
    QVERIFY2(tiques >= 15, qPrintable(QString::number(tiques)));
    QVERIFY2(contador.pinturas >= 10, qPrintable(QString::number(contador.pinturas)));
    QVERIFY(QRegularExpression(kEnviado).match(w.lblStatus1->text()).hasMatch());
}

void TestIntercambio::botaoXmlAbreAJanela()
{
    Ambiente a;
    Troca t(a);
    TfrmAdiantamento& w = a.abre();
    QPointer<TfrmImportXML> aberta;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        aberta = w.findChild<TfrmImportXML*>();
        if (aberta) {
            modal = aberta->isModal() && aberta->isVisible();
            aberta->Button3->click(); // "Sair"
        }
    });
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QVERIFY(modal);
    QVERIFY(!aberta); // freed when it closed
    QCOMPARE(a.dialogos->texts(), QStringList());
}

void TestIntercambio::listaERecusaNomesPerigosos()
{
    Ambiente a;
    Troca t(a);
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001, {{"1", QDate(2021, 3, 3), 10.0, 0}});
    QDir().mkpath(t.remota("subpasta"));
    clienttest::writeText(t.remota("a\\b.xml"), QStringLiteral("x"));
    clienttest::writeText(t.remota(QStringLiteral("ctl\x01.xml")), QStringLiteral("x"));
    TfrmImportXML janela;
    janela.show();
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("--"));
    QVERIFY(!janela.btnDisconect->isEnabled());
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QStringList nomes;
    for (int i = 0; i < janela.lstArquivos->count(); ++i)
        nomes << janela.lstArquivos->item(i)->text();
    nomes.sort();
    QCOMPARE(nomes, (QStringList{"D-12342021.xml", "subpasta"}));
    salvaPng(&janela, QStringLiteral("importxml.png"));
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("Arquivos listados..."));
    QVERIFY(!janela.btnConect->isEnabled());
    QVERIFY(janela.btnDisconect->isEnabled());
    QTest::mouseClick(janela.btnDisconect, Qt::LeftButton);
    QVERIFY(janela.btnConect->isEnabled());
    QVERIFY(!janela.IdFTP->connected());
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("Desconexão efetuada com sucesso!"));

    // A folder the server does not have: the listing fails quietly, the buttons start over.
    TfrmImportXML outra;
    QDir(t.remota()).removeRecursively();
    QTest::mouseClick(outra.btnConect, Qt::LeftButton);
    QCOMPARE(outra.lblMensagem->text(), QStringLiteral("Erro ao listar arquivos..."));
    QVERIFY(outra.btnConect->isEnabled());
    QVERIFY(!outra.btnDisconect->isEnabled());
    QCOMPARE(a.dialogos->texts(), QStringList());
}

void TestIntercambio::processaArquivoDoServidor()
{
    Ambiente a;
    Troca t(a);
    insereEmpenho1234(a, false, false);
    a.servidor.exec(QStringLiteral(
        "INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
        " valordoc, idviagem, valorissqn) VALUES (2024000001, '2024-03-05', '1', 'REC', 'X', '', 1, 0, 0)"));
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001,
                      {{"A1", QDate(2021, 3, 3), 10.5, 0}, {"A2", QDate(2021, 3, 4), 20.25, 77}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QCOMPARE(janela.lstArquivos->count(), 1);

    // Nothing selected.
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Nenhum arquivo foi selecionado!! Repita a operação."});
    QVERIFY(janela.btnProcessarFTP->isEnabled());
    a.dialogos->clear();

    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts().value(0), QStringLiteral("Operação Realizada!!"));
    QCOMPARE(a.dialogos->entries.value(0).icon, Dialogs::Icon::Information);
    // The document on a trip that did not come along is put on no trip, and the user told.
    QVERIFY2(a.dialogos->texts().value(1).startsWith(QStringLiteral("1 documento(s) do arquivo D-12342021.xml")),
             qPrintable(a.dialogos->texts().join('|')));
    QCOMPARE(a.dialogos->texts().size(), 2);
    QCOMPARE(janela.lstArquivos->count(), 0);
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-12342021.xml"});
    QVERIFY(janela.btnProcessarFTP->isEnabled());
    QCOMPARE(documentosDe(a.servidor, 2021000001),
             QStringLiteral(
                 "2021000001|2021-03-03|A1|REC|LOJA A1||10.5|0.0\n2021000001|2021-03-04|A2|REC|LOJA A2||20.25|0.0"));
    QCOMPARE(viagemDeCadaDocumento(a.servidor, 2021000001), QStringLiteral("A1>-,A2>-"));
    // New ids, after the one the database held.
    QCOMPARE(
        a.servidor.scalar(QStringLiteral("select group_concat(id) from prestcontas where idsolicitacao = 2021000001")),
        QStringLiteral("2,3"));
    // The shared query holds nothing pending.
    QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);

    // The same file a second time: its documents doubled, its copy beside the first.
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001, {{"A1", QDate(2021, 3, 3), 10.5, 0}});
    QTest::mouseClick(janela.btnDisconect, Qt::LeftButton);
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'A1'")),
             QStringLiteral("2"));
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), (QStringList{"D-12342021 (2).xml", "D-12342021.xml"}));
}

void TestIntercambio::processaTodosOsArquivosDaPasta()
{
    Ambiente a;
    Troca t(a);
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"R1", QDate(2024, 3, 5), 1.0, 0}});
    clienttest::writeText(t.remota("leia-me.txt"), QStringLiteral("não é intercâmbio"));
    // Waiting in the download folder: a trips file of another advance and one named in lower case.
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("P-6002024.xml"), 2024000004,
                   {{5, QDate(2024, 1, 20)}});
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("p-viagens.xml"), 2024000004,
                   {{6, QDate(2024, 1, 21)}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    const auto seleciona = [&](const QString& nome) {
        janela.lstArquivos->setCurrentItem(janela.lstArquivos->findItems(nome, Qt::MatchExactly).value(0));
    };

    // A file that is no exchange file: deleted on the server, neither imported nor moved.
    seleciona(QStringLiteral("leia-me.txt"));
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QVERIFY(!QFile::exists(t.remota("leia-me.txt")));
    QVERIFY(QFile::exists(intercambio::pastaArquivos() + QStringLiteral("leia-me.txt")));
    // ... but the files waiting in the folder were processed with it, each with its message.
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    QCOMPARE(
        a.servidor.scalar(QStringLiteral("select group_concat(dtsaida) from viagem where idsolicitacao = 2024000004")),
        QStringLiteral("2024-01-20,2024-01-21"));
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), (QStringList{"P-6002024.xml", "p-viagens.xml"}));
    a.dialogos->clear();

    seleciona(QStringLiteral("D-1.xml"));
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'R1'")),
             QStringLiteral("1"));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList{"leia-me.txt"});
}

void TestIntercambio::arquivosRecusadosSaemDaPasta()
{
    Ambiente a;
    Troca t(a);
    const QString docs = conta(a, "prestcontas"), trips = conta(a, "viagem");
    struct Caso {
        const char* nome;
        QByteArray conteudo;
        const char* motivo;
    };
    QTemporaryDir d;
    escreveDocumentos(d.filePath("x.xml"), 2024000001, {{"Z", QDate(2024, 3, 5), 1.0, 0}});
    QFile f(d.filePath("x.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray documentos = f.readAll();
    const Caso casos[] = {
        {"D-vazio.xml", "", "O arquivo de intercâmbio \"D-vazio.xml\" foi recusado: o arquivo está vazio."},
        // A documents file in lower case is read as trips: its columns are not there.
        {"d-minusculo.xml", documentos,
         "O arquivo de intercâmbio \"d-minusculo.xml\" foi recusado: falta a coluna \"dtsaida\"."},
        {"D-truncado.xml", documentos.left(documentos.size() / 2),
         "O arquivo de intercâmbio \"D-truncado.xml\" foi recusado: o XML termina antes do fim"},
        {"D-entidade.xml", "<!DOCTYPE FDBS [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><FDBS>&x;</FDBS>",
         "O arquivo de intercâmbio \"D-entidade.xml\" foi recusado: declarações DOCTYPE não são aceitas."},
    };
    for (const Caso& c : casos) {
        QFile out(t.remota(QString::fromLatin1(c.nome)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(c.conteudo);
    }
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    // One processing took every file that had come down: only the selected one came.
    QCOMPARE(a.dialogos->texts().size(), 1);
    for (int i = 1; i < 4; ++i) {
        janela.lstArquivos->setCurrentRow(0);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    }
    QStringList textos = a.dialogos->texts();
    QCOMPARE(textos.size(), 4);
    for (const Caso& c : casos) {
        const QString esperado = QString::fromUtf8(c.motivo);
        QVERIFY2(std::any_of(textos.cbegin(), textos.cend(), [&](const QString& s) { return s.startsWith(esperado); }),
                 qPrintable(esperado + " in " + textos.join('|')));
    }
    for (const auto& e : a.dialogos->entries)
        QVERIFY(e.text.endsWith(QStringLiteral("Nada foi gravado; peça ao remetente que exporte os dados novamente.")));
    QCOMPARE(conta(a, "prestcontas"), docs);
    QCOMPARE(conta(a, "viagem"), trips);
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()).size(), 4);
    QVERIFY(janela.btnProcessarFTP->isEnabled());
}

void TestIntercambio::importacaoRecusadaNaoDeixaLinhasPendentes()
{
    Ambiente a;
    Troca t(a);
    const QString docs = conta(a, "prestcontas");
    // The second document has no date, which the table refuses.
    escreveDocumentos(intercambio::pastaArquivos() + QStringLiteral("D-1.xml"), 2024000001,
                      {{"OK", QDate(2024, 3, 5), 1.0, 0}, {"SEM DATA", QVariant(), 2.0, 0}});
    DM->qPrestContas->open();
    const int linhas = DM->qPrestContas->recordCount();
    intercambio::TImportacao importacao(*DM);
    QVERIFY(!importacao.gravaPrestContas(intercambio::pastaArquivos() + QStringLiteral("D-1.xml")));
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral("ERRO!! ")),
             qPrintable(a.dialogos->texts().value(0)));
    QCOMPARE(conta(a, "prestcontas"), docs);
    QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);
    QCOMPARE(DM->qPrestContas->recordCount(), linhas);
    // A later save of the shared query writes nothing of the file.
    QString erro;
    QVERIFY(!DM->qPrestContas->applyUpdates(erro));
    QCOMPARE(conta(a, "prestcontas"), docs);
}

void TestIntercambio::documentosSeguemAsViagensDoMesmoIntercambio()
{
    Ambiente a;
    Troca t(a);
    // A trip of this database with the sender's id 40, which must not catch the documents.
    a.servidor.exec(
        QStringLiteral("INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
                       " participantes) VALUES (40, 2024000001, '2024-03-01', '2024-03-01', 'X', 'X', 'X', 'X', 'X')"));
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("P-12342021.xml"), 2021000001,
                   {{40, QDate(2021, 3, 3)}, {41, QDate(2021, 3, 10)}});
    escreveDocumentos(
        intercambio::pastaArquivos() + QStringLiteral("D-12342021.xml"), 2021000001,
        {{"N1", QDate(2021, 3, 3), 1.0, 41}, {"N2", QDate(2021, 3, 4), 2.0, 40}, {"N3", QDate(2021, 3, 5), 3.0, 0}});
    intercambio::TImportacao importacao(*DM);
    QCOMPARE(importacao.processaPastaArquivos(), (QStringList{"P-12342021.xml", "D-12342021.xml"}));
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    QCOMPARE(viagemDeCadaDocumento(a.servidor, 2021000001), QStringLiteral("N1>2021-03-10,N2>2021-03-03,N3>-"));
}

void TestIntercambio::importacaoLocalEExclusaoRemota()
{
    Ambiente a;
    Troca t(a);
    QTemporaryDir d;
    escreveViagens(d.filePath("P-52024.xml"), 2024000001, {{1, QDate(2024, 3, 2)}});
    QString resposta = d.filePath("P-52024.xml");
    QString pastaInicial;
    TfrmImportXML::setEscolhaArquivo([&](QWidget*, const QString& pasta) {
        pastaInicial = pasta;
        return resposta;
    });
    TfrmImportXML janela;
    QTest::mouseClick(janela.Button1, Qt::LeftButton);
    QCOMPARE(pastaInicial, intercambio::pastaRecebidos());
    QCOMPARE(janela.edtArquivoXML->text(), d.filePath("P-52024.xml"));
    resposta.clear(); // a cancel keeps the name chosen before
    QTest::mouseClick(janela.Button1, Qt::LeftButton);
    QCOMPARE(janela.edtArquivoXML->text(), d.filePath("P-52024.xml"));
    TfrmImportXML::setEscolhaArquivo({});
    QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from viagem where idsolicitacao = 2024000001")),
             QStringLiteral("1"));
    QVERIFY(QFile::exists(d.filePath("P-52024.xml"))); // a local file stays where it is

    // "X" deletes the selected file on the server, without a question.
    clienttest::writeText(t.remota("D-7.xml"), QStringLiteral("x"));
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QTest::mouseClick(janela.btnDel, Qt::LeftButton); // nothing selected: nothing happens
    QVERIFY(QFile::exists(t.remota("D-7.xml")));
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnDel, Qt::LeftButton);
    QVERIFY(!QFile::exists(t.remota("D-7.xml")));
    QCOMPARE(janela.lstArquivos->count(), 0);
    QCOMPARE(a.dialogos->texts().size(), 1);
    janela.close();
    QVERIFY(!janela.IdFTP->connected());
}

void TestIntercambio::falhasDoServidorNaoPerdemNemDobramArquivos()
{
    {
        // A download that breaks off: nothing imported, the file still on the server.
        Ambiente a;
        Troca t(a, QStringLiteral("elradfmwMT"), true, 100);
        const QString docs = conta(a, "prestcontas");
        escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"Q1", QDate(2024, 3, 5), 1.0, 0}});
        TfrmImportXML janela;
        QTest::mouseClick(janela.btnConect, Qt::LeftButton);
        janela.lstArquivos->setCurrentRow(0);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().size(), 1);
        QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                     "Não foi possível baixar o arquivo D-1.xml do servidor FTP; ele continua no servidor.")),
                 qPrintable(a.dialogos->texts().value(0)));
        QVERIFY(QFile::exists(t.remota("D-1.xml")));
        QCOMPARE(janela.lstArquivos->count(), 1);
        QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
        QCOMPARE(conta(a, "prestcontas"), docs);
        QVERIFY(janela.btnProcessarFTP->isEnabled());
    }
    {
        // A file the account may read but not delete: not imported, so never imported twice.
        Ambiente a;
        Troca t(a, QStringLiteral("elr"));
        const QString docs = conta(a, "prestcontas");
        escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"Q1", QDate(2024, 3, 5), 1.0, 0}});
        TfrmImportXML janela;
        QTest::mouseClick(janela.btnConect, Qt::LeftButton);
        janela.lstArquivos->setCurrentRow(0);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        QCOMPARE(a.dialogos->texts().size(), 1);
        QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                     "O arquivo D-1.xml não pôde ser apagado do servidor FTP e por isso não foi importado")),
                 qPrintable(a.dialogos->texts().value(0)));
        QVERIFY(QFile::exists(t.remota("D-1.xml")));
        QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
        QCOMPARE(conta(a, "prestcontas"), docs);
        // "X" with the same account: the refusal is shown, the name stays listed.
        QTest::mouseClick(janela.btnDel, Qt::LeftButton);
        QVERIFY(a.dialogos->texts().value(1).startsWith(
            QStringLiteral("Não foi possível apagar o arquivo D-1.xml no servidor FTP.")));
        QCOMPARE(janela.lstArquivos->count(), 1);
    }
}

void TestIntercambio::portaInvalidaAbreAJanelaAssimMesmo()
{
    Ambiente a;
    a.pasta.writeConfig(
        QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\n[ftp]\nhost=127.0.0.1\nport=vinte\npath_arquivos=/troca\n")
            .arg(a.servidor.port()));
    TfrmImportXML janela;
    QCOMPARE(excecoes(*a.dialogos), QStringList{"'vinte' is not a valid integer value"});
    QCOMPARE(janela.pathArquivos(), QString());
    QCOMPARE(janela.windowTitle(), QStringLiteral("Importação de Arquivos"));
}

void TestIntercambio::idaEVoltaEntreDuasBases()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QCOMPARE(arquivos(t.remota()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    Sair = true;
    delete a.janela.data();

    a.dialogos->clear();
    // The second installation: another database, the same FTP exchange folder.
    clienttest::DataServer outra;
    outra.exec(QStringLiteral("INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
                              " participantes) VALUES (1, '2020-01-01', '2020-01-01', 'X', 'X', 'X', 'X', 'X')"));
    a.principal.reset();
    a.dm.reset();
    t.configura(outra, t.ftp->port());
    a.dm = std::make_unique<TDM>();
    a.principal = std::make_unique<TfrmMain>();
    {
        TfrmImportXML janela;
        QTest::mouseClick(janela.btnConect, Qt::LeftButton);
        QCOMPARE(janela.lstArquivos->count(), 2);
        // The trips first: the documents then follow them onto their new ids.
        for (const char* nome : {"P-12342021.xml", "D-12342021.xml"}) {
            janela.lstArquivos->setCurrentItem(
                janela.lstArquivos->findItems(QString::fromLatin1(nome), Qt::MatchExactly).value(0));
            QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        }
    }
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    QCOMPARE(documentosDe(outra, 2021000001), documentosDe(a.servidor, 2021000001));
    QCOMPARE(viagensDe(outra, 2021000001), viagensDe(a.servidor, 2021000001));
    QVERIFY(documentosDe(outra, 2021000001).contains(QStringLiteral("POSTO <BOM> & CIA")));
    QVERIFY(viagensDe(outra, 2021000001).contains(QStringLiteral("REUNIÃO\r\nDE OBRAS")));
    QCOMPARE(outra.scalar(QStringLiteral("select '[' || motorista || ']' from viagem where cidades = 'BRASÍLIA'")),
             QStringLiteral("[]"));
    QCOMPARE(viagemDeCadaDocumento(outra, 2021000001), QStringLiteral("000123>2021-03-03,9>-"));
    QCOMPARE(viagemDeCadaDocumento(a.servidor, 2021000001), QStringLiteral("000123>2021-03-03,9>-"));
    QVERIFY(outra.scalar(QStringLiteral("select min(id) from viagem where idsolicitacao = 2021000001")) !=
            QStringLiteral("40"));
    QCOMPARE(arquivos(t.remota()), QStringList());
}

ADVANCES_TEST_MAIN(TestIntercambio)
#include "test_intercambio.moc"
