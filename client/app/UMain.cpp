/*
 * Builds the main window of the advances program and drives its start-up: connect to the update
 * FTP server, check for an update, log in, show overdue processes and open the advances child
 * window. The constructor lays out the toolbar, a no-user notice, the MDI area, the status bar and
 * a floating update group, then reads the FTP account in FormCreate(). The first show the program
 * requests runs FormShow(), which starts the single-shot Timer2. Its timeout tests both
 * connections and either hands over to the registered update check or switches to off-line mode.
 * Login, update check and the advances window factory arrive through static hooks registered from
 * outside, so any step whose hook is empty does nothing.
 */
#include "UMain.h"

#include "ClientSettings.h"
#include "Dialogs.h"
#include "FtpClient.h"
#include "MorlidexApplication.h"
#include "UAviso.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

// The window's pictures live in a static library: register them before the first use.
static void initResources()
{
    // Called first in the constructor, so the :/main/ pictures resolve before imgAlert loads its
    // pixmap.
    Q_INIT_RESOURCE(UMain);
}

// Set by the constructor; the destructor clears it only while it still points at that window, so a
// newer window's pointer survives an older one's destruction.
TfrmMain* frmMain = nullptr;

namespace {

// These function-local statics hold the three hooks, one set shared by every TfrmMain; an empty
// function means the step is skipped.
TfrmMain::Login& ganchoLogin()
{
    static TfrmMain::Login f;
    return f;
}
TfrmMain::VerificacaoAtualizacao& ganchoAtualizacao()
{
    static TfrmMain::VerificacaoAtualizacao f;
    return f;
}
TfrmMain::FabricaJanela& fabricaAdiantamento()
{
    static TfrmMain::FabricaJanela f;
    return f;
}

// The toolbar colour also paints pnlAlert and pnlUser, so both blend into the bar.
const QColor corToolbar(20, 100, 190);
const QColor corFundo(74, 187, 187);

QFrame* painel(QWidget* parent, const QString& nome, const QColor& cor)
{
    auto* p = new QFrame(parent);
    p->setObjectName(nome);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, cor);
    p->setPalette(pal);
    return p;
}

// Bold also enlarges the font by 4 points, as used for the title.
QLabel* rotulo(QWidget* parent, const QString& nome, const QString& texto, const QColor& cor, bool negrito = false)
{
    auto* l = new QLabel(texto, parent);
    l->setObjectName(nome);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, cor);
    l->setPalette(pal);
    if (negrito) {
        QFont f = l->font();
        f.setBold(true);
        f.setPointSize(f.pointSize() + 4);
        l->setFont(f);
    }
    return l;
}

// The FTP port of Config.ini: a decimal integer, and the key must be there.
int portaFtp(const QString& texto)
{
    bool ok = false;
    // Base 10 after trimming: " 21 " gives 21, while "0x15" or "21a" fail and throw.
    const int porta = texto.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError(
            QStringLiteral("'%1' não é um valor inteiro válido para [ftp] port").arg(texto).toStdString());
    // No range check is made: any int the text holds, negative included, goes to setPort.
    return porta;
}

} // namespace

// The FTP client is owned by the window through unique_ptr and freed with it.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), IdFTP(std::make_unique<FtpClient>())
{
    initResources();
    frmMain = this;
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Cadastro de Adiantamentos Morlidex"));
    resize(1024, 700); // size when it is restored
    setWindowState(Qt::WindowMaximized);

    auto* central = new QWidget(this);
    auto* coluna = new QVBoxLayout(central);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);

    // Toolbar: title on the left; alert and user on the right.
    pnlToolbar = painel(central, QStringLiteral("pnlToolbar"), corToolbar);
    pnlToolbar->setFixedHeight(50);
    auto* barra = new QHBoxLayout(pnlToolbar);
    barra->setContentsMargins(12, 0, 12, 0);
    lblTitle =
        rotulo(pnlToolbar, QStringLiteral("lblTitle"), QStringLiteral("Adiantamentos - Morlidex"), Qt::white, true);
    barra->addWidget(lblTitle);
    barra->addStretch(1);

    pnlAlert = painel(pnlToolbar, QStringLiteral("pnlAlert"), corToolbar);
    pnlAlert->setCursor(Qt::PointingHandCursor);
    // A fixed 44x44 panel with 4-pixel margins leaves 36x36 for the picture, which
    // setScaledContents stretches to fit.
    pnlAlert->setFixedSize(44, 44);
    auto* alerta = new QHBoxLayout(pnlAlert);
    alerta->setContentsMargins(4, 4, 4, 4);
    imgAlert = new QLabel(pnlAlert);
    imgAlert->setObjectName(QStringLiteral("imgAlert"));
    imgAlert->setPixmap(QPixmap(QStringLiteral(":/main/alerta.png")));
    imgAlert->setScaledContents(true);
    imgAlert->setCursor(Qt::PointingHandCursor);
    imgAlert->setToolTip(QStringLiteral("Processos com data próxima ao vencimento."));
    alerta->addWidget(imgAlert);
    // Only the picture starts hidden: the panel, in the toolbar's colour, answers a click
    // from the start; the overdue check shows or hides both.
    imgAlert->hide();
    // QFrame and QLabel emit no click signal, so the window catches their mouse releases in
    // eventFilter().
    pnlAlert->installEventFilter(this);
    imgAlert->installEventFilter(this);
    barra->addWidget(pnlAlert);

    pnlUser = painel(pnlToolbar, QStringLiteral("pnlUser"), corToolbar);
    auto* usuario = new QHBoxLayout(pnlUser);
    usuario->setContentsMargins(8, 0, 0, 0);
    usuario->addWidget(rotulo(pnlUser, QStringLiteral("lblUsuario"), QStringLiteral("Usuário:"), Qt::white));
    lblUser = rotulo(pnlUser, QStringLiteral("lblUser"), QStringLiteral("--"), Qt::white);
    usuario->addWidget(lblUser);
    barra->addWidget(pnlUser);
    coluna->addWidget(pnlToolbar);

    // Why the window stays without a user, when a step of the start-up ended it so.
    lblSemUsuario = new QLabel(central);
    lblSemUsuario->setObjectName(QStringLiteral("lblSemUsuario"));
    lblSemUsuario->setWordWrap(true);
    // Plain text, so a reason that carries a server's words is never read as markup.
    lblSemUsuario->setTextFormat(Qt::PlainText);
    // Selectable, so the user can copy the reason.
    lblSemUsuario->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSemUsuario->setMargin(16);
    lblSemUsuario->setAutoFillBackground(true);
    QPalette palAviso = lblSemUsuario->palette();
    palAviso.setColor(QPalette::Window, QColor(255, 255, 204));
    palAviso.setColor(QPalette::WindowText, Qt::black);
    lblSemUsuario->setPalette(palAviso);
    lblSemUsuario->hide();
    coluna->addWidget(lblSemUsuario);

    // The child-window area.
    mdiArea = new QMdiArea(central);
    mdiArea->setObjectName(QStringLiteral("mdiArea"));
    mdiArea->setBackground(corFundo);
    // Stretch 1 gives the MDI area all the height the toolbar and the notice leave.
    coluna->addWidget(mdiArea, 1);
    setCentralWidget(central);

    // Status bar with the installed version.
    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setAutoFillBackground(true);
    QPalette palStatus = status->palette();
    palStatus.setColor(QPalette::Window, QColor(192, 192, 192));
    status->setPalette(palStatus);
    status->setSizeGripEnabled(false);
    status->addWidget(new QLabel(QStringLiteral("Versão:"), status));
    lblVersion = new QLabel(QStringLiteral("--"), status);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    status->addWidget(lblVersion);

    // The update group floats over the top left of the child-window area.
    grpAtualizacao = painel(central, QStringLiteral("grpAtualizacao"), Qt::yellow);
    grpAtualizacao->setFrameShape(QFrame::Box);
    auto* grupo = new QVBoxLayout(grpAtualizacao);
    grupo->addWidget(new QLabel(QStringLiteral("Verificando atualização do sistema. Aguarde..."), grpAtualizacao));
    lbStatus = new QLabel(grpAtualizacao);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    grupo->addWidget(lbStatus);
    pbDownload = new QProgressBar(grpAtualizacao);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));
    // A 0..0 range shows a busy indicator instead of a percentage.
    pbDownload->setRange(0, 0);
    pbDownload->setValue(0);
    pbDownload->setTextVisible(false);
    grupo->addWidget(pbDownload);
    // Outside the column layout: placed 62 px down, it clears the 50 px toolbar, and raise() keeps
    // it above the MDI area, a sibling created earlier.
    grpAtualizacao->setGeometry(12, 62, 340, 96);
    grpAtualizacao->raise();
    // Its visibility is what FormCloseQuery reads as an update in progress.
    grpAtualizacao->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Timer1 repeats every second to blink the alert picture; Timer2 fires once, a second after
    // the first show.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    Timer2->setSingleShot(true);
    connect(Timer2, &QTimer::timeout, this, &TfrmMain::Timer2Timer);

    // A setting that cannot be read is shown and the window is still created.
    try {
        // A throw from the port leaves the host, user and password already set, and the port as it
        // was.
        FormCreate();
    } catch (...) {
        MorlidexApplication::handleException(this, std::current_exception());
    }
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::registrarLogin(Login login)
{
    ganchoLogin() = std::move(login);
}

void TfrmMain::registrarVerificaAtualizacao(VerificacaoAtualizacao verificacao)
{
    ganchoAtualizacao() = std::move(verificacao);
}

void TfrmMain::registrarAdiantamento(FabricaJanela fabrica)
{
    fabricaAdiantamento() = std::move(fabrica);
}

QString TfrmMain::ObterDiretorioDoExecutavel()
{
    return programFolder();
}

void TfrmMain::FormCreate()
{
    // The FTP account of the update server, from Config.ini only.
    const ConfigIni& ini = DM->RegIni;
    IdFTP->setHost(ini.ReadString(QStringLiteral("ftp"), QStringLiteral("host")).toStdString());
    // Username and password are passed through Crypt with "D" before they reach the client.
    IdFTP->setUsername(
        Crypt(QStringLiteral("D"), ini.ReadString(QStringLiteral("ftp"), QStringLiteral("username"))).toStdString());
    IdFTP->setPassword(
        Crypt(QStringLiteral("D"), ini.ReadString(QStringLiteral("ftp"), QStringLiteral("password"))).toStdString());
    IdFTP->setPort(portaFtp(ini.ReadString(QStringLiteral("ftp"), QStringLiteral("port"))));
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow runs once, on the first show the program asks for; spontaneous shows from the
    // window system do not count.
    if (!mostrada_ && !event->spontaneous()) {
        mostrada_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    pathAtualizacao = DM->RegIni.ReadString(QStringLiteral("ftp"), QStringLiteral("path_atualizacao"));
    // The file name is appended directly, so the folder must end in a separator.
    lblVersion->setText(ConfigIni(ObterDiretorioDoExecutavel() + QStringLiteral("VersaoLocal.ini"))
                            .ReadString(QStringLiteral("VersaoLocal"), QStringLiteral("Numero")));
    // Start-up continues in Timer2Timer one second later, after the window has been shown.
    Timer2->start();
}

void TfrmMain::Timer2Timer()
{
    // Off first: the steps below process pending events and must not run this twice.
    Timer2->stop();
    // Both checks run even when the first fails, so a failed FTP connect still shows its own
    // message before the off-line one.
    const bool internet = VerificarExisteConexaoComInternet();
    const bool ftp = ConectarAoServidorFTP();
    if (internet && ftp) {
        VerificaAtualizacao();
        return;
    }
    Dialogs::Mensagem(
        QStringLiteral("Não foi possível conexão com o servidor ftp na internet!!! Modo OFF-LINE ativado."));
    lblUser->setText(QStringLiteral("OFF-LINE"));
    // The off-line path skips login and the update check, sets the level to "2" and still checks
    // overdue processes and opens the advances window.
    setNivel(QStringLiteral("2"));
    VerificaVencidos();
    AbrirAdiantamento();
}

bool TfrmMain::ConectarAoServidorFTP()
{
    try {
        // Any open session is dropped first, so each call starts a new connection.
        if (IdFTP->connected())
            IdFTP->disconnect();
        IdFTP->connect();
        return true;
    } catch (const std::exception& e) {
        Dialogs::Mensagem(QStringLiteral("Erro ao acessar o servidor de atualização: não foi possível verificar se há "
                                         "uma nova versão do sistema. Verifique a conexão com a rede; se o erro "
                                         "continuar, avise o administrador do sistema.\nDetalhe técnico: ") +
                          QString::fromUtf8(e.what()));
        return false;
    }
}

void TfrmMain::VerificaAtualizacao()
{
    // Without the update module the window stays without a user, as after a failed step.
    if (const auto& verificacao = ganchoAtualizacao())
        verificacao(*this);
}

void TfrmMain::doLogin()
{
    // Stopping Timer2 keeps a pending start-up step from firing once login has begun.
    Timer2->stop();
    const auto& login = ganchoLogin();
    // Without a login hook nothing happens and the window stays as it is.
    if (!login)
        return;
    switch (login(*this)) {
    case ResultadoLogin::Aceito:
        VerificaVencidos();
        AbrirAdiantamento();
        break;
    case ResultadoLogin::Encerrando:
        // The terminate request: no close query, no question.
        QCoreApplication::exit(0);
        break;
    // Nothing is opened; the window stays without a user.
    case ResultadoLogin::SemUsuario:
        break;
    }
}

void TfrmMain::MostraSemUsuario(const QString& motivo)
{
    // The given reason comes first, then a blank line and the fixed closing advice.
    lblSemUsuario->setText(motivo + QStringLiteral("\n\nNenhum usuário entrou no sistema e nada mais pode ser feito "
                                                   "nesta execução. Feche o programa e abra-o de novo para tentar "
                                                   "outra vez; se o problema continuar, avise o administrador do "
                                                   "sistema."));
    lblSemUsuario->show();
}

void TfrmMain::AbrirAdiantamento()
{
    const auto& fabrica = fabricaAdiantamento();
    // Nothing opens when no factory is registered.
    if (!fabrica)
        return;
    OpenForm(mdiArea, frmAdiantamento, fabrica);
}

void TfrmMain::VerificaVencidos()
{
    ClientDataSet* q = DM->qVencidos;
    q->open(); // reads the view afresh even when already open
    // An inactive dataset after open() counts as no overdue processes, as does an empty one.
    const bool vencidos = q->active() && !q->isEmpty();
    imgAlert->setVisible(vencidos);
    pnlAlert->setVisible(vencidos);
    // Blinking runs only while overdue rows exist; otherwise this call stops it.
    if (vencidos)
        Timer1->start();
    else
        Timer1->stop();
}

void TfrmMain::Timer1Timer()
{
    // Toggles once a second; pnlAlert stays visible, so the clickable area does not blink away.
    imgAlert->setHidden(!imgAlert->isHidden());
    // repaint() paints at once instead of at the next pass of the event loop.
    imgAlert->repaint();
}

void TfrmMain::imgAlertClick()
{
    // Modal: exec() returns only when the notice window closes.
    TfrmAviso aviso(this);
    aviso.exec();
}

void TfrmMain::pnlAlertClick()
{
    imgAlertClick();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // A left-button release counts as a click; other buttons and events go on to the base filter.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == imgAlert) {
            imgAlertClick();
            // True consumes the event, so the label does not handle it too.
            return true;
        }
        if (watched == pnlAlert) {
            pnlAlertClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // The child windows first: one that refuses keeps the program open without a question.
    for (QMdiSubWindow* sub : mdiArea->subWindowList()) {
        // Only children that are TConsultaFechamento are asked; any other child closes without a
        // question.
        if (auto* filho = dynamic_cast<TConsultaFechamento*>(sub->widget()); filho && !filho->FormCloseQuery()) {
            event->ignore();
            return;
        }
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // Reached only after every child and the window itself have agreed to close.
    FormClose();
}

QString TfrmMain::msgAtualizando()
{
    return QStringLiteral("Sistema atualizando aguarde!!");
}

bool TfrmMain::FormCloseQuery()
{
    // While the update group is visible an update is running, and closing is refused.
    if (!grpAtualizacao->isHidden()) {
        // The download goes on while the box is open: it processes events from its progress,
        // and a box that waited here would hold it as long as it stayed open.
        Dialogs::MensagemSemEspera(msgAtualizando());
        return false;
    }
    // True only when the user answers Yes.
    return Dialogs::Pergunta(QStringLiteral("Deseja realmente encerrar o sistema?"));
}

void TfrmMain::FormClose()
{
    // The run ends here with exit code 0; main() frees the window and the application.
    QCoreApplication::exit(0);
}
