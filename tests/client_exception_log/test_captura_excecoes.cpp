// The exception log with the advances window opened as the program opens it (after the
// login, through the factory that main() registers), a real data server on loopback, and
// windows under the offscreen platform; the errors are raised by clicks in a window that
// the advances window owns, and the log is read back from the current directory.
#include "AdvancesFixture.h"
#include "PastaSomenteLeitura.h"
#include "RegistroExcecoes.h"
#include "uCapturaExcecoes.h"
#include "uFuncoes.h"

#include <QDialog>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>

using namespace advtest;

namespace {

const QString traco = QString(70, QLatin1Char('-'));

QString leArquivo(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<ausente>");
}

// The user name and the system's name from outside the program.
QString usuarioDoSistema()
{
    QProcess p;
    p.start(QStringLiteral("id"), {QStringLiteral("-un")});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAll()).trimmed();
}

QString nomeDoSistema()
{
    const QString texto = leArquivo(QStringLiteral("/etc/os-release"));
    const auto m =
        QRegularExpression(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)\"?$"), QRegularExpression::MultilineOption)
            .match(texto);
    return m.captured(1);
}

// The current directory of the process moved to a fresh folder for the life of the object.
struct DiretorioAtual {
    QTemporaryDir pasta;
    QString anterior = QDir::currentPath();
    explicit DiretorioAtual(bool comLog = true)
    {
        if (comLog)
            QDir(pasta.path()).mkdir(QStringLiteral("log"));
        QDir::setCurrent(pasta.path());
    }
    ~DiretorioAtual() { QDir::setCurrent(anterior); }
    QString log() const { return pasta.path() + QStringLiteral("/log/"); }
    QStringList imagens() const { return QDir(log()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name); }
};

// A window opened from the advances window, with a button whose click runs `falha`.
struct JanelaFilha {
    QDialog* dialogo;
    QPushButton* botao;
    JanelaFilha(QWidget* dono, std::function<void()> falha)
    {
        dialogo = new QDialog(dono);
        dialogo->setObjectName(QStringLiteral("frmTeste"));
        dialogo->resize(320, 200);
        auto* l = new QVBoxLayout(dialogo);
        botao = new QPushButton(QStringLiteral("Gravar"), dialogo);
        botao->setObjectName(QStringLiteral("btnFalha"));
        l->addWidget(botao);
        QObject::connect(botao, &QPushButton::clicked, dialogo, [falha] { falha(); });
        dialogo->show();
        dialogo->activateWindow();
        if (!QTest::qWaitForWindowActive(dialogo, 10000))
            QTest::qFail("the child window did not become active", __FILE__, __LINE__);
    }
    ~JanelaFilha() { delete dialogo; }
    void clica() { QTest::mouseClick(botao, Qt::LeftButton); }
};

} // namespace

class TestCapturaExcecoes : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void erroNumaJanelaDoAdiantamento();
    void abortoSilencioso();
    void depoisDeFechadaAJanela();
    void pastaDeLogAusenteOuSemPermissao_data();
    void pastaDeLogAusenteOuSemPermissao();
    void doisErrosNoMesmoSegundo();
    void classeLegivel_data();
    void classeLegivel();

private:
    // The advances window as the program opens it: login accepted, factory of main().
    TfrmAdiantamento& abreComoOPrograma();
    std::unique_ptr<Ambiente> a;
};

void TestCapturaExcecoes::init()
{
    a = std::make_unique<Ambiente>();
    RegistrarAdiantamentoComCapturaExcecoes();
    TfrmMain::registrarLogin([](TfrmMain&) { return TfrmMain::ResultadoLogin::Aceito; });
}

void TestCapturaExcecoes::cleanup()
{
    TfrmMain::registrarLogin({});
    TfrmMain::registrarAdiantamento({});
    Sair = true;
    a.reset();
    Sair = false;
    QVERIFY(!MorlidexApplication::hasExceptionHook());
}

TfrmAdiantamento& TestCapturaExcecoes::abreComoOPrograma()
{
    if (MorlidexApplication::hasExceptionHook())
        throw std::runtime_error("the log is attached before the advances window exists");
    a->principal->doLogin();
    auto* janela = qobject_cast<TfrmAdiantamento*>(a->principal->frmAdiantamento.data());
    if (!janela)
        throw std::runtime_error("the advances window did not open");
    return *janela;
}

void TestCapturaExcecoes::erroNumaJanelaDoAdiantamento()
{
    DiretorioAtual atual;
    TfrmAdiantamento& adiantamento = abreComoOPrograma();
    QVERIFY(MorlidexApplication::hasExceptionHook());
    // The data server's text, with markup and a line break, is written as it came.
    const QString texto = QStringLiteral("<b>Tabela</b> bloqueada\nlinha 2: %1 %s");
    JanelaFilha filha(&adiantamento, [&] { throw EConvertError(texto.toStdString()); });
    filha.clica();

    QCOMPARE((*a->dialogos).entries.size(), 1);
    const auto& aviso = (*a->dialogos).entries.first();
    QCOMPARE(aviso.kind, Dialogs::Kind::Aviso);
    QCOMPARE(aviso.icon, Dialogs::Icon::Warning);
    QCOMPARE(aviso.text,
             QStringLiteral("Ocorreu um erro na aplicação.\nSe o erro persistir, entre em contato com o "
                            "administrador!!\n\nDescrição técnica:\n<b>Tabela</b> bloqueada\nlinha 2: %1 %s"));

    const QString log = leArquivo(atual.log() + QStringLiteral("LogExcecoes.txt"));
    const QStringList linhas = log.split(QLatin1Char('\n'));
    QCOMPARE(linhas.size(), 10); // nine lines, each ended by LF
    QCOMPARE(linhas.last(), QString());
    const auto data =
        QRegularExpression(QStringLiteral("^Data/Hora\\.{7}: (\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)$"))
            .match(linhas[0]);
    QVERIFY2(data.hasMatch(), qPrintable(linhas[0]));
    QCOMPARE(
        linhas.mid(1, 8),
        (QStringList{QStringLiteral("Mensagem........: <b>Tabela</b> bloqueada\\nlinha 2: %1 %s"),
                     QStringLiteral("Classe Exceção..: EConvertError"), QStringLiteral("Formulário......: frmTeste"),
                     QStringLiteral("Unit............: TfrmAdiantamento"), QStringLiteral("Controle Visual.: btnFalha"),
                     QStringLiteral("Usuario.........: ") + usuarioDoSistema(),
                     QStringLiteral("Versão Windows..: ") + nomeDoSistema(), traco}));

    // The image of the window the error arose in, named by the entry's moment.
    const QString nome = QStringLiteral("%1-%2-%3_%4-%5-%6.jpg")
                             .arg(data.captured(1), data.captured(2), data.captured(3), data.captured(4),
                                  data.captured(5), data.captured(6));
    QCOMPARE(atual.imagens(), QStringList{nome});
    QImage imagem;
    QVERIFY(imagem.load(atual.log() + nome, "JPEG"));
    QCOMPARE(imagem.size(), filha.dialogo->size());
    // Nothing went to the executable's folder or to the program folder.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/log/LogExcecoes.txt")));
    QVERIFY(!QFileInfo::exists(a->pasta.path() + QStringLiteral("/log")));
}

void TestCapturaExcecoes::abortoSilencioso()
{
    DiretorioAtual atual;
    TfrmAdiantamento& adiantamento = abreComoOPrograma();
    JanelaFilha filha(&adiantamento, [] { throw SilentAbort(); });
    filha.clica();
    QVERIFY((*a->dialogos).entries.isEmpty());
    QVERIFY(QDir(atual.log()).isEmpty());
}

void TestCapturaExcecoes::depoisDeFechadaAJanela()
{
    DiretorioAtual atual;
    abreComoOPrograma();
    Sair = true;
    delete a->principal->frmAdiantamento.data();
    Sair = false;
    QVERIFY(!MorlidexApplication::hasExceptionHook());
    JanelaFilha solta(nullptr, [] { throw std::runtime_error("depois do adiantamento"); });
    solta.clica();
    QCOMPARE(excecoes(*a->dialogos), QStringList{QStringLiteral("depois do adiantamento")});
    QVERIFY(QDir(atual.log()).isEmpty());
}

void TestCapturaExcecoes::pastaDeLogAusenteOuSemPermissao_data()
{
    QTest::addColumn<bool>("ausente");
    QTest::newRow("sem a pasta log") << true;
    QTest::newRow("pasta log sem permissao") << false;
}

// The log cannot be written: the warning is still shown, nothing is created, the program
// goes on (a second error is handled the same way, once).
void TestCapturaExcecoes::pastaDeLogAusenteOuSemPermissao()
{
    QFETCH(bool, ausente);
    DiretorioAtual atual(!ausente);
    std::unique_ptr<clienttest::PastaSomenteLeitura> somenteLeitura;
    if (!ausente) {
        somenteLeitura = std::make_unique<clienttest::PastaSomenteLeitura>(atual.log());
        if (!somenteLeitura->ok())
            QSKIP("this account can write to any folder here, and chattr +i is not available");
    }

    TfrmAdiantamento& adiantamento = abreComoOPrograma();
    int erros = 0;
    JanelaFilha filha(&adiantamento, [&] {
        ++erros;
        throw std::runtime_error("falha " + std::to_string(erros));
    });
    filha.clica();
    filha.clica();
    QCOMPARE(erros, 2);
    const QString inicio = QStringLiteral("Ocorreu um erro na aplicação.\nSe o erro persistir, entre em contato com o "
                                          "administrador!!\n\nDescrição técnica:\n");
    QCOMPARE((*a->dialogos).texts(),
             (QStringList{inicio + QStringLiteral("falha 1"), inicio + QStringLiteral("falha 2")}));
    QCOMPARE(QFileInfo::exists(atual.log()), !ausente);
    if (!ausente)
        QVERIFY(QDir(atual.log()).isEmpty());
    // The log stays attached and the window the errors arose in stays open.
    QVERIFY(MorlidexApplication::hasExceptionHook());
    QVERIFY(filha.dialogo->isVisible());
}

void TestCapturaExcecoes::doisErrosNoMesmoSegundo()
{
    DiretorioAtual atual;
    TfrmAdiantamento& adiantamento = abreComoOPrograma();
    JanelaFilha filha(&adiantamento, [] { throw std::runtime_error("repetido"); });
    // Both clicks well inside one second.
    QVERIFY(QTest::qWaitFor([] { return QTime::currentTime().msec() < 100; }, 2000));
    filha.clica();
    filha.clica();
    const QStringList linhas = leArquivo(atual.log() + QStringLiteral("LogExcecoes.txt")).split(QLatin1Char('\n'));
    QCOMPARE(linhas.size(), 19);
    QCOMPARE(linhas[0], linhas[9]); // the same second
    QCOMPARE(linhas[1], QStringLiteral("Mensagem........: repetido"));
    QCOMPARE(linhas[10], QStringLiteral("Mensagem........: repetido"));
    const QStringList imagens = atual.imagens();
    QCOMPARE(imagens.size(), 2);
    QVERIFY2(imagens[1].endsWith(QStringLiteral("_2.jpg")) &&
                 imagens[1].chopped(6) + QStringLiteral(".jpg") == imagens[0],
             qPrintable(imagens.join(QStringLiteral(", "))));
}

void TestCapturaExcecoes::classeLegivel_data()
{
    QTest::addColumn<QString>("demangled");
    QTest::addColumn<QString>("legivel");
    QTest::newRow("do programa") << "EConvertError"
                                 << "EConvertError";
    QTest::newRow("do programa, com namespace") << "transport::HttpError"
                                                << "HttpError";
    QTest::newRow("da biblioteca padrao") << "std::runtime_error"
                                          << "std::runtime_error";
}

void TestCapturaExcecoes::classeLegivel()
{
    QFETCH(QString, demangled);
    QFETCH(QString, legivel);
    QCOMPARE(registroexcecoes::classeLegivel(demangled), legivel);
}

ADVANCES_TEST_MAIN(TestCapturaExcecoes)

#include "test_captura_excecoes.moc"
