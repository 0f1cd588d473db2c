/*
 * Lists the advances in DM->qAdiantamento through a proxy model, filtered and ordered by the radio
 * groups and combos above the grid. A QStackedWidget switches between that list and an expense
 * report screen, where the TfraPrestContas frame holds one advance's documents and the labels on
 * the right show the advance's amount, the documents' sum and the balance. Every filter change
 * ends in executaSQLFiltro, which reads the list and then refreshes the count, the buttons and the
 * column widths. Many buttons run a hook registered for their Acao in a static map; a click with
 * no hook registered does nothing. The global Sair is false only while btnEncerraPrestContasClick
 * runs, and while it is false closing the window and going back to the list are refused.
 */
#include "UAdiantamento.h"

#include "ClientDataSet.h"
#include "ClientSettings.h"
#include "ConferenciaAdiantamento.h"
#include "DataBindings.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "FtpClient.h"
#include "Intercambio.h"
#include "ListaAdiantamentos.h"
#include "MorlidexApplication.h"
#include "PrestacaoContas.h"
#include "UDM.h"
#include "UFramePrestContas.h"
#include "uFuncoes.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QMdiSubWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

// Global flag read by FormCloseQuery and btnVoltarClick. btnEncerraPrestContasClick sets it to
// false while it runs, and FormShow and btnVoltarClick set it back to true.
bool Sair = true;
// Points at the window built last. As a QPointer it becomes null once that window is deleted by
// WA_DeleteOnClose.
QPointer<TfrmAdiantamento> frmAdiantamento;

namespace {

// Pattern handed to fmt::formatFloat for the advance's amount, both on the report screen and when
// that amount is read again.
const QString kFormatoValor = QStringLiteral("###,###,##0.00");
// The close button's text doubles as its state: btnEncerraPrestContasClick compares the text with
// kEncerrar to choose between closing and reactivating, so the button must only ever show one of
// these two strings.
const QString kEncerrar = QStringLiteral("Encerrar Prestação de Contas");
const QString kReativar = QStringLiteral("Reativar Empenho");
const QString kIndisponivel = QStringLiteral("Este recurso não está disponível no momento!!");

// A function-local static, so it exists on first use. A default-constructed, invalid date means no
// date is fixed, and Hoje falls back to the system date.
QDate& hojeFixo()
{
    static QDate d;
    return d;
}

// One map for the whole program, because it is static. registrarGancho writes it, executaGancho
// calls from it, and btnPlanilhaClick and btnCSVClick test it with contains().
QMap<TfrmAdiantamento::Acao, TfrmAdiantamento::Gancho>& ganchos()
{
    static QMap<TfrmAdiantamento::Acao, TfrmAdiantamento::Gancho> g;
    return g;
}

// One grid column: the data set field, its header title, the cell alignment and the header
// alignment. kPadrao (no flags) means the model's own alignment is kept.
struct Coluna {
    const char* campo;
    const char* titulo;
    Qt::Alignment celula;
    Qt::Alignment tituloAlinhamento;
};
constexpr Qt::Alignment kPadrao = Qt::Alignment();
// The array's order is the grid's column order, because montaLista passes these field names to
// setColumns. "web" must stay last: the CaixaWeb delegate is set on column std::size(kColunas) -
// 1, which is column 16 of these 17.
const Coluna kColunas[] = {
    {"solicitacao", "SOLICITAÇÃO", Qt::AlignLeft, kPadrao},
    {"processo", "PROCESSO", Qt::AlignHCenter, Qt::AlignHCenter},
    {"empenho", "EMPENHO", Qt::AlignHCenter, Qt::AlignHCenter},
    {"ano", "ANO", Qt::AlignHCenter, Qt::AlignHCenter},
    {"tomador", "RESPONSÁVEL", kPadrao, kPadrao},
    {"orgao", "SECRETARIA", kPadrao, kPadrao},
    {"finalidade", "FINALIDADE (ADIANTAMENTO)", kPadrao, kPadrao},
    {"abertura", "ABERTURA", Qt::AlignHCenter, kPadrao},
    {"retirada", "RETIRADA", Qt::AlignHCenter, kPadrao},
    {"fechar_em", "FECHAR EM", Qt::AlignHCenter, kPadrao},
    {"fechamento", "FECHAMENTO", Qt::AlignHCenter, kPadrao},
    {"valor", "VALOR", kPadrao, Qt::AlignHCenter},
    {"op", "OP", Qt::AlignHCenter, Qt::AlignHCenter},
    {"anulado", "ANULADO?", Qt::AlignHCenter, Qt::AlignHCenter},
    {"datadev", "DATA DEV.", kPadrao, kPadrao},
    {"devolucao", "VALOR DEV.", kPadrao, kPadrao},
    {"web", "W", Qt::AlignHCenter, Qt::AlignHCenter},
};

// The "W" column: the number hidden, a standard check box in the cell shrunk by 2 pixels.
class CaixaWeb : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell background and selection the normal way, then draws at most one check box
    // over it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell as the view draws it, less the view's own check indicator: the one
        // box of the cell is drawn below.
        QStyleOptionViewItem celula = option;
        // initStyleOption takes the text and check state from the model. The model gives an empty
        // DisplayRole for "web", so no number is drawn.
        initStyleOption(&celula, index);
        celula.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        const QWidget* w = option.widget;
        QStyle* estilo = w ? w->style() : QApplication::style();
        estilo->drawControl(QStyle::CE_ItemViewItem, &celula, painter, w);
        // With no CheckStateRole value, only the background is drawn.
        const QVariant marca = index.data(Qt::CheckStateRole);
        if (!marca.isValid())
            return;
        QStyleOptionButton caixa;
        // Example: a 60x20 cell at (0,0) shrinks to 56x16 at (2,2), so the side is 16. The centre
        // x is 29, so the box lands at (21,2), sized 16x16.
        caixa.rect = option.rect.adjusted(2, 2, -2, -2);
        const int lado = qMin(caixa.rect.width(), caixa.rect.height());
        caixa.rect = QRect(caixa.rect.center().x() - lado / 2, caixa.rect.top(), lado, lado);
        // Only Qt::Checked draws as on. Any other state, PartiallyChecked included, draws as off.
        caixa.state = QStyle::State_Enabled | (marca.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        estilo->drawPrimitive(QStyle::PE_IndicatorCheckBox, &caixa, painter, w);
    }
};

// Builds a group box of radio buttons whose ids are their positions in itens, and checks the first
// one. itens must not be empty, because button(0) is dereferenced. The first button is checked
// before montaLista connects the group, so building the group reads nothing.
QGroupBox* grupoRadio(const QString& titulo, const QStringList& itens, QButtonGroup*& grupo, QWidget* parent)
{
    auto* box = new QGroupBox(titulo, parent);
    auto* l = new QHBoxLayout(box);
    grupo = new QButtonGroup(box);
    for (int i = 0; i < itens.size(); ++i) {
        auto* r = new QRadioButton(itens[i], box);
        grupo->addButton(r, i);
        l->addWidget(r);
    }
    grupo->button(0)->setChecked(true);
    return box;
}

// A large, bold, centred label on silver that starts at "0,00". It is used for the three amounts
// on the report screen.
QLabel* caixaValor(QWidget* parent, const QString& nome)
{
    auto* l = new QLabel(QStringLiteral("0,00"), parent);
    l->setObjectName(nome);
    l->setAlignment(Qt::AlignCenter);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    l->setPalette(p);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 6);
    l->setFont(f);
    l->setMinimumHeight(40);
    return l;
}

} // namespace

// ---- The list's model ------------------------------------------------------------------

QString TModeloAdiantamentos::campo(int column) const
{
    // The proxy is an identity proxy, so a proxy column is the same source column. The result is
    // an empty string when the source is not a DataSetModel or the column has no field.
    auto* m = qobject_cast<DataSetModel*>(sourceModel());
    Field* f = m ? m->fieldAt(column) : nullptr;
    return f ? f->name : QString();
}

QVariant TModeloAdiantamentos::data(const QModelIndex& index, int role) const
{
    const QString nome = campo(index.column());
    const QModelIndex origem = mapToSource(index);
    // The "W" column: the number is hidden and shown as a check box. A stored 1 is checked; any
    // other value, null included (toInt gives 0), is unchecked.
    if (nome.compare(QLatin1String("web"), Qt::CaseInsensitive) == 0) {
        if (role == Qt::DisplayRole)
            return QString();
        if (role == Qt::CheckStateRole)
            return origem.data(Qt::EditRole).toInt() == 1 ? Qt::Checked : Qt::Unchecked;
    }
    // A negative returned amount is displayed as 0,00; for example, -15.5 shows as 0,00. Null and
    // positive values go on to the source, and EditRole still returns the raw number.
    if (role == Qt::DisplayRole && nome.compare(QLatin1String("devolucao"), Qt::CaseInsensitive) == 0) {
        const QVariant v = origem.data(Qt::EditRole);
        if (!v.isNull() && v.toDouble() < 0)
            return QStringLiteral("0,00");
    }
    // Cell alignment comes from kColunas, with vertical centring added. Columns marked kPadrao
    // fall through to the source model.
    if (role == Qt::TextAlignmentRole) {
        for (const Coluna& c : kColunas)
            if (nome == QLatin1String(c.campo) && c.celula != kPadrao)
                return QVariant::fromValue(c.celula | Qt::AlignVCenter);
    }
    return QIdentityProxyModel::data(index, role);
}

QVariant TModeloAdiantamentos::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The row indicator: an arrow beside the current row.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) {
        auto* m = qobject_cast<DataSetModel*>(sourceModel());
        ClientDataSet* q = m ? m->dataSet() : nullptr;
        // The arrow appears only on the row equal to the data set's currentRow, and only while the
        // data set is open. The currentChanged connection in montaLista repaints the header so the
        // arrow follows the current row.
        return q && q->active() && section == q->currentRow() ? QStringLiteral("\u25B6") : QString();
    }
    // The title and header alignment come from the kColunas entry with the same field. A field
    // missing from kColunas gets the source model's header.
    if (orientation == Qt::Horizontal) {
        const QString nome = campo(section);
        for (const Coluna& c : kColunas) {
            if (nome != QLatin1String(c.campo))
                continue;
            if (role == Qt::DisplayRole)
                return QString::fromUtf8(c.titulo);
            if (role == Qt::TextAlignmentRole && c.tituloAlinhamento != kPadrao)
                return QVariant::fromValue(c.tituloAlinhamento | Qt::AlignVCenter);
        }
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

// ---- Creation and layout ---------------------------------------------------------------

QDate TfrmAdiantamento::Hoje()
{
    return hojeFixo().isValid() ? hojeFixo() : QDate::currentDate();
}

void TfrmAdiantamento::setHoje(const QDate& data)
{
    // Passing an invalid QDate returns Hoje to the system date.
    hojeFixo() = data;
}

void TfrmAdiantamento::registrarGancho(Acao acao, Gancho gancho)
{
    // Replaces any hook already registered for the action. An empty hook is still stored, so
    // contains() finds it while executaGancho returns false for it.
    ganchos()[acao] = std::move(gancho);
}

void TfrmAdiantamento::registrar()
{
    // Hands the main window a factory. Each call of the factory builds a new window, which deletes
    // itself when closed.
    TfrmMain::registrarAdiantamento([] { return new TfrmAdiantamento(); });
}

TfrmAdiantamento::TfrmAdiantamento(QWidget* parent) : QWidget(parent), IdFTP(std::make_unique<FtpClient>())
{
    setObjectName(QStringLiteral("frmAdiantamento"));
    setWindowTitle(QStringLiteral("Adiantamento"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Every new window takes over the global pointer.
    frmAdiantamento = this;

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);
    pnlTitle = new QLabel(QStringLiteral("LISTA DE ADIANTAMENTOS"), this);
    pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
    pnlTitle->setAlignment(Qt::AlignCenter);
    QFont ft = pnlTitle->font();
    ft.setBold(true);
    ft.setPointSize(ft.pointSize() + 4);
    pnlTitle->setFont(ft);
    pnlTitle->setMinimumHeight(36);
    raiz->addWidget(pnlTitle);
    auto* linha = new QFrame(this);
    linha->setFixedHeight(3);
    linha->setAutoFillBackground(true);
    QPalette pl = linha->palette();
    pl.setColor(QPalette::Window, QColor(0, 255, 0));
    linha->setPalette(pl);
    raiz->addWidget(linha);

    // The list screen must be built before the report screen, and it is the screen shown first.
    telas = new QStackedWidget(this);
    raiz->addWidget(telas, 1);
    montaLista();
    montaPrestContas();
    telas->setCurrentWidget(pnlGrid);

    // Without DM, neither the grid model nor the combo connections are set up.
    if (DM) {
        qBuscaRazao = DM->NovaConsulta(QStringLiteral("qBuscaRazao"), this);
        // The filter combos follow their registers when these are read again.
        connect(DM->qFinalidade, &ClientDataSet::reset, this, [this] { preencheCombos(); });
        connect(DM->qTomador, &ClientDataSet::reset, this, [this] { preencheCombos(); });
    }
    // The filter is installed on the application, so it sees key presses and resizes from every
    // widget. It needs the grid viewport's resizes and the Enter key from any child. The
    // destructor removes it.
    qApp->installEventFilter(this);

    // An exception from FormCreate is reported by the application's handler, so the constructor
    // still completes and the window still opens.
    try {
        FormCreate();
    } catch (...) {
        MorlidexApplication::handleException(this, std::current_exception());
    }
}

TfrmAdiantamento::~TfrmAdiantamento()
{
    // qApp may already be null when the window is destroyed during application teardown.
    if (qApp)
        qApp->removeEventFilter(this);
}

void TfrmAdiantamento::montaLista()
{
    pnlGrid = new QWidget(telas);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    auto* v = new QVBoxLayout(pnlGrid);

    auto* filtros = new QHBoxLayout;
    // Status ids: 0 Aberto, 1 Fechado, 2 Solicitação. HabiltaBotoesFrente and btnVerClick test 1,
    // btnCSVClick tests 2, and filtro maps the id to FiltroAdiantamentos::Status.
    rgStatus = grupoRadio(QStringLiteral("Status do Adiantamento"),
                          {QStringLiteral("Aberto"), QStringLiteral("Fechado"), QStringLiteral("Solicitação")},
                          grupoStatus, pnlGrid);
    rgStatus->setObjectName(QStringLiteral("rgStatus"));
    filtros->addWidget(rgStatus);

    auto* gAno = new QGroupBox(QStringLiteral("Ano da Consulta"), pnlGrid);
    auto* lAno = new QHBoxLayout(gAno);
    cmbAno = new QComboBox(gAno);
    cmbAno->setObjectName(QStringLiteral("cmbAno"));
    lAno->addWidget(cmbAno);
    filtros->addWidget(gAno);

    auto* gFin = new QGroupBox(QStringLiteral("Finalidade"), pnlGrid);
    auto* lFin = new QHBoxLayout(gFin);
    cmbFinalidade = new QComboBox(gFin);
    cmbFinalidade->setObjectName(QStringLiteral("cmbFinalidade"));
    cmbFinalidade->setMinimumWidth(200);
    Button1 = new QPushButton(QStringLiteral("X"), gFin);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setToolTip(QStringLiteral("Limpar"));
    Button1->setFixedWidth(28);
    lFin->addWidget(cmbFinalidade, 1);
    lFin->addWidget(Button1);
    filtros->addWidget(gFin, 1);

    auto* gResp = new QGroupBox(QStringLiteral("Resposável"), pnlGrid);
    auto* lResp = new QHBoxLayout(gResp);
    cmbResponsavel = new QComboBox(gResp);
    cmbResponsavel->setObjectName(QStringLiteral("cmbResponsavel"));
    cmbResponsavel->setMinimumWidth(200);
    Button2 = new QPushButton(QStringLiteral("X"), gResp);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setToolTip(QStringLiteral("Limpar"));
    Button2->setFixedWidth(28);
    lResp->addWidget(cmbResponsavel, 1);
    lResp->addWidget(Button2);
    filtros->addWidget(gResp, 1);

    // Order ids: 0 Solicitação, 1 Responsável, 2 Fechar em. DBGrid1TitleClick maps header clicks
    // to these same ids.
    rgOrdenar = grupoRadio(QStringLiteral("Ordenar por"),
                           {QStringLiteral("Solicitação"), QStringLiteral("Responsável"), QStringLiteral("Fechar em")},
                           grupoOrdenar, pnlGrid);
    rgOrdenar->setObjectName(QStringLiteral("rgOrdenar"));
    filtros->addWidget(rgOrdenar);
    v->addLayout(filtros);

    lblCount = new QLabel(pnlGrid);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblCount->setAlignment(Qt::AlignCenter);
    lblCount->setAutoFillBackground(true);
    QPalette pc = lblCount->palette();
    pc.setColor(QPalette::Window, QColor(192, 192, 192));
    // Dark text: white on silver cannot be read.
    pc.setColor(QPalette::WindowText, Qt::black);
    lblCount->setPalette(pc);
    v->addWidget(lblCount);

    DBGrid1 = new QTableView(pnlGrid);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    // The window's small font (Tahoma 8) on the grid and its titles: with the desktop's
    // larger default the seventeen columns are cut on a 1280-pixel screen.
    QFont fonteGrade(QStringLiteral("Tahoma"));
    fonteGrade.setPointSize(8);
    DBGrid1->setFont(fonteGrade);
    DBGrid1->horizontalHeader()->setFont(fonteGrade);
    // Titles stay in that font: bold titles over a selected row would no longer fit the
    // widths measured for them.
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    // Row height is the grid font's line height plus 6 pixels.
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    // Headers stay clickable so DBGrid1TitleClick can change the order. No sort indicator is
    // shown, because the order is set by rgOrdenar.
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setSortIndicatorShown(false);
    if (DM) {
        DataSetModel* m = DM->dsAdiantamento->model();
        QStringList campos;
        for (const Coluna& c : kColunas)
            campos << QString::fromLatin1(c.campo);
        // Fixes which fields the source model shows, and in what order, to match kColunas.
        m->setColumns(campos);
        auto* proxy = new TModeloAdiantamentos(this);
        proxy->setSourceModel(m);
        DBGrid1->setModel(proxy);
        DBGrid1->setItemDelegateForColumn(int(std::size(kColunas)) - 1, new CaixaWeb(DBGrid1));
        linkCurrentRow(DBGrid1, DM->qAdiantamento);
        // The count is always the rows the grid shows, whoever changed the list.
        connect(DM->qAdiantamento, &ClientDataSet::reset, this, [this] { atualizaContagem(); });
        connect(DM->qAdiantamento, &ClientDataSet::dataChanged, this, [this] { atualizaContagem(); });
        connect(DM->qAdiantamento, &ClientDataSet::rowInserted, this, [this] { atualizaContagem(); });
        connect(DM->qAdiantamento, &ClientDataSet::rowRemoved, this, [this] { atualizaContagem(); });
        // Repaints the whole vertical header on each change of the current row, so the old arrow
        // is cleared and the new one drawn. This is skipped with no rows, where the range 0..-1
        // would be invalid.
        connect(DM->qAdiantamento, &ClientDataSet::currentChanged, proxy, [proxy] {
            if (const int linhas = proxy->rowCount())
                emit proxy->headerDataChanged(Qt::Vertical, 0, linhas - 1);
        });
    }
    v->addWidget(DBGrid1, 1);

    auto* barra = new QHBoxLayout;
    auto botao = [this](const QString& nome, const QString& texto, QWidget* pai) {
        auto* b = new QPushButton(texto, pai);
        b->setObjectName(nome);
        return b;
    };
    btnIncluir = botao(QStringLiteral("btnIncluir"), QStringLiteral("Incluir novo Empenho"), pnlGrid);
    btnAlterar = botao(QStringLiteral("btnAlterar"), QStringLiteral("Alterar Empenho Selecionado"), pnlGrid);
    btnExcluir = botao(QStringLiteral("btnExcluir"), QStringLiteral("Excluir Empenho Selecionado"), pnlGrid);
    btnVer = botao(QStringLiteral("btnVer"), QStringLiteral("Prestação de Contas"), pnlGrid);
    btnPlanilha = botao(QStringLiteral("btnPlanilha"), QStringLiteral("Planilha de Viagem"), pnlGrid);
    for (QPushButton* b : {btnIncluir, btnAlterar, btnExcluir, btnVer, btnPlanilha})
        barra->addWidget(b);
    barra->addStretch();
    // The five admin buttons sit in one frame, pnlAdmin, at the right of the button bar.
    pnlAdmin = new QFrame(pnlGrid);
    pnlAdmin->setObjectName(QStringLiteral("pnlAdmin"));
    auto* la = new QHBoxLayout(pnlAdmin);
    la->setContentsMargins(0, 0, 0, 0);
    btnCSV = botao(QStringLiteral("btnCSV"), QStringLiteral("CSV"), pnlAdmin);
    Button3 = botao(QStringLiteral("Button3"), QStringLiteral("XML"), pnlAdmin);
    btnReq = botao(QStringLiteral("btnReq"), QStringLiteral("Info"), pnlAdmin);
    btnWeb = botao(QStringLiteral("btnWeb"), QStringLiteral("www"), pnlAdmin);
    btnIss = botao(QStringLiteral("btnIss"), QStringLiteral("ISS"), pnlAdmin);
    for (QPushButton* b : {btnCSV, Button3, btnReq, btnWeb, btnIss})
        la->addWidget(b);
    barra->addWidget(pnlAdmin);
    v->addLayout(barra);
    telas->addWidget(pnlGrid);

    // Qt emits pressed, then toggled (on release), then clicked. Clicking Fechado while Aberto is
    // checked: pressed clears the flag, toggled(Fechado, true) sets it and reads, and clicked sees
    // the flag and skips a second read.
    connect(grupoStatus, &QButtonGroup::idPressed, this, [this] { statusLidoNoClique_ = false; });
    // Also emitted when setStatusIndex checks a button in code; the flag it sets is cleared by the
    // next press. The toggle reporting the unchecked button, with marcado false, is ignored.
    connect(grupoStatus, &QButtonGroup::idToggled, this, [this](int, bool marcado) {
        if (marcado) {
            statusLidoNoClique_ = true;
            rgStatusClick();
        }
    });
    // A click on the status already chosen toggles nothing: it reads the list again, the
    // way to try again after the data server did not answer.
    connect(grupoStatus, &QButtonGroup::idClicked, this, [this] {
        // Clicking the already-checked status: pressed cleared the flag and nothing toggled, so
        // this reads the list exactly once.
        if (!statusLidoNoClique_)
            rgStatusClick();
        statusLidoNoClique_ = false;
    });
    // Only the newly checked button reads the list. Clicking the order already chosen does
    // nothing.
    connect(grupoOrdenar, &QButtonGroup::idToggled, this, [this](int, bool marcado) {
        if (marcado)
            rgOrdenarClick();
    });
    // Fires on any index change, including changes made in code. FormShow blocks the combo's
    // signals while it fills it, so filling does not read.
    connect(cmbAno, &QComboBox::currentIndexChanged, this, [this] { cmbAnoChange(); });
    // activated fires only on a user's choice. Index changes made by preencheCombos and the clear
    // buttons do not read the list through this connection.
    connect(cmbFinalidade, &QComboBox::activated, this, [this] { cmbFinalidadeClick(); });
    connect(cmbResponsavel, &QComboBox::activated, this, [this] { cmbResponsavelClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { DBGrid1TitleClick(c); });
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, [this] { DBGrid1DblClick(); });
    connect(btnIncluir, &QPushButton::clicked, this, [this] { btnIncluirClick(); });
    connect(btnAlterar, &QPushButton::clicked, this, [this] { btnAlterarClick(); });
    connect(btnExcluir, &QPushButton::clicked, this, [this] { btnExcluirClick(); });
    connect(btnVer, &QPushButton::clicked, this, [this] { btnVerClick(); });
    connect(btnPlanilha, &QPushButton::clicked, this, [this] { btnPlanilhaClick(); });
    connect(btnCSV, &QPushButton::clicked, this, [this] { btnCSVClick(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(btnReq, &QPushButton::clicked, this, [this] { btnReqClick(); });
    connect(btnWeb, &QPushButton::clicked, this, [this] { btnWebClick(); });
    connect(btnIss, &QPushButton::clicked, this, [this] { btnIssClick(); });
}

void TfrmAdiantamento::montaPrestContas()
{
    pnlCadastro = new QWidget(telas);
    pnlCadastro->setObjectName(QStringLiteral("pnlCadastro"));
    auto* h = new QHBoxLayout(pnlCadastro);
    auto* esquerda = new QVBoxLayout;

    auto* info = new QGroupBox(QStringLiteral("Informações"), pnlCadastro);
    auto* g = new QGridLayout(info);
    // Puts a bold caption at grid column 2*coluna and its value label, starting as "-", at
    // 2*coluna+1.
    auto par = [info, g](const QString& legenda, const QString& nome, int linha, int coluna) {
        auto* l = new QLabel(legenda, info);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        auto* valor = new QLabel(QStringLiteral("-"), info);
        valor->setObjectName(nome);
        g->addWidget(l, linha, coluna * 2);
        g->addWidget(valor, linha, coluna * 2 + 1);
        return valor;
    };
    lblFinalidade = par(QStringLiteral("Finalidade:"), QStringLiteral("lblFinalidade"), 0, 0);
    lblResponsavel = par(QStringLiteral("Responsável:"), QStringLiteral("lblResponsavel"), 1, 0);
    lblEmpenho = par(QStringLiteral("Empenho:"), QStringLiteral("lblEmpenho"), 2, 0);
    lblOp = par(QStringLiteral("OP.:"), QStringLiteral("lblOp"), 3, 0);
    lblRetirada = par(QStringLiteral("Retirada:"), QStringLiteral("lblRetirada"), 4, 0);
    lblOrgao = par(QStringLiteral("Orgão:"), QStringLiteral("lblOrgao"), 0, 1);
    lblCargo = par(QStringLiteral("Cargo:"), QStringLiteral("lblCargo"), 1, 1);
    lblOrdenador = par(QStringLiteral("Ordenador:"), QStringLiteral("lblOrdenador"), 2, 1);
    lblAbertura = par(QStringLiteral("Abertura:"), QStringLiteral("lblAbertura"), 3, 1);
    lblFechar_em = par(QStringLiteral("Fechar em:"), QStringLiteral("lblFechar_em"), 4, 1);
    // Only the value columns, 1 and 3, take extra width.
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
    esquerda->addWidget(info);

    fraPrestContas = new TfraPrestContas(pnlCadastro);
    esquerda->addWidget(fraPrestContas, 1);

    // Hidden except while the ExportacaoNivel2 hook runs in btnEncerraPrestContasClick.
    pnlProgress = new QFrame(pnlCadastro);
    pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
    pnlProgress->setFrameShape(QFrame::Box);
    auto* lp = new QVBoxLayout(pnlProgress);
    auto* aguarde = new QLabel(QStringLiteral("AGUARDE !!!"), pnlProgress);
    aguarde->setAlignment(Qt::AlignCenter);
    aguarde->setStyleSheet(QStringLiteral("color: yellow; font-weight: bold;"));
    lblRespostaFtp = new QLabel(pnlProgress);
    lblRespostaFtp->setObjectName(QStringLiteral("lblRespostaFtp"));
    lblStatus1 = new QLabel(pnlProgress);
    lblStatus1->setObjectName(QStringLiteral("lblStatus1"));
    pbProgresso = new QProgressBar(pnlProgress);
    lp->addWidget(aguarde);
    lp->addWidget(lblRespostaFtp);
    lp->addWidget(lblStatus1);
    lp->addWidget(pbProgresso);
    pnlProgress->hide();
    esquerda->addWidget(pnlProgress);
    h->addLayout(esquerda, 1);

    auto* direita = new QVBoxLayout;
    auto grupo = [this, direita](const QString& titulo, const QString& nome) {
        auto* box = new QGroupBox(titulo, pnlCadastro);
        auto* l = new QVBoxLayout(box);
        QLabel* valor = caixaValor(box, nome);
        l->addWidget(valor);
        direita->addWidget(box);
        return valor;
    };
    lblValorAdiantamento = grupo(QStringLiteral("Valor do Adiantamento"), QStringLiteral("lblValorAdiantamento"));
    lblTotal = grupo(QStringLiteral("Soma das Notas Lançadas"), QStringLiteral("lblTotal"));
    lblSaldo = grupo(QStringLiteral("Saldo Remanescente"), QStringLiteral("lblSaldo"));
    btnImprimePrestContas = new QPushButton(QStringLiteral("Imprimir Prestação de Contas"), pnlCadastro);
    btnImprimePrestContas->setObjectName(QStringLiteral("btnImprimePrestContas"));
    btnEncerraPrestContas = new QPushButton(kEncerrar, pnlCadastro);
    btnEncerraPrestContas->setObjectName(QStringLiteral("btnEncerraPrestContas"));
    btnExportar = new QPushButton(QStringLiteral("Exportar Dados"), pnlCadastro);
    btnExportar->setObjectName(QStringLiteral("btnExportar"));
    // Enabled only when btnVerClick shows a closed advance or a close succeeds.
    btnExportar->setEnabled(false);
    direita->addWidget(btnImprimePrestContas);
    direita->addWidget(btnEncerraPrestContas);
    direita->addWidget(btnExportar);
    direita->addStretch();
    btnVoltar = new QPushButton(QStringLiteral("Voltar a tela anterior"), pnlCadastro);
    btnVoltar->setObjectName(QStringLiteral("btnVoltar"));
    direita->addWidget(btnVoltar);
    h->addLayout(direita);
    telas->addWidget(pnlCadastro);

    connect(btnVoltar, &QPushButton::clicked, this, [this] { btnVoltarClick(); });
    connect(btnEncerraPrestContas, &QPushButton::clicked, this, [this] { btnEncerraPrestContasClick(); });
    connect(btnImprimePrestContas, &QPushButton::clicked, this, [this] { btnImprimePrestContasClick(); });
    connect(btnExportar, &QPushButton::clicked, this, [this] { btnExportarClick(); });
    // The frame's edit, save and delete clicks run through this window's handlers, so
    // AtualizaTotais follows a save or a delete.
    fraPrestContas->substituiClique(fraPrestContas->btnEdit, this, [this] { fraPrestContasbtnEditClick(); });
    fraPrestContas->substituiClique(fraPrestContas->btnSave, this, [this] { fraPrestContasbtnSaveClick(); });
    fraPrestContas->substituiClique(fraPrestContas->btnDel, this, [this] { fraPrestContasbtnDelClick(); });
    // A list read again (or found closed) by the frame: the balance follows its totals.
    connect(fraPrestContas, &TfraPrestContas::totaisMudaram, this, [this] { AtualizaTotais(); });
}

void TfrmAdiantamento::FormCreate()
{
    // Runs once, from the constructor. It fills IdFTP with the account read from DM->RegIni. DM
    // must exist here.
    intercambio::leContaFtp(DM->RegIni, *IdFTP);
    // The report function valorPorExtenso is registered by the report module with its engine.
}

// ---- Showing, keys, resizing, closing --------------------------------------------------

void TfrmAdiantamento::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // showEvent fires on every show, including restores after minimising; mostrada_ limits the
    // setup to the first one.
    if (mostrada_)
        return;
    mostrada_ = true;
    // A child of the main window's area works maximised.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        QMetaObject::invokeMethod(sub, &QMdiSubWindow::showMaximized, Qt::QueuedConnection);
    FormShow();
}

void TfrmAdiantamento::FormShow()
{
    // Report directory and file path, read from DM->RegIni on the first show.
    dirRelatorio = DM->RegIni.ReadString(QStringLiteral("report"), QStringLiteral("dir"));
    pathArquivos = DM->RegIni.ReadString(QStringLiteral("ftp"), QStringLiteral("path_arquivos"));

    {
        // The blocker keeps each added item from triggering cmbAnoChange and a read. The list is
        // read once at the end of FormShow.
        const QSignalBlocker bloqueio(cmbAno);
        cmbAno->clear();
        // Example: in 2025 the list holds 2025 down to 2019, seven items, and index 0 selects the
        // current year.
        for (int ano = Hoje().year(); ano >= 2019; --ano)
            cmbAno->addItem(QString::number(ano));
        if (cmbAno->count() > 0)
            cmbAno->setCurrentIndex(0);
    }

    // A register that cannot be read stays closed: its combo stays as it is, and the list's
    // next read tries it again.
    DM->LeCadastrosFechados();
    preencheCombos();

    telas->setCurrentWidget(pnlGrid);
    // One read, using all the filters as they now stand.
    executaSQLFiltro();
    // Makes sure a new window starts with closing allowed.
    Sair = true;
}

void TfrmAdiantamento::preencheCombos()
{
    auto preenche = [](QComboBox* combo, ClientDataSet* q, const QString& chave, const QString& texto) {
        // A closed register keeps the combo as it stands, with its choice.
        if (!q->active())
            return;
        // Remembers the chosen key, or nothing when no item is selected (index -1).
        const QVariant atual = combo->currentIndex() >= 0 ? combo->currentData() : QVariant();
        const QSignalBlocker bloqueio(combo);
        combo->clear();
        Field* k = q->fieldByName(chave);
        Field* t = q->fieldByName(texto);
        // Each row becomes an item showing the text field, with the key field as its data.
        for (int r = 0; r < q->recordCount(); ++r)
            combo->addItem(q->value(r, t).toString(), q->value(r, k));
        // The choice is restored by key. A key no longer in the register gives findData -1, so the
        // combo is left with no choice.
        combo->setCurrentIndex(atual.isValid() ? combo->findData(atual) : -1);
    };
    preenche(cmbFinalidade, DM->qFinalidade, QStringLiteral("id"), QStringLiteral("tipo"));
    preenche(cmbResponsavel, DM->qTomador, QStringLiteral("re"), QStringLiteral("nome"));
}

bool TfrmAdiantamento::eventFilter(QObject* watched, QEvent* event)
{
    // The columns are fitted again whenever the grid's width changes (first show, maximise,
    // restore, a scroll bar coming or going), after the layout gave it its final size.
    if (event->type() == QEvent::Resize && DBGrid1 && watched == DBGrid1->viewport() &&
        static_cast<QResizeEvent*>(event)->size().width() != static_cast<QResizeEvent*>(event)->oldSize().width())
        FormResize();
    // The window sees every key before its controls: Enter goes to the next control.
    if (event->type() == QEvent::KeyPress) {
        const auto* e = static_cast<QKeyEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        // Only Enter aimed at this window or one of its descendants is handled; Enter in dialogs
        // and other windows passes on.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && w && (w == this || isAncestorOf(w))) {
            // A refused access key keeps the focus for its correction.
            if (fraPrestContas->teclaEnter(watched))
                focusNextChild();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmAdiantamento::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window's own resizes also refit the columns, on top of the viewport resizes caught in
    // eventFilter.
    FormResize();
}

void TfrmAdiantamento::FormResize()
{
    // There is no model when DM was missing at construction, and then there is nothing to fit.
    if (DBGrid1 && DBGrid1->model())
        DimensionarGrid(DBGrid1);
}

bool TfrmAdiantamento::FormCloseQuery()
{
    // False only while btnEncerraPrestContasClick runs, for example during a dialog or hook it
    // opens.
    if (!Sair) {
        Dialogs::Aviso(QStringLiteral("Você deve finalizar para sair!!"));
        return false;
    }
    return true;
}

void TfrmAdiantamento::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // FormClose runs only after the close was accepted, so a refused close leaves the queries and
    // the FTP connection open.
    FormClose();
}

void TfrmAdiantamento::FormClose()
{
    // The QPointer guards against qBuscaRazao having been deleted already.
    DM->FecharConsultas();
    if (qBuscaRazao)
        qBuscaRazao->close();
    if (IdFTP && IdFTP->connected())
        IdFTP->disconnect();
    // WA_DeleteOnClose frees the window; the next OpenForm creates a new one.
}

// ---- The list --------------------------------------------------------------------------

int TfrmAdiantamento::statusIndex() const
{
    // Normally 0 to 2, because grupoRadio checks the first button and radio buttons in a group
    // cannot all be unchecked by the user.
    return grupoStatus->checkedId();
}

void TfrmAdiantamento::setStatusIndex(int i)
{
    // i must be a valid id (0 to 2), otherwise button(i) is null.
    grupoStatus->button(i)->setChecked(true);
}

int TfrmAdiantamento::ordenarIndex() const
{
    return grupoOrdenar->checkedId();
}

void TfrmAdiantamento::setOrdenarIndex(int i)
{
    grupoOrdenar->button(i)->setChecked(true);
}

FiltroAdiantamentos TfrmAdiantamento::filtro() const
{
    FiltroAdiantamentos f;
    // qBound turns -1 (nothing checked) into 0 and keeps larger ids in the enum's range.
    f.status = FiltroAdiantamentos::Status(qBound(0, statusIndex(), 2));
    f.ordem = FiltroAdiantamentos::Ordem(qBound(0, ordenarIndex(), 2));
    // Before 2019 the year list is empty: no year matches and the list stays empty.
    if (cmbAno->currentIndex() >= 0)
        f.ano = cmbAno->currentText().toInt();
    // A combo with no choice leaves that field of the filter as FiltroAdiantamentos initialises
    // it.
    if (cmbFinalidade->currentIndex() >= 0)
        f.finalidade = cmbFinalidade->currentData().toLongLong();
    if (cmbResponsavel->currentIndex() >= 0)
        f.tomador = cmbResponsavel->currentData().toLongLong();
    return f;
}

void TfrmAdiantamento::executaSQLFiltro()
{
    // The count, the buttons and the widths are refreshed before the failure message, so they
    // already match whatever the read left in the list.
    const ListaAdiantamentos::Leitura lida = ListaAdiantamentos(*DM).abre(filtro());
    atualizaContagem();
    HabiltaBotoesFrente();
    FormResize();
    if (!lida.ok)
        Dialogs::Mensagem(ListaAdiantamentos::textoFalha(lida));
}

void TfrmAdiantamento::atualizaContagem()
{
    // Counts the rows in the list's data set, as formatted by textoContagem.
    lblCount->setText(ListaAdiantamentos::textoContagem(ListaAdiantamentos(*DM).contagem()));
}

void TfrmAdiantamento::HabiltaBotoesFrente()
{
    ClientDataSet* q = DM->qAdiantamento;
    // With an open, non-empty list, only closed advances (status 1) block changing and deleting.
    // With an empty list, btnPlanilha is left as it was; its click runs its own check.
    if (q->active() && !q->isEmpty()) {
        const bool fechado = statusIndex() == 1;
        btnAlterar->setEnabled(!fechado);
        btnExcluir->setEnabled(!fechado);
        btnVer->setEnabled(true);
        btnPlanilha->setEnabled(true);
    } else {
        btnAlterar->setEnabled(false);
        btnExcluir->setEnabled(false);
        btnVer->setEnabled(false);
    }
}

void TfrmAdiantamento::rgStatusClick()
{
    executaSQLFiltro();
}

void TfrmAdiantamento::cmbAnoChange()
{
    executaSQLFiltro();
}

void TfrmAdiantamento::cmbFinalidadeClick()
{
    executaSQLFiltro();
}

void TfrmAdiantamento::cmbResponsavelClick()
{
    executaSQLFiltro();
}

void TfrmAdiantamento::rgOrdenarClick()
{
    executaSQLFiltro();
}

void TfrmAdiantamento::Button1Click()
{
    // Index -1 clears the choice. Only activated is connected for this combo, so the list has to
    // be read here explicitly.
    cmbFinalidade->setCurrentIndex(-1);
    executaSQLFiltro();
}

void TfrmAdiantamento::Button2Click()
{
    cmbResponsavel->setCurrentIndex(-1);
    executaSQLFiltro();
}

void TfrmAdiantamento::DBGrid1TitleClick(int column)
{
    // Relies on the model being the TModeloAdiantamentos set in montaLista.
    auto* m = static_cast<TModeloAdiantamentos*>(DBGrid1->model());
    const QString nome = m->campo(column);
    // Only three columns sort: solicitacao gives 0, tomador 1, fechar_em 2. Checking the button
    // toggles it, and rgOrdenarClick then reads the list.
    int ordem = -1;
    if (nome == QLatin1String("solicitacao"))
        ordem = 0;
    else if (nome == QLatin1String("tomador"))
        ordem = 1;
    else if (nome == QLatin1String("fechar_em"))
        ordem = 2;
    // Selecting the order already chosen changes nothing, so nothing is read again.
    if (ordem >= 0 && ordem != ordenarIndex())
        setOrdenarIndex(ordem);
}

bool TfrmAdiantamento::executaGancho(Acao acao)
{
    // Returns false for an action with no hook, or with an empty one. The hook receives this
    // window.
    const auto it = ganchos().constFind(acao);
    if (it == ganchos().constEnd() || !*it)
        return false;
    (*it)(*this);
    return true;
}

TfrmAdiantamento::DadosAdiantamento TfrmAdiantamento::dadosAtuais() const
{
    // Reads the grid's current row. Aberto is true only for status "A", and Empenho and Ano are
    // taken as decimal text.
    ClientDataSet* q = DM->qAdiantamento;
    DadosAdiantamento d;
    d.IdSolicitacao = q->fieldByName(QStringLiteral("solicitacao"))->asInteger();
    d.IdSecretaria = q->fieldByName(QStringLiteral("orgao"))->asString();
    d.Responsavel = q->fieldByName(QStringLiteral("tomador"))->asString();
    d.Aberto = q->fieldByName(QStringLiteral("status"))->asString() == QLatin1String("A");
    d.Retirada = q->fieldByName(QStringLiteral("retirada"))->asDate();
    d.Fechar_em = q->fieldByName(QStringLiteral("fechar_em"))->asDate();
    d.Empenho = QString::number(q->fieldByName(QStringLiteral("empenho"))->asLargeInt());
    d.Ano = QString::number(q->fieldByName(QStringLiteral("ano"))->asLargeInt());
    return d;
}

// The trips of the current row's solicitation. Closing first is what lets the new parameter take
// effect on open.
void TfrmAdiantamento::reabreViagens()
{
    ClientDataSet* v = DM->qViagem;
    v->close();
    v->paramByName(QStringLiteral("pidsolicitacao"))
        ->setAsInteger(DM->qAdiantamento->fieldByName(QStringLiteral("solicitacao"))->asLargeInt());
    v->open();
}

void TfrmAdiantamento::btnIncluirClick()
{
    executaGancho(Acao::IncluirEmpenho);
}

void TfrmAdiantamento::btnAlterarClick()
{
    ClientDataSet* q = DM->qAdiantamento;
    // With no row to act on, the click ends without a message.
    if (!q->active() || q->isEmpty())
        throw SilentAbort();
    executaGancho(Acao::AlterarEmpenho);
}

void TfrmAdiantamento::btnPlanilhaClick()
{
    ClientDataSet* q = DM->qAdiantamento;
    // Example: planilha "S" with empenho 1234 is available; empenho 0, or planilha "N", shows the
    // unavailable message.
    const bool disponivel = q->active() && !q->isEmpty() &&
                            q->fieldByName(QStringLiteral("planilha"))->asString() != QLatin1String("N") &&
                            q->fieldByName(QStringLiteral("empenho"))->asLargeInt() != 0;
    if (!disponivel) {
        Dialogs::Aviso(kIndisponivel, Dialogs::Icon::Information);
        return;
    }
    // The trips are read again only when a hook will use them.
    if (ganchos().contains(Acao::PlanilhaViagem)) {
        reabreViagens();
        executaGancho(Acao::PlanilhaViagem);
    }
}

void TfrmAdiantamento::btnCSVClick()
{
    // Requests (status 2) have no CSV export.
    if (statusIndex() == 2)
        throw SilentAbort();
    if (ganchos().contains(Acao::ExportarCSV)) {
        reabreViagens();
        executaGancho(Acao::ExportarCSV);
    }
}

void TfrmAdiantamento::Button3Click()
{
    executaGancho(Acao::ImportarXML);
}

void TfrmAdiantamento::btnReqClick()
{
    executaGancho(Acao::Requisicao);
}

void TfrmAdiantamento::btnWebClick()
{
    executaGancho(Acao::EmpenhosWeb);
}

void TfrmAdiantamento::btnIssClick()
{
    executaGancho(Acao::RelatorioIss);
}

void TfrmAdiantamento::DBGrid1DblClick()
{
    executaGancho(Acao::InfoProcesso);
}

void TfrmAdiantamento::btnExcluirClick()
{
    ClientDataSet* q = DM->qAdiantamento;
    if (!q->active() || q->isEmpty())
        throw SilentAbort();
    try {
        // A "no" answer leaves the row as it is.
        if (!Dialogs::Pergunta(QStringLiteral("Você tem certeza de que deseja excluir?")))
            return;
        q->deleteRecord();
        // Refused, the list shows the row again (read again, or closed and said so).
        DM->Grava(q, QStringLiteral("Registro excluído!!"));
        // The count and buttons follow the deletion, for instance disabling everything when the
        // last row went.
        atualizaContagem();
        HabiltaBotoesFrente();
    } catch (const std::exception&) {
        // Any std::exception from the deletion or the write ends in this generic error message.
        Dialogs::Aviso(QStringLiteral("Não foi possível concluir a operação solicitada..."), Dialogs::Icon::Error);
    }
}

// ---- The expense report screen ---------------------------------------------------------

void TfrmAdiantamento::btnVerClick()
{
    ClientDataSet* q = DM->qAdiantamento;
    if (!q->active() || q->isEmpty())
        throw SilentAbort();
    // An advance with no commitment number cannot open its expense report.
    if (q->fieldByName(QStringLiteral("empenho"))->asLargeInt() == 0) {
        Dialogs::Aviso(kIndisponivel, Dialogs::Icon::Information);
        return;
    }
    telas->setCurrentWidget(pnlCadastro);
    pnlTitle->setText(QStringLiteral("PRESTAÇÃO DE CONTAS"));
    // A closed advance (status 1) opens with document entry locked, the button offering
    // reactivation, and export enabled.
    if (statusIndex() == 1) {
        btnEncerraPrestContas->setText(kReativar);
        fraPrestContas->grpLancarNotas->setEnabled(false);
        btnExportar->setEnabled(true);
    } else {
        fraPrestContas->grpLancarNotas->setEnabled(true);
        btnEncerraPrestContas->setText(kEncerrar);
        btnExportar->setEnabled(false);
    }

    ClientDataSet* docs = DM->qPrestContas;
    docs->close();
    // The documents of this solicitation, ordered by document date.
    docs->setSql(QStringLiteral("select * from prestcontas where idsolicitacao = :psolicitacao order by datadoc"));
    docs->paramByName(QStringLiteral("psolicitacao"))
        ->setAsInteger(q->fieldByName(QStringLiteral("solicitacao"))->asLargeInt());
    docs->open();

    auto campo = [q](const char* nome) { return q->fieldByName(QString::fromLatin1(nome)); };
    lblFinalidade->setText(campo("finalidade")->asString());
    lblResponsavel->setText(campo("tomador")->asString());
    // Shown as commitment/year, for example 1234/2024.
    lblEmpenho->setText(QString::number(campo("empenho")->asLargeInt()) + u'/' +
                        QString::number(campo("ano")->asLargeInt()));
    lblOp->setText(campo("op")->asString());
    lblRetirada->setText(fmt::dateToStr(campo("retirada")->asDate()));
    lblOrgao->setText(AjustaStr(campo("orgao")->asString(), 35));
    lblCargo->setText(campo("cargo")->asString());
    lblOrdenador->setText(campo("executor")->asString());
    lblAbertura->setText(fmt::dateToStr(campo("abertura")->asDate()));
    lblFechar_em->setText(fmt::dateToStr(campo("fechar_em")->asDate()));
    lblValorAdiantamento->setText(fmt::formatFloat(kFormatoValor, campo("valor")->asFloat()));

    // An advance without one of the dates sets no bound on that side.
    QDate d;
    // The frame's date bounds are parsed back from the labels' text, so they match what the screen
    // shows.
    fraPrestContas->Retirada = TryStrToDate(lblRetirada->text(), d) ? d : QDate();
    fraPrestContas->Fechar_em = TryStrToDate(lblFechar_em->text(), d) ? d : QDate();
    // Documents entered here belong to no trip; a corrected one keeps the trip it has.
    fraPrestContas->IdViagem = TfraPrestContas::MantemViagem;

    // The frame computes its total first, because AtualizaTotais copies the frame's lblTotal.
    fraPrestContas->calculaTotais();
    AtualizaTotais();
    // The focus goes to the insert button only when documents can be entered.
    if (fraPrestContas->grpLancarNotas->isEnabled())
        fraPrestContas->btnInsert->setFocus();
}

void TfrmAdiantamento::AtualizaTotais()
{
    // Both labels start from 0,00, so an earlier value is never left showing.
    lblTotal->setText(QStringLiteral("0,00"));
    lblSaldo->setText(QStringLiteral("0,00"));
    const double adiantamento = EntradaValor::le(lblValorAdiantamento->text());
    QString total = fraPrestContas->lblTotal->text();
    // An uncomputable sum is shown as is in both labels. btnEncerraPrestContasClick checks
    // lblSaldo for this text before closing.
    if (total == kTotalInvalido) {
        lblTotal->setText(total);
        lblSaldo->setText(total);
        return;
    }
    // Thousands dots are removed before reading: a frame total of "1.234,56" is shown here as
    // "1234,56". The balance is the advance minus that sum, formatted by TextoTotal.
    total.remove(u'.');
    const double documentos = EntradaValor::le(total);
    lblTotal->setText(total);
    lblSaldo->setText(TextoTotal(adiantamento - documentos));
}

void TfrmAdiantamento::fraPrestContasbtnEditClick()
{
    fraPrestContas->btnEditClick();
}

void TfrmAdiantamento::fraPrestContasbtnSaveClick()
{
    // A save refused by its checks ends the click here (SilentAbort).
    fraPrestContas->btnSaveClick();
    // Runs only when btnSaveClick returns normally.
    AtualizaTotais();
}

void TfrmAdiantamento::fraPrestContasbtnDelClick()
{
    fraPrestContas->btnDelClick();
    AtualizaTotais();
}

void TfrmAdiantamento::btnImprimePrestContasClick()
{
    executaGancho(Acao::ImprimirPrestContas);
}

void TfrmAdiantamento::btnExportarClick()
{
    executaGancho(Acao::ExportarDados);
}

void TfrmAdiantamento::btnVoltarClick()
{
    // Leaving is refused while a close or reactivation is running.
    if (!Sair) {
        Dialogs::Aviso(QStringLiteral("Você deve finalizar os processos para sair!!"), Dialogs::Icon::Information);
        return;
    }
    // A document being edited is cancelled before leaving, so no edit stays pending on
    // qPrestContas.
    if (fraPrestContas->consultaEditando())
        fraPrestContas->btnCancelClick();
    // The list comes back even when it cannot be read again: the user is told, and a click
    // on the status tries again.
    const ListaAdiantamentos::Leitura lida = ListaAdiantamentos(*DM).releia();
    pnlTitle->setText(QStringLiteral("LISTA DE ADIANTAMENTOS"));
    // The documents query is closed once the list has been read, and before the list screen is
    // shown.
    DM->qPrestContas->close();
    telas->setCurrentWidget(pnlGrid);
    Sair = true;
    // The buttons follow the list as it was read again.
    HabiltaBotoesFrente();
    if (!lida.ok)
        Dialogs::Mensagem(ListaAdiantamentos::textoFalha(lida));
}

void TfrmAdiantamento::btnEncerraPrestContasClick()
{
    // Offline mode is recognised by the main window's user label reading "OFF-LINE".
    if (frmMain && frmMain->lblUser && frmMain->lblUser->text() == QLatin1String("OFF-LINE")) {
        Dialogs::Aviso(
            QStringLiteral("Prestação de contas não pode ser encerrada no modo off-line. Tente mais tarde!!!"));
        return;
    }
    // With no documents, the click ends without a message.
    if (!DM->qPrestContas->active() || DM->qPrestContas->isEmpty())
        throw SilentAbort();

    // Libera's destructor sets Sair back to true on every way out, exceptions included.
    Sair = false;
    struct Libera {
        ~Libera() { Sair = true; }
    } libera;

    ClientDataSet* q = DM->qAdiantamento;
    // The solicitation is taken from the open documents, not from the grid's current row.
    const qint64 solicitacao = ConferenciaAdiantamento::SolicitacaoDosDocumentos(*DM);
    // The advance read again: the screen must still show what the database holds (another
    // user may have closed or reopened it, or changed its documents, meanwhile).
    const QString statusNaTela = ConferenciaAdiantamento::StatusDaLista(*DM);
    // Returns true when the database still matches the screen. Otherwise it warns, and if the
    // documents changed it reads them again and refreshes the totals. Reactivation passes nullptr,
    // with no documents to compare.
    auto confere = [&](const ClientDataSet* documentos) {
        const auto c = ConferenciaAdiantamento::Conferir(*DM, solicitacao, statusNaTela, documentos);
        if (c.confere())
            return true;
        Dialogs::Aviso(c.texto);
        if (c.resultado == ConferenciaAdiantamento::Resultado::DocumentosMudaram) {
            TDM::LeDeNovo(DM->qPrestContas);
            fraPrestContas->calculaTotais();
            AtualizaTotais();
        }
        return false;
    };
    // A write refused, or whose answer never came, was read again by the one place that decides
    // (or left the list closed, which it said): the screen shows the advance and its documents
    // as the database holds them. One never sent left the advance as it was read.
    auto relida = [](const TDM::Gravacao& g) {
        return g.desfecho == TDM::Desfecho::Recusada || g.desfecho == TDM::Desfecho::Incerta;
    };
    bool mostrado = false;
    // std::exchange makes it run at most once per click, whether it is reached through the signal
    // or after the write. The amount is refreshed only when the advance is found again in the
    // list.
    auto mostraRelido = [&] {
        if (std::exchange(mostrado, true))
            return;
        if (q->active() && q->locate(QStringLiteral("solicitacao"), solicitacao))
            lblValorAdiantamento->setText(
                fmt::formatFloat(kFormatoValor, q->fieldByName(QStringLiteral("valor"))->asFloat()));
        TDM::LeDeNovo(DM->qPrestContas);
        fraPrestContas->calculaTotais();
        AtualizaTotais();
    };
    // Shown as soon as the advances were read again, before the box that says so opens.
    const QMetaObject::Connection aoReler = connect(DM, &TDM::listaRelida, this, [&](ClientDataSet* lista) {
        if (lista == q)
            mostraRelido();
    });
    struct Desliga {
        QMetaObject::Connection c;
        ~Desliga() { QObject::disconnect(c); }
    } desliga{aoReler};
    // A sum that cannot be computed blocks only the close; reactivation is still allowed.
    if (btnEncerraPrestContas->text() == kEncerrar && lblSaldo->text() == kTotalInvalido) {
        Dialogs::Aviso(QStringLiteral("A prestação de contas não pode ser encerrada: a soma dos documentos não é um "
                                      "valor que se possa calcular, porque algum documento tem um valor que nenhum "
                                      "documento pode ter. Confira os valores da lista de documentos, exclua ou "
                                      "corrija o documento de valor errado e tente de novo."));
    } else if (btnEncerraPrestContas->text() == kEncerrar) {
        if (Dialogs::Pergunta(QStringLiteral("Deseja realmente encerrar a Prestação de Contas?")) &&
            confere(DM->qPrestContas)) {
            // The balance sent with the close is the one shown, read from the label.
            const double saldo = EntradaValor::le(lblSaldo->text());
            // Hoje() is the date recorded, so setHoje can fix it.
            const TDM::Gravacao gravado = PrestacaoContas(*DM).encerra(Hoje(), saldo);
            // Refused and uncertain writes show the data read again. An accepted write changes the
            // screen. Any other outcome leaves the screen as it was.
            if (relida(gravado)) {
                // The amount or the documents changed meanwhile: the screen shows them again.
                mostraRelido();
            } else if (gravado.aceita()) {
                fraPrestContas->grpLancarNotas->setEnabled(false);
                btnEncerraPrestContas->setText(kReativar);
                btnExportar->setEnabled(true);
                // For level "2" the progress frame is visible while the export hook runs. Esconde
                // hides it again even if the hook throws.
                if (frmMain && frmMain->Nivel() == QLatin1String("2")) {
                    pnlProgress->show();
                    struct Esconde {
                        QFrame* p;
                        ~Esconde() { p->hide(); }
                    } esconde{pnlProgress};
                    executaGancho(Acao::ExportacaoNivel2);
                }
                // A positive balance means money to return, so the return notice is shown.
                if (EntradaValor::le(lblSaldo->text()) > 0)
                    Dialogs::Aviso(PrestacaoContas::avisoDevolucao());
            }
        }
    } else {
        if (Dialogs::Pergunta(QStringLiteral("Deseja realmente Reativar o Empenho?")) && confere(nullptr)) {
            const TDM::Gravacao gravado = PrestacaoContas(*DM).reativa();
            if (relida(gravado)) {
                mostraRelido();
            } else if (gravado.aceita()) {
                fraPrestContas->grpLancarNotas->setEnabled(true);
                btnEncerraPrestContas->setText(kEncerrar);
                btnExportar->setEnabled(false);
            }
        }
    }
    // The list buttons and the main window's overdue check run whatever the outcome, after every
    // path through the dialogs.
    HabiltaBotoesFrente();
    if (frmMain)
        frmMain->VerificaVencidos();
    Sair = true;
}
