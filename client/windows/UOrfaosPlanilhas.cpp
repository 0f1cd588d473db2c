/*
 * Builds the dialog that links expense documents to a trip or unlinks them. A two-choice radio
 * group picks the mode, the grid shows the rows of the query that vinculo_ exposes, and Processar
 * hands the selected row numbers to vinculo_. Each show of the dialog and each change of the
 * choice reloads that query through vinculo_.carrega. Ending the dialog through done() closes the
 * query.
 */
#include "UOrfaosPlanilhas.h"

#include "ClientDataSet.h"
#include "UCadastros.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

TfrmOrfaosPlanilhas::TfrmOrfaosPlanilhas(QWidget* owner, TDM& dm) : QDialog(owner), vinculo_(dm, this)
{
    setObjectName(QStringLiteral("frmOrfaosPlanilhas"));
    setWindowTitle(QStringLiteral("Vincular e Desvincular Despesas em Viagens"));
    setModal(true);
    setFont(TfrmCadastros::fonte());
    resize(820, 480);
    auto* raiz = new QVBoxLayout(this);

    rgItens = new QGroupBox(QStringLiteral("Mostrar"), this);
    auto* lr = new QHBoxLayout(rgItens);
    grupoItens = new QButtonGroup(rgItens);
    // The position in this list becomes the button id, and rgItensIndex passes that id to
    // VinculoDespesas::Modo, so the order here decides which mode each choice loads.
    const QStringList itens{QStringLiteral("Itens a Vincular"), QStringLiteral("Itens a Desvincular")};
    for (int i = 0; i < itens.size(); ++i) {
        auto* r = new QRadioButton(itens[i], rgItens);
        grupoItens->addButton(r, i);
        lr->addWidget(r);
    }
    lr->addStretch();
    // Checked before the idToggled connection exists, so building the dialog loads nothing; the
    // first load comes from showEvent.
    grupoItens->button(0)->setChecked(true);
    raiz->addWidget(rgItens);

    DBGrid1 = GradeDeConsulta(this, QStringLiteral("DBGrid1"), qDespesasOrfas(),
                              {QStringLiteral("id"), QStringLiteral("datadoc"), QStringLiteral("numerodoc"),
                               QStringLiteral("razaosocial"), QStringLiteral("valordoc"), QStringLiteral("idviagem")},
                              {QStringLiteral("ID"), QStringLiteral("DATA DOC"), QStringLiteral("NUMERO DOC"),
                               QStringLiteral("RAZÃO SOCIAL"), QStringLiteral("VALOR"), QStringLiteral("ID VIAGEM")},
                              true);
    for (const auto& [coluna, largura] : {std::pair{0, 60}, {1, 90}, {2, 110}, {3, 330}, {4, 110}, {5, 80}})
        DBGrid1->setColumnWidth(coluna, largura);
    // Only the name column takes the spare width; the others keep the widths set above.
    DBGrid1->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    raiz->addWidget(DBGrid1, 1);

    auto* barra = new QHBoxLayout;
    Button2 = TfrmCadastros::botao(QStringLiteral("Button2"), QStringLiteral("Processar"), 12, this);
    Button1 = TfrmCadastros::botao(QStringLiteral("Button1"), QStringLiteral("Sair"), 7, this);
    barra->addStretch();
    barra->addWidget(Button2);
    barra->addWidget(Button1);
    raiz->addLayout(barra);

    // idToggled fires for the button being unchecked as well as the one being checked. Reacting
    // only to the checked one, and only once the dialog is visible, gives one reload per change.
    connect(grupoItens, &QButtonGroup::idToggled, this, [this](int, bool marcado) {
        if (marcado && isVisible())
            rgItensClick();
    });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

int TfrmOrfaosPlanilhas::rgItensIndex() const
{
    return grupoItens->checkedId();
}

void TfrmOrfaosPlanilhas::setRgItensIndex(int i)
{
    grupoItens->button(i)->setChecked(true);
}

void TfrmOrfaosPlanilhas::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show event, so the query is reloaded each time the dialog appears, not only
    // the first time.
    FormShow();
}

void TfrmOrfaosPlanilhas::FormShow()
{
    rgItensClick();
}

void TfrmOrfaosPlanilhas::rgItensClick()
{
    vinculo_.carrega(viagens::VinculoDespesas::Modo(rgItensIndex()));
    // Row numbers selected before the reload would point at different rows after it.
    DBGrid1->clearSelection();
}

void TfrmOrfaosPlanilhas::Button2Click()
{
    QList<int> linhas;
    for (const QModelIndex& i : DBGrid1->selectionModel()->selectedRows())
        linhas << i.row();
    // The selection model returns rows in the order the user picked them. Sorting hands processa
    // ascending grid order, e.g. picks 5, 1, 3 become 1, 3, 5.
    std::sort(linhas.begin(), linhas.end());
    vinculo_.processa(linhas);
    DBGrid1->clearSelection();
}

void TfrmOrfaosPlanilhas::Button1Click()
{
    // close() goes through reject() into the done() override below, so the query is closed on this
    // path too.
    close();
}

void TfrmOrfaosPlanilhas::FormClose()
{
    qDespesasOrfas()->close();
}

void TfrmOrfaosPlanilhas::done(int r)
{
    // Runs before the base done() whatever the result code, so the query is closed on every ending
    // that passes through done().
    FormClose();
    QDialog::done(r);
}
