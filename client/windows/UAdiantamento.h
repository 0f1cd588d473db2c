#pragma once
// The advances window, the client's working screen: the list of advances with its
// filters, order and count (pnlGrid), and the expense report of one advance (pnlCadastro)
// with its documents, totals and balance, its closing and its reopening. A child window
// of the main window; at most one exists.
//
// The windows that the list's buttons open, the reports and the exchange export are
// modules of their own: they plug into this window through registrarGancho, and until
// one is registered the button keeps its checks and messages and does nothing more.
#include "FtpClient.h"
#include "ListaAdiantamentos.h"
#include "UMain.h"

#include <QDate>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class ClientDataSet;
namespace intercambio {
class TExportacao;
}
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class TfraPrestContas;

// True when the advances window may be left; false only while an expense report is being
// closed or reopened.
extern bool Sair;

class TfrmAdiantamento : public QWidget, public TConsultaFechamento {
    Q_OBJECT
public:
    explicit TfrmAdiantamento(QWidget* parent = nullptr);
    ~TfrmAdiantamento() override;

    // Makes this window the one the main window opens after the login or off-line.
    static void registrar();

    // Today's date as the window sees it (the year list, the closing dates); tests fix it.
    static QDate Hoje();
    static void setHoje(const QDate& data); // an invalid date goes back to the system's

    // Work of other modules, started from this window's buttons.
    enum class Acao {
        IncluirEmpenho,      // "Incluir novo Empenho": commitment registration, Crud "I"
        AlterarEmpenho,      // "Alterar Empenho Selecionado": commitment registration, Crud "A"
        PlanilhaViagem,      // "Planilha de Viagem": the trips window (DM.qViagem reopened first)
        ExportarCSV,         // "CSV": the CSV export window (DM.qViagem reopened first)
        ImportarXML,         // "XML": the exchange import window
        EmpenhosWeb,         // "www": the web commitment list
        RelatorioIss,        // "ISS": the service-tax report window
        Requisicao,          // "Info": the requisition report
        InfoProcesso,        // double click on the list: the process information window
        ImprimirPrestContas, // "Imprimir Prestação de Contas"
        ExportarDados,       // "Exportar Dados": manual export and upload
        ExportacaoNivel2     // closing at level "2": exchange files written and uploaded
    };
    using Gancho = std::function<void(TfrmAdiantamento&)>;
    static void registrarGancho(Acao acao, Gancho gancho);

    // Properties of the current advance that the trips and CSV windows are given.
    struct DadosAdiantamento {
        int IdSolicitacao = 0;
        QString IdSecretaria; // the department's name
        QString Responsavel;
        bool Aberto = false;
        QDate Retirada;
        QDate Fechar_em;
        QString Empenho; // decimal, without leading zeros
        QString Ano;
    };
    DadosAdiantamento dadosAtuais() const;

    // Settings read at creation and at show.
    QString dirRelatorio;
    QString pathArquivos;
    std::unique_ptr<FtpClient> IdFTP;
    ClientDataSet* qBuscaRazao = nullptr;

    // Operations.
    void executaSQLFiltro();
    // "Registros exibidos: N" for the rows the list holds now.
    void atualizaContagem();
    void HabiltaBotoesFrente();
    void AtualizaTotais();
    bool FormCloseQuery() override;

    // Handlers.
    void rgStatusClick();
    void cmbAnoChange();
    void cmbFinalidadeClick();
    void cmbResponsavelClick();
    void rgOrdenarClick();
    void Button1Click();
    void Button2Click();
    void DBGrid1TitleClick(int column);
    void DBGrid1DblClick();
    void btnIncluirClick();
    void btnAlterarClick();
    void btnExcluirClick();
    void btnVerClick();
    void btnPlanilhaClick();
    void btnCSVClick();
    void Button3Click();
    void btnReqClick();
    void btnWebClick();
    void btnIssClick();
    void btnVoltarClick();
    void btnEncerraPrestContasClick();
    void fraPrestContasbtnEditClick();
    void fraPrestContasbtnSaveClick();
    void fraPrestContasbtnDelClick();
    void btnImprimePrestContasClick();
    void btnExportarClick();

    // The exchange export (the module that registers ExportarDados and ExportacaoNivel2
    // calls these): the manual export of "Exportar Dados" and the one of a level "2"
    // closing, and their steps.
    void exportarDados();
    void exportacaoAutomatica();
    bool ConectarAoServidorFTP();
    void criaXMLPrestContas();
    void criaXMLPlanilha();
    void EnviarFTP();
    void IdFTPStatus(FtpClient::Status status);
    void IdFTPWork(qint64 bytes);
    void IdFTPWorkEnd();
    // The pause after an upload; the window keeps painting and takes no input meanwhile.
    // Tests may replace it (an empty function puts the real one back).
    using Pausa = std::function<void(int milissegundos)>;
    static void setPausaEnvio(Pausa pausa);

    // The filters as the controls show them.
    FiltroAdiantamentos filtro() const;

    // Status and order filters: 0..2 in the order of their items.
    int statusIndex() const;
    void setStatusIndex(int i);
    int ordenarIndex() const;
    void setOrdenarIndex(int i);

    // Controls.
    QLabel* pnlTitle = nullptr;
    QStackedWidget* telas = nullptr;
    QWidget* pnlGrid = nullptr;
    QWidget* pnlCadastro = nullptr;
    QGroupBox* rgStatus = nullptr;
    QButtonGroup* grupoStatus = nullptr;
    QComboBox* cmbAno = nullptr;
    QComboBox* cmbFinalidade = nullptr;
    QPushButton* Button1 = nullptr;
    QComboBox* cmbResponsavel = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* rgOrdenar = nullptr;
    QButtonGroup* grupoOrdenar = nullptr;
    QLabel* lblCount = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* btnIncluir = nullptr;
    QPushButton* btnAlterar = nullptr;
    QPushButton* btnExcluir = nullptr;
    QPushButton* btnVer = nullptr;
    QPushButton* btnPlanilha = nullptr;
    QFrame* pnlAdmin = nullptr;
    QPushButton* btnCSV = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* btnReq = nullptr;
    QPushButton* btnWeb = nullptr;
    QPushButton* btnIss = nullptr;

    // The expense report screen.
    QLabel* lblFinalidade = nullptr;
    QLabel* lblResponsavel = nullptr;
    QLabel* lblEmpenho = nullptr;
    QLabel* lblOp = nullptr;
    QLabel* lblRetirada = nullptr;
    QLabel* lblOrgao = nullptr;
    QLabel* lblCargo = nullptr;
    QLabel* lblOrdenador = nullptr;
    QLabel* lblAbertura = nullptr;
    QLabel* lblFechar_em = nullptr;
    TfraPrestContas* fraPrestContas = nullptr;
    QLabel* lblValorAdiantamento = nullptr;
    QLabel* lblTotal = nullptr;
    QLabel* lblSaldo = nullptr;
    QPushButton* btnImprimePrestContas = nullptr;
    QPushButton* btnEncerraPrestContas = nullptr;
    QPushButton* btnExportar = nullptr;
    QPushButton* btnVoltar = nullptr;
    QFrame* pnlProgress = nullptr;
    QLabel* lblRespostaFtp = nullptr; // the FTP status line
    QLabel* lblStatus1 = nullptr;     // the step line
    QProgressBar* pbProgresso = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormResize();
    void montaLista();
    void montaPrestContas();
    void preencheCombos();
    bool executaGancho(Acao acao);
    void reabreViagens();

    intercambio::TExportacao& exportacao();
    // Runs an export's steps; what they wrote and did not send goes to Erros, and a message
    // tells it (or a file that could not be written).
    void exporta(const std::function<void()>& passos);

    bool mostrada_ = false;
    bool statusLidoNoClique_ = false;
    std::unique_ptr<intercambio::TExportacao> exportacao_;
};

// Column titles, alignment, the "W" check box and the refund value of the advances list
// over the data module's model.
class TModeloAdiantamentos : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QString campo(int column) const;
};

// The window while it exists.
extern QPointer<TfrmAdiantamento> frmAdiantamento;
