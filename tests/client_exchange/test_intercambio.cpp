// The exchange of documents and trips between installations: the export from the expense
// report screen ("Exportar Dados" and a level "2" closing) and the import window, against
// a real data server over SQLite files, the pyftpdlib server on loopback and the windows
// under the offscreen platform.
#include "AdvancesFixture.h"

#include "AcaoLonga.h"
#include "ColunasIntercambio.h"
#include "ExchangeFile.h"
#include "FtpTestServer.h"
#include "Intercambio.h"
#include "PrestacaoContas.h"
#include "UImportXML.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace advtest;

namespace {

// Matches the status line after a finished upload: a clock time as hh:mm:ss, then " -  " with two
// spaces, then the text. It is anchored at both ends, so any extra text before or after makes the
// match fail.
const QString kEnviado = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d -  Enviando dados \\.\\.\\.!$");
// Same shape as kEnviado, for the status line left by an upload that failed; the export tests
// match lblStatus1 against one or the other.
const QString kFalha = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d -  Falha no Envio!$");

// Lists only regular files, sorted by name, so the comparisons with literal QStringLists do not
// depend on directory order. Subfolders such as "sub" are left out, and a folder that does not
// exist gives an empty list.
QStringList arquivos(const QString& pasta)
{
    return QDir(pasta).entryList(QDir::Files, QDir::Name);
}

// The closed commitment 1234 of 2021 with two documents (one on a trip) and two trips.
void insereEmpenho1234(Ambiente& a, bool viagens = true, bool documentos = true)
{
    // The advance row that every other row hangs on: request 2021000001, commitment 1234, year
    // 2021, status 'F' (closed). Tests that need it open run an UPDATE to status 'A' afterwards,
    // and some also null the closing date.
    a.servidor.exec(QStringLiteral(
        "INSERT INTO adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, idfinalidade, "
        "abertura,"
        " retirada, fechar_em, fechamento, datadev, anulado, status, ano, op, devolucao, valor, web) VALUES"
        " (2021000001, 1234, 3, 1, 201, 102, 1, '2021-03-01', '2021-03-02', '2021-04-01', '2021-04-02', '2021-04-02',"
        " 'N', 'F', 2021, '77', 10, 500, 0)"));
    // Two trips, ids 40 and 41. The texts carry a quote, an ampersand and a CR LF, and the second
    // trip has a NULL driver. This lets the export and a later import be checked for text that XML
    // must escape and for nulls.
    if (viagens)
        a.servidor.exec(QStringLiteral(
            "INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo, motorista,"
            " participantes, obs) VALUES"
            " (40, 2021000001, '2021-03-03', '2021-03-04', 'GOIÂNIA', 'SECRETARIA \"A\" & B', 'CARRO OFICIAL', "
            "'REUNIÃO\r\nDE OBRAS',"
            " 'JOÃO', 'MARIA; ANA', NULL),"
            " (41, 2021000001, '2021-03-10', '2021-03-11', 'BRASÍLIA', 'MINISTÉRIO', 'ÔNIBUS', 'CURSO', NULL, 'MARIA', "
            "'SEM OBS')"));
    // Two documents. "000123" sits on trip 40 and carries a name with angle brackets and a
    // 44-digit bar code. "9" has no trip (idviagem 0), an empty bar code and an ISS of 5.8. Other
    // tests find the second one by its number "9".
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
    // Each row is joined with '|' into one line, and the rows are ordered by date, then number,
    // and joined with LF. Ids are left out, so two databases that gave the same rows different ids
    // still produce equal texts.
    return s.scalar(
        QStringLiteral(
            "select group_concat(l, char(10)) from (select idsolicitacao||'|'||datadoc||'|'||numerodoc||'|'||"
            "tipodoc||'|'||razaosocial||'|'||coalesce(barras,'')||'|'||valordoc||'|'||valorissqn"
            " as l from prestcontas where idsolicitacao = %1 order by datadoc, numerodoc)")
            .arg(solicitacao));
}
// Same shape as documentosDe, for trips ordered by departure; a NULL driver or NULL observation
// reads as an empty field.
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
    // Builds one "number>departure" item per document, with a left join so a document whose trip
    // row is missing still appears. idviagem 0 gives "-", and an id with no trip gives "?" plus
    // the id. So a document still pointing at a trip 77 that never arrived would show as "A2>?77"
    // instead of vanishing.
    return s.scalar(
        QStringLiteral("select group_concat(l, ',') from (select p.numerodoc||'>'||coalesce(v.dtsaida, "
                       "case p.idviagem when 0 then '-' else '?' || p.idviagem end) as l from prestcontas p"
                       " left join viagem v on v.id = p.idviagem where p.idsolicitacao = %1 order by p.datadoc)")
            .arg(solicitacao));
}

// The program folder's exchange folders and the FTP exchange folder.
struct Troca {
    using OpcoesFtp = testsupport::FtpTestServer::Options;
    // The FTP server as `opcoes` say (root and account are the fixture's), or, with
    // ftpNoAr false, a port where nothing answers.
    explicit Troca(Ambiente& a, OpcoesFtp opcoes = {}, bool ftpNoAr = true) : ambiente(a)
    {
        // The FTP root's exchange folder, matching path_arquivos=/troca in configura; remota()
        // builds paths inside it.
        QDir().mkpath(raiz.path() + QStringLiteral("/troca"));
        // The local download folder must exist before tests write leftovers or waiting files into
        // it.
        QDir().mkpath(intercambio::pastaArquivos());
        // Either a live FTP server on loopback or a held port that refuses connections. Either way
        // the configuration is written with a port before any window reads it.
        if (ftpNoAr)
            iniciaFtp(opcoes);
        else {
            // The LoopbackPort object stays owned by `recusada` for the life of the Troca, so its
            // port stays taken while the client tries to connect to it.
            recusada = std::make_unique<clienttest::LoopbackPort>(false); // held, refusing
            configura(a.servidor, recusada->port());
        }
        // Each pause of the upload is recorded in `pausas` instead of being waited out, so an
        // export test finishes at once and can still count its pauses. A test that needs the real
        // wait passes an empty function instead.
        TfrmAdiantamento::setPausaEnvio([this](int ms) { pausas << ms; });
        RegistrarIntercambio();
    }
    // (Re)starts the FTP server with these options; windows created afterwards use it.
    void iniciaFtp(OpcoesFtp opcoes)
    {
        // The old server is destroyed before the new one is built on the same root, so two servers
        // never share it.
        ftp.reset();
        // The root is always the Troca's temporary folder, whatever the caller passed. Files
        // written through remota() are therefore the ones the server serves.
        opcoes.root = raiz.path().toStdString();
        ftp = std::make_unique<testsupport::FtpTestServer>(opcoes);
        // The configuration is rewritten with the new port. A window reads it when it is built, so
        // an existing TfrmImportXML keeps talking to the old port.
        configura(ambiente.servidor, ftp->port());
    }
    ~Troca()
    {
        // Puts back the default pause so a later test, without a Troca, waits as the program does.
        TfrmAdiantamento::setPausaEnvio({});
        // Clears the hook of each of the three exchange actions, so none of them outlives this
        // Troca into the next test.
        for (auto acao : {TfrmAdiantamento::Acao::ExportarDados, TfrmAdiantamento::Acao::ExportacaoNivel2,
                          TfrmAdiantamento::Acao::ImportarXML})
            TfrmAdiantamento::registrarGancho(acao, {});
    }
    // Writes the client's configuration: the data server on loopback with its port and ciphered
    // user and password, and the FTP server on loopback with the given port, a ciphered account
    // and the exchange path /troca. Each call replaces the whole file, so a call can point the
    // client at a second database.
    void configura(const clienttest::DataServer& dados, int portaFtp) const
    {
        using clienttest::ClientFolder;
        // Each QString::arg call fills the lowest-numbered placeholder left. Port goes to %1, the
        // two ciphered data-server credentials to %2 and %3, the FTP port to %4, and the FTP
        // account to %5 and %6; reordering the calls would swap the values.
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
    // With no name it returns the exchange folder itself, ending in '/', which arquivos() then
    // lists.
    QString remota(const QString& nome = {}) const { return raiz.path() + QStringLiteral("/troca/") + nome; }

    // The window on the commitment 1234/2021 listed among the open (status index 0) or the
    // closed (1) advances, its expense report shown.
    TfrmAdiantamento& abreEmpenho1234(int status)
    {
        // The year and status are set before the filter runs, so the list query picks up the 2021
        // row in the wanted status. Only after that is the expense report of request 2021000001
        // opened.
        TfrmAdiantamento& w = ambiente.abre();
        w.cmbAno->setCurrentText(QStringLiteral("2021"));
        w.setStatusIndex(status);
        w.executaSQLFiltro();
        ambiente.abrePrestContas(2021000001);
        return w;
    }
    // Closed, ready to export.
    TfrmAdiantamento& abreFechado() { return abreEmpenho1234(1); }
    // Open, its expense report closed with a "yes".
    TfrmAdiantamento& encerraAberto()
    {
        TfrmAdiantamento& w = abreEmpenho1234(0);
        // The single queued answer says yes to the closing question, so the click below goes
        // through with the closing.
        ambiente.dialogos->answers = {true};
        // At level "2" this same click also writes and uploads the exchange files, which is how
        // the level-2 tests reach the export.
        QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
        return w;
    }

    // A reference to the test's Ambiente, which is built before the Troca and must outlive it.
    Ambiente& ambiente;
    // Temporary root served by the FTP server; it and everything uploaded into it are deleted with
    // the Troca.
    QTemporaryDir raiz;
    // Null when the Troca was built with ftpNoAr false.
    std::unique_ptr<testsupport::FtpTestServer> ftp;
    // Set only when ftpNoAr is false; holds the refusing port for the Troca's life.
    std::unique_ptr<clienttest::LoopbackPort> recusada;
    // Milliseconds of each pause requested by the upload, in order; one export that succeeds adds
    // one value.
    QList<int> pausas;
};

// Lists the exchange folder in the window and processes its first entry.
void processaPrimeiro(TfrmImportXML& janela)
{
    // Connecting lists the server folder into lstArquivos. The test then picks the first row and
    // processes it, which downloads, imports and, on success, deletes the remote copy.
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
}

// A documents or trips file as another installation sends it.
exchange::DataSetFile arquivoDocumentos(qint64 solicitacao, QList<QVariantList> linhas)
{
    // The ten columns mirror those the export writes. Each input row becomes: sender id (from 900
    // up), request, date l[1], number l[0], type "REC", name "LOJA " plus the number, empty bar
    // code, value l[2], trip l[3], and ISS 0. For example {"A1", date, 10.5, 0} gives id 900,
    // "LOJA A1", 10.5.
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qPrestContas");
    // The first column carries an extra true flag, and the text columns have sizes 20, 5, 100 and
    // 44. Tests widen a column's size or type to make a file carry a value the table cannot hold.
    d.columns = {{"id", exchange::DataType::Int32, 0, true},     {"idsolicitacao", exchange::DataType::Int32},
                 {"datadoc", exchange::DataType::Date},          {"numerodoc", exchange::DataType::AnsiString, 20},
                 {"tipodoc", exchange::DataType::AnsiString, 5}, {"razaosocial", exchange::DataType::AnsiString, 100},
                 {"barras", exchange::DataType::AnsiString, 44}, {"valordoc", exchange::DataType::Double},
                 {"idviagem", exchange::DataType::Int32},        {"valorissqn", exchange::DataType::Double}};
    // Sender ids start at 900. The import assigns its own ids, so these never reach the table.
    int id = 900;
    for (const QVariantList& l : linhas) // numero, data, valor, idviagem
        d.rows.push_back({qint64(id++), solicitacao, l[1], l[0], QStringLiteral("REC"),
                          QStringLiteral("LOJA ") + l[0].toString(), QString(), l[2], l[3], 0.0});
    return d;
}
void escreveDocumentos(const QString& caminho, qint64 solicitacao, QList<QVariantList> linhas)
{
    exchange::save(arquivoDocumentos(solicitacao, std::move(linhas)), caminho);
}
exchange::DataSetFile arquivoViagens(qint64 solicitacao, QList<QVariantList> linhas)
{
    // Trips file with the columns from colunasViagens (eleven, as the export test checks). Each
    // row takes its id and departure from the input, uses the departure also as the return (column
    // 3), fixed texts, and NULL driver and observation.
    exchange::DataSetFile d;
    d.tableName = QStringLiteral("qViagem");
    d.columns = testsupport::colunasViagens();
    for (const QVariantList& l : linhas) // id do remetente, saída
        d.rows.push_back({l[0], solicitacao, l[1], l[1], QStringLiteral("CIDADE"), QStringLiteral("LOCAL"),
                          QStringLiteral("CARRO"), QStringLiteral("MOTIVO"), QVariant(), QStringLiteral("MARIA"),
                          QVariant()});
    return d;
}
void escreveViagens(const QString& caminho, qint64 solicitacao, QList<QVariantList> linhas)
{
    exchange::save(arquivoViagens(solicitacao, std::move(linhas)), caminho);
}

// The count comes back as text from scalar. Tests compare it as a string, or call toInt() where
// they add to it.
QString conta(const Ambiente& a, const char* tabela)
{
    return a.servidor.scalar(QStringLiteral("select count(*) from ") + QLatin1String(tabela));
}

} // namespace

// QtTest runs each private slot as a test function. A slot whose name ends in _data supplies rows
// that the slot of the same name reads through QFETCH, so it runs once per row.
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
    void cliquesDuranteAPausaDoEnvio();
    void botaoXmlAbreAJanela();
    void listaERecusaNomesPerigosos();
    void processaArquivoDoServidor();
    void processaTodosOsArquivosDaPasta();
    void arquivosRecusadosFicamNoServidor();
    void arquivoRecusadoNaoGravaNemDeixaPendentes();
    void falhaNoMeioDizOQueFicouGravado();
    void importacaoNaoMoveAGradeDosDocumentos();
    void documentosSeguemAsViagensDoMesmoIntercambio();
    void importacaoLocalEExclusaoRemota();
    void falhasDoServidorNaoPerdemNemDobramArquivos();
    void nadaFicaEscolhidoDepoisDeUmArquivo();
    void arquivoGrandeDemaisFicaNoServidor();
    void prestacaoEncerradaAquiRecusaOArquivo();
    void mensagensDizemOQueAconteceuEOQueFazer();
    void exportacaoQueNaoGravaDizOQueFazer_data();
    void exportacaoQueNaoGravaDizOQueFazer();
    void portaInvalidaAbreAJanelaAssimMesmo();
    void idaEVoltaEntreDuasBases();
    void valoresQueNenhumDocumentoTemFicamNoServidor_data();
    void valoresQueNenhumDocumentoTemFicamNoServidor();
    void colunaExigidaQueOArquivoNaoPreencheFicaNoServidor();
    void arquivoDoTamanhoDoLimiteEntraEUmByteAMaisNao_data();
    void arquivoDoTamanhoDoLimiteEntraEUmByteAMaisNao();
    void respostaQuatrocentosAoDownloadERecusa_data();
    void respostaQuatrocentosAoDownloadERecusa();
    void importacaoLongaMostraOndeEstaENaoRodaDuasVezes();
    void somaQueNaoENumeroNuncaEFormatada();
};

void TestIntercambio::nomesEPastas()
{
    // The name is the letter, a hyphen and the number with its slash removed: "1234/2021" gives
    // "D-12342021.xml".
    QCOMPARE(intercambio::nomeArquivo(u'D', QStringLiteral("1234/2021")), QStringLiteral("D-12342021.xml"));
    QCOMPARE(intercambio::nomeArquivo(u'P', QStringLiteral("5/2024")), QStringLiteral("P-52024.xml"));
    // The exchange-file test accepts either case of the letter and of the extension, and even
    // "x.xml.bak". It refuses "D-1.xm" and the bare "xml".
    for (const char* nome : {"D-1.xml", "p-1.XML", "x.xml.bak"})
        QVERIFY2(intercambio::ehArquivoIntercambio(QString::fromLatin1(nome)), nome);
    for (const char* nome : {"leia-me.txt", "D-1.xm", "xml"})
        QVERIFY2(!intercambio::ehArquivoIntercambio(QString::fromLatin1(nome)), nome);
    // Only an upper-case 'D' at the very start marks a documents file. A lower-case one is read as
    // trips, which arquivosRecusadosFicamNoServidor relies on.
    QVERIFY(intercambio::ehArquivoDocumentos(QStringLiteral("D-1.xml")));
    for (const char* nome : {"d-1.xml", "P-1.xml", "1-D.xml"})
        QVERIFY2(!intercambio::ehArquivoDocumentos(QString::fromLatin1(nome)), nome);
    // Remote names refused: empty, "." and "..", anything with a forward or back slash, and
    // control characters such as a tab, CR LF or DEL.
    for (const char* nome :
         {"", ".", "..", "../D-1.xml", "sub/D-1.xml", "a\\b.xml", "D-1\t.xml", "D\r\n-1.xml", "x\x7f.xml"})
        QVERIFY2(!intercambio::nomeRemotoAceito(QString::fromLatin1(nome)), nome);
    // Names accepted: an extension-less "pasta", a name made of dots before "xml", and a name with
    // a space.
    for (const char* nome : {"D-12342021.xml", "pasta", "...xml", "NOTA FISCAL.xml"})
        QVERIFY2(intercambio::nomeRemotoAceito(QString::fromLatin1(nome)), nome);

    // Second copies: replaced in Enviados and Erros, kept beside in Recebidos.
    QTemporaryDir d;
    // Rewrites D-1.xml at the same source path each time, so every move starts from the same name
    // and only the content tells the copies apart.
    const auto arquivo = [&](const QString& conteudo) {
        clienttest::writeText(d.filePath("D-1.xml"), conteudo);
        return d.filePath("D-1.xml");
    };
    // Substitui: the second move over an existing Enviados/D-1.xml replaces it, leaving one file
    // holding "dois".
    QVERIFY(intercambio::moveArquivo(arquivo("um"), d.filePath("Enviados"), intercambio::Copia::Substitui));
    QVERIFY(intercambio::moveArquivo(arquivo("dois"), d.filePath("Enviados"), intercambio::Copia::Substitui));
    QCOMPARE(arquivos(d.filePath("Enviados")), QStringList{"D-1.xml"});
    QCOMPARE(clienttest::readText(d.filePath("Enviados/D-1.xml").toStdString()), std::string("dois"));
    // AoLado: repeated moves keep every copy, numbering from " (2)". The sorted list puts "D-1
    // (2).xml" before "D-1.xml" because a space sorts before a dot.
    for (const char* c : {"um", "dois", "três"})
        QVERIFY(intercambio::moveArquivo(arquivo(QString::fromUtf8(c)), d.filePath("Recebidos"),
                                         intercambio::Copia::AoLado));
    QCOMPARE(arquivos(d.filePath("Recebidos")), (QStringList{"D-1 (2).xml", "D-1 (3).xml", "D-1.xml"}));
    QCOMPARE(clienttest::readText(d.filePath("Recebidos/D-1 (3).xml").toStdString()), std::string("três"));
    // The source file is gone after each move.
    QVERIFY(!QFile::exists(d.filePath("D-1.xml")));
}

void TestIntercambio::exportaDocumentosEViagensEMoveParaEnviados()
{
    // VerificarExisteConexaoComInternet gates the manual export, so without a default route the
    // export would stop before the FTP server on loopback is ever reached.
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine: the manual export stops at the internet test");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QCOMPARE(w.lblEmpenho->text(), QStringLiteral("1234/2021"));
    QVERIFY(w.btnExportar->isEnabled());
    bool painelDurante = false, botaoDurante = true;
    // The pause hook runs while the upload is paused. It records that the progress panel is shown
    // and the export button is disabled at that moment, and saves an image of the window.
    TfrmAdiantamento::setPausaEnvio([&](int ms) {
        t.pausas << ms;
        painelDurante = w.pnlProgress->isVisible();
        botaoDurante = w.btnExportar->isEnabled();
        salvaPng(&w, QStringLiteral("exportacao-%1.png").arg(w.width()));
    });
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    QVERIFY(painelDurante);
    QVERIFY(!botaoDurante);

    // A successful export shows no dialog at all.
    QCOMPARE(a.dialogos->texts(), QStringList());
    // Both files land on the server, copies go to Enviados, and the download folder is left empty.
    QCOMPARE(arquivos(t.remota()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaEnviados()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    // The documents file went first.
    QVERIFY(QFileInfo(t.remota("D-12342021.xml")).lastModified() <=
            QFileInfo(t.remota("P-12342021.xml")).lastModified());
    // The status line ends in the "sent" form, and the FTP answer label keeps the last transfer
    // text.
    QVERIFY2(QRegularExpression(kEnviado).match(w.lblStatus1->text()).hasMatch(), qPrintable(w.lblStatus1->text()));
    QCOMPARE(w.lblRespostaFtp->text(), QStringLiteral("Transmitindo arquivo ..."));
    // Exactly one pause of 10000 ms per export, taken after the upload.
    QCOMPARE(t.pausas, QList<int>{10000});
    QVERIFY(!w.pnlProgress->isVisible());
    QVERIFY(w.btnExportar->isEnabled());
    // The FTP connection is kept open after the export instead of being closed.
    QVERIFY(w.IdFTP->connected()); // stays connected until the window closes

    // What was sent: every column of the queries, every row.
    const exchange::DataSetFile docs = exchange::load(t.remota("D-12342021.xml"));
    // Column names in file order: the ten columns of the documents query, with no column dropped
    // or reordered.
    QStringList nomes;
    for (const auto& c : docs.columns)
        nomes << c.name;
    QCOMPARE(nomes, (QStringList{"id", "idsolicitacao", "datadoc", "numerodoc", "tipodoc", "razaosocial", "barras",
                                 "valordoc", "idviagem", "valorissqn"}));
    QCOMPARE(docs.rowCount(), 2);
    // Values are read by column name with an expected kind. The markup-like name, trip 40 and the
    // ISS of 5.8 come back as inserted; QCOMPARE on doubles is fuzzy, so 5.8 matches.
    QCOMPARE(docs.text(0, docs.column("razaosocial", exchange::Kind::Text)), QStringLiteral("POSTO <BOM> & CIA"));
    QCOMPARE(docs.integer(0, docs.column("idviagem", exchange::Kind::Integer)), 40);
    QCOMPARE(docs.real(1, docs.column("valorissqn", exchange::Kind::Float)), 5.8);
    const exchange::DataSetFile trips = exchange::load(t.remota("P-12342021.xml"));
    QCOMPARE(trips.rowCount(), 2);
    // Eleven trip columns; the CR LF inside "motivo" survives the XML round trip.
    QCOMPARE(trips.columns.size(), 11);
    QCOMPARE(trips.text(0, trips.column("motivo", exchange::Kind::Text)), QStringLiteral("REUNIÃO\r\nDE OBRAS"));
    // The shared trips query is closed again once the trips file is written.
    QVERIFY(!DM->qViagem->active()); // closed again after the trips file

    // A second export of the same advance replaces the copies in Enviados.
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    // A second export of the same advance: Enviados still holds one copy of each name, since
    // copies there are replaced.
    QCOMPARE(arquivos(intercambio::pastaEnviados()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    // Each export pauses once, so two exports give two values.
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
    // With no trips only the documents file is written and sent; no empty trips file is made.
    QCOMPARE(arquivos(t.remota()), QStringList{"D-12342021.xml"});
    QCOMPARE(arquivos(intercambio::pastaEnviados()), QStringList{"D-12342021.xml"});
}

void TestIntercambio::semDocumentosNadaAcontece()
{
    Ambiente a;
    insereEmpenho1234(a, true, false);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    // The click is made on an advance with trips but no documents.
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    // With no documents the click shows nothing, writes nothing and never connects to the FTP
    // server.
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
    // Run under client_exchange.no_route, or wherever the MORLIDEX_SEM_ROTA variable is set, the
    // test goes on even if the internet test would pass.
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a);
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    // A single plain message, no files written locally or remotely, and no FTP connection.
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
    // Leftovers in the download folder: a stale copy of each name the export makes, another
    // exchange file, a text file, and a file in a subfolder.
    for (const char* velho : {"D-12342021.xml", "P-12342021.xml", "D-99.xml", "velho.txt"})
        clienttest::writeText(intercambio::pastaArquivos() + QLatin1String(velho), QStringLiteral("antigo"));
    QDir().mkpath(intercambio::pastaArquivos() + QStringLiteral("sub"));
    clienttest::writeText(intercambio::pastaArquivos() + QStringLiteral("sub/D-5.xml"), QStringLiteral("fica"));
    TfrmAdiantamento& w = t.abreFechado();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    // Only the fresh documents file is sent; the stale "D-99.xml" and the others are not uploaded.
    QCOMPARE(arquivos(t.remota()), QStringList{"D-12342021.xml"});
    // Two rows show that the stale "antigo" content under the same name was replaced, not sent.
    QCOMPARE(exchange::load(t.remota("D-12342021.xml")).rowCount(), 2);
    // Every top-level leftover is gone from the download folder, text file included.
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QVERIFY(QFile::exists(intercambio::pastaArquivos() + QStringLiteral("sub/D-5.xml"))); // subfolders stay
}

void TestIntercambio::falhaNoPrimeiroEnvio()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine");
    Ambiente a;
    insereEmpenho1234(a);
    Troca t(a, {.perm = "elr"}); // an account that may not store
    TfrmAdiantamento& w = t.abreFechado();

    // The upload itself: the first file to Erros, the second left where it was, no pause.
    intercambio::TExportacao e(*DM, *w.IdFTP, {});
    QVERIFY(!e.ConectarAoServidorFTP());
    e.criaXMLPrestContas(w.lblEmpenho->text());
    e.criaXMLPlanilha(w.lblEmpenho->text(), 2021000001);
    e.EnviarFTP(QStringLiteral("/troca"));
    // With an account that may not store, the first file fails and goes to Erros. The second is
    // never tried and stays pending.
    QCOMPARE(arquivos(intercambio::pastaErros()), QStringList{"D-12342021.xml"});
    QCOMPARE(e.pendentes(), QStringList{"P-12342021.xml"});
    // Collecting the unsent files leaves the download folder empty.
    e.recolheNaoEnviados();
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());

    // Through the button: the status line and what is left for the import (nothing).
    QDir(intercambio::pastaErros()).removeRecursively();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    // The button path ends with the failure form of the status line.
    QVERIFY2(QRegularExpression(kFalha).match(w.lblStatus1->text()).hasMatch(), qPrintable(w.lblStatus1->text()));
    // The panel is gone at once: a message says which files were not sent, where they
    // wait and what to do, with the server's text after it.
    QCOMPARE(a.dialogos->texts().size(), 1);
    // The failure is one plain message: which files, where they wait, what to do, then the
    // server's text.
    QCOMPARE(a.dialogos->entries.value(0).kind, Dialogs::Kind::Mensagem);
    const QString aviso = a.dialogos->texts().value(0);
    QVERIFY2(aviso.startsWith(QStringLiteral("Os arquivos D-12342021.xml e P-12342021.xml não foram enviados ao "
                                             "servidor FTP e estão guardados na pasta Arquivos/Erros; a outra "
                                             "instalação não os recebeu. Verifique a conexão e se a conta FTP pode "
                                             "gravar na pasta de intercâmbio, e depois clique em \"Exportar Dados\"")),
             qPrintable(aviso));
    // The server's reply code 550 comes after " Detalhe técnico: ".
    QVERIFY2(aviso.contains(QStringLiteral(" Detalhe técnico: ")) && aviso.contains(QStringLiteral("550")),
             qPrintable(aviso));
    // No pause after a failed upload, the server folder stays empty, and both files wait in Erros.
    QVERIFY(t.pausas.isEmpty());
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaErros()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    // The panel is hidden and the button enabled again after the failure.
    QVERIFY(!w.pnlProgress->isVisible());
    QVERIFY(w.btnExportar->isEnabled());
}

void TestIntercambio::exportacaoNivel2SemFtpNaoDeixaArquivosParaImportar()
{
    Ambiente a;
    // Level "2" makes closing the expense report also export it.
    a.principal->setNivel(QStringLiteral("2"));
    insereEmpenho1234(a);
    // The advance is reopened so the closing below has something to close.
    a.servidor.exec(
        QStringLiteral("UPDATE adiantamento SET status = 'A', fechamento = NULL WHERE solicitacao = 2021000001"));
    // Nothing answers on the FTP port, so the upload fails to connect.
    Troca t(a, {}, false); // nothing listens on the FTP port
    TfrmAdiantamento& w = t.encerraAberto();
    const QStringList textos = a.dialogos->texts();
    // Message 0 is the closing question and message 1 confirms the closing. Message 2 is the
    // connection error, and message 3 lists the files waiting in Erros.
    QCOMPARE(textos.value(1), QStringLiteral("Empenho encerrado!!"));
    // libcurl's text comes after the Portuguese sentence that says what to do.
    QVERIFY2(textos.value(2).startsWith(QStringLiteral("Erro ao acessar o servidor de internet: Não foi possível "
                                                       "conectar ao servidor FTP")) &&
                 textos.value(2).contains(QStringLiteral("\nDetalhe técnico: Failed to connect to 127.0.0.1")),
             qPrintable(textos.join('|')));
    // The message names both files and the Erros folder, as in falhaNoPrimeiroEnvio.
    QVERIFY2(textos.value(3).startsWith(QStringLiteral("Os arquivos D-12342021.xml e P-12342021.xml não foram "
                                                       "enviados ao servidor FTP e estão guardados na pasta "
                                                       "Arquivos/Erros")),
             qPrintable(textos.join('|')));
    // The closing stays committed (status 'F') even though the upload failed.
    QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2021000001")),
             QStringLiteral("F"));
    QVERIFY(!w.pnlProgress->isVisible());
    // Both files were written and not sent: they wait in Erros, not in the download folder.
    QCOMPARE(arquivos(intercambio::pastaErros()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    // The download folder holds nothing of this export.
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    // So processing the download folder imports nothing of ours.
    const QString docs = conta(a, "prestcontas");
    // Processing the download folder finds nothing to import, so the count of documents is
    // unchanged.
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
    // An empty function restores the real 10 s pause for this test only; the Troca's destructor
    // resets it again.
    TfrmAdiantamento::setPausaEnvio({}); // the real pause
    TfrmAdiantamento& w = t.abreFechado();
    // Counts paint events on the status label without consuming them, since returning false lets
    // each event through.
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
    // Counts the timer's ticks; each tick asks the label to repaint.
    int tiques = 0;
    QObject::connect(&relogio, &QTimer::timeout, [&] {
        ++tiques;
        w.lblStatus1->update();
    });
    // At 500 ms a pause of at least 10 s gives about 20 ticks.
    relogio.start(500);
    QElapsedTimer tempo;
    tempo.start();
    QTest::mouseClick(w.btnExportar, Qt::LeftButton);
    const qint64 ms = tempo.elapsed();
    // The click returns only after the pause, so the elapsed time must cover the 10 s. The 20 s
    // bound catches a pause that ran twice.
    QVERIFY2(ms >= 10000 && ms < 20000, qPrintable(QString::number(ms)));
    // At least 15 of the roughly 20 ticks fired, showing timers ran during the pause.
    QVERIFY2(tiques >= 15, qPrintable(QString::number(tiques)));
    // At least 10 paints of the label reached it during the pause, so the window kept repainting.
    QVERIFY2(contador.pinturas >= 10, qPrintable(QString::number(contador.pinturas)));
    QVERIFY(QRegularExpression(kEnviado).match(w.lblStatus1->text()).hasMatch());
}

// A level "2" closing uploads its files and pauses: the clicks made meanwhile on the
// window's buttons (another export, reopening, back to the list) and closing it change
// nothing, nor wait to run afterwards: one upload, one pause, the messages of one closing.
void TestIntercambio::cliquesDuranteAPausaDoEnvio()
{
    // The level-2 closing path, with the advance reopened.
    Ambiente a;
    a.principal->setNivel(QStringLiteral("2"));
    insereEmpenho1234(a);
    a.servidor.exec(
        QStringLiteral("UPDATE adiantamento SET status = 'A', fechamento = NULL WHERE solicitacao = 2021000001"));
    Troca t(a);
    // The same opening as abreEmpenho1234(0), written out here.
    TfrmAdiantamento& w = a.abre();
    w.cmbAno->setCurrentText(QStringLiteral("2021"));
    w.setStatusIndex(0);
    w.executaSQLFiltro();
    a.abrePrestContas(2021000001);
    QList<bool> habilitadosDurante;
    // Everything here runs while the upload's pause holds the closing. It records whether each
    // button is enabled, clicks each of them, and then closes the window.
    TfrmAdiantamento::setPausaEnvio([&](int ms) {
        t.pausas << ms;
        QVERIFY(w.pnlProgress->isVisible());
        for (QPushButton* b : {w.btnExportar, w.btnEncerraPrestContas, w.btnVoltar, w.btnImprimePrestContas})
            habilitadosDurante << b->isEnabled();
        for (QPushButton* b : {w.btnExportar, w.btnEncerraPrestContas, w.btnVoltar, w.btnImprimePrestContas})
            QTest::mouseClick(b, Qt::LeftButton);
        w.close();
    });
    // The one queued answer confirms the closing; any second closing started by the clicks during
    // the pause would have no answer queued.
    a.dialogos->answers = {true};
    QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
    // All four buttons were disabled during the pause.
    QCOMPARE(habilitadosDurante, (QList<bool>{false, false, false, false}));
    // One pause means one upload, although the clicks included another export and another closing.
    QCOMPARE(t.pausas, QList<int>{10000});
    // Three messages only: the question, the closing confirmation and the return notice. The
    // clicks during the pause added none.
    QCOMPARE(a.dialogos->texts(),
             (QStringList{QStringLiteral("Deseja realmente encerrar a Prestação de Contas?"),
                          QStringLiteral("Empenho encerrado!!"), PrestacaoContas::avisoDevolucao()}));
    // Both files on the server and in Enviados, once each.
    QCOMPARE(arquivos(t.remota()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    QCOMPARE(arquivos(intercambio::pastaEnviados()), (QStringList{"D-12342021.xml", "P-12342021.xml"}));
    // The closing was committed.
    QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2021000001")),
             QStringLiteral("F"));
    // The window is given back: still open on the closed report, its buttons working.
    QVERIFY(w.isVisible());
    // After the pause, the window returns to its register page. Its closing button now offers
    // reactivation, and all four buttons are enabled again.
    QVERIFY(!w.pnlProgress->isVisible());
    QCOMPARE(w.telas->currentWidget(), w.pnlCadastro);
    QCOMPARE(w.btnEncerraPrestContas->text(), QStringLiteral("Reativar Empenho"));
    for (QPushButton* b : {w.btnExportar, w.btnEncerraPrestContas, w.btnVoltar, w.btnImprimePrestContas})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    // The long-action guard on the window has ended.
    QVERIFY(!AcaoLonga::emCurso(&w));
}

void TestIntercambio::botaoXmlAbreAJanela()
{
    Ambiente a;
    Troca t(a);
    TfrmAdiantamento& w = a.abre();
    QPointer<TfrmImportXML> aberta;
    bool modal = false;
    // The timer fires inside the import window's modal loop, since a modal dialog keeps processing
    // events. It can therefore find the open window, check it is modal and visible, and press its
    // "Sair".
    QTimer::singleShot(0, [&] {
        aberta = w.findChild<TfrmImportXML*>();
        if (aberta) {
            modal = aberta->isModal() && aberta->isVisible();
            aberta->Button3->click(); // "Sair"
        }
    });
    // The click returns only after the import window has closed.
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QVERIFY(modal);
    // The QPointer is null, so the window was deleted when it closed.
    QVERIFY(!aberta); // freed when it closed
    QCOMPARE(a.dialogos->texts(), QStringList());
}

void TestIntercambio::listaERecusaNomesPerigosos()
{
    Ambiente a;
    Troca t(a);
    // One valid exchange file, one subfolder, and two files whose names carry a backslash and a
    // control character.
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001, {{"1", QDate(2021, 3, 3), 10.0, 0}});
    QDir().mkpath(t.remota("subpasta"));
    clienttest::writeText(t.remota("a\\b.xml"), QStringLiteral("x"));
    clienttest::writeText(t.remota(QStringLiteral("ctl\x01.xml")), QStringLiteral("x"));
    // The window starts with "--" in its message line and the disconnect button disabled.
    TfrmImportXML janela;
    janela.show();
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("--"));
    QVERIFY(!janela.btnDisconect->isEnabled());
    // Connecting lists the server folder.
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QStringList nomes;
    for (int i = 0; i < janela.lstArquivos->count(); ++i)
        nomes << janela.lstArquivos->item(i)->text();
    // Sorted because the order the server lists names in is not fixed.
    nomes.sort();
    // The unsafe names are left out of the list; the subfolder is listed by name.
    QCOMPARE(nomes, (QStringList{"D-12342021.xml", "subpasta"}));
    salvaPng(&janela, QStringLiteral("importxml.png"));
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("Arquivos listados..."));
    // While connected, connect is disabled and disconnect enabled. Disconnecting reverses both and
    // closes the FTP connection.
    QVERIFY(!janela.btnConect->isEnabled());
    QVERIFY(janela.btnDisconect->isEnabled());
    QTest::mouseClick(janela.btnDisconect, Qt::LeftButton);
    QVERIFY(janela.btnConect->isEnabled());
    QVERIFY(!janela.IdFTP->connected());
    QCOMPARE(janela.lblMensagem->text(), QStringLiteral("Desconexão efetuada com sucesso!"));

    // A folder the server does not have: the listing fails quietly, the buttons start over.
    TfrmImportXML outra;
    // The exchange folder is removed before this second window connects, so its listing fails.
    QDir(t.remota()).removeRecursively();
    QTest::mouseClick(outra.btnConect, Qt::LeftButton);
    // The failure is only written to the message line; no dialog is shown and the buttons return
    // to their starting state.
    QCOMPARE(outra.lblMensagem->text(), QStringLiteral("Erro ao listar arquivos..."));
    QVERIFY(outra.btnConect->isEnabled());
    QVERIFY(!outra.btnDisconect->isEnabled());
    QCOMPARE(a.dialogos->texts(), QStringList());
}

void TestIntercambio::processaArquivoDoServidor()
{
    Ambiente a;
    Troca t(a);
    // The advance is inserted without trips or documents.
    insereEmpenho1234(a, false, false);
    // Closed where it was sent from, still open here: the usual road.
    a.servidor.exec(QStringLiteral("UPDATE adiantamento SET status = 'A' WHERE solicitacao = 2021000001"));
    // A document of another advance takes id 1, so the imported rows must get 2 and 3.
    a.servidor.exec(QStringLiteral(
        "INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras,"
        " valordoc, idviagem, valorissqn) VALUES (2024000001, '2024-03-05', '1', 'REC', 'X', '', 1, 0, 0)"));
    // A2 sits on trip 77, which this file does not bring and this database does not have.
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001,
                      {{"A1", QDate(2021, 3, 3), 10.5, 0}, {"A2", QDate(2021, 3, 4), 20.25, 77}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QCOMPARE(janela.lstArquivos->count(), 1);

    // Nothing selected.
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    // Processing with no row selected gives this message and leaves the button enabled.
    QCOMPARE(a.dialogos->texts(), QStringList{"Nenhum arquivo foi selecionado!! Repita a operação."});
    QVERIFY(janela.btnProcessarFTP->isEnabled());
    // Cleared so the next checks see only the messages of the real import.
    a.dialogos->clear();

    // Selects the single listed file and processes it.
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    // A success message with the information icon comes first, then the warning that one
    // document's trip was dropped.
    QCOMPARE(a.dialogos->texts().value(0), QStringLiteral("Operação Realizada!!"));
    QCOMPARE(a.dialogos->entries.value(0).icon, Dialogs::Icon::Information);
    // The document on a trip that did not come along is put on no trip, and the user told.
    QVERIFY2(a.dialogos->texts().value(1).startsWith(QStringLiteral("1 documento(s) do arquivo D-12342021.xml")),
             qPrintable(a.dialogos->texts().join('|')));
    QCOMPARE(a.dialogos->texts().size(), 2);
    // After success the name leaves the list, the server copy is deleted, the download folder is
    // empty, and the file waits in Recebidos.
    QCOMPARE(janela.lstArquivos->count(), 0);
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-12342021.xml"});
    QVERIFY(janela.btnProcessarFTP->isEnabled());
    // The sender's ids are not kept, the bar code is empty, and ISS is 0.0. A2's missing trip
    // became idviagem 0.
    QCOMPARE(documentosDe(a.servidor, 2021000001),
             QStringLiteral(
                 "2021000001|2021-03-03|A1|REC|LOJA A1||10.5|0.0\n2021000001|2021-03-04|A2|REC|LOJA A2||20.25|0.0"));
    // A2's unknown trip 77 was replaced by "no trip".
    QCOMPARE(viagemDeCadaDocumento(a.servidor, 2021000001), QStringLiteral("A1>-,A2>-"));
    // New ids, after the one the database held.
    QCOMPARE(
        a.servidor.scalar(QStringLiteral("select group_concat(id) from prestcontas where idsolicitacao = 2021000001")),
        QStringLiteral("2,3"));
    // The shared query holds nothing pending.
    QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);

    // The same file a second time: its documents doubled, its copy beside the first.
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001, {{"A1", QDate(2021, 3, 3), 10.5, 0}});
    // Disconnect first, because connect stays disabled while connected; processaPrimeiro can then
    // list the folder again.
    QTest::mouseClick(janela.btnDisconect, Qt::LeftButton);
    processaPrimeiro(janela);
    // The same file imported twice doubles its documents, and its Recebidos copy is kept beside
    // the first.
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'A1'")),
             QStringLiteral("2"));
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), (QStringList{"D-12342021 (2).xml", "D-12342021.xml"}));
}

void TestIntercambio::processaTodosOsArquivosDaPasta()
{
    Ambiente a;
    Troca t(a);
    // One documents file and one text file on the server.
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"R1", QDate(2024, 3, 5), 1.0, 0}});
    clienttest::writeText(t.remota("leia-me.txt"), QStringLiteral("não é intercâmbio"));
    // Waiting in the download folder: a trips file of another advance and one named in lower case.
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("P-6002024.xml"), 2024000002,
                   {{5, QDate(2024, 1, 20)}});
    // Two trips files already waiting in the download folder, one of them named in lower case.
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("p-viagens.xml"), 2024000002,
                   {{6, QDate(2024, 1, 21)}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    // setCurrentItem with a null item when the name is absent leaves nothing selected.
    const auto seleciona = [&](const QString& nome) {
        janela.lstArquivos->setCurrentItem(janela.lstArquivos->findItems(nome, Qt::MatchExactly).value(0));
    };

    // A file that is no exchange file: deleted on the server, neither imported nor moved.
    seleciona(QStringLiteral("leia-me.txt"));
    // Processing the text file deletes it on the server and leaves the downloaded copy in the
    // download folder, without importing it or moving it to Recebidos.
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QVERIFY(!QFile::exists(t.remota("leia-me.txt")));
    QVERIFY(QFile::exists(intercambio::pastaArquivos() + QStringLiteral("leia-me.txt")));
    // ... but the files waiting in the folder were processed with it, each with its message.
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    // Both waiting trips files were imported along with it, one success message each, and both
    // moved to Recebidos.
    QCOMPARE(
        a.servidor.scalar(QStringLiteral("select group_concat(dtsaida) from viagem where idsolicitacao = 2024000002")),
        QStringLiteral("2024-01-20,2024-01-21"));
    // Recebidos holds both trips files.
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), (QStringList{"P-6002024.xml", "p-viagens.xml"}));
    a.dialogos->clear();

    // The documents file now imports alone, and only the text file is left in the download folder.
    seleciona(QStringLiteral("D-1.xml"));
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'R1'")),
             QStringLiteral("1"));
    // Only the text file remains in the download folder.
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList{"leia-me.txt"});
}

void TestIntercambio::arquivosRecusadosFicamNoServidor()
{
    Ambiente a;
    Troca t(a);
    // Counts before, so refusals can be shown to write nothing.
    const QString docs = conta(a, "prestcontas"), trips = conta(a, "viagem");
    struct Caso {
        const char* nome;
        QByteArray conteudo;
        const char* motivo;
    };
    // The temporary folder only provides the bytes of a valid documents file for the cases below.
    QTemporaryDir d;
    escreveDocumentos(d.filePath("x.xml"), 2024000001, {{"Z", QDate(2024, 3, 5), 1.0, 0}});
    QFile f(d.filePath("x.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray documentos = f.readAll();
    // Four refusals: an empty file, a documents file read as trips because of its lower-case name,
    // the first half of a valid file, and a DOCTYPE with an entity.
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
    // The raw bytes are written straight into the server folder, bypassing exchange::save.
    for (const Caso& c : casos) {
        QFile out(t.remota(QString::fromLatin1(c.nome)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(c.conteudo);
    }
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    // All four are listed, and each is processed in turn.
    QCOMPARE(janela.lstArquivos->count(), 4);
    for (int i = 0; i < 4; ++i) {
        janela.lstArquivos->setCurrentRow(i);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        // Each refusal adds exactly one message.
        QCOMPARE(a.dialogos->texts().size(), i + 1);
    }
    QStringList textos = a.dialogos->texts();
    // Matched by beginning and in any order, since the list order from the server is not fixed.
    for (const Caso& c : casos) {
        const QString esperado = QString::fromUtf8(c.motivo);
        QVERIFY2(std::any_of(textos.cbegin(), textos.cend(), [&](const QString& s) { return s.startsWith(esperado); }),
                 qPrintable(esperado + " in " + textos.join('|')));
    }
    // Refused after the download, before the server's copy was deleted: the files stay
    // on the server and in the list, and nothing of them is kept here.
    for (const auto& e : a.dialogos->entries)
        QVERIFY2(e.text.contains(QStringLiteral("Nada foi gravado; peça ao remetente que exporte os dados novamente. O "
                                                "arquivo continua no servidor FTP")),
                 qPrintable(e.text));
    // Every refused file is still on the server and in the list, nothing was written, and neither
    // local folder holds a copy.
    for (const Caso& c : casos)
        QVERIFY2(QFile::exists(t.remota(QString::fromLatin1(c.nome))), c.nome);
    QCOMPARE(janela.lstArquivos->count(), 4);
    QCOMPARE(conta(a, "prestcontas"), docs);
    QCOMPARE(conta(a, "viagem"), trips);
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList());
    // The process button stays enabled after each refusal.
    QVERIFY(janela.btnProcessarFTP->isEnabled());

    // A refused file that was waiting in the download folder leaves it for Recebidos.
    a.dialogos->clear();
    // The truncated file, now waiting in the download folder under another name, is refused there
    // and moved to Recebidos; the message says so.
    QFile::copy(t.remota(QStringLiteral("D-truncado.xml")), intercambio::pastaArquivos() + QStringLiteral("D-2.xml"));
    intercambio::TImportacao(*DM).processaPastaArquivos();
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts().value(0).endsWith(QStringLiteral(
                 "Nada foi gravado; peça ao remetente que exporte os dados novamente. O arquivo recusado foi "
                 "guardado na pasta Arquivos/Recebidos.")),
             qPrintable(a.dialogos->texts().value(0)));
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-2.xml"});
    // Still nothing written.
    QCOMPARE(conta(a, "prestcontas"), docs);
}

namespace {

// A documents file of 150 rows ("N1" ... "N150") of the advance 2024000001, which is open.
exchange::DataSetFile documentos150()
{
    // Rows "N1" to "N150" with values 1 to 150 and no trip.
    QList<QVariantList> linhas;
    for (int i = 1; i <= 150; ++i)
        linhas << QVariantList{QStringLiteral("N%1").arg(i), QDate(2024, 3, 5), double(i), 0};
    // The file is loaded before returning because the temporary folder is deleted at the end of
    // the function.
    QTemporaryDir d;
    escreveDocumentos(d.filePath("D-1.xml"), 2024000001, linhas);
    return exchange::load(d.filePath("D-1.xml"));
}

} // namespace

// The import of one file is all or nothing: what the table would refuse (as the data
// server reports its columns) is found before anything is sent, and whatever stops the
// import, nothing of the file stays in the shared query for a later save.
void TestIntercambio::arquivoRecusadoNaoGravaNemDeixaPendentes()
{
    // Each case below starts from the 150-row file and changes it.
    Ambiente a;
    Troca t(a);
    const QString docs = conta(a, "prestcontas");
    struct Caso {
        const char* rotulo;
        // Changes the file and returns its XML bytes.
        std::function<QByteArray(exchange::DataSetFile&)> arquivo;
        const char* motivo;
    };
    const auto xml = [](exchange::DataSetFile& d) { return exchange::toXml(d); };
    const Caso casos[] = {
        {"no date in row 120",
         [&](exchange::DataSetFile& d) {
             // rows[119] is row 120 in the message's counting from one; column 2 is "datadoc".
             d.rows[119][2] = QVariant();
             return xml(d);
         },
         "a linha 120 não tem \"datadoc\", que a tabela prestcontas exige."},
        {"a number too long for its text column in row 120",
         [&](exchange::DataSetFile& d) {
             // Twenty-one characters in a column the file declares as 30 wide. The file passes its
             // own limit but not the table's 20.
             d.rows[119][3] = QStringLiteral("123456789012345678901");
             d.columns[3].size = 30;
             return xml(d);
         },
         "a linha 120 tem em \"numerodoc\" um texto de 21 caracteres, e a tabela prestcontas guarda até 20."},
        {"a request number beyond the table's integer in row 120",
         [&](exchange::DataSetFile& d) {
             // Widened to Int64 so the file can carry 3000000000, which exceeds 2147483647, the
             // largest 32-bit integer.
             d.columns[1].type = exchange::DataType::Int64;
             d.rows[119][1] = qint64(3000000000);
             return xml(d);
         },
         "a linha 120 tem em \"idsolicitacao\" o número 3000000000, fora do que a tabela prestcontas guarda."},
        // The reader stops partway through the file.
        {"the file cut short", [&](exchange::DataSetFile& d) { return xml(d).left(xml(d).size() * 3 / 4); },
         "o XML termina antes do fim"},
    };
    // Every case is written to the same file in the download folder.
    const QString arquivo = intercambio::pastaArquivos() + QStringLiteral("D-1.xml");
    for (const Caso& c : casos) {
        // Cleared per case so the single message counted is this case's.
        a.dialogos->clear();
        exchange::DataSetFile d = documentos150();
        QFile f(arquivo);
        // Truncate, because each case rewrites the same file, which may be longer than the new
        // content.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.arquivo(d));
        f.close();
        // The shared documents query open, as the expense report screen leaves it.
        DM->qPrestContas->close();
        // The shared query is reopened before each case, and its row count is noted.
        DM->qPrestContas->open();
        const int linhas = DM->qPrestContas->recordCount();
        // gravaPrestContas returns false on refusal.
        QVERIFY2(!intercambio::TImportacao(*DM).gravaPrestContas(arquivo), c.rotulo);
        QCOMPARE(a.dialogos->texts().size(), 1);
        const QString texto = a.dialogos->texts().value(0);
        QVERIFY2(texto.startsWith(QStringLiteral("O arquivo de intercâmbio \"D-1.xml\" foi recusado: ") +
                                  QString::fromUtf8(c.motivo)),
                 qPrintable(QString::fromLatin1(c.rotulo) + ": " + texto));
        QVERIFY2(texto.endsWith(QStringLiteral("Nada foi gravado; peça ao remetente que exporte os dados novamente.")),
                 qPrintable(texto));
        // Nothing written, nothing pending, the same rows, and the query left browsing instead of
        // in insert or edit.
        QCOMPARE(conta(a, "prestcontas"), docs);
        QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);
        QCOMPARE(DM->qPrestContas->recordCount(), linhas);
        QCOMPARE(DM->qPrestContas->state(), ClientDataSet::State::Browse);
        // A later save of the shared query writes nothing of the file.
        QString erro;
        // A later applyUpdates returns false and the table count is unchanged.
        QVERIFY(!DM->qPrestContas->applyUpdates(erro));
        QCOMPARE(conta(a, "prestcontas"), docs);
    }
}

// What the columns cannot show (here a rule of the database itself) can still stop the
// data server midway; it commits every 100 rows, and the message says how many rows
// stayed written and what to do.
void TestIntercambio::falhaNoMeioDizOQueFicouGravado()
{
    Ambiente a;
    Troca t(a);
    // The trigger aborts only the insert of row "N120".
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON prestcontas WHEN NEW.numerodoc = 'N120' "
                                   "BEGIN SELECT RAISE(ABORT, 'documento recusado pelo banco'); END"));
    const int docs = conta(a, "prestcontas").toInt();
    const QString arquivo = intercambio::pastaArquivos() + QStringLiteral("D-1.xml");
    // The 150-row file goes straight into the download folder; the shared query is opened as the
    // screen leaves it.
    exchange::save(documentos150(), arquivo);
    DM->qPrestContas->open();
    QVERIFY(!intercambio::TImportacao(*DM).gravaPrestContas(arquivo));
    QCOMPARE(a.dialogos->texts().size(), 1);
    const QString texto = a.dialogos->texts().value(0);
    // Batches of 100 rows: rows 1 to 100 are committed, and the batch of rows 101 to 200 holds
    // N120 and is rolled back, so 100 of 150 stay.
    QVERIFY2(texto.startsWith(QStringLiteral(
                 "ERRO!! O servidor de dados não gravou o arquivo D-1.xml. 100 das 150 linhas do arquivo ficaram "
                 "gravadas (o servidor de dados grava de 100 em 100 linhas): confira os documentos do adiantamento e "
                 "apague as que sobraram antes de importá-lo de novo")),
             qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral(" Detalhe técnico: ")) &&
                 texto.contains(QStringLiteral("documento recusado pelo banco")),
             qPrintable(texto));
    // Exactly the first batch stays, and the shared query holds nothing pending.
    QCOMPARE(conta(a, "prestcontas").toInt(), docs + 100);
    QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);

    // A long file goes in slices of 1,000 rows: a failure in the second leaves the first
    // and the second's committed batches written, and the count says so.
    a.dialogos->clear();
    // The trigger is replaced to hit row 1450 of a 2500-row file.
    a.servidor.exec(QStringLiteral("DROP TRIGGER recusa"));
    a.servidor.exec(QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON prestcontas WHEN NEW.numerodoc = 'M1450' "
                                   "BEGIN SELECT RAISE(ABORT, 'documento recusado pelo banco'); END"));
    QList<QVariantList> linhas;
    for (int i = 1; i <= 2500; ++i)
        linhas << QVariantList{QStringLiteral("M%1").arg(i), QDate(2024, 3, 5), 1.0, 0};
    escreveDocumentos(intercambio::pastaArquivos() + QStringLiteral("D-2.xml"), 2024000001, linhas);
    QVERIFY(!intercambio::TImportacao(*DM).gravaPrestContas(intercambio::pastaArquivos() + QStringLiteral("D-2.xml")));
    // The first slice, rows 1 to 1000, is committed whole. In the second, batches 1001 to 1100 up
    // to 1301 to 1400 commit, while 1401 to 1500 holds M1450 and fails, so 1000 plus 400 gives
    // 1400.
    QVERIFY2(a.dialogos->texts().value(0).startsWith(
                 QStringLiteral("ERRO!! O servidor de dados não gravou o arquivo D-2.xml. 1400 das 2500 linhas do "
                                "arquivo ficaram gravadas")),
             qPrintable(a.dialogos->texts().join('|')));
    // The earlier 100 rows plus these 1400.
    QCOMPARE(conta(a, "prestcontas").toInt(), docs + 100 + 1400);
}

// The import writes through a query of its own: the expense report's documents grid is not
// driven per field or per row, and is measured once, when the shared query is read again.
void TestIntercambio::importacaoNaoMoveAGradeDosDocumentos()
{
    Ambiente a;
    Troca t(a);
    TfrmAdiantamento& w = a.abre();
    // The report of 2024000001 is opened so its grid's model is live while the import runs.
    a.abrePrestContas(2024000001);
    QVERIFY(DM->qPrestContas->active());
    const int antes = DM->qPrestContas->recordCount();
    // The grid's model; each signal that would move the grid is counted.
    QAbstractItemModel* m = DM->dsPrestContas->model();
    int porCampo = 0, linhas = 0, releituras = 0;
    QObject::connect(m, &QAbstractItemModel::dataChanged, &w, [&] { ++porCampo; });
    QObject::connect(m, &QAbstractItemModel::rowsInserted, &w, [&] { ++linhas; });
    // A reading again empties the model first (nothing to measure), then fills it.
    QObject::connect(m, &QAbstractItemModel::modelReset, &w, [&] { releituras += m->rowCount() > 0; });
    // Thirty rows written for that same advance.
    QList<QVariantList> docs;
    for (int i = 1; i <= 30; ++i)
        docs << QVariantList{QStringLiteral("G%1").arg(i), QDate(2024, 3, 6), double(i), 0};
    escreveDocumentos(intercambio::pastaArquivos() + QStringLiteral("D-512.xml"), 2024000001, docs);
    QVERIFY(intercambio::TImportacao(*DM).gravaPrestContas(intercambio::pastaArquivos() + QStringLiteral("D-512.xml")));
    // No per-field or per-row signals, and exactly one model reset that left rows in the model.
    QCOMPARE(porCampo, 0);
    QCOMPARE(linhas, 0);
    QCOMPARE(releituras, 1);
    // The screen shows what the database holds: the new documents with their ids.
    QCOMPARE(DM->qPrestContas->recordCount(), antes + 30);
    // The query holds the 30 new rows and no pending changes.
    QCOMPARE(DM->qPrestContas->pendingChangeCount(), 0);
}

void TestIntercambio::documentosSeguemAsViagensDoMesmoIntercambio()
{
    Ambiente a;
    Troca t(a);
    // A trip of this database with the sender's id 40, which must not catch the documents.
    a.servidor.exec(
        QStringLiteral("INSERT INTO viagem (id, idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
                       " participantes) VALUES (40, 2024000001, '2024-03-01', '2024-03-01', 'X', 'X', 'X', 'X', 'X')"));
    // The sender's trips 40 and 41 of 2021000001, waiting beside the documents.
    escreveViagens(intercambio::pastaArquivos() + QStringLiteral("P-12342021.xml"), 2021000001,
                   {{40, QDate(2021, 3, 3)}, {41, QDate(2021, 3, 10)}});
    // N1 on the sender's trip 41, N2 on its trip 40, and N3 on no trip.
    escreveDocumentos(
        intercambio::pastaArquivos() + QStringLiteral("D-12342021.xml"), 2021000001,
        {{"N1", QDate(2021, 3, 3), 1.0, 41}, {"N2", QDate(2021, 3, 4), 2.0, 40}, {"N3", QDate(2021, 3, 5), 3.0, 0}});
    intercambio::TImportacao importacao(*DM);
    // processaPastaArquivos returns the names it processed, with the trips file first and then the
    // documents.
    QCOMPARE(importacao.processaPastaArquivos(), (QStringList{"P-12342021.xml", "D-12342021.xml"}));
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    // N1 follows the sender's 41 (departure 2021-03-10), and N2 the imported copy of the sender's
    // 40 (2021-03-03), not this database's trip 40 of 2024.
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
    // Replaces the file chooser. It records the folder the chooser would start in and returns
    // `resposta`.
    TfrmImportXML::setEscolhaArquivo([&](QWidget*, const QString& pasta) {
        pastaInicial = pasta;
        return resposta;
    });
    TfrmImportXML janela;
    QTest::mouseClick(janela.Button1, Qt::LeftButton);
    // The chooser starts in Recebidos.
    QCOMPARE(pastaInicial, intercambio::pastaRecebidos());
    QCOMPARE(janela.edtArquivoXML->text(), d.filePath("P-52024.xml"));
    // An empty answer stands for a cancel.
    resposta.clear(); // a cancel keeps the name chosen before
    QTest::mouseClick(janela.Button1, Qt::LeftButton);
    QCOMPARE(janela.edtArquivoXML->text(), d.filePath("P-52024.xml"));
    // The default chooser is put back.
    TfrmImportXML::setEscolhaArquivo({});
    // Imports the path shown in the edit.
    QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from viagem where idsolicitacao = 2024000001")),
             QStringLiteral("1"));
    // A local import leaves the source file in place.
    QVERIFY(QFile::exists(d.filePath("P-52024.xml"))); // a local file stays where it is

    // "X" deletes the selected file on the server, without a question.
    clienttest::writeText(t.remota("D-7.xml"), QStringLiteral("x"));
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    // With nothing selected, "X" deletes nothing.
    QTest::mouseClick(janela.btnDel, Qt::LeftButton); // nothing selected: nothing happens
    QVERIFY(QFile::exists(t.remota("D-7.xml")));
    janela.lstArquivos->setCurrentRow(0);
    QTest::mouseClick(janela.btnDel, Qt::LeftButton);
    QVERIFY(!QFile::exists(t.remota("D-7.xml")));
    QCOMPARE(janela.lstArquivos->count(), 0);
    // Only the earlier success message; the delete on the server added none.
    QCOMPARE(a.dialogos->texts().size(), 1);
    janela.close();
    // Closing the window drops the FTP connection.
    QVERIFY(!janela.IdFTP->connected());
}

void TestIntercambio::falhasDoServidorNaoPerdemNemDobramArquivos()
{
    {
        // A download cut midway, the server hanging up or reporting the failure, with or
        // without SIZE: nothing imported, the file still on the server, nothing kept here.
        Ambiente a;
        Troca t(a);
        const QString docs = conta(a, "prestcontas");
        QList<QVariantList> linhas;
        for (int i = 1; i <= 12; ++i)
            linhas << QVariantList{QStringLiteral("Q%1").arg(i), QDate(2024, 3, 5), 1.0, 0};
        escreveDocumentos(t.remota("D-1.xml"), 2024000001, linhas);
        // Above 2000 bytes, a transfer cut at 1000 bytes is really partial.
        QVERIFY(QFileInfo(t.remota("D-1.xml")).size() > 2000);
        // Four runs: with and without SIZE, and with a closing reply of 0 or 426 after the cut.
        for (const bool semSize : {true, false})
            for (const int resposta : {0, 426}) {
                const QString caso =
                    QStringLiteral("%1, %2").arg(QLatin1String(semSize ? "no SIZE" : "SIZE")).arg(resposta);
                a.dialogos->clear();
                // The server is restarted for each case, and the window is created after it,
                // because a window reads the port when it is built.
                t.iniciaFtp({.noSize = semSize, .truncateRetr = 1000, .truncateReply = resposta});
                TfrmImportXML janela;
                processaPrimeiro(janela);
                QCOMPARE(a.dialogos->texts().size(), 1);
                // One message saying the transfer was interrupted and the file stays on the
                // server.
                QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                             "A transferência do arquivo D-1.xml foi interrompida antes do fim (o servidor FTP não "
                             "confirmou o envio completo). Nada foi importado e o arquivo continua no servidor; "
                             "processe-o de novo. Detalhe técnico: ")),
                         qPrintable(caso + ": " + a.dialogos->texts().value(0)));
                // Nothing imported or kept locally, the name still listed, and the button enabled.
                QVERIFY2(QFile::exists(t.remota("D-1.xml")), qPrintable(caso));
                QCOMPARE(janela.lstArquivos->count(), 1);
                QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
                QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList());
                QCOMPARE(conta(a, "prestcontas"), docs);
                QVERIFY(janela.btnProcessarFTP->isEnabled());
            }
    }
    {
        // A file the account may read but not delete: not imported, so never imported twice.
        Ambiente a;
        // An account that may list and read but not delete.
        Troca t(a, {.perm = "elr"});
        const QString docs = conta(a, "prestcontas");
        escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"Q1", QDate(2024, 3, 5), 1.0, 0}});
        TfrmImportXML janela;
        processaPrimeiro(janela);
        QCOMPARE(a.dialogos->texts().size(), 1);
        // Deleting the server copy fails, so the file is not imported; a later run cannot import
        // it twice.
        QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                     "O arquivo D-1.xml não pôde ser apagado do servidor FTP e por isso não foi importado")),
                 qPrintable(a.dialogos->texts().value(0)));
        QVERIFY(QFile::exists(t.remota("D-1.xml")));
        QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
        QCOMPARE(conta(a, "prestcontas"), docs);
        // "X" with the same account, answered 550: the account may not delete; the name
        // stays listed.
        janela.lstArquivos->setCurrentRow(0);
        // "X" on the same file is refused with 550, the message says so, and the name stays
        // listed.
        QTest::mouseClick(janela.btnDel, Qt::LeftButton);
        QVERIFY2(a.dialogos->texts().value(1).startsWith(QStringLiteral(
                     "O servidor FTP recusou apagar o arquivo D-1.xml: a conta FTP configurada pode não ter permissão "
                     "para apagar arquivos na pasta de intercâmbio. O arquivo continua no servidor.")),
                 qPrintable(a.dialogos->texts().value(1)));
        QVERIFY(a.dialogos->texts().value(1).contains(QStringLiteral("550")));
        QVERIFY(QFile::exists(t.remota("D-1.xml")));
        QCOMPARE(janela.lstArquivos->count(), 1);
    }
}

void TestIntercambio::nadaFicaEscolhidoDepoisDeUmArquivo()
{
    Ambiente a;
    Troca t(a);
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"E1", QDate(2024, 3, 5), 1.0, 0}});
    escreveDocumentos(t.remota("D-2.xml"), 2024000001, {{"E2", QDate(2024, 3, 5), 2.0, 0}});
    TfrmImportXML janela;
    // Shown so the mouse click on the list's viewport reaches an item.
    janela.show();
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    QCOMPARE(janela.lstArquivos->count(), 2);
    // The user clicks the first file and processes it.
    QListWidgetItem* item = janela.lstArquivos->findItems(QStringLiteral("D-1.xml"), Qt::MatchExactly).value(0);
    QVERIFY(item);
    // Selects the item by a real click on its rectangle, as a user would, and not through
    // setCurrentRow.
    QTest::mouseClick(janela.lstArquivos->viewport(), Qt::LeftButton, {},
                      janela.lstArquivos->visualItemRect(item).center());
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(janela.lstArquivos->count(), 1);
    // After the file is processed no item stays selected.
    QCOMPARE(janela.lstArquivos->selectedItems().size(), 0);
    // A second "Processar" without a new choice takes nothing.
    a.dialogos->clear();
    // A second process with nothing chosen gives the "nothing selected" message and imports
    // nothing.
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(), QStringList{"Nenhum arquivo foi selecionado!! Repita a operação."});
    QCOMPARE(a.dialogos->entries.value(0).kind, Dialogs::Kind::Mensagem);
    QVERIFY(QFile::exists(t.remota("D-2.xml")));
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-1.xml"});
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'E2'")),
             QStringLiteral("0"));
    // "X" after it deletes nothing either.
    QTest::mouseClick(janela.btnDel, Qt::LeftButton);
    // "X" with no selection leaves D-2.xml on the server.
    QVERIFY(QFile::exists(t.remota("D-2.xml")));
}

void TestIntercambio::arquivoGrandeDemaisFicaNoServidor()
{
    Ambiente a;
    Troca t(a);
    {
        // A 17 MiB file, one MiB past the 16 MiB limit the message names.
        QFile grande(t.remota("D-9.xml"));
        QVERIFY(grande.open(QIODevice::WriteOnly));
        // The block is written 17 times; the inner scope closes the file before the server reads
        // it.
        const QByteArray bloco(1024 * 1024, 'x');
        for (int i = 0; i < 17; ++i)
            grande.write(bloco);
    }
    // With SIZE the file is refused before it is fetched; without, the transfer stops past
    // the limit.
    for (const bool semSize : {false, true}) {
        a.dialogos->clear();
        // With SIZE the file is refused from its reported size; without SIZE the transfer is
        // stopped past the limit.
        t.iniciaFtp({.noSize = semSize});
        TfrmImportXML janela;
        processaPrimeiro(janela);
        QCOMPARE(a.dialogos->texts().size(), 1);
        QVERIFY2(a.dialogos->texts().value(0).startsWith(
                     QStringLiteral("O arquivo D-9.xml é maior que o limite de 16 MiB dos arquivos de intercâmbio (um "
                                    "adiantamento ocupa poucos KB) e por isso não foi baixado nem importado; ele "
                                    "continua no servidor FTP.")),
                 qPrintable(a.dialogos->texts().value(0)));
        // The server copy stays whole and listed.
        QCOMPARE(QFileInfo(t.remota("D-9.xml")).size(), 17 * 1024 * 1024);
        QCOMPARE(janela.lstArquivos->count(), 1);
        // Hidden entries are included, so a partial download file would also show up here.
        QCOMPARE(QDir(intercambio::pastaArquivos()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList());
    }
}

void TestIntercambio::prestacaoEncerradaAquiRecusaOArquivo()
{
    Ambiente a;
    Troca t(a);
    // The advance stays closed (status 'F') on this installation.
    insereEmpenho1234(a, false, false); // closed on this installation
    const QString docs = conta(a, "prestcontas"), viagens = conta(a, "viagem");
    QList<QVariantList> linhas;
    for (int i = 1; i <= 8; ++i)
        linhas << QVariantList{QStringLiteral("F%1").arg(i), QDate(2021, 3, 3), 110.93, 0};
    escreveDocumentos(t.remota("D-12342021.xml"), 2021000001, linhas);
    escreveViagens(t.remota("P-12342021.xml"), 2021000001, {{40, QDate(2021, 3, 3)}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    for (const char* nome : {"D-12342021.xml", "P-12342021.xml"}) {
        a.dialogos->clear();
        // Selects the file by name and processes it.
        janela.lstArquivos->setCurrentItem(
            janela.lstArquivos->findItems(QString::fromLatin1(nome), Qt::MatchExactly).value(0));
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        // The same full message for both files, with only the file name changing.
        QCOMPARE(a.dialogos->texts(),
                 QStringList{QStringLiteral("O arquivo %1 não foi importado: a prestação de contas do adiantamento do "
                                            "empenho 1234/2021 (solicitação 2021/000001) está encerrada nesta "
                                            "instalação, e documentos e viagens não são acrescentados a uma prestação "
                                            "encerrada. Nada do arquivo foi gravado. O arquivo continua no servidor "
                                            "FTP: se ele deve entrar, reabra a prestação de contas e processe-o de "
                                            "novo. Se não deve, apague-o com o botão \"X\".")
                                 .arg(QLatin1String(nome))});
        // Each refused file stays on the server.
        QVERIFY(QFile::exists(t.remota(QString::fromLatin1(nome))));
    }
    QCOMPARE(conta(a, "prestcontas"), docs);
    QCOMPARE(conta(a, "viagem"), viagens);
    // Both names stay listed, and nothing is written or kept.
    QCOMPARE(janela.lstArquivos->count(), 2);
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList());

    // A local copy is refused the same way.
    a.dialogos->clear();
    QTemporaryDir d;
    // The local copy is refused too, with an ending that tells the user to import again.
    QFile::copy(t.remota("D-12342021.xml"), d.filePath("D-12342021.xml"));
    janela.edtArquivoXML->setText(d.filePath("D-12342021.xml"));
    QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
    QVERIFY2(a.dialogos->texts().value(0).endsWith(QStringLiteral(
                 "Nada do arquivo foi gravado. Se ele deve entrar, reabra a prestação de contas e importe-o de novo.")),
             qPrintable(a.dialogos->texts().value(0)));
    QCOMPARE(conta(a, "prestcontas"), docs);

    // Reopened here, the same files enter.
    a.servidor.exec(QStringLiteral("UPDATE adiantamento SET status = 'A' WHERE solicitacao = 2021000001"));
    // With the report reopened, each file now enters.
    a.dialogos->clear();
    // Each success removes its name from the list, so row 0 is the next file both times.
    for (int i = 0; i < 2; ++i) {
        janela.lstArquivos->setCurrentRow(0);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    }
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    // All eight documents and the one trip enter.
    QCOMPARE(conta(a, "prestcontas").toInt(), docs.toInt() + 8);
    QCOMPARE(conta(a, "viagem").toInt(), viagens.toInt() + 1);
}

void TestIntercambio::mensagensDizemOQueAconteceuEOQueFazer()
{
    Ambiente a;
    Troca t(a);
    // A listed file that another workstation took meanwhile.
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"M1", QDate(2024, 3, 5), 1.0, 0}});
    TfrmImportXML janela;
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    janela.lstArquivos->setCurrentRow(0);
    // The listed file is removed on the server between listing and processing.
    QVERIFY(QFile::remove(t.remota("D-1.xml")));
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                 "O arquivo D-1.xml não está mais no servidor FTP: outra estação pode já tê-lo processado, ou ele foi "
                 "apagado. Nada foi importado, e o nome foi retirado da lista. Detalhe técnico: ")),
             qPrintable(a.dialogos->texts().value(0)));
    // The vanished name is taken out of the list.
    QCOMPARE(janela.lstArquivos->count(), 0);

    // The local group without a path, or with one that leads nowhere: the user's to mend.
    a.dialogos->clear();
    // Empty path first, then a path that does not exist, giving one message each.
    janela.edtArquivoXML->clear();
    QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
    janela.edtArquivoXML->setText(QStringLiteral("/nao/existe/D-1.xml"));
    QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts(),
             (QStringList{QStringLiteral("Nenhum arquivo foi escolhido para importar. Escolha o arquivo com o botão "
                                         "\"...\" e clique em \"Processar\" de novo."),
                          QStringLiteral("O arquivo /nao/existe/D-1.xml não foi encontrado; nada foi importado. "
                                         "Verifique o nome e a pasta, ou escolha o arquivo com o botão \"...\", e "
                                         "clique em \"Processar\" de novo.")}));

    // The data server down while a downloaded file is imported: it is kept in Recebidos, and said so.
    a.dialogos->clear();
    // A file waiting in the download folder, with the data server stopped.
    escreveDocumentos(intercambio::pastaArquivos() + QStringLiteral("D-3.xml"), 2024000001,
                      {{"M3", QDate(2024, 3, 5), 1.0, 0}});
    // The data server stops before the folder is processed.
    a.servidor.stop();
    intercambio::TImportacao(*DM).processaPastaArquivos();
    QCOMPARE(a.dialogos->texts().size(), 1);
    // The import cannot read prestcontas, so the file is kept in Recebidos, and the message says
    // where and how to import it later.
    QVERIFY2(a.dialogos->texts().value(0).startsWith(QStringLiteral(
                 "ERRO!! Não foi possível ler a tabela prestcontas no servidor de dados; o arquivo D-3.xml não foi "
                 "importado e nada dele foi gravado. O arquivo foi guardado na pasta Arquivos/Recebidos: verifique a "
                 "conexão com o servidor de dados e importe-o de lá pelo grupo \"Importar Arquivo XML (diretório "
                 "local)\". Detalhe técnico: ")),
             qPrintable(a.dialogos->texts().value(0)));
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-3.xml"});
}

// An exchange file that cannot be written: the folder or the disk, or a value the file
// cannot carry, which is the document's to correct (the message names it and the field).
void TestIntercambio::exportacaoQueNaoGravaDizOQueFazer_data()
{
    // Two cases: a missing download folder, and a document number with a control character.
    QTest::addColumn<bool>("semPasta");
    QTest::addColumn<QString>("numero");
    QTest::addColumn<QString>("texto");
    QTest::newRow("no outbox") << true << QStringLiteral("9")
                               << QStringLiteral(
                                      "Não foi possível gravar o arquivo de intercâmbio D-12342021.xml na pasta "
                                      "Arquivos, e nada foi enviado. Verifique se a pasta Arquivos existe ao lado do "
                                      "programa, se é permitido gravar nela e se há espaço em disco, e depois clique "
                                      "em \"Exportar Dados\" nesta prestação de contas. Detalhe técnico: o arquivo não "
                                      "pôde ser criado");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows.
    // "\x013" would form one escape instead of the code 1 followed by '3'.
    QTest::newRow("control character")
        << false
        << QStringLiteral("12\x01"
                          "3")
        << QStringLiteral(
               "O documento número \"12?3\" de 12/03/2021 (HOTEL CENTRAL) tem no campo \"Número do "
               "Documento\" (coluna numerodoc) um caractere de controle (um caractere invisível, vindo por "
               "exemplo de um texto colado) que o arquivo de intercâmbio não pode levar, e nada foi enviado. "
               "Corrija esse campo do documento nesta prestação de contas e depois clique em \"Exportar "
               "Dados\" de novo. Detalhe técnico: ");
}

void TestIntercambio::exportacaoQueNaoGravaDizOQueFazer()
{
    QFETCH(bool, semPasta);
    QFETCH(QString, numero);
    QFETCH(QString, texto);
    Ambiente a;
    // Level "2", so closing also writes and sends the exchange files.
    a.principal->setNivel(QStringLiteral("2"));
    insereEmpenho1234(a);
    a.servidor.exec(
        QStringLiteral("UPDATE adiantamento SET status = 'A', fechamento = NULL WHERE solicitacao = 2021000001"));
    // Document "9" gets the case's number, which keeps the control character in the second case.
    a.servidor.exec(QStringLiteral("UPDATE prestcontas SET numerodoc = '%1' WHERE numerodoc = '9'").arg(numero));
    Troca t(a);
    // Without the download folder the file cannot be created.
    if (semPasta)
        QVERIFY(QDir(intercambio::pastaArquivos()).removeRecursively());
    TfrmAdiantamento& w = t.encerraAberto();
    const QStringList textos = a.dialogos->texts();
    QCOMPARE(textos.value(1), QStringLiteral("Empenho encerrado!!"));
    // The third message explains the failure; no exception dialog appears, nothing is sent, and no
    // file is left.
    QVERIFY2(textos.value(2).startsWith(texto), qPrintable(textos.join('|')));
    QCOMPARE(excecoes(*a.dialogos), QStringList());
    QCOMPARE(arquivos(t.remota()), QStringList());
    QCOMPARE(QDir(intercambio::pastaArquivos()).entryList(QDir::Files), QStringList());
    QVERIFY(!w.pnlProgress->isVisible());
}

void TestIntercambio::portaInvalidaAbreAJanelaAssimMesmo()
{
    Ambiente a;
    // A configuration whose FTP port is the word "vinte".
    a.pasta.writeConfig(
        QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\n[ftp]\nhost=127.0.0.1\nport=vinte\npath_arquivos=/troca\n")
            .arg(a.servidor.port()));
    TfrmImportXML janela;
    // The conversion error is reported as an exception dialog, yet the window is still built.
    QCOMPARE(excecoes(*a.dialogos), QStringList{"'vinte' is not a valid integer value"});
    // The exchange path is left empty.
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
    // The flag is set before the window is deleted, as the exception-log tests do before closing
    // the advances window.
    Sair = true;
    delete a.janela.data();

    a.dialogos->clear();
    // The second installation: another database, the same FTP exchange folder.
    clienttest::DataServer outra;
    // A trip already in the second database, so the imported trips get ids other than the
    // sender's.
    outra.exec(QStringLiteral("INSERT INTO viagem (idsolicitacao, dtsaida, dtchegada, cidades, local, veiculo, motivo,"
                              " participantes) VALUES (1, '2020-01-01', '2020-01-01', 'X', 'X', 'X', 'X', 'X')"));
    // The main window and the data module are destroyed. The configuration is pointed at the
    // second database on the same FTP port, and both are built again in the same order as before.
    a.principal.reset();
    a.dm.reset();
    t.configura(outra, t.ftp->port());
    a.dm = std::make_unique<TDM>();
    a.principal = std::make_unique<TfrmMain>();
    {
        TfrmImportXML janela;
        QTest::mouseClick(janela.btnConect, Qt::LeftButton);
        // Both exported files are listed.
        QCOMPARE(janela.lstArquivos->count(), 2);
        // The trips first: the documents then follow them onto their new ids.
        for (const char* nome : {"P-12342021.xml", "D-12342021.xml"}) {
            janela.lstArquivos->setCurrentItem(
                janela.lstArquivos->findItems(QString::fromLatin1(nome), Qt::MatchExactly).value(0));
            QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
        }
    }
    // One success per file.
    QCOMPARE(a.dialogos->texts(), (QStringList{"Operação Realizada!!", "Operação Realizada!!"}));
    // Documents and trips are equal row for row between the two databases, since ids are left out
    // of the texts.
    QCOMPARE(documentosDe(outra, 2021000001), documentosDe(a.servidor, 2021000001));
    QCOMPARE(viagensDe(outra, 2021000001), viagensDe(a.servidor, 2021000001));
    QVERIFY(documentosDe(outra, 2021000001).contains(QStringLiteral("POSTO <BOM> & CIA")));
    QVERIFY(viagensDe(outra, 2021000001).contains(QStringLiteral("REUNIÃO\r\nDE OBRAS")));
    // In SQL, concatenating a NULL gives NULL, so "[]" shows the missing driver arrived as an
    // empty text.
    QCOMPARE(outra.scalar(QStringLiteral("select '[' || motorista || ']' from viagem where cidades = 'BRASÍLIA'")),
             QStringLiteral("[]"));
    // In both databases, document 000123 sits on the trip that departed 2021-03-03, and 9 on none.
    QCOMPARE(viagemDeCadaDocumento(outra, 2021000001), QStringLiteral("000123>2021-03-03,9>-"));
    QCOMPARE(viagemDeCadaDocumento(a.servidor, 2021000001), QStringLiteral("000123>2021-03-03,9>-"));
    // The imported trips did not keep the sender's id 40.
    QVERIFY(outra.scalar(QStringLiteral("select min(id) from viagem where idsolicitacao = 2021000001")) !=
            QStringLiteral("40"));
    // Each processed file was deleted on the server.
    QCOMPARE(arquivos(t.remota()), QStringList());
}

namespace {

// A file placed in the FTP exchange folder is processed in the window and refused: the
// message begins with `motivo`, the file stays on the server and in the list, and nothing
// is written, kept here or moved to Recebidos.
void confereRecusadoNoServidor(Ambiente& a, Troca& t, const QString& nome, const QString& motivo)
{
    // Counts before, so the refusal can be shown to write nothing.
    const QString docs = conta(a, "prestcontas"), viagens = conta(a, "viagem");
    TfrmImportXML janela;
    processaPrimeiro(janela);
    QCOMPARE(a.dialogos->texts().size(), 1);
    const QString texto = a.dialogos->texts().value(0);
    QVERIFY2(texto.startsWith(motivo), qPrintable(texto));
    // Every refusal here says the file stays on the server.
    QVERIFY2(texto.contains(QStringLiteral("continua no servidor FTP")), qPrintable(texto));
    // The file stays on the server and listed, and no copy is kept here.
    QVERIFY(QFile::exists(t.remota(nome)));
    QCOMPARE(janela.lstArquivos->count(), 1);
    QCOMPARE(arquivos(intercambio::pastaArquivos()), QStringList());
    QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList());
    QCOMPARE(conta(a, "prestcontas"), docs);
    QCOMPARE(conta(a, "viagem"), viagens);
}

void gravaBytes(const QString& caminho, const QByteArray& bytes)
{
    // Raw bytes, so a test can hand the import content that exchange::save would not write.
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Amounts, dates and numbers that no document or trip holds are refused naming the row
// and the column, before anything is written or the server's copy deleted.
void TestIntercambio::valoresQueNenhumDocumentoTemFicamNoServidor_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("motivo");
    const QDate dia(2024, 3, 5);
    // Builds a documents file. `muda`, when given, alters it before it is turned into XML.
    const auto docs = [&](QList<QVariantList> linhas, const std::function<void(exchange::DataSetFile&)>& muda = {}) {
        exchange::DataSetFile d = arquivoDocumentos(2024000001, std::move(linhas));
        if (muda)
            muda(d);
        return exchange::toXml(d);
    };
    // Every documents-file refusal message starts with this text.
    const QString recusa = QStringLiteral("O arquivo de intercâmbio \"D-1.xml\" foi recusado: ");
    // Two documents of 1e308, as they came: their sum is no number.
    QByteArray doisEnormes = docs({{"V1", dia, 1.0, 0}, {"V2", dia, 1.0, 0}});
    // Both rows carry 1.0, written as valordoc="1", so the replace turns every such value into
    // 1e308. Row 1 is the one refused.
    doisEnormes.replace("valordoc=\"1\"", "valordoc=\"1e308\"");
    QTest::newRow("1e308") << "D-1.xml" << doisEnormes
                           << recusa + "a linha 1 tem em \"valordoc\" o valor 1e+308, e um documento aceita valores "
                                       "de até 9.999.999.999.999,99.";
    // Row 1 holds 10, and row 2 holds -10000000000000, whose size is beyond 9.999.999.999.999,99.
    QTest::newRow("16 digits") << "D-1.xml" << docs({{"V1", dia, 10.0, 0}, {"V2", dia, -10000000000000.0, 0}})
                               << recusa +
                                      "a linha 2 tem em \"valordoc\" o valor -10000000000000, e um documento aceita "
                                      "valores de até 9.999.999.999.999,99.";
    // Column 9 is "valorissqn"; the same limit applies to it.
    QTest::newRow("ISS") << "D-1.xml"
                         << docs({{"V1", dia, 10.0, 0}}, [](exchange::DataSetFile& d) { d.rows[0][9] = 1e20; })
                         << recusa + "a linha 1 tem em \"valorissqn\" o valor 1e+20";
    // Each of "NaN", "INF" and "-inf" is written straight into the XML and refused as not a
    // number.
    for (const char* naoNumero : {"NaN", "INF", "-inf"}) {
        QByteArray x = docs({{"V1", dia, 1.0, 0}});
        x.replace("valordoc=\"1\"", QByteArray("valordoc=\"") + naoNumero + '"');
        QTest::newRow(naoNumero) << "D-1.xml" << x
                                 << recusa + QStringLiteral("o valor \"%1\" da coluna \"valordoc\" na linha 1 não é")
                                                 .arg(QLatin1String(naoNumero));
    }
    // Dates are accepted only from 01/01/1900 to 31/12/2099, so year 1 and year 2100 fall outside.
    QTest::newRow("year 1") << "D-1.xml" << docs({{"V1", dia, 1.0, 0}, {"V2", QDate(1, 1, 1), 1.0, 0}})
                            << recusa + "a linha 2 tem em \"datadoc\" a data 01/01/0001, fora das datas aceitas (de "
                                        "01/01/1900 a 31/12/2099).";
    QTest::newRow("year 2100") << "D-1.xml" << docs({{"V1", QDate(2100, 1, 1), 1.0, 0}})
                               << recusa + "a linha 1 tem em \"datadoc\" a data 01/01/2100";
    exchange::DataSetFile viagem = arquivoViagens(2024000001, {{1, dia}, {2, dia}});
    // Column 3 is the trip's return date, "dtchegada".
    viagem.rows[1][3] = QDate(9999, 12, 31);
    QTest::newRow("trip's return") << "P-1.xml" << exchange::toXml(viagem)
                                   << "O arquivo de intercâmbio \"P-1.xml\" foi recusado: a linha 2 tem em "
                                      "\"dtchegada\" a data 31/12/9999";
    // A negative request number is refused by sign, with its own message.
    QTest::newRow("negative request") << "D-1.xml" << docs({{"V1", dia, 1.0, 0}}, [](exchange::DataSetFile& d) {
        d.rows[0][1] = qint64(-2024);
    }) << recusa + "a linha 1 tem em \"idsolicitacao\" o número -2024, e nenhuma solicitação tem número negativo.";
    // Below the smallest integer the table's column holds (the file's column is wider).
    QTest::newRow("below the column's integer")
        << "D-1.xml"
        << docs({{"V1", dia, 1.0, 0}},
                [](exchange::DataSetFile& d) {
                    // Column 8 widened to Int64, so the file can carry -2147483649, one below the
                    // smallest 32-bit integer.
                    d.columns[8].type = exchange::DataType::Int64;
                    d.rows[0][8] = qint64(INT32_MIN) - 1;
                })
        << recusa + "a linha 1 tem em \"idviagem\" o número -2147483649, fora do que a tabela prestcontas guarda.";
    QTest::newRow("request below the column's integer")
        << "D-1.xml"
        << docs({{"V1", dia, 1.0, 0}},
                [](exchange::DataSetFile& d) {
                    // The request column widened the same way for -5000000000.
                    d.columns[1].type = exchange::DataType::Int64;
                    d.rows[0][1] = qint64(-5000000000);
                })
        << recusa + "a linha 1 tem em \"idsolicitacao\" o número -5000000000, fora do que a tabela prestcontas "
                    "guarda.";
    // A file without rows is refused like the others, not after the server's copy went.
    QTest::newRow("no rows") << "D-1.xml" << docs({})
                             << "ERRO!! O arquivo D-1.xml não tem nenhuma linha; nada foi gravado. O arquivo continua "
                                "no servidor FTP";
}

void TestIntercambio::valoresQueNenhumDocumentoTemFicamNoServidor()
{
    QFETCH(QString, nome);
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, motivo);
    Ambiente a;
    Troca t(a);
    // The case's bytes go straight into the server folder.
    gravaBytes(t.remota(nome), conteudo);
    // Checks a single refusal message, the file still on the server and listed, and nothing
    // written or kept.
    confereRecusadoNoServidor(a, t, nome, motivo);
}

// A column the table requires and the import does not fill would refuse every row: the
// file is refused before the server's copy is deleted.
void TestIntercambio::colunaExigidaQueOArquivoNaoPreencheFicaNoServidor()
{
    Ambiente a;
    Troca t(a);
    // On Firebird the column is added with a default, which fills the existing rows, and the
    // default is then dropped. New inserts must then give a value.
    if (a.servidor.firebird()) {
        a.servidor.exec(QStringLiteral("ALTER TABLE prestcontas ADD conferido INTEGER DEFAULT 0 NOT NULL"));
        a.servidor.exec(QStringLiteral("ALTER TABLE prestcontas ALTER conferido DROP DEFAULT"));
    } else {
        // SQLite adds a NOT NULL column only with a default: the table is made again without it.
        a.servidor.exec(QStringLiteral(
            "ALTER TABLE prestcontas RENAME TO prestcontas_antiga;"
            "CREATE TABLE prestcontas (id INTEGER PRIMARY KEY AUTOINCREMENT, idsolicitacao INTEGER NOT NULL,"
            " datadoc DATE NOT NULL, numerodoc VARCHAR(20) NOT NULL, tipodoc VARCHAR(5) NOT NULL,"
            " razaosocial VARCHAR(100) NOT NULL, barras VARCHAR(44), valordoc DOUBLE PRECISION NOT NULL,"
            " idviagem INTEGER NOT NULL, valorissqn DOUBLE PRECISION NOT NULL, conferido INTEGER NOT NULL);"
            "INSERT INTO prestcontas SELECT *, 0 FROM prestcontas_antiga; DROP TABLE prestcontas_antiga;"));
    }
    // One ordinary row, refused only because of the new column.
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"C1", QDate(2024, 3, 5), 1.0, 0}});
    // The import does not fill "conferido", so every row would fail, and the file is refused up
    // front.
    confereRecusadoNoServidor(a, t, QStringLiteral("D-1.xml"),
                              QStringLiteral("ERRO!! A tabela prestcontas do banco de dados não tem a forma que a "
                                             "importação espera (a coluna \"conferido\" é exigida e o arquivo não a "
                                             "traz); o arquivo D-1.xml não foi importado e nada dele foi gravado."));
}

// The size limit of an exchange file: a file of exactly the limit is fetched and imported,
// one byte more is refused and stays on the server, whether the server tells sizes or not.
void TestIntercambio::arquivoDoTamanhoDoLimiteEntraEUmByteAMaisNao_data()
{
    QTest::addColumn<bool>("semSize");
    QTest::addColumn<int>("sobra");
    // Four rows: with and without SIZE, at the limit and one byte over.
    for (const bool semSize : {false, true})
        for (const int sobra : {0, 1})
            QTest::addRow("%s, limit + %d", semSize ? "no SIZE" : "SIZE", sobra) << semSize << sobra;
}

void TestIntercambio::arquivoDoTamanhoDoLimiteEntraEUmByteAMaisNao()
{
    QFETCH(bool, semSize);
    QFETCH(int, sobra);
    Ambiente a;
    // The FTP server reports sizes or not, as the row says.
    Troca t(a, {.noSize = semSize});
    const QString docs = conta(a, "prestcontas");
    // A documents file filled with blanks after its root up to the size wanted.
    QByteArray xml = exchange::toXml(arquivoDocumentos(2024000001, {{"L1", QDate(2024, 3, 5), 1.0, 0}}));
    // Spaces after the root pad the XML to exactly the limit plus `sobra` bytes.
    xml.append(QByteArray(intercambio::kMaxArquivoBytes + sobra - xml.size(), ' '));
    QCOMPARE(xml.size(), intercambio::kMaxArquivoBytes + sobra);
    gravaBytes(t.remota("D-1.xml"), xml);
    TfrmImportXML janela;
    processaPrimeiro(janela);
    // At the limit, the file is fetched, imported, deleted on the server and kept in Recebidos.
    if (sobra == 0) {
        QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
        QCOMPARE(conta(a, "prestcontas").toInt(), docs.toInt() + 1);
        QVERIFY(!QFile::exists(t.remota("D-1.xml")));
        QCOMPARE(arquivos(intercambio::pastaRecebidos()), QStringList{"D-1.xml"});
        return;
    }
    // One byte over, it is refused with the limit message and nothing is kept.
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts().value(0).startsWith(
                 QStringLiteral("O arquivo D-1.xml é maior que o limite de 16 MiB dos arquivos de intercâmbio")),
             qPrintable(a.dialogos->texts().value(0)));
    QVERIFY(QFile::exists(t.remota("D-1.xml")));
    QCOMPARE(janela.lstArquivos->count(), 1);
    QCOMPARE(QDir(intercambio::pastaArquivos()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(conta(a, "prestcontas"), docs);
}

// A download the server answers with a 4xx reply (a refusal for now) is no success and
// no "not found": the file stays on the server and in the list, and the message says the
// server refused it and to try again later.
void TestIntercambio::respostaQuatrocentosAoDownloadERecusa_data()
{
    QTest::addColumn<int>("resposta");
    QTest::addColumn<bool>("semSize");
    // Reply 450 and 451, each with and without SIZE.
    for (const int resposta : {450, 451})
        for (const bool semSize : {false, true})
            QTest::addRow("%d, %s", resposta, semSize ? "no SIZE" : "SIZE") << resposta << semSize;
}

void TestIntercambio::respostaQuatrocentosAoDownloadERecusa()
{
    QFETCH(int, resposta);
    QFETCH(bool, semSize);
    Ambiente a;
    // The server answers the download with the row's reply code.
    Troca t(a, {.noSize = semSize, .retrReply = resposta});
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, {{"R1", QDate(2024, 3, 5), 1.0, 0}});
    // The message names the code and asks for a later try.
    confereRecusadoNoServidor(a, t, QStringLiteral("D-1.xml"),
                              QStringLiteral("O servidor FTP recusou por ora enviar o arquivo D-1.xml (resposta %1); "
                                             "ele continua no servidor FTP e nada foi importado. Tente de novo mais "
                                             "tarde")
                                  .arg(resposta));
}

// A long import tells where it is and lets the window repaint meanwhile; the clicks that
// arrive then (the other "Processar", "X") are dropped, so nothing runs twice.
void TestIntercambio::importacaoLongaMostraOndeEstaENaoRodaDuasVezes()
{
    Ambiente a;
    Troca t(a);
    const int docs = conta(a, "prestcontas").toInt();
    QList<QVariantList> linhas;
    // Enough rows for three slices of 1000, so the progress texts can show "2001 de 2500".
    for (int i = 1; i <= 2500; ++i)
        linhas << QVariantList{QStringLiteral("L%1").arg(i), QDate(2024, 3, 5), 1.0, 0};
    escreveDocumentos(t.remota("D-1.xml"), 2024000001, linhas);
    QTemporaryDir d;
    // A local file named "OUTRO", set in the edit, so a stray "Processar" of the local group would
    // show as a row.
    escreveDocumentos(d.filePath("D-2.xml"), 2024000001, {{"OUTRO", QDate(2024, 3, 5), 1.0, 0}});

    TfrmImportXML janela;
    // Shown and exposed, so the label really receives paint events during the import.
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    QTest::mouseClick(janela.btnConect, Qt::LeftButton);
    janela.lstArquivos->setCurrentRow(0);
    janela.edtArquivoXML->setText(d.filePath("D-2.xml"));
    // The texts the message line showed as it was painted.
    QStringList pintados;
    // Records the label's text at each paint, only when it changed since the last one.
    struct Pintura : QObject {
        QLabel* rotulo;
        QStringList* textos;
        Pintura(QLabel* l, QStringList* t) : rotulo(l), textos(t) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && (textos->isEmpty() || textos->back() != rotulo->text()))
                *textos << rotulo->text();
            return false;
        }
    } pintura(janela.lblMensagem, &pintados);
    janela.lblMensagem->installEventFilter(&pintura);
    int cliques = 0;
    // The timer fires during the import's event processing, while the import runs. It clicks the
    // local "Processar", then "X", then "Processar" again.
    QTimer::singleShot(0, &janela, [&] {
        ++cliques;
        QTest::mouseClick(janela.btnProcessarDir, Qt::LeftButton);
        QTest::mouseClick(janela.btnDel, Qt::LeftButton);
        QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    });
    // Starts the long import; the click returns when it ends.
    QTest::mouseClick(janela.btnProcessarFTP, Qt::LeftButton);
    janela.lblMensagem->removeEventFilter(&pintura);

    // The timer fired once.
    QCOMPARE(cliques, 1); // the clicks came while the import ran
    // One success only, 2500 rows in, and no "OUTRO": the clicks made during the import were
    // dropped.
    QCOMPARE(a.dialogos->texts(), QStringList{"Operação Realizada!!"});
    QCOMPARE(conta(a, "prestcontas").toInt(), docs + 2500);
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where numerodoc = 'OUTRO'")),
             QStringLiteral("0"));
    // Progress texts seen on screen, one from each phase: checking, preparing, and writing the
    // last slice of rows 2001 to 2500.
    for (const char* texto : {"Conferindo o arquivo D-1.xml: linha 2001 de 2500 ... Aguarde!!!",
                              "Preparando o arquivo D-1.xml: linha 1001 de 2500 ... Aguarde!!!",
                              "Gravando as linhas 2001 a 2500 de 2500 do arquivo D-1.xml no servidor de dados ... "
                              "Aguarde!!!"})
        QVERIFY2(pintados.contains(QString::fromUtf8(texto)), qPrintable(pintados.join('|')));
    // The controls are given back once it ends.
    QVERIFY(janela.btnProcessarFTP->isEnabled());
    // Both process buttons are enabled again after the import.
    QVERIFY(janela.btnProcessarDir->isEnabled());
}

// Two documents of 1e308 that an older import let in: their sum is no number. The totals
// say so instead of formatting it, the closing is refused with the cause, and deleting one
// of them works and gives the totals back.
void TestIntercambio::somaQueNaoENumeroNuncaEFormatada()
{
    Ambiente a;
    // Inserted straight into the database, bypassing the import's checks: two documents of 1e308
    // whose sum overflows.
    a.servidor.exec(QStringLiteral(
        "INSERT INTO prestcontas (idsolicitacao, datadoc, numerodoc, tipodoc, razaosocial, barras, valordoc, idviagem,"
        " valorissqn) VALUES (2024000001, '2024-03-05', 'E1', 'REC', 'LOJA', '', 1e308, 0, 0),"
        " (2024000001, '2024-03-06', 'E2', 'REC', 'LOJA', '', 1e308, 0, 0)"));
    TfrmAdiantamento& w = a.abre();
    a.abrePrestContas(2024000001);
    // Each total label shows "valor inválido" instead of formatting the sum.
    QCOMPARE(w.fraPrestContas->lblTotal->text(), QStringLiteral("valor inválido"));
    QCOMPARE(w.lblTotal->text(), QStringLiteral("valor inválido"));
    QCOMPARE(w.lblSaldo->text(), QStringLiteral("valor inválido"));
    // No exception dialog is raised by the totals.
    QCOMPARE(excecoes(*a.dialogos), QStringList());

    a.dialogos->answers = {true};
    // The closing is refused with the cause, and the status stays 'A'.
    QTest::mouseClick(w.btnEncerraPrestContas, Qt::LeftButton);
    QCOMPARE(a.dialogos->texts().size(), 1);
    QVERIFY2(a.dialogos->texts().value(0).startsWith(
                 QStringLiteral("A prestação de contas não pode ser encerrada: a soma dos documentos não é um valor")),
             qPrintable(a.dialogos->texts().join('|')));
    QCOMPARE(a.servidor.scalar(QStringLiteral("select status from adiantamento where solicitacao = 2024000001")),
             QStringLiteral("A"));

    a.dialogos->clear();
    a.dialogos->answers = {true};
    // The first document is made current, so the delete removes one of the two.
    DM->qPrestContas->first();
    // Delete with a confirming answer; it goes through without exceptions.
    QTest::mouseClick(w.fraPrestContas->btnDel, Qt::LeftButton);
    QCOMPARE(excecoes(*a.dialogos), QStringList());
    // One document is left for the advance.
    QVERIFY2(a.dialogos->texts().contains(QStringLiteral("Registro excluído!!")),
             qPrintable(a.dialogos->texts().join('|')));
    QCOMPARE(a.servidor.scalar(QStringLiteral("select count(*) from prestcontas where idsolicitacao = 2024000001")),
             QStringLiteral("1"));
    // A single 1e308 sum formats again, ending in ".000,00" with dot grouping.
    QVERIFY(w.fraPrestContas->lblTotal->text().endsWith(QStringLiteral(".000,00")));
    // The balance is negative after the remaining document.
    QVERIFY(w.lblSaldo->text().startsWith(u'-'));
}

ADVANCES_TEST_MAIN(TestIntercambio)
#include "test_intercambio.moc"
