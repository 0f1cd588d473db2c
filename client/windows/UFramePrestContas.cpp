/*
 * Builds the frame where the expense documents of an advance are typed, listed and totalled. The
 * entry group's boxes feed btnSaveClick, which checks the typed document, checks the advance
 * again, writes the fields into DM->qPrestContas, posts and sends the change through DM->Grava,
 * then reopens, keeps or closes the entry by the outcome. Incluir, Editar and Excluir first make
 * sure the list is open (listaDisponivel); Incluir and Editar put the dataset in insert or edit,
 * and the buttons follow that state. entradaAberta_ stops a record change from overwriting the
 * boxes while an entry is open. The two amount boxes take only digits through FiltroValor, which
 * regroups them into a formatted amount on each digit release. A single-shot timer completes the
 * company name from earlier documents.
 */
#include "UFramePrestContas.h"

#include "Cadastros.h"
#include "ClientDataSet.h"
#include "ConferenciaAdiantamento.h"
#include "DataBindings.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "DisplayFormat.h"
#include "DocumentoDespesa.h"
#include "MorlidexApplication.h"
#include "PrestacaoContas.h"
#include "UChaveAcesso.h"
#include "UDM.h"
#include "uFuncoes.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kFormatoValor = QStringLiteral("###,###,##0.00");
// What textoData returns for an empty date box: the mask's blanks become spaces around the
// slashes.
const QString kDataVazia = QStringLiteral("  /  /    ");

// Every amount shown in the boxes and in the totals goes through here, so one change reformats all
// of them.
QString formataValor(double v)
{
    return TextoTotal(v);
}

// The rewrite runs only on the release of the digit row or of the numeric keypad's
// digits and its multiply and add keys.
bool teclaDeDigito(const QKeyEvent* e)
{
    const int k = e->key();
    // Keypad keys carry KeypadModifier; only with it do * and + count, as the keypad's own keys.
    if (e->modifiers() & Qt::KeypadModifier)
        return (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Asterisk || k == Qt::Key_Plus;
    return k >= Qt::Key_0 && k <= Qt::Key_9;
}

// Owned by the box it watches (its QObject parent), so it is destroyed with the box. KeyPress
// decides what may be typed; KeyRelease rewrites the text.
class FiltroValor : public QObject {
public:
    explicit FiltroValor(QLineEdit* edit) : QObject(edit), edit_(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the box given at construction is filtered; events of anything else pass untouched.
        if (watched != edit_)
            return false;
        if (event->type() == QEvent::KeyPress) {
            const auto* e = static_cast<QKeyEvent*>(event);
            const QString t = e->text();
            // Keys without a character (arrows, delete, home...) are not typing, and Tab
            // moves the focus: neither goes through the filter.
            if (t.isEmpty() || t.at(0) == QChar(0x7f) || e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
                return false;
            // Select all, copy, cut, undo and redo work as in every box; a paste only
            // brings digits.
            for (auto atalho : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo,
                                QKeySequence::Redo})
                if (e->matches(atalho))
                    return false;
            // A paste is swallowed (true) when the clipboard is empty or holds any character
            // caracterAceito refuses: "123456" is pasted, "1.234,56" is dropped because of its
            // separators.
            if (e->matches(QKeySequence::Paste)) {
                const QString colado = QGuiApplication::clipboard()->text();
                return colado.isEmpty() || !std::all_of(colado.begin(), colado.end(), EntradaValor::caracterAceito);
            }
            // Returning true drops the key, so only a digit or backspace reaches the box.
            return !EntradaValor::caracterAceito(t.at(0));
        }
        if (event->type() == QEvent::KeyRelease) {
            const auto* e = static_cast<QKeyEvent*>(event);
            // Auto-repeat releases are skipped, so a held digit is regrouped once, when the key is
            // finally let go.
            if (!e->isAutoRepeat() && teclaDeDigito(e)) {
                // reescreve gives nothing below 3 or above 14 digits; the text then stays as
                // typed. Otherwise the cursor goes to the end, where the next digit lands.
                if (auto novo = EntradaValor::reescreve(edit_->text())) {
                    edit_->setText(*novo);
                    edit_->setCursorPosition(int(novo->size()));
                }
            }
        }
        // Apart from the refusals above, events always go on to the box.
        return false;
    }

private:
    QLineEdit* edit_;
};

QLabel* rotulo(const QString& texto, QWidget* parent)
{
    auto* l = new QLabel(texto, parent);
    return l;
}

} // namespace

// ---- Amount entry ----------------------------------------------------------------------

namespace EntradaValor {

// QChar(8) is the backspace character, so it passes along with the ten digits.
bool caracterAceito(QChar c)
{
    return c == QChar(8) || (c >= u'0' && c <= u'9');
}

std::optional<QString> reescreve(const QString& texto)
{
    QString digitos = texto;
    digitos.remove(u',');
    digitos.remove(u'.');
    const int n = int(digitos.size());
    if (n < 3 || n > 14)
        return std::nullopt;
    QString inteiro = digitos.left(n - 2);
    QString out = u',' + digitos.right(2);
    while (inteiro.size() > 3) {
        out.prepend(u'.' + inteiro.right(3));
        inteiro.chop(3);
    }
    return inteiro + out;
}

// Only the thousands dots are removed ("12.345,67" becomes "12345,67"); the comma stays for
// fmt::strToFloat. A failed conversion throws EConvertError quoting the text as the user saw it.
double le(const QString& texto)
{
    QString t = texto;
    t.remove(u'.');
    bool ok = false;
    const double v = fmt::strToFloat(t, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(texto).toStdString());
    return v;
}

// The filter is parented to the box, so installing needs no later cleanup.
void instalar(QLineEdit* edit)
{
    edit->installEventFilter(new FiltroValor(edit));
}

} // namespace EntradaValor

// ---- The frame -------------------------------------------------------------------------

const QStringList& TfraPrestContas::TiposDocumento()
{
    // The position in this list is cmbDoc's index, and that index is compared with SATe, NFCe and
    // NFPS in this file. Moving an entry changes which types need a key or an ISS value.
    static const QStringList tipos{QStringLiteral("SAT-e"), QStringLiteral("NF-e"), QStringLiteral("NFC-e"),
                                   QStringLiteral("CF-e"),  QStringLiteral("REC"),  QStringLiteral("DOC"),
                                   QStringLiteral("NF-PS")};
    return tipos;
}

// The colour of a box locked by trava; the constructor paints the same colour as the closed entry.
QColor TfraPrestContas::corBloqueado()
{
    return QColor(192, 192, 192);
}

QColor TfraPrestContas::corJanela()
{
    // The palette's active base colour, given back to a box when trava unlocks it.
    return QPalette().color(QPalette::Active, QPalette::Base);
}

TfraPrestContas::TfraPrestContas(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("fraPrestContas"));
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);

    grpLancarNotas = new QGroupBox(QStringLiteral("Lançar Notas"), this);
    grpLancarNotas->setObjectName(QStringLiteral("grpLancarNotas"));
    auto* g = new QGridLayout(grpLancarNotas);

    btnInsert = new QPushButton(QStringLiteral("Incluir"), grpLancarNotas);
    btnInsert->setToolTip(QStringLiteral("Incluir um documento na prestação de contas"));
    mskData = new QLineEdit(grpLancarNotas);
    // Blanks show as '_', which textoData turns into spaces before comparing with kDataVazia.
    mskData->setInputMask(QStringLiteral("99/99/9999;_"));
    DigitaNaParteClicada(mskData);
    cmbDoc = new QComboBox(grpLancarNotas);
    cmbDoc->addItems(TiposDocumento());
    mskBarras = new QLineEdit(grpLancarNotas);
    {
        QStringList grupos;
        // Eleven groups of four digits joined by dashes: a 44-digit key. textoBarras strips the
        // dashes back out.
        for (int i = 0; i < 11; ++i)
            grupos << QStringLiteral("0000");
        mskBarras->setInputMask(grupos.join(u'-') + QStringLiteral(";_"));
    }
    mskBarras->setToolTip(QStringLiteral("Clique Enter ao terminar a digitação da chave."));
    edtRazao = new QLineEdit(grpLancarNotas);
    edtNumDoc = new QLineEdit(grpLancarNotas);
    // The columns hold 100 and 20 characters: a longer text cannot be typed, so none is cut.
    edtRazao->setMaxLength(100);
    edtNumDoc->setMaxLength(20);
    maiusculas(edtRazao);
    maiusculas(edtNumDoc);
    edtValor = new QLineEdit(grpLancarNotas);
    edtIssqn = new QLineEdit(grpLancarNotas);
    edtIssqn->setToolTip(QStringLiteral("Para serviços realizados fora do município o valor do ISS deve ser zerado, "
                                        "mesmo que na nota conste valor"));
    // Both amount boxes take only digits and are regrouped as typed; EntradaValor::le reads them
    // back.
    EntradaValor::instalar(edtValor);
    EntradaValor::instalar(edtIssqn);
    btnSave = new QPushButton(QStringLiteral("Gravar"), grpLancarNotas);
    btnSave->setToolTip(QStringLiteral("Grava o documento lançado"));
    btnEdit = new QPushButton(QStringLiteral("Editar"), grpLancarNotas);
    btnEdit->setToolTip(QStringLiteral("Edita um documento selecionado no grid"));
    btnCancel = new QPushButton(QStringLiteral("Cancelar"), grpLancarNotas);
    btnCancel->setToolTip(QStringLiteral("Cancela a inclusão ou edição do documento"));
    btnDel = new QPushButton(QStringLiteral("Excluir"), grpLancarNotas);
    btnDel->setToolTip(QStringLiteral("Exclui um documento selecionado no grid"));
    chkNull = new QCheckBox(QStringLiteral("Desabilitar busca automática"), grpLancarNotas);
    chkValorNegativo =
        new QCheckBox(QStringLiteral("Habilite para negativar o valor (desconto de itens na nota)"), grpLancarNotas);
    chkCBloqueado = new QCheckBox(QStringLiteral("Desbloquear campos bloqueados"), grpLancarNotas);
    // These take no focus by Tab or click, so the keyboard path stays on the typing boxes, Incluir
    // and Gravar.
    for (QWidget* w : {static_cast<QWidget*>(btnEdit), static_cast<QWidget*>(btnCancel), static_cast<QWidget*>(btnDel),
                       static_cast<QWidget*>(chkNull), static_cast<QWidget*>(chkValorNegativo),
                       static_cast<QWidget*>(chkCBloqueado)})
        w->setFocusPolicy(Qt::NoFocus);

    const struct {
        const char* nome;
        QWidget* w;
    } nomes[] = {{"btnInsert", btnInsert},
                 {"mskData", mskData},
                 {"cmbDoc", cmbDoc},
                 {"mskBarras", mskBarras},
                 {"edtRazao", edtRazao},
                 {"edtNumDoc", edtNumDoc},
                 {"edtValor", edtValor},
                 {"edtIssqn", edtIssqn},
                 {"btnSave", btnSave},
                 {"btnEdit", btnEdit},
                 {"btnCancel", btnCancel},
                 {"btnDel", btnDel},
                 {"chkNull", chkNull},
                 {"chkValorNegativo", chkValorNegativo},
                 {"chkCBloqueado", chkCBloqueado}};
    for (const auto& n : nomes)
        n.w->setObjectName(QString::fromLatin1(n.nome));

    // Eight columns: Incluir spans the first two rows of column 0, the boxes fill columns 1 to 6,
    // and the four action buttons stack in column 7.
    g->addWidget(btnInsert, 0, 0, 2, 1);
    g->addWidget(rotulo(QStringLiteral("Data do Documento:"), grpLancarNotas), 0, 1);
    g->addWidget(mskData, 1, 1);
    g->addWidget(rotulo(QStringLiteral("Tipo do Documento:"), grpLancarNotas), 0, 2);
    g->addWidget(cmbDoc, 1, 2);
    // The key reaches over the tax column, which is free above its box: all 44 digits show.
    g->addWidget(rotulo(QStringLiteral("Chave de acesso:"), grpLancarNotas), 0, 3, 1, 4);
    g->addWidget(mskBarras, 1, 3, 1, 4);
    g->addWidget(rotulo(QStringLiteral("Razão Social:"), grpLancarNotas), 2, 1, 1, 3);
    g->addWidget(edtRazao, 3, 1, 1, 3);
    g->addWidget(rotulo(QStringLiteral("Número do Documento:"), grpLancarNotas), 2, 4);
    g->addWidget(edtNumDoc, 3, 4);
    g->addWidget(rotulo(QStringLiteral("Valor:"), grpLancarNotas), 2, 5);
    g->addWidget(edtValor, 3, 5);
    g->addWidget(rotulo(QStringLiteral("Valor do ISS (retido):"), grpLancarNotas), 2, 6);
    g->addWidget(edtIssqn, 3, 6);
    g->addWidget(btnSave, 0, 7);
    g->addWidget(btnEdit, 1, 7);
    g->addWidget(btnCancel, 2, 7);
    g->addWidget(btnDel, 3, 7);
    // Two rows: in one, the three boxes are wider than the trips window gives the frame.
    auto* checks = new QGridLayout;
    checks->addWidget(chkNull, 0, 0);
    checks->addWidget(chkValorNegativo, 0, 1);
    checks->addWidget(chkCBloqueado, 1, 0);
    checks->setColumnStretch(2, 1);
    // The check boxes sit below everything and span all eight columns.
    g->addLayout(checks, 4, 0, 1, 8);
    raiz->addWidget(grpLancarNotas);

    // Tab order inside the entry group.
    setTabOrder(btnInsert, mskData);
    setTabOrder(mskData, cmbDoc);
    setTabOrder(cmbDoc, mskBarras);
    setTabOrder(mskBarras, edtRazao);
    setTabOrder(edtRazao, edtNumDoc);
    setTabOrder(edtNumDoc, edtValor);
    setTabOrder(edtValor, edtIssqn);
    setTabOrder(edtIssqn, btnSave);

    // Read-only, one whole row at a time, and never focused, so typing always stays in the entry
    // group.
    DBGrid2 = new QTableView(this);
    DBGrid2->setObjectName(QStringLiteral("DBGrid2"));
    DBGrid2->setFocusPolicy(Qt::NoFocus);
    DBGrid2->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid2->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid2->setWordWrap(false);
    // Row height follows the font: its height plus 6 pixels.
    DBGrid2->verticalHeader()->setDefaultSectionSize(DBGrid2->fontMetrics().height() + 6);
    // Without DM the grid gets no model and none of the dataset signals are connected.
    if (DM) {
        DataSetModel* m = DM->dsPrestContas->model();
        m->setColumns({QStringLiteral("id"), QStringLiteral("datadoc"), QStringLiteral("numerodoc"),
                       QStringLiteral("tipodoc"), QStringLiteral("razaosocial"), QStringLiteral("barras"),
                       QStringLiteral("valordoc")});
        const char* titulos[][2] = {{"id", "ID"},         {"datadoc", "DATA DOC."},        {"numerodoc", "NÚMERO DOC."},
                                    {"tipodoc", "TIPO"},  {"razaosocial", "RAZÃO SOCIAL"}, {"barras", "CÓD. BARRAS"},
                                    {"valordoc", "VALOR"}};
        // A name in the table that matches no field is skipped, not added.
        for (const auto& t : titulos)
            if (Field* f = DM->qPrestContas->findField(QString::fromLatin1(t[0])))
                f->displayLabel = QString::fromUtf8(t[1]);
        DBGrid2->setModel(m);
        linkCurrentRow(DBGrid2, DM->qPrestContas);
        qBuscaRazao = DM->NovaConsulta(QStringLiteral("qBuscaRazao"), this);
        // A record change repaints the boxes only while no entry is open and the dataset is
        // neither inserting nor editing, so moving rows never overwrites typed values.
        connect(DM->qPrestContas, &ClientDataSet::currentChanged, this, [this] {
            if (!entradaAberta_ && !consultaEditando())
                mostraDocumentoAtual();
        });
        // On each reset the request the documents belong to is read again. Only a change of
        // request clears "Desbloquear campos bloqueados"; a reread of the same list keeps the
        // user's choice.
        connect(DM->qPrestContas, &ClientDataSet::reset, this, [this] {
            const qint64 solicitacao = ConferenciaAdiantamento::SolicitacaoDosDocumentos(*DM);
            if (solicitacao != solicitacaoDaLista_) {
                solicitacaoDaLista_ = solicitacao;
                chkCBloqueado->setChecked(false);
            }
        });
    }
    // Resizes and showings of the viewport reach eventFilter, which fits the columns again.
    DBGrid2->viewport()->installEventFilter(this);
    if (DM) {
        DataSetModel* m = DM->dsPrestContas->model();
        // Any change to the rows or their data fits the columns again, so a longer name or key
        // widens its column.
        connect(m, &QAbstractItemModel::modelReset, this, [this] { DimensionaDocumentos(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { DimensionaDocumentos(); });
        connect(m, &QAbstractItemModel::rowsInserted, this, [this] { DimensionaDocumentos(); });
        connect(m, &QAbstractItemModel::dataChanged, this, [this] { DimensionaDocumentos(); });
    }
    PopupMenu1 = new QMenu(DBGrid2);
    mnConsultarNf = PopupMenu1->addAction(QStringLiteral("Consultar Nota"));
    mnConsultarNf->setObjectName(QStringLiteral("mnConsultarNf"));
    DBGrid2->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens at the click point, mapped from viewport to screen coordinates.
    connect(DBGrid2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(DBGrid2->viewport()->mapToGlobal(p)); });
    connect(mnConsultarNf, &QAction::triggered, this, &TfraPrestContas::mnConsultarNfClick);
    raiz->addWidget(DBGrid2, 1);

    auto* totais = new QHBoxLayout;
    totais->addStretch();
    // Each total label starts at "0,00", bold, right-aligned and at least 110 pixels wide, so the
    // figures line up.
    auto negrito = [this](const QString& nome) {
        auto* l = new QLabel(QStringLiteral("0,00"), this);
        l->setObjectName(nome);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->setMinimumWidth(110);
        return l;
    };
    lblTotal = negrito(QStringLiteral("lblTotal"));
    lblTotalIssqn = negrito(QStringLiteral("lblTotalIssqn"));
    totais->addWidget(new QLabel(QStringLiteral("ISSQN:"), this));
    totais->addWidget(lblTotalIssqn);
    totais->addSpacing(20);
    totais->addWidget(new QLabel(QStringLiteral("TOTAL:"), this));
    totais->addWidget(lblTotal);
    raiz->addLayout(totais);
    // calculaTotais shows this label only while the list is closed.
    lblListaFechada = RotuloListaFechada(this);
    raiz->addWidget(lblListaFechada);

    // activated fires only on a user's choice, so the index set by btnInsertClick or
    // mostraDocumentoAtual does not relock the boxes.
    connect(cmbDoc, &QComboBox::activated, this, [this] { cmbDocChange(); });
    // Outside an insert or edit the box changes no lock, so the reset handler can clear it without
    // side effects.
    connect(chkCBloqueado, &QCheckBox::toggled, this, [this] {
        if (consultaEditando())
            StatusColorText();
    });
    connect(btnInsert, &QPushButton::clicked, this, [this] { btnInsertClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    // The name box's key releases reach eventFilter, which starts the completion timer.
    edtRazao->installEventFilter(this);
    tmrBuscaRazao = new QTimer(this);
    tmrBuscaRazao->setSingleShot(true);
    tmrBuscaRazao->setInterval(kPausaBuscaRazaoMs);
    connect(tmrBuscaRazao, &QTimer::timeout, this, &TfraPrestContas::edtRazaoKeyUp);
    // textEdited is not raised by setText, so the completion writing into the box does not
    // schedule another completion.
    connect(edtRazao, &QLineEdit::textEdited, this, [this] { razaoEditada_ = true; });
    // Enter in the key box reaches eventFilter, which runs the key lookup.
    mskBarras->installEventFilter(this);

    // Disabled and locked boxes keep dark, readable text.
    for (QWidget* w : {static_cast<QWidget*>(mskData), static_cast<QWidget*>(cmbDoc), static_cast<QWidget*>(mskBarras),
                       static_cast<QWidget*>(edtRazao), static_cast<QWidget*>(edtNumDoc),
                       static_cast<QWidget*>(edtValor), static_cast<QWidget*>(edtIssqn)})
        textoLegivel(w);

    // As first shown: the entry closed, the locked boxes silver.
    for (QWidget* w : {static_cast<QWidget*>(mskData), static_cast<QWidget*>(cmbDoc), static_cast<QWidget*>(mskBarras),
                       static_cast<QWidget*>(edtRazao), static_cast<QWidget*>(edtNumDoc),
                       static_cast<QWidget*>(edtValor), static_cast<QWidget*>(edtIssqn)})
        w->setEnabled(false);
    // Name, number, key and ISS start silver; StatusColorText unlocks the ones the chosen type
    // allows.
    for (QWidget* w : {static_cast<QWidget*>(edtRazao), static_cast<QWidget*>(edtNumDoc),
                       static_cast<QWidget*>(mskBarras), static_cast<QWidget*>(edtIssqn)})
        pinta(w, corBloqueado());
    // Save and Cancel wait for an open entry.
    btnSave->setEnabled(false);
    btnCancel->setEnabled(false);
}

// The base colour is set in every colour group, so a disabled box shows the same silver or window
// colour.
void TfraPrestContas::pinta(QWidget* w, const QColor& cor)
{
    QPalette p = w->palette();
    for (auto grupo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(grupo, QPalette::Base, cor);
    w->setPalette(p);
}

QColor TfraPrestContas::corTextoBloqueado()
{
    return QColor(32, 32, 32);
}

void TfraPrestContas::textoLegivel(QWidget* w)
{
    // A disabled box keeps dark text: the desktop's grey would vanish on the silver of a
    // locked box, and a locked box still shows what the key or the document gave.
    QPalette p = w->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, corTextoBloqueado());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, corTextoBloqueado());
    w->setPalette(p);
}

bool TfraPrestContas::consultaEditando() const
{
    // Without DM there is no dataset, so nothing counts as being edited.
    if (!DM)
        return false;
    const auto s = DM->qPrestContas->state();
    return s == ClientDataSet::State::Insert || s == ClientDataSet::State::Edit;
}

QString TfraPrestContas::textoData() const
{
    // displayText keeps the mask's blanks: "05/03/____" comes back as "05/03/    ".
    QString t = mskData->displayText();
    t.replace(u'_', u' ');
    return t;
}

void TfraPrestContas::setTextoData(const QString& texto)
{
    // Blank text or the empty mask text clears the box, so the blanks show again.
    if (texto.trimmed().isEmpty() || texto == kDataVazia)
        mskData->clear();
    else
        mskData->setText(texto);
}

QString TfraPrestContas::textoBarras() const
{
    // Example: "1234-5678-____-…" becomes "12345678": dashes removed, blanks turned into spaces,
    // trailing spaces cut. A gap inside the key stays as a space.
    QString t = mskBarras->displayText();
    t.remove(u'-');
    t.replace(u'_', u' ');
    while (t.endsWith(u' '))
        t.chop(1);
    return t;
}

void TfraPrestContas::setTextoBarras(const QString& digitos)
{
    if (digitos.isEmpty())
        mskBarras->clear();
    else
        mskBarras->setText(digitos);
}

void TfraPrestContas::habilitaControles(bool status)
{
    // Read by the currentChanged handler: while true, moving the record leaves the boxes alone.
    entradaAberta_ = status;
    for (QWidget* w : {static_cast<QWidget*>(mskData), static_cast<QWidget*>(edtRazao), static_cast<QWidget*>(edtValor),
                       static_cast<QWidget*>(edtNumDoc), static_cast<QWidget*>(cmbDoc),
                       static_cast<QWidget*>(mskBarras), static_cast<QWidget*>(edtIssqn)})
        w->setEnabled(status);
    // Every box is enabled first, then StatusColorText locks again the ones the chosen type does
    // not allow; the reverse order would leave locked boxes open.
    if (status)
        StatusColorText();
    chkValorNegativo->setEnabled(status);
    chkNull->setEnabled(status);
    // The buttons and the grid follow the dataset's state, not the status argument: after a send
    // that went nowhere, habilitaControles(consultaEditando()) keeps Save and Cancel on.
    const bool editando = consultaEditando();
    btnInsert->setEnabled(!editando);
    btnEdit->setEnabled(!editando);
    btnDel->setEnabled(!editando);
    DBGrid2->setEnabled(!editando);
    btnSave->setEnabled(editando);
    btnCancel->setEnabled(editando);
}

void TfraPrestContas::StatusColorText()
{
    const int tipo = cmbDoc->currentIndex();
    // The types from SATe through NFCe carry a 44-digit key; the rest are typed by hand.
    const bool comChave = tipo >= SATe && tipo <= NFCe;
    trava(mskBarras, !comChave);
    // The name and number come from the key; "Desbloquear campos bloqueados" lets the user
    // type them anyway.
    const bool nomeTravado = comChave && !chkCBloqueado->isChecked();
    trava(edtRazao, nomeTravado);
    trava(edtNumDoc, nomeTravado);
    // Only NF-PS takes a withheld ISS value.
    trava(edtIssqn, tipo != NFPS);
    // Outside an insert, a type other than NF-PS forces the ISS to 0,00. An insert keeps the box
    // as btnInsertClick left it.
    if (tipo != NFPS && (!DM || DM->qPrestContas->state() != ClientDataSet::State::Insert))
        edtIssqn->setText(formataValor(0));
}

void TfraPrestContas::trava(QWidget* w, bool travado)
{
    w->setEnabled(!travado);
    pinta(w, travado ? corBloqueado() : corJanela());
}

void TfraPrestContas::calculaTotais()
{
    // Starts from zero, so a total the query could not give shows "0,00".
    lblTotal->setText(QStringLiteral("0,00"));
    lblTotalIssqn->setText(QStringLiteral("0,00"));
    if (!DM)
        return;
    // A closed list shows kTotalInvalido instead of totals, and its label explains why.
    const bool fechada = !DM->qPrestContas->active();
    lblListaFechada->setVisible(fechada);
    if (fechada) {
        lblTotal->setText(kTotalInvalido);
        lblTotalIssqn->setText(kTotalInvalido);
    } else {
        const PrestacaoContas::Totais totais = PrestacaoContas(*DM).totaisDocumentos();
        if (totais.documentos)
            lblTotal->setText(formataValor(*totais.documentos));
        if (totais.issqn)
            lblTotalIssqn->setText(formataValor(*totais.issqn));
    }
    // Sent after every recount that had a DM, whether the totals were computed or marked as
    // invalid.
    emit totaisMudaram();
}

// Needs DM. An open list is ready at once. A closed one is read again and the screen refreshed.
// For an action on one row, a successful reread still returns false after a notice, so the user
// picks the row from the fresh list.
bool TfraPrestContas::listaDisponivel(bool paraUmaLinha)
{
    ClientDataSet* q = DM->qPrestContas;
    if (q->active())
        return true;
    const bool lida = cadastros::leDeNovoParaAcao(q);
    calculaTotais();
    mostraDocumentoAtual();
    // The documents and totals are on the screen before the box that asks to choose one opens.
    if (lida && paraUmaLinha) {
        Dialogs::Aviso(cadastros::avisoListaLidaDeNovo(), Dialogs::Icon::Information);
        return false;
    }
    return lida;
}

void TfraPrestContas::cmbDocChange()
{
    StatusColorText();
}

void TfraPrestContas::btnInsertClick()
{
    if (!listaDisponivel())
        return;
    // The last date typed is kept for the next document; only an empty box gets today's date.
    if (textoData() == kDataVazia)
        setTextoData(fmt::dateToStr(QDate::currentDate()));
    edtNumDoc->clear();
    edtRazao->clear();
    // Each new document starts as SAT-e.
    cmbDoc->setCurrentIndex(SATe);
    mskBarras->clear();
    edtValor->clear();
    edtIssqn->clear();
    chkValorNegativo->setChecked(false);
    // The dataset goes into insert before habilitaControles, which reads that state to set the
    // buttons.
    DM->qPrestContas->append();
    habilitaControles(true);
    mskData->setFocus();
}

void TfraPrestContas::btnEditClick()
{
    if (!listaDisponivel(true))
        return;
    ClientDataSet* q = DM->qPrestContas;
    if (!q->active() || q->isEmpty()) {
        Dialogs::Aviso(QStringLiteral("Não há registro para editar!!"));
        return;
    }
    // The boxes are filled from the stored record before the edit begins, so Gravar starts from
    // what is stored.
    mostraDocumentoAtual();
    q->edit();
    habilitaControles(true);
}

void TfraPrestContas::mostraDocumentoAtual()
{
    // A missing, closed or empty list clears the panel; index -1 shows no type.
    ClientDataSet* q = DM ? DM->qPrestContas : nullptr;
    if (!q || !q->active() || q->isEmpty()) {
        setTextoData(QString());
        cmbDoc->setCurrentIndex(-1);
        for (QLineEdit* e : {edtNumDoc, edtRazao, mskBarras, edtValor, edtIssqn})
            e->clear();
        chkValorNegativo->setChecked(false);
        return;
    }
    setTextoData(fmt::dateToStr(q->fieldByName(QStringLiteral("datadoc"))->asDate()));
    edtNumDoc->setText(q->fieldByName(QStringLiteral("numerodoc"))->asString());
    edtRazao->setText(q->fieldByName(QStringLiteral("razaosocial"))->asString());
    setTextoBarras(q->fieldByName(QStringLiteral("barras"))->asString());
    // A stored type that is none of the seven leaves the box as it was.
    const int i = cmbDoc->findText(q->fieldByName(QStringLiteral("tipodoc"))->asString());
    if (i >= 0)
        cmbDoc->setCurrentIndex(i);
    const double valor = q->fieldByName(QStringLiteral("valordoc"))->asFloat();
    // A stored negative amount shows as its absolute value with the negative box checked: -12.5
    // shows "12,50", checked. btnSaveClick negates it back.
    chkValorNegativo->setChecked(valor < 0);
    edtValor->setText(formataValor(valor < 0 ? -valor : valor));
    edtIssqn->setText(formataValor(q->fieldByName(QStringLiteral("valorissqn"))->asFloat()));
}

void TfraPrestContas::btnCancelClick()
{
    // Cancel is only sent to the dataset while inserting or editing; the entry closes in every
    // case.
    if (consultaEditando())
        DM->qPrestContas->cancel();
    habilitaControles(false);
}

void TfraPrestContas::btnDelClick()
{
    if (!listaDisponivel(true))
        return;
    ClientDataSet* q = DM->qPrestContas;
    if (!q->active() || q->isEmpty()) {
        Dialogs::Aviso(QStringLiteral("Não há registro para excluir!!"));
        return;
    }
    try {
        if (!Dialogs::Pergunta(QStringLiteral("Você tem certeza de que deseja excluir um item?")))
            return;
        // Not on an advance that another user closed or deleted meanwhile.
        const auto conferencia = ConferenciaAdiantamento::Conferir(
            *DM, ConferenciaAdiantamento::SolicitacaoDosDocumentos(*DM), ConferenciaAdiantamento::StatusDaLista(*DM));
        if (!conferencia.confere()) {
            Dialogs::Aviso(conferencia.texto);
            return;
        }
        // The delete carries the advance-and-status condition built from the same request and list
        // status that were just checked.
        q->guardNextChange(
            {{},
             {ConferenciaAdiantamento::AdiantamentoNoStatus(ConferenciaAdiantamento::SolicitacaoDosDocumentos(*DM),
                                                            ConferenciaAdiantamento::StatusDaLista(*DM))}});
        q->deleteRecord();
        // A refused delete: the row is still stored and the list shows it again, read again by
        // the one place that decides (or closed, which it said, with no total computed).
        DM->Grava(q, QStringLiteral("Registro excluído!!"));
        // The totals are recounted after each delete that reached Grava without an exception.
        calculaTotais();
    } catch (const std::exception&) {
        Dialogs::Aviso(QStringLiteral("Não foi possível concluir a operação solicitada..."), Dialogs::Icon::Error);
    }
}

// Maps the field that failed a check to the box that gets the focus; Issqn and any value outside
// the switch go to the ISS box.
QWidget* TfraPrestContas::caixa(DocumentoDespesa::Campo campo) const
{
    switch (campo) {
    case DocumentoDespesa::Campo::Barras:
        return mskBarras;
    case DocumentoDespesa::Campo::Data:
        return mskData;
    case DocumentoDespesa::Campo::Numero:
        return edtNumDoc;
    case DocumentoDespesa::Campo::Razao:
        return edtRazao;
    case DocumentoDespesa::Campo::Valor:
        return edtValor;
    case DocumentoDespesa::Campo::Issqn:
        break;
    }
    return edtIssqn;
}

// A locked box cannot take focus, so only an enabled one gets it. The throw ends btnSaveClick at
// once, and nothing after the failed check runs.
void TfraPrestContas::recusa(const QString& aviso, QWidget* foco)
{
    Dialogs::Aviso(aviso);
    if (foco && foco->isEnabled())
        foco->setFocus();
    throw SilentAbort();
}

// Returns true when the typed document passes its checks and either no insert or edit is open or
// Grava accepts the write. Returns false when the advance fails its check or the outcome is not
// accepted.
bool TfraPrestContas::btnSaveClick()
{
    const int tipo = cmbDoc->currentIndex();
    DocumentoDigitado doc;
    doc.comChave = tipo >= SATe && tipo <= NFCe;
    doc.barras = textoBarras();
    doc.data = textoData();
    doc.retirada = Retirada;
    doc.fecharEm = Fechar_em;
    doc.numero = edtNumDoc->text();
    doc.razao = edtRazao->text();
    doc.valor = edtValor->text();
    // The ISS only counts when its box is open, which StatusColorText allows for NF-PS alone.
    doc.comIssqn = edtIssqn->isEnabled();
    doc.issqn = edtIssqn->text();
    if (const auto falha = DocumentoDespesa::checa(doc))
        recusa(falha->mensagem, caixa(falha->campo));
    const bool comChave = doc.comChave;
    const QString& barras = doc.barras;
    // Read only after DocumentoDespesa::checa has passed the text.
    const QDate dataDoc = StrToDate(doc.data);

    // With no insert or edit open, only the checks run.
    if (!consultaEditando())
        return true;
    ClientDataSet* q = DM->qPrestContas;
    // The advance the document belongs to, read again: a document is never written without
    // it, nor on an advance that another user closed or deleted meanwhile. The entry stays
    // open for another "Gravar".
    const qint64 solicitacao = ConferenciaAdiantamento::SolicitacaoDosDocumentos(*DM);
    const auto conferencia =
        ConferenciaAdiantamento::Conferir(*DM, solicitacao, ConferenciaAdiantamento::StatusDaLista(*DM));
    if (!conferencia.confere()) {
        Dialogs::Aviso(conferencia.texto);
        return false;
    }
    // The id is taken before the post so that reabreEntrada can find the same row after the list
    // is read again; an insert has none.
    const bool inclusao = q->state() == ClientDataSet::State::Insert;
    const QVariant id = inclusao ? QVariant() : q->fieldByName(QStringLiteral("id"))->value();
    q->fieldByName(QStringLiteral("idsolicitacao"))->setAsInteger(solicitacao);
    q->fieldByName(QStringLiteral("datadoc"))->setAsDate(dataDoc);
    q->fieldByName(QStringLiteral("numerodoc"))->setAsString(edtNumDoc->text());
    q->fieldByName(QStringLiteral("razaosocial"))->setAsString(edtRazao->text());
    q->fieldByName(QStringLiteral("tipodoc"))->setAsString(cmbDoc->currentText());
    // A type without a key stores an empty key, even if the box still shows digits.
    q->fieldByName(QStringLiteral("barras"))->setAsString(comChave ? barras : QString());
    double valor = EntradaValor::le(edtValor->text());
    if (chkValorNegativo->isChecked())
        valor = -valor;
    q->fieldByName(QStringLiteral("valordoc"))->setAsFloat(valor);
    q->fieldByName(QStringLiteral("valorissqn"))
        ->setAsFloat(edtIssqn->text().isEmpty() ? 0.0 : EntradaValor::le(edtIssqn->text()));
    // A corrected document keeps its trip where the host says so: the trip is not this
    // screen's to change.
    if (inclusao || IdViagem != MantemViagem)
        q->fieldByName(QStringLiteral("idviagem"))->setAsInteger(IdViagem == MantemViagem ? 0 : IdViagem);
    q->guardNextChange(
        {{},
         {ConferenciaAdiantamento::AdiantamentoNoStatus(solicitacao, ConferenciaAdiantamento::StatusDaLista(*DM))}});
    q->post();
    switch (DM->Grava(q).desfecho) {
    case TDM::Desfecho::Aceita:
        break;
    case TDM::Desfecho::Recusada:
        // Pending changes the dataset could not match are passed on as a change made by another
        // user.
        reabreEntrada(inclusao, id, q->unmatchedChangeCount() > 0);
        return false;
    case TDM::Desfecho::NaoEnviada:
        // Nothing was written: the document stays in the entry as typed, for another "Gravar".
        calculaTotais();
        habilitaControles(consultaEditando());
        return false;
    case TDM::Desfecho::Incerta:
        // It may be in the database: the list was read again, and the entry is not reopened
        // for the same document to be sent once more; it shows the row the grid points at.
        calculaTotais();
        habilitaControles(false);
        mostraDocumentoAtual();
        return false;
    }
    // Accepted: the entry closes and the focus goes back to Incluir for the next document.
    calculaTotais();
    habilitaControles(false);
    btnInsert->setFocus();
    return true;
}

void TfraPrestContas::reabreEntrada(bool inclusao, const QVariant& id, bool alteradoPorOutro)
{
    // The documents were read again by the one place that decides (or closed, which it said).
    ClientDataSet* q = DM->qPrestContas;
    // entradaAberta_ is still true here, so the record moves below (append, locate) do not let the
    // currentChanged handler overwrite the typed boxes.
    calculaTotais();
    if (q->active() && inclusao) {
        // A refused insert gets a fresh appended record, and the typed values stay in the boxes
        // for another "Gravar".
        q->append();
    } else if (q->active() && q->locate(QStringLiteral("id"), id)) {
        // Another user's values replace the typed ones, so that the user sees what is stored.
        if (alteradoPorOutro) {
            // btnEditClick fills the boxes from the stored row before editing.
            btnEditClick();
            return;
        }
        q->edit();
    }
    // The entry stays open only when a record is again in insert or edit.
    habilitaControles(consultaEditando());
    // The document is gone (deleted meanwhile, or the list could not be read): the panel
    // shows the row the grid points at, never the refused values of another document.
    if (!consultaEditando())
        mostraDocumentoAtual();
}

void TfraPrestContas::edtRazaoKeyUp()
{
    // Also stops the timer when this is called directly, so a pending pause does not run a second
    // search.
    if (tmrBuscaRazao)
        tmrBuscaRazao->stop();
    // No search when the auto search is switched off, there is no query, or the name box is locked
    // by the key type.
    if (chkNull->isChecked() || !qBuscaRazao || !edtRazao->isEnabled())
        return;
    // Results of an earlier search are dropped before anything else, so an empty box leaves no
    // open query.
    qBuscaRazao->close();
    const QString texto = edtRazao->text();
    if (texto.isEmpty())
        return;
    struct Fecha {
        ClientDataSet* q;
        // Closes the query on every return path after this point, including when open throws.
        ~Fecha() { q->close(); }
    } fecha{qBuscaRazao};
    // The typed text reaches the database only as the parameter's value.
    qBuscaRazao->setSql(
        QStringLiteral("select * from prestcontas where razaosocial like :prazao order by razaosocial"));
    // A prefix search: typing "ACM" matches every stored name starting with "ACM", in name order.
    qBuscaRazao->paramByName(QStringLiteral("prazao"))->setAsString(texto + u'%');
    try {
        qBuscaRazao->open();
    } catch (const DataSetError& e) {
        // The name box keeps what was typed; the user is told once and goes on typing.
        if (!falhaBuscaAvisada_) {
            falhaBuscaAvisada_ = true;
            Dialogs::Mensagem(QStringLiteral("A busca automática da razão social não está disponível; digite o nome "
                                             "completo.\n") +
                              e.message());
        }
        return;
    }
    if (!qBuscaRazao->active() || qBuscaRazao->isEmpty())
        return;
    falhaBuscaAvisada_ = false;
    qBuscaRazao->first();
    const QString nome = qBuscaRazao->fieldByName(QStringLiteral("razaosocial"))->asString();
    if (nome.isEmpty())
        return;
    if (edtRazao->text() != texto)
        return; // typed on meanwhile: the next pause completes the new text
    // Typed "ACME", found "ACME COMERCIO": the box shows "ACME COMERCIO" with " COMERCIO"
    // selected, so the next key replaces the suggested tail.
    const int l = int(texto.size());
    edtRazao->setText(texto + nome.mid(l));
    edtRazao->setSelection(l, int(edtRazao->text().size()) - l);
}

// Any key but Enter passes (true). Enter looks the key up: a successful lookup returns true;
// otherwise only a type after NFCe passes. A failed CNPJ lookup shows its message and keeps the
// focus in the key box.
bool TfraPrestContas::mskBarrasKeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return true;
    try {
        if (ChaveAcesso::buscaNomeCNPJ(textoBarras(), ChaveAcesso::CaixasChave{mskBarras, cmbDoc, edtRazao, edtNumDoc}))
            return true;
        // A refused key keeps the focus; a type without a key has nothing to look up.
        return cmbDoc->currentIndex() > NFCe;
    } catch (const ChaveAcesso::ECNPJLookup& e) {
        Dialogs::Mensagem(textoFalhaBuscaCnpj(QString::fromUtf8(e.what())));
        mskBarras->setFocus();
        return false;
    }
}

QString TfraPrestContas::textoFalhaBuscaCnpj(const QString& erro)
{
    return QStringLiteral("O nome do emitente não pôde ser consultado pelo CNPJ da chave. Verifique a conexão "
                          "com a internet e tecle Enter na chave para tentar de "
                          "novo, ou marque \"Desbloquear campos bloqueados\" e digite a razão social e o número.\n"
                          "Detalhe técnico: ") +
           erro;
}

// Uses the type and key of the dataset's current record; nothing happens while the list is closed.
void TfraPrestContas::mnConsultarNfClick()
{
    ClientDataSet* q = DM->qPrestContas;
    if (!q->active())
        return;
    ChaveAcesso::mnConsultarNf(q->fieldByName(QStringLiteral("tipodoc"))->asString(),
                               q->fieldByName(QStringLiteral("barras"))->asString());
}

// Every clicked connection whose receiver is this frame is dropped, the constructor's handlers
// among them. The new handler lives as long as contexto.
void TfraPrestContas::substituiClique(QPushButton* botao, QObject* contexto, std::function<void()> handler)
{
    disconnect(botao, &QPushButton::clicked, this, nullptr);
    connect(botao, &QPushButton::clicked, contexto, [h = std::move(handler)] { h(); });
}

bool TfraPrestContas::teclaEnter(QObject* receiver)
{
    // For any other receiver Enter passes; in the key box it runs the lookup and passes only on
    // its answer.
    return receiver != mskBarras || mskBarrasKeyDown(Qt::Key_Return);
}

// The release of Shift (or another modifier) types nothing; completing again on it would
// read the selected tail as typed and drop the selection, so what is typed next would be
// appended after the completed name.
static bool teclaModificadora(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

void TfraPrestContas::DimensionaDocumentos()
{
    QAbstractItemModel* m = DBGrid2->model();
    if (!m)
        return;
    // The name column's index, or -1 when the model shows none.
    const int razao = [&] {
        for (int c = 0; c < m->columnCount(); ++c)
            if (campoDocumento(c) == QLatin1String("razaosocial"))
                return c;
        return -1;
    }();
    // An empty list: the key gets the width it shows when filled.
    AjustaColunasAoConteudo(DBGrid2, razao, [this](int c) {
        return campoDocumento(c) == QLatin1String("barras") ? QString(44, u'0') : QString();
    });
}

QString TfraPrestContas::campoDocumento(int column) const
{
    // Empty when the model is not a DataSetModel or the column has no field.
    auto* m = qobject_cast<DataSetModel*>(DBGrid2->model());
    Field* f = m ? m->fieldAt(column) : nullptr;
    return f ? f->name : QString();
}

bool TfraPrestContas::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps the columns fitted to the viewport's size each time it is resized or shown.
    if (watched == DBGrid2->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        DimensionaDocumentos();
    // Restarted by every key that changed the name: the completion waits for a pause. A key
    // that changed nothing (Ctrl+A, an arrow) leaves the selection as the user made it.
    if (watched == edtRazao && event->type() == QEvent::KeyRelease &&
        !teclaModificadora(static_cast<QKeyEvent*>(event)->key()) && razaoEditada_) {
        // The flag is cleared so that only a key that changed the text restarts the pause timer.
        razaoEditada_ = false;
        tmrBuscaRazao->start();
    }
    if (watched == mskBarras && event->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(event)->key();
        // The lookup's answer is not used here; the key goes on to the box as usual.
        if (k == Qt::Key_Return || k == Qt::Key_Enter)
            mskBarrasKeyDown(k);
    }
    // Events are never consumed here; every watched box still gets its keys.
    return QFrame::eventFilter(watched, event);
}
