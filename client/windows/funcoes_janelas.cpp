// uFuncoes: the routines of grids and edit boxes (they need widgets, so they build with the
// windows).
#include "uFuncoes.h"

#include "Cadastros.h"
#include "DataBindings.h"
#include "DataSetModel.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDebug>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QTableView>

#include <functional>
#include <vector>

// ---- Grids ----------------------------------------------------------------------------

namespace {

// The captions of a grid's columns over the dataset model's field names.
class TitulosGrade : public QIdentityProxyModel {
public:
    // negrito: the captions in the grid's own font, bold.
    TitulosGrade(QStringList titulos, bool negrito, const QFont& fonte, QObject* pai)
        : QIdentityProxyModel(pai), titulos_(std::move(titulos)), negrito_(negrito), fonte_(fonte)
    {
        // The bold copy is made whatever negrito says; headerData hands it out only when negrito
        // is true.
        fonte_.setBold(true);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        // Only horizontal sections with a caption in titulos_ are renamed; a column past the list
        // keeps the model's field name.
        if (o == Qt::Horizontal && section < titulos_.size()) {
            if (role == Qt::DisplayRole)
                return titulos_[section];
            if (role == Qt::FontRole && negrito_)
                return fonte_;
        }
        return QIdentityProxyModel::headerData(section, o, role);
    }

private:
    QStringList titulos_;
    bool negrito_;
    QFont fonte_;
};

} // namespace

// Builds a read-only, row-selecting grid over q: the dataset model shows only campos, in that
// order, and the proxy puts titulos over them. The view is parent of both models, so they are
// freed with it.
QTableView* GradeDeConsulta(QWidget* pai, const QString& nome, ClientDataSet* q, const QStringList& campos,
                            const QStringList& titulos, bool titulosNegrito)
{
    auto* v = new QTableView(pai);
    v->setObjectName(nome);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabLeavesReadOnlyView(v);
    auto* modelo = new DataSetModel(q, v);
    modelo->setColumns(campos);
    auto* proxy = new TitulosGrade(titulos, titulosNegrito, v->font(), v);
    proxy->setSourceModel(modelo);
    v->setModel(proxy);
    return v;
}

// The grids of the client show the dataset model, which answers this role.
static_assert(FieldSizeRole == DataSetModel::FieldSizeRole);

// What a cell adds to its text's width: the focus frame's margins and a little air.
static int margemDaCelula(const QTableView* grade)
{
    // Both sides of the focus frame plus 8 pixels.
    return 2 * grade->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grade) + 8;
}

// Sizes the visible columns in two passes: first each gets its caption width plus a share of the
// viewport's spare room in proportion to its weight; then short fields are widened to their widest
// value, the extra taken back from the long fields' shares.
void DimensionarGrid(QTableView* dbg)
{
    const QAbstractItemModel* model = dbg->model();
    if (!model)
        return;
    const QFontMetrics fm(dbg->font());
    struct Column {
        int index;
        int width;
        int weight;
    };
    std::vector<Column> columns;
    int sumWidths = 0;
    int sumWeights = 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (dbg->isColumnHidden(c))
            continue;
        const QString caption = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // The caption plus one letter's advance, as breathing room.
        dbg->setColumnWidth(c, fm.horizontalAdvance(caption + QLatin1Char('A')));
        const int width = dbg->columnWidth(c);
        const QVariant size = model->headerData(c, Qt::Horizontal, FieldSizeRole);
        // Field size plus 15, so a 5-character field weighs 20 and a 30-character one 45; a column
        // without a size weighs 1 and gets almost none of the spare room.
        const int weight = size.isValid() ? size.toInt() + 15 : 1;
        columns.push_back({c, width, weight});
        sumWidths += width;
        sumWeights += weight;
    }
    // Also reached when every column is hidden, which keeps the divisions below from dividing by
    // zero.
    if (sumWeights == 0)
        return;
    // The viewport already leaves out the row header; grid lines lie inside the sections.
    const int spare = dbg->viewport()->width() - sumWidths;
    // Example: captions 50 and 70 wide, weights 25 and 45, viewport 300: spare 180 gives 50+64=114
    // and 70+115=185. A negative spare shrinks the columns the same way, never below zero.
    std::vector<int> widths;
    for (const Column& col : columns)
        widths.push_back(std::max(0, col.width + int(qint64(col.weight) * spare / sumWeights)));

    // A narrow grid must not cut amounts, dates and codes ("3.000…"): a short field's column
    // gets the width of its widest value, taken from the long texts' columns down to their
    // captions; past that the grid scrolls. The first rows stand for the list.
    constexpr int kLongField = 20;
    constexpr int kRowsMeasured = 1000;
    const QFontMetrics fc(dbg->font());
    const int margin = margemDaCelula(dbg);
    const int rows = std::min(model->rowCount(), kRowsMeasured);
    int missing = 0;
    int givable = 0;
    std::vector<int> canGive(columns.size(), 0);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const QVariant size = model->headerData(columns[i].index, Qt::Horizontal, FieldSizeRole);
        // Columns without a field size neither give nor take.
        if (!size.isValid())
            continue;
        // A long field gives back only what it gained over its caption width, never more.
        if (size.toInt() > kLongField) {
            canGive[i] = std::max(0, widths[i] - columns[i].width);
            givable += canGive[i];
            continue;
        }
        int need = 0;
        for (int r = 0; r < rows; ++r) {
            const QString text = model->index(r, columns[i].index).data().toString();
            // Empty cells are not measured, so a column of blanks keeps its share.
            if (!text.isEmpty())
                need = std::max(need, fc.horizontalAdvance(text) + margin);
        }
        // Widened only when the widest value does not fit; a column already wide enough keeps its
        // share.
        if (need > widths[i]) {
            missing += need - widths[i];
            widths[i] = need;
        }
    }
    // What is taken is bounded by what long fields can give; any remaining shortfall widens the
    // grid, which then scrolls.
    const int taken = std::min(missing, givable);
    int left = taken;
    for (std::size_t i = 0; i < columns.size() && givable > 0; ++i) {
        // Each long column gives in proportion to its gain, plus one so the rounded parts reach
        // taken; left and canGive bound each step. Continuing the example, a short column needing
        // 140 of its 114 misses 26; the 185 column can give 115, gives min(26, 26+1)=26 and ends
        // at 159.
        const int give = std::min(left, int(qint64(canGive[i]) * taken / givable + 1));
        widths[i] -= std::min(give, canGive[i]);
        left -= std::min(give, canGive[i]);
    }
    for (std::size_t i = 0; i < columns.size(); ++i)
        dbg->setColumnWidth(columns[i].index, widths[i]);
}

// Sizes each visible column to its widest cell, starting from its caption in the header font or
// from the given minimum; the resto column then takes what the viewport leaves, never less than
// its caption width.
void AjustaColunasAoConteudo(QTableView* grade, int resto, const std::function<QString(int)>& vazio,
                             const QList<int>& minimos)
{
    const QAbstractItemModel* m = grade->model();
    if (!m || m->columnCount() == 0)
        return;
    const QFontMetrics fc(grade->font());
    const QFontMetrics ft(grade->horizontalHeader()->font());
    const int margem = margemDaCelula(grade);
    int usada = 0;
    int tituloResto = 0;
    for (int c = 0; c < m->columnCount(); ++c) {
        if (grade->isColumnHidden(c))
            continue;
        // A minimum replaces the caption width only for columns listed in minimos other than
        // resto; resto always starts from its caption.
        int largura = c != resto && c < minimos.size()
                          ? minimos[c]
                          : ft.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString()) + margem + 8;
        if (c == resto)
            tituloResto = largura;
        for (int r = 0; r < m->rowCount(); ++r)
            largura = std::max(largura, fc.horizontalAdvance(m->index(r, c).data().toString()) + margem);
        // With no rows, the text vazio gives for the column is measured, so an empty grid still
        // fits it.
        if (m->rowCount() == 0 && vazio)
            largura = std::max(largura, fc.horizontalAdvance(vazio(c)) + margem);
        grade->setColumnWidth(c, largura);
        if (c != resto)
            usada += largura;
    }
    // A resto out of range, such as -1, leaves every column at its content width.
    if (resto >= 0 && resto < m->columnCount())
        grade->setColumnWidth(resto, std::max(tituloResto, grade->viewport()->width() - usada));
}

namespace {

// Keeps a grid's columns fitted: reruns AjustaColunasAoConteudo on each change of the model and
// each resize or show of the viewport.
class AjusteDeColunas : public QObject {
public:
    // Parented to the grid, so it is freed with it. Only the model present at construction is
    // followed; a model set later is not watched.
    AjusteDeColunas(QTableView* grade, int resto, std::function<QString(int)> vazio, QList<int> minimos)
        : QObject(grade), grade_(grade), resto_(resto), vazio_(std::move(vazio)), minimos_(std::move(minimos))
    {
        grade->viewport()->installEventFilter(this);
        if (QAbstractItemModel* m = grade->model()) {
            connect(m, &QAbstractItemModel::modelReset, this, [this] { ajusta(); });
            connect(m, &QAbstractItemModel::layoutChanged, this, [this] { ajusta(); });
            connect(m, &QAbstractItemModel::rowsInserted, this, [this] { ajusta(); });
            connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { ajusta(); });
            connect(m, &QAbstractItemModel::dataChanged, this, [this] { ajusta(); });
        }
        ajusta();
    }
    void ajusta() { AjustaColunasAoConteudo(grade_, resto_, vazio_, minimos_); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show)
            ajusta();
        // Returns false, so the viewport still receives the event.
        return false;
    }

private:
    QTableView* grade_;
    int resto_;
    std::function<QString(int)> vazio_;
    QList<int> minimos_;
};

} // namespace

// The returned object need not be kept: the grid owns it.
void AjustaColunasSempre(QTableView* grade, int resto, std::function<QString(int)> vazio, QList<int> minimos)
{
    new AjusteDeColunas(grade, resto, std::move(vazio), std::move(minimos));
}

// ---- Windows --------------------------------------------------------------------------

int LarguraDoTitulo(const QWidget* janela)
{
    // A fixed 120-pixel allowance over the title text's own width.
    const int folga = 120;
    return QFontMetrics(janela->font()).horizontalAdvance(janela->windowTitle()) + folga;
}

// ---- Edit boxes -----------------------------------------------------------------------

namespace {

// Keeps a line edit to digits: keys that would type any other character are swallowed before the
// box sees them.
class FiltroDigitos : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* e = static_cast<QKeyEvent*>(event);
        const QString t = e->text();
        // Keys without text, such as arrows and Home, and Tab, Backtab and Delete pass untouched,
        // so moving and deleting still work.
        if (t.isEmpty() || e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || t.at(0) == QChar(0x7f))
            return false;
        const QChar c = t.at(0);
        // Only Backspace and the ASCII digits pass; returning true swallows every other typing
        // key.
        return !(c == QChar(8) || (c >= u'0' && c <= u'9'));
    }
};

} // namespace

void SoDigitos(QLineEdit* edit)
{
    edit->installEventFilter(new FiltroDigitos(edit));
}

// ---- Text boxes -----------------------------------------------------------------------

void maiusculas(QLineEdit* edit)
{
    // textEdited fires only on the user's edits, not on setText, so the setText below does not
    // trigger this handler again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
        const QString u = t.toUpper();
        // Text already in upper case is left alone, so nothing is reset.
        if (u == t)
            return;
        // setText moves the caret to the end, so its position is saved and put back.
        const int pos = edit->cursorPosition();
        edit->setText(u);
        edit->setCursorPosition(pos);
    });
}

// ---- Date boxes -----------------------------------------------------------------------

namespace {

// The click is handled by the box first (it places the caret, or ends a drag); a plain click
// then selects the part around the caret.
class FiltroParteDaData : public QObject {
public:
    // Parented to the edit box, so it is freed with it.
    FiltroParteDaData(QLineEdit* edit, std::function<void()> seleciona)
        : QObject(edit), edit_(edit), seleciona_(std::move(seleciona))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The flag lets the forwarded release through untouched; without it the sendEvent below
        // would come back here without end.
        if (repassando_ || watched != edit_ || event->type() != QEvent::MouseButtonRelease ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        repassando_ = true;
        // The box handles the release first, so the caret is placed, or a drag's selection set,
        // before seleciona_ looks at it.
        QApplication::sendEvent(edit_, event);
        repassando_ = false;
        if (!edit_->hasSelectedText())
            seleciona_();
        // True, because the release has already been delivered once by the sendEvent above.
        return true;
    }

private:
    QLineEdit* edit_;
    std::function<void()> seleciona_;
    bool repassando_ = false;
};

} // namespace

// Selects the slash-delimited part around the caret: in "12/03/2024" a caret at 4 gives inicio 3
// and fim 5, selecting "03"; at 2, just before the first slash, "12"; at 10, "2024".
void DigitaNaParteClicada(QLineEdit* data)
{
    data->installEventFilter(new FiltroParteDaData(data, [data] {
        const QString t = data->displayText();
        const int c = data->cursorPosition();
        const int inicio = c > 0 ? int(t.lastIndexOf(u'/', c - 1)) + 1 : 0;
        int fim = int(t.indexOf(u'/', c));
        if (fim < 0)
            fim = int(t.size());
        data->setSelection(inicio, fim - inicio);
    }));
}

void DigitaNaParteClicada(QDateTimeEdit* data)
{
    // The date box's text lives in its inner line edit; without one, no filter is installed.
    QLineEdit* texto = data->findChild<QLineEdit*>();
    if (!texto)
        return;
    // currentSection follows the caret that the box's own handling of the click has just placed.
    texto->installEventFilter(
        new FiltroParteDaData(texto, [data] { data->setSelectedSection(data->currentSection()); }));
}

QLabel* RotuloListaFechada(QWidget* pai)
{
    // Starts hidden; the caller decides when to show it.
    auto* l = new QLabel(cadastros::avisoListaFechada(), pai);
    l->setObjectName(QStringLiteral("lblListaFechada"));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #B00000; font-weight: bold;"));
    l->setVisible(false);
    return l;
}
