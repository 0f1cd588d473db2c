/*
 * Builds the register dialog that the register windows share: a title with a green rule under it,
 * and a stacked widget that switches between two panels. The list panel holds a grid over one
 * query, dsAux_, plus Incluir, Alterar, Excluir, Ver and Sair. The record panel holds the derived
 * window's boxes plus Voltar, Gravar and Cancelar. The buttons call virtual handlers whose base
 * versions only switch panels and move the dataset into insert, edit or cancel, and derived
 * windows add their own boxes around them. The query goes through cadastros::abreAoMostrar on each
 * show and through cadastros::fechaAoSair in done, with DataSetAberto carrying the first's result
 * to the second.
 */
#include "UCadastros.h"

#include "Cadastros.h"
#include "ClientDataSet.h"
#include "DataBindings.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "MorlidexApplication.h"
#include "UDM.h"
#include "UMain.h"
#include "uFuncoes.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

// One value for the whole class, not one per window: FormShow stores abreAoMostrar's result here,
// and FormClose hands it to fechaAoSair.
bool TfrmCadastros::DataSetAberto = false;

namespace {

// Titles and their alignment over the window's own model of the query, and the row
// indicator beside the current row.
class ModeloGrade : public QIdentityProxyModel {
public:
    ModeloGrade(ClientDataSet* q, QObject* parent) : QIdentityProxyModel(parent), q_(q) {}
    QStringList titulos;
    QList<bool> centrados;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The vertical header shows a right-pointing triangle only on the dataset's current row,
        // and nothing while the query is closed. The currentChanged connection in defineColunas
        // makes it repaint.
        if (orientation == Qt::Vertical && role == Qt::DisplayRole)
            return q_->active() && section == q_->currentRow() ? QStringLiteral("\u25B6") : QString();
        // Titles replace the source's only for sections inside titulos. centrados.value returns
        // false past its end, so a missing flag means default alignment.
        if (orientation == Qt::Horizontal && section < titulos.size()) {
            if (role == Qt::DisplayRole)
                return titulos[section];
            if (role == Qt::TextAlignmentRole && centrados.value(section))
                return QVariant::fromValue(Qt::AlignHCenter | Qt::AlignVCenter);
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    ClientDataSet* q_;
};

QWidget* barra(QWidget* pai, const char* nome)
{
    auto* w = new QWidget(pai);
    w->setObjectName(QString::fromLatin1(nome));
    // Both button bars share this height.
    w->setFixedHeight(59);
    return w;
}

} // namespace

QFont TfrmCadastros::fonte(int pixels, bool negrito)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(negrito);
    return f;
}

QIcon TfrmCadastros::icone(int indice)
{
    // Registers the UCadastros resource collection before its :/cadastros paths are used, which is
    // needed where those resources are linked from a library.
    Q_INIT_RESOURCE(UCadastros);
    const char* nome = nullptr;
    // Each listed index names one image; for example, 11 gives :/cadastros/incluir.png. Any other
    // index returns an empty icon instead of a path to a file that does not exist.
    switch (indice) {
    case 1:
        nome = "cancelar";
        break;
    case 6:
        nome = "alterar";
        break;
    case 7:
        nome = "sair";
        break;
    case 9:
        nome = "ver";
        break;
    case 11:
        nome = "incluir";
        break;
    case 12:
        nome = "gravar";
        break;
    case 13:
        nome = "voltar";
        break;
    case 15:
        nome = "excluir";
        break;
    default:
        return QIcon();
    }
    return QIcon(QStringLiteral(":/cadastros/%1.png").arg(QString::fromLatin1(nome)));
}

void TfrmCadastros::avisaOuSegue(const cadastros::Verificacao& v)
{
    if (v.ok())
        return;
    // The warning comes first, then SilentAbort. The calling handler stops at its avisaOuSegue
    // call, so a failed check never reaches the code after it.
    Dialogs::Aviso(v.mensagem);
    throw SilentAbort();
}

QPushButton* TfrmCadastros::botao(const QString& nome, const QString& texto, int indiceIcone, QWidget* pai)
{
    auto* b = new QPushButton(icone(indiceIcone), texto, pai);
    b->setObjectName(nome);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(24, 24));
    b->setMinimumSize(100, 36);
    // In a QDialog, a push button is auto-default unless told otherwise, and Enter pressed in a
    // box would press it. With this off, none of these buttons responds to Enter.
    b->setAutoDefault(false);
    return b;
}

TfrmCadastros::TfrmCadastros(TDM& dm, ClientDataSet* q, const QString& titulo, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dm_(dm), dsAux_(q)
{
    setObjectName(QStringLiteral("frmCadastros"));
    setWindowTitle(QStringLiteral("Adiantamentos"));
    setModal(true);
    setFont(fonte());
    setFixedSize(884, 582);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    pnlTitle = new QLabel(titulo, this);
    pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
    pnlTitle->setFont(fonte(16, true));
    pnlTitle->setAlignment(Qt::AlignCenter);
    // These 38 pixels plus the 3-pixel green rule below make a 41-pixel header.
    pnlTitle->setFixedHeight(41 - 3);
    raiz->addWidget(pnlTitle);
    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFixedHeight(3);
    Shape1->setAutoFillBackground(true);
    QPalette cor = Shape1->palette();
    cor.setColor(QPalette::Window, QColor(0, 255, 0));
    Shape1->setPalette(cor);
    raiz->addWidget(Shape1);

    paineis = new QStackedWidget(this);
    raiz->addWidget(paineis, 1);

    // The list view.
    pnlLista = new QWidget(paineis);
    pnlLista->setObjectName(QStringLiteral("pnlLista"));
    layoutLista = new QVBoxLayout(pnlLista);
    layoutLista->setContentsMargins(6, 6, 6, 0);
    DBGrid1 = new QTableView(pnlLista);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->setShowGrid(true);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    // Rows are 6 pixels taller than the font; the fixed mode below stops the user from resizing
    // them.
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Shown while a failed read has left the window's query closed.
    lblListaFechada = RotuloListaFechada(pnlLista);
    layoutLista->addWidget(lblListaFechada);
    layoutLista->addWidget(DBGrid1, 1);
    pnlButoes = barra(pnlLista, "pnlButoes");
    auto* bl = new QHBoxLayout(pnlButoes);
    btnIncluir = botao(QStringLiteral("btnIncluir"), QStringLiteral("Incluir"), 11, pnlButoes);
    btnAlterar = botao(QStringLiteral("btnAlterar"), QStringLiteral("Alterar"), 6, pnlButoes);
    btnExcluir = botao(QStringLiteral("btnExcluir"), QStringLiteral("Excluir"), 15, pnlButoes);
    btnVer = botao(QStringLiteral("btnVer"), QStringLiteral("Ver"), 9, pnlButoes);
    btnSair = botao(QStringLiteral("btnSair"), QStringLiteral("Sair"), 7, pnlButoes);
    bl->addWidget(btnIncluir);
    bl->addWidget(btnAlterar);
    bl->addWidget(btnExcluir);
    bl->addStretch();
    bl->addWidget(btnVer);
    bl->addWidget(btnSair);
    layoutLista->addWidget(pnlButoes);
    // The list panel is page 0 and the record panel is page 1; mostraLista and mostraCadastro
    // switch between them.
    paineis->addWidget(pnlLista);

    // The record view.
    pnlCadastro = new QWidget(paineis);
    pnlCadastro->setObjectName(QStringLiteral("pnlCadastro"));
    auto* lc = new QVBoxLayout(pnlCadastro);
    lc->setContentsMargins(6, 6, 6, 0);
    layoutCadastro = new QVBoxLayout;
    lc->addLayout(layoutCadastro, 1);
    pnlButoes2 = barra(pnlCadastro, "pnlButoes2");
    auto* bc = new QHBoxLayout(pnlButoes2);
    btnVoltar = botao(QStringLiteral("btnVoltar"), QStringLiteral("Voltar"), 13, pnlButoes2);
    btnGravar = botao(QStringLiteral("btnGravar"), QStringLiteral("Gravar"), 12, pnlButoes2);
    btnCancelar = botao(QStringLiteral("btnCancelar"), QStringLiteral("Cancelar"), 1, pnlButoes2);
    bc->addStretch();
    bc->addWidget(btnVoltar);
    bc->addWidget(btnGravar);
    bc->addWidget(btnCancelar);
    lc->addWidget(pnlButoes2);
    paineis->addWidget(pnlCadastro);

    // The handlers are virtual: the connections reach the derived window's overrides. The
    // list's actions first read a list that a failed read left closed.
    connect(btnIncluir, &QPushButton::clicked, this, [this] {
        if (listaDisponivel())
            btnIncluirClick();
    });
    connect(btnAlterar, &QPushButton::clicked, this, [this] {
        if (listaDisponivel(true))
            btnAlterarClick();
    });
    connect(btnExcluir, &QPushButton::clicked, this, [this] {
        if (listaDisponivel(true))
            btnExcluirClick();
    });
    connect(btnVer, &QPushButton::clicked, this, [this] {
        if (listaDisponivel(true))
            btnVerClick();
    });
    // Any change in the query's state, including opening or closing, shows or hides the
    // closed-list label.
    connect(dsAux_, &ClientDataSet::stateChanged, this, [this] { atualizaAvisoLista(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
    connect(btnVoltar, &QPushButton::clicked, this, [this] { btnVoltarClick(); });
    connect(btnGravar, &QPushButton::clicked, this, [this] { btnGravarClick(); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
}

TfrmCadastros::~TfrmCadastros() = default;

void TfrmCadastros::defineColunas(const QList<Coluna>& colunas)
{
    // The grid's model is built here rather than in the constructor because the fields and titles
    // come from the derived window.
    modelo_ = new DataSetModel(dsAux_, this);
    QStringList campos;
    auto* proxy = new ModeloGrade(dsAux_, this);
    for (const Coluna& c : colunas) {
        campos << c.campo;
        proxy->titulos << c.titulo;
        proxy->centrados << c.tituloCentrado;
    }
    modelo_->setColumns(campos);
    proxy->setSourceModel(modelo_);
    DBGrid1->setModel(proxy);
    linkCurrentRow(DBGrid1, dsAux_);
    // A move of the current row repaints every vertical header, so the triangle follows the row. A
    // model with no rows emits nothing.
    connect(dsAux_, &ClientDataSet::currentChanged, proxy, [proxy] {
        if (const int linhas = proxy->rowCount())
            emit proxy->headerDataChanged(Qt::Vertical, 0, linhas - 1);
    });
    QList<int> minimos;
    for (int i = 0; i < colunas.size(); ++i) {
        int largura = colunas[i].largura;
        // A width of 0 or less is worked out from the field. The character count is its
        // displayWidth if set, else its size capped at 40, else 10. That count times the average
        // character width plus 12 is the width, but never narrower than the title plus 16.
        // Example: a size-60 field, average width 7, title 30 pixels wide gives max(40*7+12,
        // 30+16) = 292.
        if (largura <= 0) {
            const Field* f = modelo_->fieldAt(i);
            const int caracteres =
                f && f->displayWidth > 0 ? f->displayWidth : (f && f->size > 0 ? qMin(f->size, 40) : 10);
            largura = qMax(caracteres * DBGrid1->fontMetrics().averageCharWidth() + 12,
                           DBGrid1->fontMetrics().horizontalAdvance(colunas[i].titulo) + 16);
        }
        minimos << largura;
        DBGrid1->setColumnWidth(i, largura);
    }
    // The last column takes the spare width unless one is marked ocupaResto. If several are
    // marked, the last marked one wins, because the loop does not stop at the first.
    int resto = int(colunas.size()) - 1;
    for (qsizetype i = 0; i < colunas.size(); ++i)
        if (colunas[i].ocupaResto)
            resto = int(i);
    // Sized again whenever the rows or the grid's width change: the other columns show their
    // longest texts whole, the resto column takes what they leave.
    AjustaColunasSempre(DBGrid1, resto, {}, minimos);
}

bool TfrmCadastros::listaDisponivel(bool paraUmaLinha)
{
    // An open query needs nothing more; only a closed one is read again.
    if (dsAux_->active())
        return true;
    const bool lida = cadastros::leDeNovoParaAcao(dsAux_);
    atualizaAvisoLista();
    // The rows are on the screen before the box that asks to choose one opens.
    if (lida && paraUmaLinha) {
        Dialogs::Aviso(cadastros::avisoListaLidaDeNovo(), Dialogs::Icon::Information);
        // Returning false after a successful read makes the user choose a row in the fresh list
        // before Alterar, Excluir or Ver acts on one.
        return false;
    }
    // Without paraUmaLinha, the action goes ahead at once if the read worked.
    return lida;
}

void TfrmCadastros::atualizaAvisoLista()
{
    lblListaFechada->setVisible(!dsAux_->active());
}

void TfrmCadastros::mostraLista()
{
    paineis->setCurrentWidget(pnlLista);
}

void TfrmCadastros::mostraCadastro(bool somenteLeitura)
{
    paineis->setCurrentWidget(pnlCadastro);
    // Voltar appears only in read-only mode; Gravar and Cancelar appear only while editing.
    btnVoltar->setVisible(somenteLeitura);
    btnGravar->setVisible(!somenteLeitura);
    btnCancelar->setVisible(!somenteLeitura);
}

void TfrmCadastros::centraNaJanelaPrincipal()
{
    // Centres on the main window when it exists, otherwise on the owner's top-level window. If
    // that window is hidden, the screen's usable area is used instead, and with neither available
    // the dialog stays where it is.
    QWidget* centro = frmMain ? static_cast<QWidget*>(frmMain) : (parentWidget() ? parentWidget()->window() : nullptr);
    QRect area;
    if (centro && centro->isVisible())
        area = centro->frameGeometry();
    else if (QScreen* s = screen())
        area = s->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void TfrmCadastros::showEvent(QShowEvent* event)
{
    // Positioned before the base shows it, so the dialog appears already centred. This runs on
    // every show event, spontaneous ones included.
    centraNaJanelaPrincipal();
    QDialog::showEvent(event);
    FormShow();
}

void TfrmCadastros::done(int r)
{
    // A handler that fails here must still let the dialog end: closing is never refused.
    if (!fechando_) {
        // The flag sends any done reached again from inside FormClose straight to the base,
        // without running FormClose a second time.
        fechando_ = true;
        struct Fim {
            TfrmCadastros* w;
            int r;
            // Runs when done returns and also when an exception from FormClose leaves it, so in
            // both cases the dialog ends and the flag is cleared.
            ~Fim()
            {
                w->QDialog::done(r);
                w->fechando_ = false;
            }
        } fim{this, r};
        FormClose();
        return;
    }
    QDialog::done(r);
}

// ---- Handlers --------------------------------------------------------------------------

void TfrmCadastros::FormShow()
{
    DataSetAberto = cadastros::abreAoMostrar(dsAux_);
    mostraLista();
    atualizaAvisoLista();
}

void TfrmCadastros::btnIncluirClick()
{
    mostraCadastro(false);
    // The record panel is shown first, then a new empty record is inserted for the derived
    // window's boxes to fill.
    dsAux_->insert();
}

void TfrmCadastros::btnAlterarClick()
{
    // With no current record, nothing changes and the list stays.
    if (!cadastros::temRegistroAtual(dsAux_))
        return;
    mostraCadastro(false);
    dsAux_->edit();
}

void TfrmCadastros::btnVerClick()
{
    if (!cadastros::temRegistroAtual(dsAux_))
        return;
    mostraCadastro(true);
}

void TfrmCadastros::btnVoltarClick()
{
    mostraLista();
    // The cancel call is also made when leaving the read-only view, the same call Cancelar makes.
    dsAux_->cancel();
}

void TfrmCadastros::btnGravarClick()
{
    // A save never sent leaves the record inserting or editing, as typed: the panel stays.
    const ClientDataSet::State estado = dsAux_->state();
    if (estado != ClientDataSet::State::Insert && estado != ClientDataSet::State::Edit)
        mostraLista();
    atualizaAvisoLista();
}

void TfrmCadastros::btnCancelarClick()
{
    // Cancel comes before the panel switch, the reverse of Voltar's order; both end on the list.
    dsAux_->cancel();
    mostraLista();
}

void TfrmCadastros::btnSairClick()
{
    // close goes through done, so FormClose closes the query here too.
    close();
}

void TfrmCadastros::FormClose()
{
    cadastros::fechaAoSair(dm_, dsAux_, DataSetAberto);
}
