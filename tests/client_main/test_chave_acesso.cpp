// The access-key look-up against a local stand-in of the CNPJ service, and the
// consultation pages opened through the desktop's URL handlers.
#include "CnpjStandIn.h"
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "UChaveAcesso.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Keys with a correct check digit. The NF-e one is the example of the NF-e taxpayer's
// manual; the others were laid out by the published structure and closed with mod 11.
const QString chaveNFe = QStringLiteral("52060433009911002506550120000007800267301615");  // model 55
const QString chaveSAT = QStringLiteral("35150861099008000141590000263100001235002974");  // model 59
const QString chaveNFCe = QStringLiteral("35230747960950000121650010000123451123456784"); // model 65
const QString chaveCTe = QStringLiteral("35230712345678000190570010000007771876543217");  // model 57

// The combo box's indices come from this order: 0 SAT-e, 1 NF-e, 2 NFC-e. Indices 3 to 6 are the
// types past NFC-e, which the look-up leaves alone.
const QStringList tipos{QStringLiteral("SAT-e"), QStringLiteral("NF-e"), QStringLiteral("NFC-e"),
                        QStringLiteral("CF-e"),  QStringLiteral("REC"),  QStringLiteral("DOC"),
                        QStringLiteral("NF-PS")};

// Receives the URLs that the desktop would open in the browser.
class Navegador : public QObject {
    Q_OBJECT
public:
    // URLs are recorded in the order they were opened. init clears the list so each test starts
    // empty.
    QList<QUrl> abertas;
public slots:
    // This must stay a slot, because QDesktopServices finds it by the name "abrir" at run time.
    void abrir(const QUrl& url) { abertas << url; }
};

// The boxes of the expense-document frame that the look-up works on.
struct Frame {
    // The window is declared first, so it is built before the boxes parented to it. Being a
    // parent, it deletes them in its own destructor. Moving a box declaration above it would build
    // that box against a window that does not exist yet.
    QWidget janela;
    // Each box is heap-allocated with the window as parent, which owns it. The reference only
    // names the object, so nothing deletes it twice.
    QLineEdit& barras = *new QLineEdit(&janela);
    QLineEdit& nome = *new QLineEdit(&janela);
    QLineEdit& numero = *new QLineEdit(&janela);
    QComboBox& tipo = *new QComboBox(&janela);
    int mudancasDeTipo = 0;
    // tipoInicial is an index into tipos, set before the counter is connected.
    explicit Frame(int tipoInicial)
    {
        tipo.addItems(tipos);
        tipo.setCurrentIndex(tipoInicial);
        // Connected only after the initial selection, so mudancasDeTipo counts emissions that
        // happen after construction and nothing else.
        QObject::connect(&tipo, &QComboBox::currentIndexChanged, [this] { ++mudancasDeTipo; });
        nome.setText(QStringLiteral("ANTES"));
        numero.setText(QStringLiteral("111"));
    }
    // The aggregate is filled in the order barras, tipo, nome, numero. Swapping two of them would
    // hand the wrong box to the wrong role.
    ChaveAcesso::CaixasChave caixas() { return {&barras, &tipo, &nome, &numero}; }
};

} // namespace

class TestChaveAcesso : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fixturesHaveTheirCheckDigit();
    void lookUpFillsTypeNameAndNumber_data();
    void lookUpFillsTypeNameAndNumber();
    void badKeyNeverReachesTheService_data();
    void badKeyNeverReachesTheService();
    void typePastNfceDoesNothing_data();
    void typePastNfceDoesNothing();
    void skippedPositionInsideKeyFailsConversion();
    void unknownCnpjIsAnErrorAndLeavesTheBoxes();
    void unreachableServiceIsAnErrorAfterTheKeyChoseItsType();
    void answerWithoutNomeEmptiesTheName();
    void answerThatIsNotJsonIsAnError();
    void consultationOpensThePageOfTheType_data();
    void consultationOpensThePageOfTheType();
    void nfceConsultationCopiesTheKeyAndWarns();
    void consultationWithoutKey();
    void consultationOfTypeWithoutPage();

private:
    // This folder holds the install ini that init writes, with the look-up URL and the
    // consultation URLs.
    std::unique_ptr<clienttest::ClientFolder> instalacao;
    std::unique_ptr<fixture::ServicoCnpj> servico;
    std::unique_ptr<Dialogs::ScriptedScope> dialogos;
    Navegador navegador;
};

void TestChaveAcesso::init()
{
    instalacao = std::make_unique<clienttest::ClientFolder>();
    servico = std::make_unique<fixture::ServicoCnpj>(std::map<std::string, std::string>{
        {"33009911002506", R"({"nome": "EMPRESA DO MANUAL LTDA", "uf": "GO"})"},
        {"61099008000141", R"({"nome": "MERCADO DO SAT S.A."})"},
        {"47960950000121", R"({"nome": "PADARIA NFC-E ME"})"},
        {"12345678000190", R"({"nome": "TRANSPORTES CT-E LTDA"})"},
    });
    clienttest::writeText(instalacao->path() + QStringLiteral("/Morlidex.install.ini"),
                          QStringLiteral("[crypt]\nkey=%1\n[consulta]\ncnpj_url=%2\nsat_url=https://sat.consulta.test\n"
                                         "nfe_url=https://nfe.consulta.test/\nnfce_url=https://nfce.consulta.test\n")
                              .arg(QLatin1String(clienttest::kCryptKey), servico->url()));
    dialogos = std::make_unique<Dialogs::ScriptedScope>();
    navegador.abertas.clear();
    // While these handlers are set, every http or https QDesktopServices::openUrl goes to
    // navegador.abrir and no browser is launched.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &navegador, "abrir");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &navegador, "abrir");
}

void TestChaveAcesso::cleanup()
{
    // The handlers are removed so that they never outlive the test that set them.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    dialogos.reset();
    servico.reset();
    instalacao.reset();
}

void TestChaveAcesso::fixturesHaveTheirCheckDigit()
{
    // For each fixture key, the 44th digit must equal CalculaDV11 of the first 43. verificaChave
    // gives an empty optional for a key that passes.
    for (const QString& chave : {chaveNFe, chaveSAT, chaveNFCe, chaveCTe}) {
        QCOMPARE(chave.size(), 44);
        QCOMPARE(CalculaDV11(chave.left(43)), chave.right(1));
        QVERIFY(!ChaveAcesso::verificaChave(chave).has_value());
    }
}

// The tipo columns are combo indices, and cnpj is positions 7 to 20 of the key.
void TestChaveAcesso::lookUpFillsTypeNameAndNumber_data()
{
    QTest::addColumn<QString>("chave");
    QTest::addColumn<int>("tipoAntes");
    QTest::addColumn<int>("tipoDepois");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("numero");
    QTest::addColumn<QString>("cnpj");

    // Model 55 typed while "SAT-e" is selected: NF-e, positions 26 to 34 with their zeros.
    QTest::newRow("55 over SAT-e") << chaveNFe << 0 << 1 << "EMPRESA DO MANUAL LTDA"
                                   << "000000780"
                                   << "33009911002506";
    // Model 59: SAT-e, positions 32 to 37.
    QTest::newRow("59 over NF-e") << chaveSAT << 1 << 0 << "MERCADO DO SAT S.A."
                                  << "000123"
                                  << "61099008000141";
    // In 3523074796095000012165001000012345…, model 65 selects NFC-e (index 2). Positions 26 to 34
    // give 000012345.
    QTest::newRow("65 over NF-e") << chaveNFCe << 1 << 2 << "PADARIA NFC-E ME"
                                  << "000012345"
                                  << "47960950000121";
    // NFC-e chosen before the key is still a type that looks up.
    QTest::newRow("65 over NFC-e") << chaveNFCe << 2 << 2 << "PADARIA NFC-E ME"
                                   << "000012345"
                                   << "47960950000121";
    // The model in the key wins over the selection: 55 moves NFC-e back to NF-e.
    QTest::newRow("55 over NFC-e") << chaveNFe << 2 << 1 << "EMPRESA DO MANUAL LTDA"
                                   << "000000780"
                                   << "33009911002506";
    // Any other model keeps the type; the number follows the type kept.
    QTest::newRow("57 keeps NF-e") << chaveCTe << 1 << 1 << "TRANSPORTES CT-E LTDA"
                                   << "000000777"
                                   << "12345678000190";
    // A model-57 key keeps SAT-e, so the number is cut from the SAT positions 32 to 37. In this
    // key that span is 777187, the end of 000000777 followed by 187 from the next field.
    QTest::newRow("57 keeps SAT-e") << chaveCTe << 0 << 0 << "TRANSPORTES CT-E LTDA"
                                    << "777187"
                                    << "12345678000190";
}

void TestChaveAcesso::lookUpFillsTypeNameAndNumber()
{
    QFETCH(QString, chave);
    QFETCH(int, tipoAntes);
    QFETCH(int, tipoDepois);
    QFETCH(QString, nome);
    QFETCH(QString, numero);
    QFETCH(QString, cnpj);

    // The issuer CNPJ is read from positions 7 to 20 before any box is touched.
    QCOMPARE(ChaveAcesso::cnpjEmitente(chave), cnpj);
    Frame f(tipoAntes);
    QVERIFY(ChaveAcesso::buscaNomeCNPJ(chave, f.caixas()));
    QCOMPARE(f.tipo.currentIndex(), tipoDepois);
    QCOMPARE(f.nome.text(), nome);
    QCOMPARE(f.numero.text(), numero);
    QCOMPARE(servico->pedidos(), 1);
    QCOMPARE(servico->ultimoAccept(), std::string("application/json"));
    // Selected from code: the frame's type rule (its change signal) does not run.
    QCOMPARE(f.mudancasDeTipo, 0);
    QVERIFY((*dialogos)->entries.isEmpty());
    // A lingering override cursor would mean the wait cursor set around the request was not
    // restored.
    QVERIFY(!QApplication::overrideCursor()); // the normal cursor is back
}

void TestChaveAcesso::badKeyNeverReachesTheService_data()
{
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("aviso");
    const QString curta = QStringLiteral("Código de barras deve ser informado!!");
    const QString errada = QStringLiteral("Erro na digitação do código de barras!!");
    // An empty key, 43 digits, and 40 digits all get the "must be informed" text. Only a 44-digit
    // key reaches the check-digit test.
    QTest::newRow("empty") << QString() << curta;
    QTest::newRow("43 digits") << chaveNFe.left(43) << curta;
    QTest::newRow("last positions skipped") << chaveNFe.left(40) << curta;
    QString digito = chaveNFe;
    // The valid check digit is 5, so 6 breaks it while the length stays 44.
    digito[43] = QLatin1Char('6');
    QTest::newRow("wrong check digit") << digito << errada;
    QString trocado = chaveNFe;
    // Index 9 lies inside the CNPJ span (indices 6 to 19), so the mod-11 digit no longer matches.
    trocado[9] = QLatin1Char('7'); // 0 -> 7 in the CNPJ
    QTest::newRow("mistyped digit") << trocado << errada;
}

void TestChaveAcesso::badKeyNeverReachesTheService()
{
    QFETCH(QString, chave);
    QFETCH(QString, aviso);
    Frame f(1);
    // The window is shown and exposed so that setFocus and hasFocus work. The test then sees focus
    // moved from nome back to barras.
    f.janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.janela));
    f.nome.setFocus();
    QVERIFY(!ChaveAcesso::buscaNomeCNPJ(chave, f.caixas()));
    QCOMPARE((*dialogos)->texts(), QStringList{aviso});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Aviso);
    QCOMPARE((*dialogos)->entries.first().icon, Dialogs::Icon::Warning);
    QCOMPARE(servico->pedidos(), 0);
    QVERIFY(f.barras.hasFocus());
    QCOMPARE(f.nome.text(), QStringLiteral("ANTES"));
    QCOMPARE(f.numero.text(), QStringLiteral("111"));
    QCOMPARE(f.tipo.currentIndex(), 1);
}

void TestChaveAcesso::typePastNfceDoesNothing_data()
{
    QTest::addColumn<int>("tipo");
    QTest::newRow("CF-e") << 3;
    QTest::newRow("REC") << 4;
    QTest::newRow("DOC") << 5;
    QTest::newRow("NF-PS") << 6;
}

void TestChaveAcesso::typePastNfceDoesNothing()
{
    QFETCH(int, tipo);
    // Even a valid key the service knows: these types keep what the user typed.
    for (const QString& chave : {QStringLiteral("123"), chaveNFCe}) {
        Frame f(tipo);
        QVERIFY(!ChaveAcesso::buscaNomeCNPJ(chave, f.caixas()));
        QVERIFY((*dialogos)->entries.isEmpty());
        QCOMPARE(servico->pedidos(), 0);
        QCOMPARE(f.tipo.currentIndex(), tipo);
        QCOMPARE(f.nome.text(), QStringLiteral("ANTES"));
        QCOMPARE(f.numero.text(), QStringLiteral("111"));
    }
}

void TestChaveAcesso::skippedPositionInsideKeyFailsConversion()
{
    QString chave = chaveNFe;
    // The key keeps 44 characters, so it gets past the length check. The space then makes the
    // conversion throw EConvertError before the service is asked.
    chave[5] = QLatin1Char(' ');
    Frame f(1);
    QVERIFY_THROWS_EXCEPTION(EConvertError, ChaveAcesso::buscaNomeCNPJ(chave, f.caixas()));
    QCOMPARE(servico->pedidos(), 0);
}

void TestChaveAcesso::unknownCnpjIsAnErrorAndLeavesTheBoxes()
{
    // A valid key whose issuer the service does not know (it answers 404).
    const QString base = QStringLiteral("3523071111111100019155001000000042100000001");
    const QString chave = base + CalculaDV11(base);
    Frame f(1);
    try {
        ChaveAcesso::buscaNomeCNPJ(chave, f.caixas());
        QFAIL("no error for an unknown CNPJ");
    } catch (const ChaveAcesso::ECNPJLookup& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("404")), e.what());
    }
    QCOMPARE(servico->pedidos(), 1);
    QCOMPARE(f.nome.text(), QStringLiteral("ANTES"));
    QCOMPARE(f.numero.text(), QStringLiteral("111"));
    QVERIFY(!QApplication::overrideCursor());
}

void TestChaveAcesso::unreachableServiceIsAnErrorAfterTheKeyChoseItsType()
{
    Frame f(0);
    // The third argument overrides the configured URL, here pointing at a loopback port where
    // nothing is expected to listen.
    const clienttest::LoopbackPort livre(false);
    const QString semServico = QStringLiteral("http://127.0.0.1:%1").arg(livre.port());
    QVERIFY_THROWS_EXCEPTION(ChaveAcesso::ECNPJLookup, ChaveAcesso::buscaNomeCNPJ(chaveNFe, f.caixas(), semServico));
    // Index 1 shows the type change made before the request is not undone when the request fails.
    QCOMPARE(f.tipo.currentIndex(), 1); // the NF-e key chose its type before the service was asked
    QCOMPARE(f.nome.text(), QStringLiteral("ANTES"));
    QVERIFY(!QApplication::overrideCursor());
}

void TestChaveAcesso::answerWithoutNomeEmptiesTheName()
{
    fixture::ServicoCnpj semNome(std::map<std::string, std::string>{{"33009911002506", R"({"uf": "GO"})"}});
    Frame f(1);
    QVERIFY(ChaveAcesso::buscaNomeCNPJ(chaveNFe, f.caixas(), semNome.url()));
    QCOMPARE(f.nome.text(), QString());
    QCOMPARE(f.numero.text(), QStringLiteral("000000780"));
}

void TestChaveAcesso::answerThatIsNotJsonIsAnError()
{
    // The body is HTML with status 200. Parsing it fails as ECNPJLookup, and nome keeps its old
    // text.
    fixture::ServicoCnpj html(std::map<std::string, std::string>{{"33009911002506", "<html>manutenção</html>"}});
    Frame f(1);
    QVERIFY_THROWS_EXCEPTION(ChaveAcesso::ECNPJLookup, ChaveAcesso::buscaNomeCNPJ(chaveNFe, f.caixas(), html.url()));
    QCOMPARE(f.nome.text(), QStringLiteral("ANTES"));
}

void TestChaveAcesso::consultationOpensThePageOfTheType_data()
{
    QTest::addColumn<QString>("tipodoc");
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("url");
    // The expected URL is sat_url from the ini plus the public path plus id=key. sat_url has no
    // trailing slash and the result has exactly one.
    QTest::newRow("SAT-e") << "SAT-e" << chaveSAT
                           << "https://sat.consulta.test/COMSAT/Public/ConsultaPublica/"
                              "ConsultaCupomFiscalEletronico.aspx?id=" +
                                  chaveSAT;
    // nfe_url in the ini ends with a slash, yet the expected URL has a single one, so the join
    // must not double it.
    QTest::newRow("NF-e") << "NF-e" << chaveNFe
                          << "https://nfe.consulta.test/ConsultaNFe/consulta/publica/ConsultarNFe.aspx?chaveAcesso=" +
                                 chaveNFe;
    // A key altered outside the frame stays one query value.
    QTest::newRow("NF-e, altered key") << "NF-e"
                                       << "3515&id=9#x"
                                       << "https://nfe.consulta.test/ConsultaNFe/consulta/publica/"
                                          "ConsultarNFe.aspx?chaveAcesso=3515%26id%3D9%23x";
}

void TestChaveAcesso::consultationOpensThePageOfTheType()
{
    QFETCH(QString, tipodoc);
    QFETCH(QString, chave);
    QFETCH(QString, url);
    // The clipboard is preset so that the test can show these types do not copy the key.
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    ChaveAcesso::mnConsultarNf(tipodoc, chave);
    QCOMPARE(navegador.abertas.size(), 1);
    QCOMPARE(navegador.abertas.first().toString(QUrl::FullyEncoded), url);
    QVERIFY((*dialogos)->entries.isEmpty());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("antes"));
}

void TestChaveAcesso::nfceConsultationCopiesTheKeyAndWarns()
{
    // For NFC-e the key goes to the clipboard and a three-line warning appears. The page opened is
    // the bare nfce_url path, with no key in it.
    ChaveAcesso::mnConsultarNf(QStringLiteral("NFC-e"), chaveNFCe);
    QCOMPARE(QApplication::clipboard()->text(), chaveNFCe);
    QCOMPARE((*dialogos)->entries.size(), 1);
    const auto& aviso = (*dialogos)->entries.first();
    QCOMPARE(aviso.kind, Dialogs::Kind::Aviso);
    QCOMPARE(aviso.icon, Dialogs::Icon::Warning);
    QCOMPARE(aviso.text.split(QLatin1Char('\n')),
             QStringList(
                 {QStringLiteral("O código de barras foi copiado. Você deve colar no local de consulta."),
                  QStringLiteral("A página da web que irá abrir refere-se a notas do Estado de São Paulo."),
                  QStringLiteral("Para outros estados consulte a url correspondente, no gerenciador de pesquisa.")}));
    QCOMPARE(navegador.abertas.size(), 1);
    QCOMPARE(navegador.abertas.first().toString(),
             QStringLiteral("https://nfce.consulta.test/NFCeConsultaPublica/Paginas/ConsultaPublica.aspx"));
    QVERIFY(!navegador.abertas.first().toString().contains(chaveNFCe));
}

void TestChaveAcesso::consultationWithoutKey()
{
    // An empty key gives a Mensagem-kind dialog rather than an Aviso, and no page is opened.
    ChaveAcesso::mnConsultarNf(QStringLiteral("REC"), QString());
    QCOMPARE((*dialogos)->texts(),
             QStringList{QStringLiteral("Nenhum código de barras foi cadastrado neste registro!!")});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
    QVERIFY(navegador.abertas.isEmpty());
}

void TestChaveAcesso::consultationOfTypeWithoutPage()
{
    // A CF-e whose key reached the database by an import: no page, and it says so.
    ChaveAcesso::mnConsultarNf(QStringLiteral("CF-e"), chaveSAT);
    QVERIFY(navegador.abertas.isEmpty());
    QCOMPARE((*dialogos)->entries.size(), 1);
    QCOMPARE((*dialogos)->entries.first().icon, Dialogs::Icon::Information);
    QVERIFY((*dialogos)->entries.first().text.contains(QStringLiteral("CF-e")));
}

// QTEST_MAIN builds a QApplication, which the widgets, clipboard and override cursor need. The
// .moc include compiles the two Q_OBJECT classes declared in this file.
QTEST_MAIN(TestChaveAcesso)
#include "test_chave_acesso.moc"
