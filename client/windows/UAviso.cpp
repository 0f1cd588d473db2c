/*
 * Builds the overdue-notice dialog: a yellow banner with an alert image and its message, a
 * read-only grid over DM->qVencidos, and a Fechar button. The grid reads the query through a
 * DataSetModel limited to four fields, and TitulosModel is laid over it to give those fields
 * upper-case titles. The query is opened when the program shows the dialog and closed in done, so
 * Fechar, the title-bar close and Esc all pass through FormClose.
 */
#include "UAviso.h"

#include "DataBindings.h"
#include "DataSetModel.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The grid's own column titles over the query's fields.
class TitulosModel : public QIdentityProxyModel {
public:
    // Holds one title per column, in the same order as the fields given to setColumns.
    TitulosModel(QStringList titulos, QObject* parent) : QIdentityProxyModel(parent), titulos_(std::move(titulos)) {}
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only horizontal display titles inside the list are replaced. A section past the list,
        // the vertical header and every other role fall through to the source model, so a fifth
        // field would keep its own header.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titulos_.size())
            return titulos_.at(section);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    QStringList titulos_;
};

} // namespace

TfrmAviso::TfrmAviso(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmAviso"));
    setWindowTitle(QStringLiteral("Empenhos Vencidos ou a Vencer"));
    // A fixed-size dialog with only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);

    auto* pnlTopo = new QFrame(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    pnlTopo->setAutoFillBackground(true);
    QPalette pal = pnlTopo->palette();
    // Pale yellow behind the banner. The autoFillBackground set above is what makes the frame
    // paint it.
    pal.setColor(QPalette::Window, QColor(255, 255, 128));
    pal.setColor(QPalette::WindowText, Qt::black);
    pnlTopo->setPalette(pal);
    auto* topo = new QHBoxLayout(pnlTopo);
    topo->setContentsMargins(12, 10, 12, 10);
    topo->setSpacing(12);
    auto* imagem = new QLabel(pnlTopo);
    imagem->setObjectName(QStringLiteral("Image1"));
    imagem->setPixmap(QPixmap(QStringLiteral(":/main/alerta.png")));
    imagem->setFixedSize(48, 48);
    imagem->setScaledContents(true);
    topo->addWidget(imagem);
    auto* texto = new QLabel(
        QStringLiteral("Há Empenhos a vencer ou vencidos, verifique no sistema as condições do processo."), pnlTopo);
    texto->setObjectName(QStringLiteral("lblAviso"));
    texto->setWordWrap(true);
    QFont fonte = texto->font();
    fonte.setBold(true);
    texto->setFont(fonte);
    topo->addWidget(texto, 1);
    coluna->addWidget(pnlTopo);

    auto* modelo = new DataSetModel(DM->qVencidos, this);
    // The titles below follow this order: solicitacao gets SOLICITAÇÃO, tomador gets RESPONSÁVEL,
    // and so on.
    modelo->setColumns({QStringLiteral("solicitacao"), QStringLiteral("tomador"), QStringLiteral("finalidade"),
                        QStringLiteral("fechar_em")});
    auto* titulos = new TitulosModel({QStringLiteral("SOLICITAÇÃO"), QStringLiteral("RESPONSÁVEL"),
                                      QStringLiteral("FINALIDADE"), QStringLiteral("FECHAR EM")},
                                     this);
    titulos->setSourceModel(modelo);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(titulos);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabLeavesReadOnlyView(DBGrid1);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are 8 pixels taller than the font's height.
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 8);
    QFont negrito = DBGrid1->horizontalHeader()->font();
    negrito.setBold(true);
    DBGrid1->horizontalHeader()->setFont(negrito);
    // Every column as wide as its texts; the person's name takes what the others leave.
    AjustaColunasSempre(DBGrid1, 1);
    coluna->addWidget(DBGrid1, 1);

    auto* pnlBase = new QFrame(this);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    auto* base = new QHBoxLayout(pnlBase);
    base->setContentsMargins(8, 8, 8, 8);
    base->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("Fechar"), pnlBase);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfrmAviso::Button1Click);
    base->addWidget(Button1);
    coluna->addWidget(pnlBase);

    setFixedSize(900, 380); // a long purpose shows whole beside the other columns
}

void TfrmAviso::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show that the program asks for is acted on. A spontaneous one from the window system,
    // such as restoring from minimised, neither recentres the dialog nor touches the query.
    if (!event->spontaneous()) {
        if (QScreen* tela = screen())
            move(tela->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TfrmAviso::FormShow()
{
    // An open query is shown with the rows it holds.
    if (!DM->qVencidos->active())
        DM->qVencidos->open();
}

void TfrmAviso::Button1Click()
{
    close();
}

void TfrmAviso::done(int result)
{
    // FormClose runs before the base ends the dialog. Accept, reject and close all end up in done,
    // so the query is closed on each of them.
    FormClose();
    QDialog::done(result);
}

void TfrmAviso::FormClose()
{
    DM->qVencidos->close();
}
