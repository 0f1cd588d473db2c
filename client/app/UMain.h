#pragma once
// The client's main window: the frame of the whole run. It holds the logged-in user
// (lblUser, Nivel), shows the installed version, runs the start-up check one second after
// it first shows (internet test and FTP connection, then the update check and the login,
// or the off-line mode), warns of overdue commitments with a blinking alert, and is the
// parent of the advances window.
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QCloseEvent;
class QFrame;
class QLabel;
class QMdiArea;
class QProgressBar;
class QShowEvent;
class QTimer;
class QWidget;

class FtpClient;

// A child window that may refuse the closing of the program (the advances window while an
// expense report is being closed or reopened). The main window asks it before its own
// question and asks nothing more when it refuses.
class TConsultaFechamento {
public:
    virtual ~TConsultaFechamento() = default;
    virtual bool FormCloseQuery() = 0;
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Access level of the logged-in user: the level the web service answers, "2" off-line.
    QString Nivel() const { return Fnivel; }
    void setNivel(const QString& nivel) { Fnivel = nivel; }

    // Re-reads the overdue commitments (DM.qVencidos) and sets the alert: blinking while
    // there are rows, hidden otherwise. A read the data server refuses raises its error.
    void VerificaVencidos();

    // Shows the login dialog (through the login hook) and, after an accepted login, runs the
    // overdue check and opens the advances window. Called by the update check when no update
    // is needed.
    void doLogin();

    // Leaves the window without a user and says so on it: what happened (`motivo`), and that
    // the program can be closed and started again.
    void MostraSemUsuario(const QString& motivo);

    // (Re)connects IdFTP to the update server; on failure the plain box
    // "Erro ao acessar o servidor de atualização: ", what to do, the technical text, and false.
    bool ConectarAoServidorFTP();

    // The executable's folder with a trailing separator.
    static QString ObterDiretorioDoExecutavel();
    // The refusal of a close request while the update runs.
    static QString msgAtualizando();

    // --- Hooks filled by the modules built around this window ---------------------------
    enum class ResultadoLogin {
        Aceito,     // the dialog set lblUser and Nivel
        Encerrando, // cancelled, or the data server did not answer: the program ends
        SemUsuario  // the data server refused the dialog's first read: the window stays without a user
    };
    using Login = std::function<ResultadoLogin(TfrmMain&)>;
    using VerificacaoAtualizacao = std::function<void(TfrmMain&)>;
    using FabricaJanela = std::function<QWidget*()>;
    // The login dialog. Without it doLogin leaves the window without a user.
    static void registrarLogin(Login login);
    // The update check, run when the internet test and the FTP connection both succeeded;
    // it ends with an update and a restart, with doLogin, or with the window left without a
    // user. Without it the window stays without a user.
    static void registrarVerificaAtualizacao(VerificacaoAtualizacao verificacao);
    // Creates the advances window (owned by the MDI area once opened). Without it nothing
    // opens after the login or in off-line mode.
    static void registrarAdiantamento(FabricaJanela fabrica);

    // --- Controls and state ----------------------------------------------------------------
    QFrame* pnlToolbar = nullptr;
    QLabel* lblTitle = nullptr;
    QFrame* pnlAlert = nullptr;
    QLabel* imgAlert = nullptr;
    QFrame* pnlUser = nullptr;
    QLabel* lblUser = nullptr;
    QLabel* lblSemUsuario = nullptr; // why the window stays without a user (hidden otherwise)
    QMdiArea* mdiArea = nullptr;
    QLabel* lblVersion = nullptr;
    QFrame* grpAtualizacao = nullptr; // shown while an update downloads
    QLabel* lbStatus = nullptr;
    QProgressBar* pbDownload = nullptr;
    QTimer* Timer1 = nullptr; // blinking of the alert
    QTimer* Timer2 = nullptr; // the one-shot start-up check

    QString pathAtualizacao; // [ftp] path_atualizacao, read at the first show
    qint32 FnTamanhoTotal = 0;
    std::unique_ptr<FtpClient> IdFTP;

    // The advances window once opened (null before, and after it was closed).
    QPointer<QWidget> frmAdiantamento;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void Timer1Timer();
    void Timer2Timer();
    void imgAlertClick();
    void pnlAlertClick();

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void VerificaAtualizacao();
    void AbrirAdiantamento();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QString Fnivel;
    bool mostrada_ = false;
};

// The main window of the run (set by its constructor, cleared by its destructor).
extern TfrmMain* frmMain;
