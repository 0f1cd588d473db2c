// The main window under the offscreen platform against real peers: the data server on
// loopback over an SQLite file, the pyftpdlib server, the scripted dialog service.
#include "DataServerFixture.h"
#include "Dialogs.h"
#include "FtpClient.h"
#include "FtpTestServer.h"
#include "HttpClient.h"
#include "MorlidexApplication.h"
#include "UAviso.h"
#include "UDM.h"
#include "UMain.h"
#include "WindowTestHelpers.h"
#include "uFuncoes.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace clienttest;

namespace {

const QString msgOffline =
    QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!! Modo OFF-LINE ativado.");
const QString prefixoFtp = QStringLiteral("Erro ao acessar o servidor de atualização: ");
const QString perguntaSaida = QStringLiteral("Deseja realmente encerrar o sistema?");

// The advances window as far as the main window knows it: a child that may refuse to close.
class Adiantamento : public QWidget, public TConsultaFechamento {
public:
    static inline bool permite = true;
    static inline int perguntas = 0;
    Adiantamento() { setObjectName(QStringLiteral("frmAdiantamento")); }
    bool FormCloseQuery() override
    {
        ++perguntas;
        return permite;
    }
};

struct Ftp {
    QTemporaryDir raiz;
    std::unique_ptr<testsupport::FtpTestServer> servidor;
    Ftp()
    {
        testsupport::FtpTestServer::Options o;
        o.root = raiz.path().toStdString();
        servidor = std::make_unique<testsupport::FtpTestServer>(o);
    }
};

// Config.ini for the data server and an FTP account (username/password enciphered as stored).
void escreveConfig(const ClientFolder& pasta, const DataServer& dados, int portaFtp, const QString& usuarioFtp,
                   const QString& senhaFtp, bool comPorta = true)
{
    QString texto = QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n"
                                   "[ftp]\nhost=127.0.0.1\nusername=%4\npassword=%5\npath_atualizacao=atualizacao/\n")
                        .arg(dados.port())
                        .arg(ClientFolder::cipher(QString::fromStdString(dados.user())),
                             ClientFolder::cipher(QString::fromStdString(dados.password())),
                             ClientFolder::cipher(usuarioFtp), ClientFolder::cipher(senhaFtp));
    if (comPorta)
        texto += QStringLiteral("port=%1\n").arg(portaFtp);
    pasta.writeConfig(texto);
}

void cadastros(const DataServer& dados)
{
    dados.exec("insert into tomador (re, nome, rg, cpf, funcao, ativo) values (42, 'MARIA DA SILVA', '', "
               "'11122233344', 'GARI', 'S');"
               "insert into finalidade (tipo, elemento, lei, materiais, prazo, ativo, planilha) values "
               "('VIAGEM', '3.3.90.14', 'LEI 1', 'COMBUSTIVEL', 30, 'S', 'S');");
}

// Today as the tests see it, read once for the whole run, so that a midnight between writing
// a due date and checking it cannot split them.
const QDate& hoje()
{
    static const QDate dia = QDate::currentDate();
    return dia;
}

// An open advance whose expense report falls due `dias` days from today (negative: overdue).
void adiantamento(const DataServer& dados, qint64 solicitacao, int dias)
{
    dados.exec(
        QStringLiteral("insert into adiantamento (solicitacao, empenho, processo, idorgao, idexecutor, idtomador, "
                       "idfinalidade, abertura, fechar_em, anulado, status, ano, op, devolucao, valor, web) values "
                       "(%1, 123, 7, 3, 7, 42, 1, '2025-01-10', '%2', 'N', 'A', 2025, '', 0, 100, 0);")
            .arg(solicitacao)
            .arg(hoje().addDays(dias).toString(Qt::ISODate)));
}

// Shows the window and waits for its start-up check (one second after the first show).
void mostraEEsperaVerificacao(TfrmMain& w)
{
    QSignalSpy verificacao(w.Timer2, &QTimer::timeout);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.Timer2->isActive());
    QVERIFY(verificacao.wait(60000));
    QVERIFY(!w.Timer2->isActive());
}

// Runs the application's loop until the program ends it; its exit code. Should nothing
// end it, a guard ends it with a code that no test expects.
int rodaAteEncerrar()
{
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guarda.start(120000);
    return QApplication::exec();
}

bool alertaPiscando(const TfrmMain& w)
{
    return w.Timer1->isActive() && !w.pnlAlert->isHidden();
}

// What the modal notice showed, read while it was open.
struct Aviso {
    QString titulo;
    QStringList cabecalhos;
    QList<QStringList> linhas;
    bool consultaAberta = false;
    QStringList cortadas; // cells cut but in the person's column, which takes what is left
    int sobra = 0;        // of the grid's width
};

Aviso abreAvisoPeloAlerta(TfrmMain& w, QWidget* alvo)
{
    Aviso lido;
    QTimer::singleShot(0, [&lido] {
        auto* aviso = qobject_cast<TfrmAviso*>(QApplication::activeModalWidget());
        if (!aviso)
            return;
        lido.titulo = aviso->windowTitle();
        lido.consultaAberta = DM->qVencidos->active();
        lido.cortadas = clienttest::celulasCortadas(aviso->DBGrid1, 1);
        lido.sobra = clienttest::sobraDaGrade(aviso->DBGrid1);
        const QAbstractItemModel* m = aviso->DBGrid1->model();
        for (int c = 0; c < m->columnCount(); ++c)
            lido.cabecalhos << m->headerData(c, Qt::Horizontal).toString();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList linha;
            for (int c = 0; c < m->columnCount(); ++c)
                linha << m->index(r, c).data().toString();
            lido.linhas << linha;
        }
        QTest::mouseClick(aviso->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(alvo, Qt::LeftButton);
    (void)w;
    return lido;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layoutAndInitialState();
    void versionFromVersaoLocal_data();
    void versionFromVersaoLocal();
    void ftpPortMissingIsShownAndTheWindowIsCreated();
    void ftpLoginRefusedGivesBothMessagesAndOffline();
    void ftpServerUnreachableGivesBothMessagesAndOffline();
    void offlineWithoutRoute();
    void onlineWithoutUpdateModuleStaysWithoutUser();
    void onlineRunsTheUpdateCheckAndTheLogin();
    void loginEndingOpensNothing();
    void overdueRowsMakeTheAlertBlink();
    void noOverdueRowsNoAlertUntilRowsAppear();
    void dataServerDownHidesTheAlertSilently();
    void missingViewStopsTheStartAtTheErrorBox();
    void noticeListsTheOverdueCommitments();
    void alertPanelOpensTheNoticeBeforeAnyCheck();
    void closeRefusedWhileUpdating();
    void closeRefusedKeepsTheWindow_data();
    void closeRefusedKeepsTheWindow();
    void closeAnsweredYesEndsWithCodeZero();

private:
    int configuraSemFtp();
    void configuraOnline(const Ftp& ftp);

    std::unique_ptr<ClientFolder> pasta;
    std::unique_ptr<DataServer> dados;
    std::unique_ptr<Dialogs::ScriptedScope> dialogos;
    std::unique_ptr<TDM> dm;
};

void TestMainWindow::init()
{
    pasta = std::make_unique<ClientFolder>();
    dados = std::make_unique<DataServer>();
    // One request first: the service's accept loop is running before any test can stop it.
    transport::HttpClient().get(QStringLiteral("http://127.0.0.1:%1/").arg(dados->port()).toStdString());
    dialogos = std::make_unique<Dialogs::ScriptedScope>();
    Adiantamento::permite = true;
    Adiantamento::perguntas = 0;
    TfrmMain::registrarAdiantamento([] { return new Adiantamento; });
    TfrmMain::registrarLogin({});
    TfrmMain::registrarVerificaAtualizacao({});
}

// Config.ini with an FTP port where nobody answers, then the data module; the port.
int TestMainWindow::configuraSemFtp()
{
    const LoopbackPort semFtp(false);
    escreveConfig(*pasta, *dados, semFtp.port(), QStringLiteral("u"), QStringLiteral("p"));
    dm = std::make_unique<TDM>();
    return semFtp.port();
}

// One overdue advance and Config.ini with the FTP server's own account.
void TestMainWindow::configuraOnline(const Ftp& ftp)
{
    cadastros(*dados);
    adiantamento(*dados, 2025000123, -3);
    escreveConfig(*pasta, *dados, ftp.servidor->port(), QString::fromStdString(ftp.servidor->options().user),
                  QString::fromStdString(ftp.servidor->options().password));
}

void TestMainWindow::cleanup()
{
    TfrmMain::registrarAdiantamento({});
    TfrmMain::registrarLogin({});
    TfrmMain::registrarVerificaAtualizacao({});
    dm.reset();
    dialogos.reset();
    dados.reset();
    pasta.reset();
}

void TestMainWindow::layoutAndInitialState()
{
    const int portaFtp = configuraSemFtp();
    TfrmMain w;
    QCOMPARE(frmMain, &w);
    QCOMPARE(w.windowTitle(), QStringLiteral("Cadastro de Adiantamentos Morlidex"));
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Adiantamentos - Morlidex"));
    QCOMPARE(w.lblUser->text(), QStringLiteral("--"));
    QCOMPARE(w.Nivel(), QString());
    QCOMPARE(w.lblVersion->text(), QStringLiteral("--"));
    QCOMPARE(w.pnlToolbar->height(), 50);
    QCOMPARE(w.pnlToolbar->palette().color(QPalette::Window), QColor(20, 100, 190));
    QCOMPARE(w.mdiArea->background().color(), QColor(74, 187, 187));
    // Only the picture is hidden at creation; its panel is there, in the toolbar's colour.
    QVERIFY(w.imgAlert->isHidden());
    QVERIFY(!w.pnlAlert->isHidden());
    QCOMPARE(w.pnlAlert->palette().color(QPalette::Window), QColor(20, 100, 190));
    QCOMPARE(w.imgAlert->toolTip(), QStringLiteral("Processos com data próxima ao vencimento."));
    QVERIFY(!w.imgAlert->pixmap().isNull());
    QVERIFY(w.grpAtualizacao->isHidden());
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.Timer2->isActive());
    QCOMPARE(w.Timer1->interval(), 1000);
    QCOMPARE(w.Timer2->interval(), 1000);
    // The FTP account comes from Config.ini, deciphered.
    QCOMPARE(w.IdFTP->host(), std::string("127.0.0.1"));
    QCOMPARE(w.IdFTP->port(), portaFtp);
    QVERIFY((*dialogos)->entries.isEmpty());
    // The layout follows the window's size.
    w.setWindowState(Qt::WindowNoState);
    w.resize(800, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Timer2->stop();
    const int largura = w.mdiArea->width();
    w.resize(1000, 700);
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    QVERIFY(w.mdiArea->width() > largura);
    QCOMPARE(w.pnlToolbar->width(), w.centralWidget()->width());
}

void TestMainWindow::versionFromVersaoLocal_data()
{
    QTest::addColumn<QString>("arquivo");
    QTest::addColumn<QString>("versao");
    QTest::newRow("present") << "[VersaoLocal]\nNumero=2.0.0.40\n"
                             << "2.0.0.40";
    QTest::newRow("key missing") << "[VersaoLocal]\nOutra=1\n"
                                 << "";
    QTest::newRow("file missing") << QString() << "";
}

void TestMainWindow::versionFromVersaoLocal()
{
    QFETCH(QString, arquivo);
    QFETCH(QString, versao);
    configuraSemFtp();
    if (!arquivo.isNull())
        writeText(pasta->path() + QStringLiteral("/VersaoLocal.ini"), arquivo);
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.Timer2->isActive());
    w.Timer2->stop(); // only the first show's reading is looked at here
    QCOMPARE(w.lblVersion->text(), versao);
    QCOMPARE(w.pathAtualizacao, QStringLiteral("atualizacao/"));
}

void TestMainWindow::ftpPortMissingIsShownAndTheWindowIsCreated()
{
    escreveConfig(*pasta, *dados, 0, QStringLiteral("u"), QStringLiteral("p"), false);
    dm = std::make_unique<TDM>();
    TfrmMain w;
    QCOMPARE((*dialogos)->entries.size(), 1);
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Excecao);
    QVERIFY((*dialogos)->entries.first().text.contains(QStringLiteral("port")));
    QCOMPARE(w.IdFTP->port(), 21);
    QCOMPARE(w.IdFTP->host(), std::string("127.0.0.1"));
    QCOMPARE(w.lblUser->text(), QStringLiteral("--"));
}

void TestMainWindow::ftpLoginRefusedGivesBothMessagesAndOffline()
{
    Ftp ftp;
    escreveConfig(*pasta, *dados, ftp.servidor->port(), QString::fromStdString(ftp.servidor->options().user),
                  QStringLiteral("senha errada"));
    dm = std::make_unique<TDM>();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    const QStringList textos = (*dialogos)->texts();
    QCOMPARE(textos.size(), 2);
    QVERIFY2(textos[0].startsWith(prefixoFtp + QStringLiteral("não foi possível verificar se há uma nova versão")) &&
                 textos[0].contains(QStringLiteral("avise o administrador do sistema.\nDetalhe técnico: ")),
             qPrintable(textos[0]));
    QVERIFY2(textos[0].contains(QStringLiteral("530")), qPrintable(textos[0])); // the server's refusal
    QCOMPARE(textos[1], msgOffline);
    QCOMPARE((*dialogos)->entries[0].kind, Dialogs::Kind::Mensagem);
    QCOMPARE((*dialogos)->entries[1].kind, Dialogs::Kind::Mensagem);
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QCOMPARE(w.Nivel(), QStringLiteral("2"));
    // The advances window opened, once, into the child-window area.
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
    QVERIFY(w.frmAdiantamento);
    QCOMPARE(w.frmAdiantamento->objectName(), QStringLiteral("frmAdiantamento"));
    QVERIFY(!w.IdFTP->connected());
    QVERIFY(dm->Conectado()); // the overdue check reached the data server
}

void TestMainWindow::ftpServerUnreachableGivesBothMessagesAndOffline()
{
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    const QStringList textos = (*dialogos)->texts();
    QCOMPARE(textos.size(), 2);
    QVERIFY2(textos[0].startsWith(prefixoFtp + QStringLiteral("não foi possível verificar se há uma nova versão")) &&
                 textos[0].contains(QStringLiteral("avise o administrador do sistema.\nDetalhe técnico: ")),
             qPrintable(textos[0]));
    QCOMPARE(textos[1], msgOffline);
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QCOMPARE(w.Nivel(), QStringLiteral("2"));
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
}

void TestMainWindow::offlineWithoutRoute()
{
    // Runs in a network namespace of its own with only the loopback (client_main.no_route).
    if (qEnvironmentVariableIsEmpty("MORLIDEX_SEM_ROTA")) {
        if (VerificarExisteConexaoComInternet())
            QSKIP("this machine has a default route; client_main.no_route runs this without one");
    }
    QVERIFY(!VerificarExisteConexaoComInternet());
    Ftp ftp;
    escreveConfig(*pasta, *dados, ftp.servidor->port(), QString::fromStdString(ftp.servidor->options().user),
                  QString::fromStdString(ftp.servidor->options().password));
    dm = std::make_unique<TDM>();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    // The FTP connection worked, so only the off-line message.
    QCOMPARE((*dialogos)->texts(), QStringList{msgOffline});
    QVERIFY(w.IdFTP->connected());
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QCOMPARE(w.Nivel(), QStringLiteral("2"));
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
}

void TestMainWindow::onlineWithoutUpdateModuleStaysWithoutUser()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine: the on-line path cannot be reached");
    Ftp ftp;
    configuraOnline(ftp);
    dm = std::make_unique<TDM>();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    QVERIFY((*dialogos)->entries.isEmpty());
    QVERIFY(w.IdFTP->connected());
    QCOMPARE(w.lblUser->text(), QStringLiteral("--"));
    QCOMPARE(w.Nivel(), QString());
    QVERIFY(w.mdiArea->subWindowList().isEmpty());
    QVERIFY(!alertaPiscando(w));
}

void TestMainWindow::onlineRunsTheUpdateCheckAndTheLogin()
{
    if (!VerificarExisteConexaoComInternet())
        QSKIP("no default route on this machine: the on-line path cannot be reached");
    Ftp ftp;
    configuraOnline(ftp);
    int verificacoes = 0;
    TfrmMain::registrarVerificaAtualizacao([&verificacoes](TfrmMain& janela) {
        ++verificacoes;
        janela.doLogin(); // no newer version
    });
    TfrmMain::registrarLogin([](TfrmMain& janela) {
        janela.lblUser->setText(QStringLiteral("FULANO"));
        janela.setNivel(QStringLiteral("1"));
        return TfrmMain::ResultadoLogin::Aceito;
    });
    dm = std::make_unique<TDM>();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    QCOMPARE(verificacoes, 1);
    QVERIFY((*dialogos)->entries.isEmpty());
    QCOMPARE(w.lblUser->text(), QStringLiteral("FULANO"));
    QCOMPARE(w.Nivel(), QStringLiteral("1"));
    QVERIFY(alertaPiscando(w));
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
}

void TestMainWindow::loginEndingOpensNothing()
{
    cadastros(*dados);
    adiantamento(*dados, 2025000123, -3);
    configuraSemFtp();
    int logins = 0;
    TfrmMain::registrarLogin([&logins](TfrmMain&) {
        ++logins;
        return TfrmMain::ResultadoLogin::Encerrando;
    });
    TfrmMain w;
    // From inside the running loop, where the start-up check calls it: the loop ends.
    QTimer::singleShot(0, &w, [&w] { w.doLogin(); });
    QCOMPARE(rodaAteEncerrar(), 0);
    QCOMPARE(logins, 1);
    QVERIFY(!alertaPiscando(w));
    QVERIFY(!DM->qVencidos->active());
    QVERIFY(w.mdiArea->subWindowList().isEmpty());
    // A refused first read leaves the window without a user, nothing opened either.
    TfrmMain::registrarLogin([](TfrmMain&) { return TfrmMain::ResultadoLogin::SemUsuario; });
    w.doLogin();
    QCOMPARE(w.lblUser->text(), QStringLiteral("--"));
    QVERIFY(w.mdiArea->subWindowList().isEmpty());
}

void TestMainWindow::overdueRowsMakeTheAlertBlink()
{
    cadastros(*dados);
    adiantamento(*dados, 2025000123, -3); // overdue
    adiantamento(*dados, 2025000124, 2);  // falls due in two days
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w); // off-line: the overdue check runs
    QVERIFY(alertaPiscando(w));
    QVERIFY(!w.imgAlert->isHidden());
    QCOMPARE(DM->qVencidos->recordCount(), 2);

    // Every tick of Timer1 turns the picture over; the panel stays.
    QSignalSpy tique(w.Timer1, &QTimer::timeout);
    QVERIFY(tique.wait(60000));
    QVERIFY(w.imgAlert->isHidden());
    QVERIFY(!w.pnlAlert->isHidden());
    QVERIFY(tique.wait(60000));
    QVERIFY(!w.imgAlert->isHidden());
    QVERIFY(!w.pnlAlert->isHidden());

    // The rows go away: the next check stops the alert.
    dados->exec("update adiantamento set status = 'F';");
    w.VerificaVencidos();
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(w.imgAlert->isHidden());
    QVERIFY(w.pnlAlert->isHidden());
}

void TestMainWindow::noOverdueRowsNoAlertUntilRowsAppear()
{
    cadastros(*dados);
    adiantamento(*dados, 2025000125, 30); // due later: not listed
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QVERIFY(DM->qVencidos->active());
    QCOMPARE(DM->qVencidos->recordCount(), 0);
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(w.pnlAlert->isHidden());
    QVERIFY(w.imgAlert->isHidden());

    // A row appears later (an expense report reopened): the next check, without a restart.
    adiantamento(*dados, 2025000126, -1);
    w.VerificaVencidos();
    QVERIFY(alertaPiscando(w));
}

void TestMainWindow::dataServerDownHidesTheAlertSilently()
{
    // Config.ini names a port where no data server answers: the first contact fails.
    const LoopbackPort semDados(false);
    const LoopbackPort semFtp(false);
    pasta->writeConfig(QStringLiteral("[servidor]\nip=127.0.0.1\nport=%1\nuser=%2\npass=%3\n"
                                      "[ftp]\nhost=127.0.0.1\nport=%4\n")
                           .arg(semDados.port())
                           .arg(ClientFolder::cipher(QStringLiteral("u")), ClientFolder::cipher(QStringLiteral("p")))
                           .arg(semFtp.port()));
    dm = std::make_unique<TDM>();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    // The two start-up messages and nothing about the data server.
    QCOMPARE((*dialogos)->texts().size(), 2);
    QCOMPARE((*dialogos)->texts().last(), msgOffline);
    QVERIFY(!DM->qVencidos->active());
    QVERIFY(!DM->Conectado());
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(w.pnlAlert->isHidden());
    QVERIFY(w.imgAlert->isHidden());
    QCOMPARE(w.mdiArea->subWindowList().size(), 1); // off-line work goes on
}

void TestMainWindow::missingViewStopsTheStartAtTheErrorBox()
{
    dados->exec("drop view viewAviso;");
    configuraSemFtp();
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The check ends in an exception that leaves the timer's handler: wait for its box.
    QTRY_VERIFY_WITH_TIMEOUT((*dialogos)->entries.size() == 3, 60000);
    const auto& entradas = (*dialogos)->entries;
    QCOMPARE(entradas.size(), 3);
    QCOMPARE(entradas[1].text, msgOffline);
    // The refused read reaches the standard box of an unexpected error with the server's text.
    QCOMPARE(entradas[2].kind, Dialogs::Kind::Excecao);
    QVERIFY2(entradas[2].text.contains(QStringLiteral("viewAviso"), Qt::CaseInsensitive), qPrintable(entradas[2].text));
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QVERIFY(w.mdiArea->subWindowList().isEmpty()); // the advances window is not opened
    QVERIFY(!alertaPiscando(w));
}

void TestMainWindow::noticeListsTheOverdueCommitments()
{
    cadastros(*dados);
    adiantamento(*dados, 2025000123, -3);
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    QVERIFY(alertaPiscando(w));
    // The advances window keeps the registers open; the lookups read from them.
    DM->qTomador->open();
    DM->qFinalidade->open();
    const QString venceu = hoje().addDays(-3).toString(QStringLiteral("dd/MM/yyyy"));

    w.Timer1->stop(); // keep the picture still under the click
    w.imgAlert->show();
    const Aviso primeiro = abreAvisoPeloAlerta(w, w.imgAlert);
    QCOMPARE(primeiro.titulo, QStringLiteral("Empenhos Vencidos ou a Vencer"));
    QVERIFY(primeiro.consultaAberta);
    QCOMPARE(primeiro.cabecalhos, QStringList({QStringLiteral("SOLICITAÇÃO"), QStringLiteral("RESPONSÁVEL"),
                                               QStringLiteral("FINALIDADE"), QStringLiteral("FECHAR EM")}));
    QCOMPARE(primeiro.linhas.size(), 1);
    QCOMPARE(primeiro.linhas[0], QStringList({QStringLiteral("2025/000123"), QStringLiteral("MARIA DA SILVA"),
                                              QStringLiteral("VIAGEM"), venceu}));
    // Closing the notice closes the query; the alert is left as it was.
    QVERIFY(!DM->qVencidos->active());
    QVERIFY(!w.imgAlert->isHidden());

    // Opened again without a new check: it reads the view afresh (from the panel this time).
    // A purpose with a long name shows whole; the columns fill the grid.
    adiantamento(*dados, 2025000124, 1);
    dados->exec("update finalidade set tipo = 'AQUISIÇÃO DE MATERIAL DE CONSUMO E SERVIÇOS DE TERCEIROS' where id = 1");
    DM->qFinalidade->close();
    DM->qFinalidade->open();
    const Aviso segundo = abreAvisoPeloAlerta(w, w.pnlAlert);
    QCOMPARE(segundo.titulo, QStringLiteral("Empenhos Vencidos ou a Vencer"));
    QCOMPARE(segundo.linhas.size(), 2);
    QCOMPARE(segundo.linhas[0][2], QStringLiteral("AQUISIÇÃO DE MATERIAL DE CONSUMO E SERVIÇOS DE TERCEIROS"));
    QVERIFY2(segundo.cortadas.isEmpty(), qPrintable(segundo.cortadas.join(u'\n')));
    QCOMPARE(segundo.sobra, 0);
    QVERIFY((*dialogos)->entries.size() == 2); // only the two start-up messages
}

void TestMainWindow::alertPanelOpensTheNoticeBeforeAnyCheck()
{
    cadastros(*dados);
    adiantamento(*dados, 2025000123, -3);
    configuraSemFtp();
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Timer2->stop(); // no start-up check: no overdue check has run
    QVERIFY(!DM->qVencidos->active());
    QVERIFY(!w.pnlAlert->isHidden());
    const Aviso lido = abreAvisoPeloAlerta(w, w.pnlAlert);
    QCOMPARE(lido.titulo, QStringLiteral("Empenhos Vencidos ou a Vencer"));
    QVERIFY(lido.consultaAberta); // the notice read the view itself
    QCOMPARE(lido.linhas.size(), 1);
    QCOMPARE(lido.linhas[0].first(), QStringLiteral("2025/000123"));
    QVERIFY(!DM->qVencidos->active());
    // The notice leaves the alert as it was: no picture, no blinking.
    QVERIFY(w.imgAlert->isHidden());
    QVERIFY(!w.Timer1->isActive());
    QVERIFY((*dialogos)->entries.isEmpty());
}

void TestMainWindow::closeRefusedWhileUpdating()
{
    configuraSemFtp();
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Timer2->stop();
    w.grpAtualizacao->show(); // a download is running
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE((*dialogos)->texts(), QStringList{QStringLiteral("Sistema atualizando aguarde!!")});
    QCOMPARE((*dialogos)->entries.first().kind, Dialogs::Kind::Mensagem);
}

void TestMainWindow::closeRefusedKeepsTheWindow_data()
{
    QTest::addColumn<bool>("adiantamentoPermite");
    QTest::addColumn<QStringList>("textos");
    // An expense report is being closed: the advances window refuses and nothing is asked.
    QTest::newRow("advances window refuses") << false << QStringList();
    QTest::newRow("answered No") << true << QStringList{perguntaSaida};
}

void TestMainWindow::closeRefusedKeepsTheWindow()
{
    QFETCH(bool, adiantamentoPermite);
    QFETCH(QStringList, textos);
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
    (*dialogos)->clear();
    (*dialogos)->answers = {false};
    Adiantamento::permite = adiantamentoPermite;
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(Adiantamento::perguntas, 1);
    QCOMPARE((*dialogos)->texts(), textos);
    for (const auto& e : (*dialogos)->entries)
        QCOMPARE(e.kind, Dialogs::Kind::Pergunta);
    QCOMPARE(w.lblUser->text(), QStringLiteral("OFF-LINE"));
    QCOMPARE(w.mdiArea->subWindowList().size(), 1);
}

void TestMainWindow::closeAnsweredYesEndsWithCodeZero()
{
    configuraSemFtp();
    TfrmMain w;
    mostraEEsperaVerificacao(w);
    (*dialogos)->clear();
    (*dialogos)->answers = {true};
    // The close from inside the running loop, as a user's click would come.
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    QCOMPARE(rodaAteEncerrar(), 0);
    QCOMPARE((*dialogos)->texts(), QStringList{perguntaSaida});
    QVERIFY(!w.isVisible());
}

int main(int argc, char** argv)
{
    MorlidexApplication app(argc, argv);
    TestMainWindow teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "test_main_window.moc"
