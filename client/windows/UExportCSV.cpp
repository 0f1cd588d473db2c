/*
 * Builds the CSV export dialog over the data module's trip and document queries. The advances
 * window opens it through the hook that registrar installs, which copies the current advance's
 * identifiers into the public fields before exec. Each show fills the header labels from the
 * current advance. Clicking a trip moves qViagem to that record, and opening the "Despesas" tab
 * opens that trip's documents in qPrestContas; going back to "Planilhas" closes them. "Salvar CSV"
 * passes the selected trip rows to exportcsv::exporta, whose progress callback drives the status
 * panel.
 */
#include "UExportCSV.h"

#include "AcaoLonga.h"
#include "ClientDataSet.h"
#include "Dialogs.h"
#include "ExportCSV.h"
#include "UAdiantamento.h"
#include "UCadastros.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The columns fit their texts and `resto` takes what the others leave, as the other grids.
QTableView* grade(QWidget* pai, const char* nome, ClientDataSet* q, const QStringList& campos,
                  const QStringList& titulos, int resto)
{
    // The grid is built over the query with fields and titles paired by position.
    QTableView* v = GradeDeConsulta(pai, QString::fromLatin1(nome), q, campos, titulos);
    // The index resto is counted from 0 in the field list.
    AjustaColunasSempre(v, resto);
    return v;
}

} // namespace

void TfrmExportCSV::registrar()
{
    // The hook runs inside the advances window's "CSV" action, so that window becomes the dialog's
    // owner.
    TfrmAdiantamento::registrarGancho(TfrmAdiantamento::Acao::ExportarCSV, [](TfrmAdiantamento& adiantamento) {
        // The advance's identifiers are copied before the dialog exists, so the fields hold the
        // values from the moment "CSV" was clicked.
        const TfrmAdiantamento::DadosAdiantamento d = adiantamento.dadosAtuais();
        // The global DM is passed here, not a module taken from the advances window.
        TfrmExportCSV janela(&adiantamento, *DM);
        janela.IdSolicitacao = d.IdSolicitacao;
        janela.IdSecretaria = d.IdSecretaria;
        janela.Responsavel = d.Responsavel;
        janela.Empenho = d.Empenho;
        janela.Ano = d.Ano;
        janela.exec();
    });
}

// The target folder is set once at construction; a test may overwrite pasta afterwards, before
// Button1Click.
TfrmExportCSV::TfrmExportCSV(QWidget* owner, TDM& dm) : QDialog(owner), pasta(exportcsv::pastaCsv()), dm_(dm)
{
    setObjectName(QStringLiteral("frmExportCSV"));
    setWindowTitle(QStringLiteral("Exportação de Registros"));
    setModal(true);
    setFont(TfrmCadastros::fonte());
    // Wide enough for a document's columns whole beside a 44-digit key.
    resize(1180, 560);
    auto* raiz = new QVBoxLayout(this);

    auto* topo = new QFormLayout;
    lblResponsavel = new QLabel(this);
    lblEmpenho = new QLabel(this);
    lblOrgao = new QLabel(this);
    // Only the three values are bold; their captions keep the regular font.
    for (QLabel* l : {lblResponsavel, lblEmpenho, lblOrgao})
        l->setFont(TfrmCadastros::fonte(13, true));
    topo->addRow(QStringLiteral("Responsável:"), lblResponsavel);
    topo->addRow(QStringLiteral("Empenho:"), lblEmpenho);
    topo->addRow(QStringLiteral("Orgão:"), lblOrgao);
    raiz->addLayout(topo);

    paginas = new QTabWidget(this);
    tbPlanilhas = new QWidget(paginas);
    tbPlanilhas->setObjectName(QStringLiteral("tbPlanilhas"));
    tbDespesas = new QWidget(paginas);
    tbDespesas->setObjectName(QStringLiteral("tbDespesas"));
    // Column 4 of the trips grid, CIDADES, takes the leftover width.
    dbgPlanilhas = grade(tbPlanilhas, "dbgPlanilhas", dm.qViagem,
                         {QStringLiteral("id"), QStringLiteral("idsolicitacao"), QStringLiteral("dtsaida"),
                          QStringLiteral("dtchegada"), QStringLiteral("cidades")},
                         {QStringLiteral("ID"), QStringLiteral("SOLICITAÇÃO"), QStringLiteral("DATA SAÍDA"),
                          QStringLiteral("DATA CHEGADA"), QStringLiteral("CIDADES")},
                         4);
    // Column 5 of the documents grid, RAZÃO SOCIAL, takes the leftover width.
    dbgDespesas = grade(tbDespesas, "dbgDespesas", dm.qPrestContas,
                        {QStringLiteral("id"), QStringLiteral("idsolicitacao"), QStringLiteral("datadoc"),
                         QStringLiteral("numerodoc"), QStringLiteral("tipodoc"), QStringLiteral("razaosocial"),
                         QStringLiteral("barras"), QStringLiteral("valordoc")},
                        {QStringLiteral("ID"), QStringLiteral("SOLICITAÇÃO"), QStringLiteral("DATA DOC."),
                         QStringLiteral("NUMERO"), QStringLiteral("TIPO"), QStringLiteral("RAZÃO SOCIAL"),
                         QStringLiteral("BARRAS"), QStringLiteral("VALOR")},
                        5);
    (new QVBoxLayout(tbPlanilhas))->addWidget(dbgPlanilhas);
    (new QVBoxLayout(tbDespesas))->addWidget(dbgDespesas);
    paginas->addTab(tbPlanilhas, QStringLiteral("Planilhas"));
    paginas->addTab(tbDespesas, QStringLiteral("Despesas"));
    raiz->addWidget(paginas, 1);

    pnlStatus = new QWidget(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    auto* ls = new QHBoxLayout(pnlStatus);
    ls->addWidget(new QLabel(QStringLiteral("Aguarde!!!"), pnlStatus));
    pb = new QProgressBar(pnlStatus);
    ls->addWidget(pb, 1);
    lblStatus = new QLabel(QStringLiteral("--"), pnlStatus);
    ls->addWidget(lblStatus);
    // The status panel stays hidden until the export's first progress call shows it.
    pnlStatus->setVisible(false);
    raiz->addWidget(pnlStatus);

    auto* barra = new QHBoxLayout;
    // The icon indexes follow TfrmCadastros::icone: 12 is the "Gravar" icon and 1 is the
    // "Cancelar" icon.
    Button1 = TfrmCadastros::botao(QStringLiteral("Button1"), QStringLiteral("Salvar CSV"), 12, this);
    Button2 = TfrmCadastros::botao(QStringLiteral("Button2"), QStringLiteral("Cancelar"), 1, this);
    barra->addStretch();
    barra->addWidget(Button1);
    barra->addWidget(Button2);
    raiz->addLayout(barra);

    // The trip clicked becomes the current one; the selection chooses what is exported.
    connect(dbgPlanilhas->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& i) {
                // Grid rows count from 0 and record numbers from 1, so row 0 moves the query to
                // record 1. A closed query is left alone.
                if (i.isValid() && dm_.qViagem->active())
                    dm_.qViagem->setRecNo(i.row() + 1);
            });
    // Tab index 1 is "Despesas"; any other index is "Planilhas".
    connect(paginas, &QTabWidget::currentChanged, this, [this](int i) {
        if (i == 1)
            tbDespesasShow();
        else
            tbPlanilhasShow();
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TfrmExportCSV::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The labels are read again on every show, not only the first one.
    FormShow();
}

void TfrmExportCSV::FormShow()
{
    ClientDataSet* a = dm_.qAdiantamento;
    lblResponsavel->setText(a->fieldByName(QStringLiteral("tomador"))->asString());
    // The commitment is read as a large integer and shown as a plain number.
    lblEmpenho->setText(QString::number(a->fieldByName(QStringLiteral("empenho"))->asLargeInt()));
    lblOrgao->setText(a->fieldByName(QStringLiteral("orgao"))->asString());
}

void TfrmExportCSV::tbDespesasShow()
{
    // With no open trip or no trips at all, the documents query is left as it is.
    if (dm_.qViagem->active() && !dm_.qViagem->isEmpty())
        exportcsv::abreDespesasDaViagem(dm_);
}

void TfrmExportCSV::tbPlanilhasShow()
{
    // Closing the documents query stops it from lingering over a trip that may change before the
    // next visit to "Despesas".
    dm_.qPrestContas->close();
}

void TfrmExportCSV::Button1Click()
{
    QList<int> linhas;
    // Only the grid row numbers are passed on; exporta decides which trips they mean.
    for (const QModelIndex& i : dbgPlanilhas->selectionModel()->selectedRows())
        linhas << i.row();
    if (linhas.isEmpty())
        return;
    // The progress bar is repainted after each line: meanwhile no click of this window may
    // export again or move the trips and documents being written.
    const AcaoLonga emCurso(this);
    // descanso returns the status panel to its hidden idle state. It runs on every exit path.
    auto descanso = [this] {
        pnlStatus->setVisible(false);
        lblStatus->setText(QStringLiteral("--"));
    };
    try {
        exportcsv::exporta(dm_, linhas, Empenho, Ano, pasta, [this](int feitos, int total) {
            // The panel and its caption are set up once, on the first progress report.
            if (!pnlStatus->isVisible()) {
                pnlStatus->setVisible(true);
                lblStatus->setText(QStringLiteral("Escrevendo Despesas"));
            }
            // The maximum is set on every call, so a total that changes between calls still scales
            // the bar.
            pb->setMaximum(total);
            pb->setValue(feitos);
            // processEvents repaints the bar between lines; AcaoLonga keeps clicks in this window
            // from acting meanwhile.
            QApplication::processEvents();
        });
    } catch (const exportcsv::ErroCsv& e) {
        descanso();
        Dialogs::Aviso(QString::fromStdString(e.what()), Dialogs::Icon::Error);
        return;
    } catch (...) {
        descanso();
        // Any other exception leaves the panel reset and then propagates unchanged.
        throw;
    }
    descanso();
}

void TfrmExportCSV::Button2Click()
{
    // close goes through the dialog's normal close path.
    close();
}
