// The login dialog against real peers: the data server on loopback over an SQLite file,
// the reference web service with its own user file, the dialog under the offscreen
// platform and the scripted dialog service.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "FtpClient.h"
#include "FtpTestServer.h"
#include "MorlidexApplication.h"
#include "ReferenceWebService.h"
#include "UAtualizacao.h"
#include "UDM.h"
#include "ULogin.h"
#include "UMain.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace clienttest;

namespace {

// The warning for any refused or incomplete login, whatever the cause.
const QString msgNaoConfere = QStringLiteral("Usuário ou senha não confere!!!");
// The message when the data server cannot be reached or refuses the pair in Config.ini.
const QString msgServidor = QStringLiteral("Servidor não inicializado!!! Verifique");
// The name the service returns for "jose"; the dialog keeps only its first 50 characters.
const QString nomeLongo = QStringLiteral("MARIA APARECIDA DOS SANTOS DE OLIVEIRA PEREIRA DA COSTA JUNIO"); // 60

// The reference web service in this process, with its own user file.
struct ServicoWeb : testsupport::ReferenceWebService {
    // An active level-1 user, a level-2 user with the long name, an inactive user, and a user
    // whose name and password hold slash, percent, blank, "?", "#", "&" and "+", which test the
    // escaping of the login address.
    ServicoWeb()
    {
        store().addUser("maria", "s3nha forte", "MARIA DA SILVA", "1");
        store().addUser("jose", "outra", nomeLongo.toStdString(), "2");
        store().addUser("inativo", "s3nha", "FULANO INATIVO", "2");
        store().setActive("inativo", false);
        store().addUser("ana/b %41 c", "p/a%2Fs s?#&+", "ANA DE BARROS", "1");
    }
    QString url() const { return QString::fromStdString(ReferenceWebService::url()); }
};

// Config.ini for the data server on loopback, its user and password passed through
// ClientFolder::cipher, the web service address and only the FTP port.
void escreveConfig(const ClientFolder& pasta, const DataServer& dados, const QString& url)
{
    pasta.writeConfig(
        QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n[geral]\nurl=%4\n[ftp]\nport=21\n")
            .arg(dados.port())
            .arg(ClientFolder::cipher(QString::fromStdString(dados.user())),
                 ClientFolder::cipher(QString::fromStdString(dados.password())), url));
}

// Runs `acao` on the login dialog once it is up with the data module's queries open. Without
// that within 30 s, the modal window that is up is ended, so that the test fails (`pronto`
// stays false) instead of waiting for ever.
void quandoLoginPronto(const std::function<void(TfrmLogin&)>& acao, bool& pronto)
{
    // The timer belongs to qApp and polls every 10 ms until the dialog is up or 30 s have gone by.
    pronto = false;
    auto* espera = new QTimer(qApp);
    espera->setInterval(10);
    QElapsedTimer desde;
    desde.start();
    // desde is captured by value; the copy keeps the start time, so hasExpired measures from when
    // polling began.
    QObject::connect(espera, &QTimer::timeout, [espera, desde, acao, &pronto] {
        auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
        // The queries must be open, not just the dialog shown, since the first read runs after the
        // dialog appears.
        if (dlg && DM->qOrgao->active()) {
            espera->deleteLater();
            // Stopped before acao runs, because acao clicks buttons that may run nested event
            // loops, in which the timer would otherwise fire again.
            espera->stop();
            pronto = true;
            acao(*dlg);
        } else if (desde.hasExpired(30000)) {
            espera->deleteLater();
            espera->stop();
            // The qualified call runs QDialog's own done, not any override the dialog's class may
            // have.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->QDialog::done(QDialog::Rejected);
        }
    });
    espera->start();
}

} // namespace

// Qt Test runs init before and cleanup after each slot, so every test gets new peers, a new
// Config.ini and a new data module and main window.
class TestLogin : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout();
    void centradoNaTela();
    void aceito_data();
    void aceito();
    void recusado_data();
    void recusado();
    void servicoWebForaDoAr_data();
    void servicoWebForaDoAr();
    void camposVaziosNaoChamamOServico();
    void enderecoDoLogin();
    void servidorDeDadosForaDoAr_data();
    void servidorDeDadosForaDoAr();
    void servidorDeDadosRecusaALeitura();
    void bancoDeDadosForaDoArAoIniciar();
    void bancoDeDadosVoltaEOUsuarioTentaDeNovo();
    void cancelar();
    void escNaoFecha();
    void pelaJanelaPrincipal();
    void inicioSemAtualizacaoVaiAoLogin();
    void inicioComFtpRecusadoFicaOffline();
    void respostaDoServico_data();
    void respostaDoServico();

private:
    // Shows the dialog and lets its show handler run.
    void mostra(TfrmLogin& dlg);
    // Fills both fields and clicks "Entrar"; the scripted dialog service records any message
    // instead of showing it, so the call does not block.
    void entra(TfrmLogin& dlg, const QString& usuario, const QString& senha);
    // The data module and the main window again (they read Config.ini when created) with
    // the update check and the login registered as the program registers them; answers
    // the count of advances windows opened.
    const int& inicio();

    // The peers and windows each test uses; cleanup destroys them in the reverse of the order init
    // makes them.
    std::unique_ptr<ClientFolder> pasta;
    std::unique_ptr<DataServer> dados;
    std::unique_ptr<ServicoWeb> web;
    std::unique_ptr<Dialogs::ScriptedScope> dialogos;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmMain> main;
    // Counts the advance windows the factory registered by inicio opened.
    int adiantamentosAbertos = 0;
};

// Peers come first and Config.ini is written before TDM and TfrmMain are made, since they read it
// when created; the one orgao row is what qOrgao reads when the dialog shows.
void TestLogin::init()
{
    pasta = std::make_unique<ClientFolder>();
    dados = std::make_unique<DataServer>();
    dados->exec(QStringLiteral("insert into orgao (id, orgao) values (1, 'SECRETARIA DE OBRAS');"));
    web = std::make_unique<ServicoWeb>();
    escreveConfig(*pasta, *dados, web->url());
    dialogos = std::make_unique<Dialogs::ScriptedScope>();
    dm = std::make_unique<TDM>();
    main = std::make_unique<TfrmMain>();
}

void TestLogin::cleanup()
{
    // The static registrations are cleared first, because their callbacks refer to this test's
    // members or locals and must not reach a later test's main window.
    TfrmMain::registrarLogin({});
    TfrmMain::registrarVerificaAtualizacao({});
    TfrmMain::registrarAdiantamento({});
    main.reset();
    dm.reset();
    dialogos.reset();
    web.reset();
    dados.reset();
    pasta.reset();
}

void TestLogin::mostra(TfrmLogin& dlg)
{
    dlg.show();
    // The first read runs right after the dialog shows; a failing one closes it again.
    QTRY_VERIFY(DM->qOrgao->active() || dlg.isHidden());
}

void TestLogin::entra(TfrmLogin& dlg, const QString& usuario, const QString& senha)
{
    dlg.edtUsuario->setText(usuario);
    dlg.edtSenha->setText(senha);
    QTest::mouseClick(dlg.btnConfirma, Qt::LeftButton);
}

// Returns a reference to the member, so the caller sees the increments the factory makes later,
// after the start-up check opens the window.
const int& TestLogin::inicio()
{
    main.reset();
    dm.reset(); // before the new one: it clears the global
    dm = std::make_unique<TDM>();
    main = std::make_unique<TfrmMain>();
    RegistrarAtualizacao();
    RegistrarLogin();
    adiantamentosAbertos = 0;
    // The factory counts each opening and hands back a plain widget.
    TfrmMain::registrarAdiantamento([this] {
        ++adiantamentosAbertos;
        return new QWidget;
    });
    return adiantamentosAbertos;
}

// No close button or system menu, so the buttons are the only way out of the dialog.
void TestLogin::layout()
{
    TfrmLogin dlg(main.get());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Entrar no Sistema"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowSystemMenuHint));
    // The whole caption fits a title bar beside its icon and buttons.
    QVERIFY(dlg.width() >= QFontMetrics(dlg.font()).horizontalAdvance(QStringLiteral("Entrar no Sistema")) + 120);
    QCOMPARE(dlg.edtSenha->echoMode(), QLineEdit::Password);
    // Each typed character of the password shows as "*", whatever the platform's mask.
    dlg.edtSenha->setText(QStringLiteral("s3nha"));
    QCOMPARE(dlg.edtSenha->displayText(), QStringLiteral("*****"));
    dlg.edtSenha->clear();
    QCOMPARE(dlg.btnConfirma->text(), QStringLiteral("Entrar"));
    QVERIFY(dlg.btnConfirma->isDefault());
    QCOMPARE(dlg.btnCancelar->text(), QStringLiteral("Cancelar"));
    mostra(dlg);
    // The dialog is made active so that the Tab key goes to the user field and moves focus to the
    // password.
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.edtUsuario->setFocus();
    QTest::keyClick(dlg.edtUsuario, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.edtSenha));
}

void TestLogin::centradoNaTela()
{
    // The main window in a corner of the screen: the dialog still opens in the screen's middle.
    main->show();
    // The main window's top-left corner is put at the screen's origin.
    main->setGeometry(QRect(QPoint(0, 0), main->minimumSizeHint().expandedTo(QSize(300, 200))));
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isVisible());
    const QPoint tela = dlg.screen()->availableGeometry().center();
    const QPoint centro = dlg.frameGeometry().center();
    // Up to 2 pixels of difference are allowed for rounding.
    QVERIFY2((centro - tela).manhattanLength() <= 2, qPrintable(QStringLiteral("centro (%1,%2), tela (%3,%4)")
                                                                    .arg(centro.x())
                                                                    .arg(centro.y())
                                                                    .arg(tela.x())
                                                                    .arg(tela.y())));
}

void TestLogin::aceito_data()
{
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("nivel");
    QTest::newRow("maria") << "maria"
                           << "s3nha forte"
                           << "MARIA DA SILVA"
                           << "1";
    // The service returns 60 characters; the main window's label must show the first 50.
    QTest::newRow("nome de 60 cortado em 50") << "jose"
                                              << "outra" << nomeLongo.left(50) << "2";
    QTest::newRow("barra, por cento e brancos") << "ana/b %41 c"
                                                << "p/a%2Fs s?#&+"
                                                << "ANA DE BARROS"
                                                << "1";
}

void TestLogin::aceito()
{
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    QFETCH(QString, nome);
    QFETCH(QString, nivel);
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isVisible());
    QVERIFY(DM->Conectado());
    entra(dlg, usuario, senha);
    // An accepted login shows no message at all.
    QVERIFY((*dialogos)->texts().isEmpty());
    QVERIFY(dlg.isHidden());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Aceito);
    QCOMPARE(main->lblUser->text(), nome);
    QCOMPARE(main->Nivel(), nivel);
    QVERIFY(!dlg.mtUser.active); // closed once the handler ends
}

void TestLogin::recusado_data()
{
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");
    // The last row fails unless the slash is escaped: unescaped, user "ana" with this password
    // would make the same address as user "ana/b %41 c" with "p/a%2Fs s?#&+", who exists.
    QTest::newRow("senha errada: iduser 0") << "maria"
                                            << "errada";
    QTest::newRow("inativo: ativo 0") << "inativo"
                                      << "s3nha";
    QTest::newRow("desconhecido") << "ninguem"
                                  << "s3nha forte";
    QTest::newRow("usuario vazio") << ""
                                   << "s3nha forte";
    QTest::newRow("senha vazia") << "maria"
                                 << "";
    QTest::newRow("barra nao separa: a/b") << "ana"
                                           << "b %41 c/p/a%2Fs s?#&+";
}

void TestLogin::recusado()
{
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    TfrmLogin dlg(main.get());
    mostra(dlg);
    entra(dlg, usuario, senha);
    QCOMPARE((*dialogos)->texts(), QStringList{msgNaoConfere});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Aviso);
    QCOMPARE((*dialogos)->entries.first().icon, Dialogs::Icon::Warning);
    // The dialog stays with what was typed, for another try, which then may succeed.
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.edtUsuario->text(), usuario);
    QCOMPARE(dlg.edtSenha->text(), senha);
    QCOMPARE(main->lblUser->text(), QStringLiteral("--"));
    QVERIFY(main->Nivel().isEmpty());
    // A second, correct try in the same dialog is accepted, and the earlier warning stays the only
    // one.
    entra(dlg, QStringLiteral("maria"), QStringLiteral("s3nha forte"));
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Aceito);
    QCOMPARE(main->lblUser->text(), QStringLiteral("MARIA DA SILVA"));
    QCOMPARE((*dialogos)->texts().size(), 1);
}

void TestLogin::servicoWebForaDoAr_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("ninguem escuta") << "fechada";
    QTest::newRow("url vazia") << "vazia";
    QTest::newRow("servico sem a rota") << "outro";
}

// Three ways the service fails: a port where nothing listens, an empty address and a path the
// service does not serve; each try gives the same warning as a wrong password, and the dialog
// stays open.
void TestLogin::servicoWebForaDoAr()
{
    QFETCH(QString, caso);
    LoopbackPort fechada(false);
    QString url;
    if (caso == QLatin1String("fechada"))
        url = QStringLiteral("http://127.0.0.1:%1/").arg(fechada.port());
    else if (caso == QLatin1String("outro"))
        url = web->url() + QStringLiteral("outro/");
    escreveConfig(*pasta, *dados, url);
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isVisible()); // the data server answered
    const QString senha = QStringLiteral("s3nha forte");
    for (int tentativa = 0; tentativa < 2; ++tentativa)
        entra(dlg, QStringLiteral("maria"), senha);
    QCOMPARE((*dialogos)->texts(), (QStringList{msgNaoConfere, msgNaoConfere}));
    QVERIFY(dlg.isVisible());
    QCOMPARE(main->lblUser->text(), QStringLiteral("--"));
}

// Nothing may be requested while a field is empty: the socket is bound to a free loopback port
// (a{} leaves port 0) and getsockname reads which one; a request would leave a connection queued,
// so accept must fail with EAGAIN.
void TestLogin::camposVaziosNaoChamamOServico()
{
    // A listening socket as the web service: any request would show up as a connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QVERIFY(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QVERIFY(::listen(fd, 4) == 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    escreveConfig(*pasta, *dados, QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(a.sin_port)));

    TfrmLogin dlg(main.get());
    mostra(dlg);
    entra(dlg, QString(), QStringLiteral("s3nha"));
    entra(dlg, QStringLiteral("maria"), QString());
    QCOMPARE((*dialogos)->texts(), (QStringList{msgNaoConfere, msgNaoConfere}));
    const int conexao = ::accept(fd, nullptr, nullptr);
    const int erro = errno;
    if (conexao >= 0)
        ::close(conexao);
    ::close(fd);
    QVERIFY(conexao < 0);
    QVERIFY(erro == EAGAIN || erro == EWOULDBLOCK);
}

void TestLogin::enderecoDoLogin()
{
    // Each part is percent-encoded: "/" gives %2F, a blank %20, "%" %25 so "%41" becomes %2541,
    // and "?", "#", "&" and "+" give %3F, %23, %26 and %2B; non-ASCII goes as UTF-8 bytes, "ã" as
    // %C3%A3.
    QCOMPARE(QString::fromStdString(TfrmLogin::UrlLogin(QStringLiteral("http://h/"), QStringLiteral("ana/b %41 c"),
                                                        QStringLiteral("p/a%2Fs s?#&+"))),
             QStringLiteral("http://h/usuario/ana%2Fb%20%2541%20c/p%2Fa%252Fs%20s%3F%23%26%2B"));
    QCOMPARE(QString::fromStdString(
                 TfrmLogin::UrlLogin(QStringLiteral("http://h/"), QStringLiteral("joão"), QStringLiteral("ç"))),
             QStringLiteral("http://h/usuario/jo%C3%A3o/%C3%A7"));
}

void TestLogin::servidorDeDadosForaDoAr_data()
{
    QTest::addColumn<bool>("senhaErrada");
    QTest::newRow("servidor parado") << false;
    QTest::newRow("autenticacao recusada") << true;
}

void TestLogin::servidorDeDadosForaDoAr()
{
    QFETCH(bool, senhaErrada);
    // Config.ini is read when TDM is made, so after the rewrite with a wrong password main and dm
    // are destroyed and made again, main first as in inicio.
    if (senhaErrada) {
        // The data server runs, but refuses the pair of Config.ini.
        main.reset();
        dm.reset();
        pasta->writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n[geral]\nurl=%4\n[ftp]\nport=21\n")
                .arg(dados->port())
                .arg(ClientFolder::cipher(QString::fromStdString(dados->user())),
                     ClientFolder::cipher(QStringLiteral("nao-e-a-senha")), web->url()));
        dm = std::make_unique<TDM>();
        main = std::make_unique<TfrmMain>();
    } else {
        dados->stop();
    }
    // Either way the dialog closes itself during its first read, with one plain message and the
    // result Encerrando.
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isHidden());
    QVERIFY(!DM->Conectado());
    QCOMPARE((*dialogos)->texts(), QStringList{msgServidor});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Encerrando);
}

void TestLogin::servidorDeDadosRecusaALeitura()
{
    // Without the table the first read fails; one question is asked naming the table, and with no
    // answer scripted the dialog ends.
    dados->exec(QStringLiteral("drop table orgao;"));
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isHidden());
    QCOMPARE((*dialogos)->entries.size(), 1);
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Pergunta);
    QVERIFY2((*dialogos)->texts().first().contains(QStringLiteral("orgao")), qPrintable((*dialogos)->texts().first()));
    // No more tries: the program ends instead of leaving a main window without a user.
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Encerrando);
}

// The data server runs, its database does not (the file is gone): the user is asked, may try
// again, and ends the program when it is still down.
void TestLogin::bancoDeDadosForaDoArAoIniciar()
{
    // The data server keeps running without its database file; the answers retry once and then
    // give up, so the question is asked twice.
    const QString db = dados->db();
    QVERIFY(QFile::rename(db, db + QStringLiteral(".fora")));
    (*dialogos)->answers = {true, false};
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QVERIFY(dlg.isHidden());
    QCOMPARE((*dialogos)->entries.size(), 2);
    for (const auto& e : (*dialogos)->entries) {
        QCOMPARE(e.kind, Dialogs::Kind::Pergunta);
        QVERIFY2(e.text.startsWith(QStringLiteral("O servidor de dados não conseguiu ler os dados do sistema.")),
                 qPrintable(e.text));
        QVERIFY2(
            e.text.contains(QStringLiteral("O servidor de dados não consegue acessar o banco de dados; o administrador "
                                           "deve verificar as configurações")),
            qPrintable(e.text));
        // The message must not show the folder of the database file.
        QVERIFY2(!e.text.contains(QFileInfo(db).path()), qPrintable(e.text));
        QVERIFY(e.text.endsWith(QStringLiteral("Tentar novamente?")));
    }
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Encerrando);
    // The file is put back so that cleanup finds the database as init left it.
    QVERIFY(QFile::rename(db + QStringLiteral(".fora"), db));
}

// The database comes back while the question is on screen: "Sim" reads again and the login
// goes on as usual.
void TestLogin::bancoDeDadosVoltaEOUsuarioTentaDeNovo()
{
    // Runs antes before answering, so the file comes back while the question is up and the retry
    // after "Sim" finds the database.
    class VoltaAoPerguntar : public Dialogs::ScriptedDialogs {
    public:
        std::function<void()> antes;
        bool ask(const QString& caption, const QString& text) override
        {
            if (antes)
                antes();
            return ScriptedDialogs::ask(caption, text);
        }
    };
    const QString db = dados->db();
    QVERIFY(QFile::rename(db, db + QStringLiteral(".fora")));
    auto servico = std::make_unique<VoltaAoPerguntar>();
    VoltaAoPerguntar* perguntas = servico.get();
    perguntas->answers = {true};
    perguntas->antes = [db] { QFile::rename(db + QStringLiteral(".fora"), db); };
    // setService returns the service it replaces; the braces end the dialog before that service is
    // put back.
    auto anterior = Dialogs::setService(std::move(servico));
    {
        TfrmLogin dlg(main.get());
        mostra(dlg);
        QVERIFY(dlg.isVisible());
        QVERIFY(DM->qOrgao->active());
        QVERIFY(DM->Conectado());
        QCOMPARE(perguntas->entries.size(), 1);
        QCOMPARE(perguntas->entries.first().kind, Dialogs::Kind::Pergunta);
    }
    Dialogs::setService(std::move(anterior));
}

void TestLogin::cancelar()
{
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QTest::mouseClick(dlg.btnCancelar, Qt::LeftButton);
    QVERIFY(dlg.isHidden());
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Encerrando);
    QVERIFY((*dialogos)->texts().isEmpty());
    QCOMPARE(main->lblUser->text(), QStringLiteral("--"));
}

// Escape and close() are both refused while the dialog waits for a login.
void TestLogin::escNaoFecha()
{
    TfrmLogin dlg(main.get());
    mostra(dlg);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.close());
    QVERIFY(dlg.isVisible());
    // Enter presses "Entrar".
    dlg.edtUsuario->setText(QStringLiteral("maria"));
    dlg.edtSenha->setText(QStringLiteral("s3nha forte"));
    dlg.edtSenha->setFocus();
    QTest::keyClick(dlg.edtSenha, Qt::Key_Return);
    QVERIFY(dlg.isHidden());
    QVERIFY(dlg.Resultado() == TfrmMain::ResultadoLogin::Aceito);
}

// doLogin runs the dialog modally and returns only when it closes, so the keystrokes are queued
// through quandoLoginPronto before the call: a wrong password first, then the right one.
void TestLogin::pelaJanelaPrincipal()
{
    // The main window's login through the registered dialog, modal as at start-up.
    RegistrarLogin();
    int abertas = 0;
    TfrmMain::registrarAdiantamento([&abertas] {
        ++abertas;
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("frmAdiantamento"));
        return w;
    });
    const QString senha = QStringLiteral("s3nha forte");
    bool pronto = false;
    quandoLoginPronto(
        [this, &senha](TfrmLogin& dlg) {
            entra(dlg, QStringLiteral("maria"), QStringLiteral("errada"));
            entra(dlg, QStringLiteral("maria"), senha);
        },
        pronto);
    main->doLogin();
    QVERIFY2(pronto, "the login dialog did not come up with the queries open within 30 s");
    QCOMPARE(main->lblUser->text(), QStringLiteral("MARIA DA SILVA"));
    QCOMPARE(main->Nivel(), QStringLiteral("1"));
    // The advance window opens once, after the accepted login.
    QCOMPARE(abertas, 1);
    QVERIFY(main->findChildren<TfrmLogin*>().isEmpty()); // freed
    QCOMPARE((*dialogos)->texts(), QStringList{msgNaoConfere});
    // The password is in no text the user was shown.
    for (const QString& t : (*dialogos)->texts())
        QVERIFY(!t.contains(senha) && !t.contains(QStringLiteral("errada")));
}

namespace {

// An FTP server with the update folder, and Config.ini naming it besides the data server
// and the web service.
struct Ftp {
    // The FTP root with an empty update folder.
    QTemporaryDir raiz;
    std::unique_ptr<testsupport::FtpTestServer> servidor;
    Ftp()
    {
        QDir(raiz.path()).mkpath(QStringLiteral("atualizacao"));
        testsupport::FtpTestServer::Options o;
        o.root = raiz.path().toStdString();
        servidor = std::make_unique<testsupport::FtpTestServer>(o);
    }
    // The full Config.ini with the FTP entries; the FTP password is passed in so that a test can
    // give a wrong one.
    void config(const ClientFolder& pasta, const DataServer& dados, const QString& url, const QString& senha) const
    {
        pasta.writeConfig(
            QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n[geral]\nurl=%4\n"
                           "[ftp]\nhost=127.0.0.1\nport=%5\nusername=%6\npassword=%7\npath_atualizacao=atualizacao/\n")
                .arg(dados.port())
                .arg(ClientFolder::cipher(QString::fromStdString(dados.user())),
                     ClientFolder::cipher(QString::fromStdString(dados.password())), url)
                .arg(servidor->port())
                .arg(ClientFolder::cipher(QString::fromStdString(servidor->options().user)),
                     ClientFolder::cipher(senha)));
    }
};

// Shows the main window and waits for its start-up check, which runs one second later.
void esperaVerificacao(TfrmMain& w)
{
    // The spy is made before show, so the timeout that follows is not missed; up to 60 s is
    // allowed.
    QSignalSpy verificacao(w.Timer2, &QTimer::timeout);
    w.show();
    QVERIFY(verificacao.wait(60000));
}

} // namespace

void TestLogin::inicioSemAtualizacaoVaiAoLogin()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine: the start-up check goes off-line before the update check");
    Ftp ftp;
    // The same version on the server and locally, so the check finds nothing to update and goes on
    // to the login.
    writeText(ftp.raiz.filePath(QStringLiteral("atualizacao/VersaoFTP.ini")),
              QStringLiteral("[VersaoFTP]\nNumero=2.0.0.41\n"));
    writeText(pasta->path() + QStringLiteral("/VersaoLocal.ini"), QStringLiteral("[VersaoLocal]\nNumero=2.0.0.41\n"));
    ftp.config(*pasta, *dados, web->url(), QString::fromStdString(ftp.servidor->options().password));
    const int& abertas = inicio();
    bool dialogoVisto = false;
    // The keystrokes are queued before the window shows, since the login dialog comes up during
    // the start-up check.
    quandoLoginPronto([this](TfrmLogin& dlg) { entra(dlg, QStringLiteral("maria"), QStringLiteral("s3nha forte")); },
                      dialogoVisto);
    esperaVerificacao(*main);
    QVERIFY2(dialogoVisto, "the login dialog did not come up with the queries open within 30 s");
    QVERIFY((*dialogos)->texts().isEmpty());
    QCOMPARE(main->lblUser->text(), QStringLiteral("MARIA DA SILVA"));
    QCOMPARE(main->Nivel(), QStringLiteral("1"));
    QCOMPARE(abertas, 1);
    // The FTP connection stays open after the check and the update group stays hidden.
    QVERIFY(main->IdFTP->connected());
    QVERIFY(main->grpAtualizacao->isHidden());
    // The version file was read from a temporary place, not from the program folder.
    QVERIFY(!QFileInfo::exists(pasta->path() + QStringLiteral("/VersaoFTP.ini")));
}

void TestLogin::inicioComFtpRecusadoFicaOffline()
{
    Ftp ftp;
    // A wrong FTP password: two messages, no login asked, the main window goes off-line at level
    // 2, and the advance window still opens once.
    ftp.config(*pasta, *dados, web->url(), QStringLiteral("senha errada"));
    const int& abertas = inicio();
    esperaVerificacao(*main);
    const QStringList textos = (*dialogos)->texts();
    QCOMPARE(textos.size(), 2);
    QVERIFY(textos[0].startsWith(QStringLiteral("Erro ao acessar o servidor de atualização: ")));
    QCOMPARE(textos[1],
             QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!! Modo OFF-LINE ativado."));
    // The wrong password is in none of the messages shown.
    QVERIFY(!textos.join(QString()).contains(QStringLiteral("senha errada")));
    QVERIFY(main->findChildren<TfrmLogin*>().isEmpty()); // no login was asked
    QCOMPARE(main->lblUser->text(), QStringLiteral("OFF-LINE"));
    QCOMPARE(main->Nivel(), QStringLiteral("2"));
    QCOMPARE(abertas, 1);
}

// Accepted only when iduser is not 0 and ativo is 1, numbers given as text included; a list counts
// by its first element and an empty list is refused; non-JSON, a bare JSON string or a non-numeric
// ativo throws.
void TestLogin::respostaDoServico_data()
{
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<bool>("aceito");
    QTest::addColumn<bool>("erro");
    QTest::newRow("objeto") << R"({"iduser": 5, "ativo": 1, "nome": "X", "nivel": "1"})" << true << false;
    QTest::newRow("primeiro da lista") << R"([{"iduser": 5, "ativo": 1}, {"iduser": 0}])" << true << false;
    QTest::newRow("lista vazia") << "[]" << false << false;
    QTest::newRow("iduser 5 ativo 0") << R"({"iduser": 5, "ativo": 0})" << false << false;
    QTest::newRow("iduser 0 ativo 1") << R"({"iduser": 0, "ativo": 1})" << false << false;
    QTest::newRow("ativo 2") << R"({"iduser": 5, "ativo": 2})" << false << false;
    QTest::newRow("sem membros") << R"({"outro": 1})" << false << false;
    QTest::newRow("numeros em texto") << R"({"iduser": "7", "ativo": "1"})" << true << false;
    QTest::newRow("ativo nao numerico") << R"({"iduser": 5, "ativo": "sim"})" << false << true;
    QTest::newRow("nao e JSON") << "<html>erro</html>" << false << true;
    QTest::newRow("texto JSON") << R"("ok")" << false << true;
}

void TestLogin::respostaDoServico()
{
    QFETCH(QString, corpo);
    QFETCH(bool, aceito);
    QFETCH(bool, erro);
    TUsuarioWeb u;
    bool lancou = false;
    try {
        u.LoadFromJson(corpo.toStdString());
    } catch (const std::exception&) {
        lancou = true;
    }
    // Aceito is checked even after a throw, so a failed parse must leave the user not accepted.
    QCOMPARE(lancou, erro);
    QCOMPARE(u.Aceito(), aceito);
}

int main(int argc, char** argv)
{
    // The application object is made before the test object, since the tests make widgets.
    MorlidexApplication app(argc, argv);
    TestLogin t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_login.moc"
