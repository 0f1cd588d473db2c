/*
 * Turns a loaded text layout and the data sources registered with a Report into a PreparedReport:
 * pages of items placed in millimetres. Report keeps the layout, named data sources, user data
 * sets and registered functions, and prepare hands all of them to the nested Preparer. Preparer
 * first binds every expression in the layout to a source index, field, builtin or function, and
 * fails with the layout line when a name is unknown. It then evaluates the bands row by row and
 * places them on pages with page headers, footers and column headers, cutting bands that are
 * taller than the room left on a page. When TotalPages# is used, the whole pagination runs a
 * second time so that the printed count is known.
 */
#include "Report.h"

#include "Barcode.h"
#include "DisplayFormat.h"
#include "Measure.h"
#include "ReportError.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace report {

// ---- Data sources -----------------------------------------------------------------------

QString defaultText(const QVariant& v)
{
    // Invalid and null variants print as empty text, not as "0" or a type name.
    if (!v.isValid() || v.isNull())
        return {};
    // Floating values and dates go through the fmt helpers, and times use a fixed 24-hour pattern;
    // every other type uses QVariant's own string conversion.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return fmt::floatToStr(v.toDouble());
    case QMetaType::QDate:
        return fmt::dateToStr(v.toDate());
    case QMetaType::QDateTime:
        return fmt::dateTimeToStr(v.toDateTime());
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return v.toString();
    }
}

// The value of the cell, formatted by defaultText; show() calls this for plain data-source fields,
// so each source decides how its fields read.
QString DataSource::displayText(int row, int field) const
{
    return defaultText(value(row, field));
}

// Names match without regard to letter case and the first match wins; -1 means no such field,
// which bindExpr reports as a layout error.
int TableDataSource::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A row or field out of range, including a row shorter than the field list, answers an invalid
// variant, which prints as empty text.
QVariant TableDataSource::value(int row, int field) const
{
    if (row < 0 || row >= rows_.size() || field < 0 || field >= rows_[row].size())
        return {};
    return rows_[row][field];
}

// One shared 1×1 image whose resolution is set to kMeasureDpi, so every font metric and text
// layout in preparation is measured at the same resolution whatever screen or printer is present;
// it is built once, on first use.
QImage& measureDevice()
{
    static QImage img = [] {
        QImage i(1, 1, QImage::Format_Mono);
        // Dots per metre from dots per inch, since an inch is 0.0254 m: a resolution of 254 dpi
        // would give 10000.
        const int dpm = int(std::lround(kMeasureDpi / 0.0254));
        i.setDotsPerMeterX(dpm);
        i.setDotsPerMeterY(dpm);
        return i;
    }();
    return img;
}

// ---- Report -----------------------------------------------------------------------------

Report::Report() = default;
Report::~Report() = default;

// Only the layout is dropped; data sources, user data sets and functions stay registered.
void Report::clear()
{
    layout_.reset();
}

// Clearing first means a failed load leaves no layout, so a later prepare throws "no layout
// loaded" rather than printing the previous one.
void Report::loadFromFile(const QString& path)
{
    clear();
    QFile file(path);
    // Existence is checked before opening, so the message can tell a missing file from an
    // unreadable one.
    if (!QFileInfo(path).isFile())
        throw ReportError(QStringLiteral("O arquivo de relatório \"%1\" não foi encontrado. Verifique a pasta de "
                                         "relatórios indicada em [report] dir do Config.ini.")
                              .arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("O arquivo de relatório \"%1\" não pôde ser lido. Verifique as permissões do "
                                         "arquivo. (%2)")
                              .arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QString text = QString::fromUtf8(bytes);
    // A leading byte-order mark is removed so the parser sees the first keyword at position 0.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // A NUL byte, or any byte sequence that is not valid UTF-8 (decoded as U+FFFD), makes the file
    // count as a layout of another format, and it is refused before parsing.
    if (bytes.contains('\0') || text.contains(QChar::ReplacementCharacter))
        throw ReportError(QStringLiteral("O arquivo de relatório \"%1\" não é um layout em texto UTF-8 desta versão. "
                                         "Substitua-o por um layout no formato descrito em docs/reports.md.")
                              .arg(path));
    // Carriage returns are dropped so CRLF and LF files parse alike; the path goes to parseLayout
    // for its error messages.
    text.remove(u'\r');
    layout_ = parseLayout(text, path);
}

// Same line-ending normalisation as loadFromFile, without the file checks; `name` is what layout
// errors name.
void Report::loadFromText(const QString& text, const QString& name)
{
    clear();
    QString t = text;
    t.remove(u'\r');
    layout_ = parseLayout(t, name);
}

// Registering a name again replaces the pointer in place and keeps its position, which is the
// index that sourceIndex answers and that bound expressions store. The pointer is stored and read
// during prepare.
void Report::addDataSource(const QString& name, const DataSource* source)
{
    for (auto& s : sources_)
        if (s.first == name) {
            s.second = source;
            return;
        }
    sources_.emplace_back(name, source);
}

// With no row count, the user data set only answers values by name and cannot drive a master-data
// band (see userRows).
void Report::addUserDataSet(const QString& name, UserValueFn getValue)
{
    addUserDataSet(name, std::move(getValue), {});
}

// Same rule as addDataSource: a name already registered gets its callbacks replaced.
void Report::addUserDataSet(const QString& name, UserValueFn getValue, std::function<int()> rowCount)
{
    for (auto& u : userDataSets_)
        if (u.name == name) {
            u.getValue = std::move(getValue);
            u.rowCount = std::move(rowCount);
            return;
        }
    userDataSets_.push_back({name, std::move(getValue), std::move(rowCount)});
}

// The name is taken from a declaration such as "  FUNCTION Extenso(v: Double)", giving "Extenso",
// and otherwise is the whole declaration, trimmed. A repeated name adds a second entry; bindExpr
// only asks whether any entry matches, ignoring case.
void Report::registerFunction(const QString& declaration, const QString& category, const QString& description)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*function\s+([A-Za-z_][A-Za-z0-9_]*))"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(declaration);
    const QString name = m.hasMatch() ? m.captured(1) : declaration.trimmed();
    functions_.push_back({name, declaration, category, description});
}

// ---- Preparation ------------------------------------------------------------------------

namespace {

// Variable and function codes share this enum and Expr::builtin; -1 from the lookups below means
// the name is not a builtin.
enum Builtin { Date, Time, Page, TotalPages, Line, Sum, Count, FormatFloat, FormatDateTime };

// Matching ignores case, and the plain and "#" forms are the same variable: "page#" and "Page"
// both give Page.
int builtinVariable(const QString& name)
{
    const QString n = name.toUpper();
    if (n == u"DATE")
        return Date;
    if (n == u"TIME")
        return Time;
    if (n == u"PAGE" || n == u"PAGE#")
        return Page;
    if (n == u"TOTALPAGES" || n == u"TOTALPAGES#")
        return TotalPages;
    if (n == u"LINE" || n == u"LINE#")
        return Line;
    return -1;
}

// Only these four names are builtin calls; any other call name must be a registered function (see
// bindExpr).
int builtinFunction(const QString& name)
{
    const QString n = name.toUpper();
    if (n == u"SUM")
        return Sum;
    if (n == u"COUNT")
        return Count;
    if (n == u"FORMATFLOAT")
        return FormatFloat;
    if (n == u"FORMATDATETIME")
        return FormatDateTime;
    return -1;
}

// Only these types count as numbers. Bools and strings do not, so show() applies no number format
// to them, and toNumber parses strings separately.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Dates, date-times and times take a date pattern in show() and FormatDateTime.
bool isDateLike(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::QDate || t == QMetaType::QDateTime || t == QMetaType::QTime;
}

// One pt-BR locale, used for month and day names in formatDate and for the page limit in
// startPage's message.
const QLocale& portuguese()
{
    static const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
    return pt;
}

// Qt's date patterns (dd, MM, MMMM, yyyy, HH, mm, ss) with Portuguese names; text in
// double quotes is printed as it stands.
QString formatDate(const QString& pattern, const QVariant& v)
{
    // Double quotes in the layout become Qt's single-quote delimiters, and a literal single quote
    // is doubled so Qt prints it instead of opening a literal: dd "de" MMMM becomes dd 'de' MMMM,
    // printing "05 de março".
    QString format;
    for (QChar c : pattern) {
        if (c == u'"') {
            format += u'\'';
        } else if (c == u'\'') {
            format += QStringLiteral("''");
        } else {
            format += c;
        }
    }
    // A value that is not a date, time or date-time ignores the pattern and prints as defaultText.
    switch (v.typeId()) {
    case QMetaType::QDate:
        return portuguese().toString(v.toDate(), format);
    case QMetaType::QDateTime:
        return portuguese().toString(v.toDateTime(), format);
    case QMetaType::QTime:
        return portuguese().toString(v.toTime(), format);
    default:
        return defaultText(v);
    }
}

// Kept per layout object: the font, its metrics on measureDevice, the line height in mm
// (lineSpacing divided by kDotsPerMm), and the widest character in device units, which lets fits()
// skip measuring short texts.
struct FontInfo {
    QFont font;
    QFontMetricsF metrics;
    double lineHeight;   // mm
    double maxCharWidth; // device units
};

} // namespace

// Exists for a single prepare call. It holds references to the Report and its layout, so binding
// writes source and field indices straight into the layout's expression nodes, and later passes
// read them there.
class Report::Preparer {
public:
    // Dereferences the layout; prepare checks that one is loaded before constructing.
    explicit Preparer(Report& r) : r_(r), layout_(*r.layout_) {}

    PreparedReport run()
    {
        // The print time is read once, so Date and Time print the same value on every page and in
        // both passes.
        now_ = r_.printTime_.value_or(QDateTime::currentDateTime());
        // Binding comes before any page is laid out, so every error about names appears first; it
        // also sets usesTotalPages_.
        bind();
        PreparedReport out = pass();
        // In the first pass TotalPages# evaluates to 0. Its page count feeds a second full pass,
        // whose output is the one returned.
        if (usesTotalPages_) {
            totalPages_ = out.pageCount();
            out = pass();
        }
        return out;
    }

private:
    // ---- binding --------------------------------------------------------------------

    [[noreturn]] void failAt(int line, const QString& what) const { throw layoutError(layout_.fileName, line, what); }

    // Exact, case-sensitive match; the index follows the order of sources_.
    int sourceIndex(const QString& name) const
    {
        for (size_t i = 0; i < r_.sources_.size(); ++i)
            if (r_.sources_[i].first == name)
                return int(i);
        return -1;
    }
    int userIndex(const QString& name) const
    {
        for (size_t i = 0; i < r_.userDataSets_.size(); ++i)
            if (r_.userDataSets_[i].name == name)
                return int(i);
        return -1;
    }
    // Only for error messages: data sources first, then user data sets, or "nenhum" when nothing
    // is registered.
    QString offeredNames() const
    {
        QStringList names;
        for (const auto& s : r_.sources_)
            names << s.first;
        for (const auto& u : r_.userDataSets_)
            names << u.name;
        return names.isEmpty() ? QStringLiteral("nenhum") : names.join(QStringLiteral(", "));
    }

    // The row count of a user data set that has rows; null for any other name.
    const std::function<int()>* userRows(const QString& name) const
    {
        // A user data set counts only when its rowCount function is set.
        const int u = userIndex(name);
        return u >= 0 && r_.userDataSets_[u].rowCount ? &r_.userDataSets_[u].rowCount : nullptr;
    }
    // Like offeredNames, but lists only the names that can drive a master-data band.
    QString rowNames() const
    {
        QStringList names;
        for (const auto& s : r_.sources_)
            names << s.first;
        for (const auto& u : r_.userDataSets_)
            if (u.rowCount)
                names << u.name;
        return names.isEmpty() ? QStringLiteral("nenhum") : names.join(QStringLiteral(", "));
    }

    // Resolves an expression tree in place. Registered data sources are searched before user data
    // sets, so a name registered as both binds to the data source.
    void bindExpr(Expr& e, int line)
    {
        switch (e.kind) {
        case Expr::Kind::Field: {
            const int s = sourceIndex(e.name);
            if (s >= 0) {
                const DataSource* src = r_.sources_[s].second;
                e.source = s;
                e.userDataSet = false;
                // A null source pointer binds no field and fails like an unknown field.
                e.field = src ? src->fieldIndex(e.member) : -1;
                if (e.field < 0)
                    failAt(line,
                           QStringLiteral("o conjunto de dados \"%1\" não tem o campo \"%2\"").arg(e.name, e.member));
                return;
            }
            const int u = userIndex(e.name);
            if (u < 0)
                failAt(line,
                       QStringLiteral("o conjunto de dados \"%1\" não existe neste relatório (os oferecidos são: %2)")
                           .arg(e.name, offeredNames()));
            // User data set members are not checked here; the member name goes to getValue at
            // evaluation.
            e.source = u;
            e.userDataSet = true;
            return;
        }
        case Expr::Kind::Variable:
            e.builtin = builtinVariable(e.name);
            if (e.builtin < 0)
                failAt(line, QStringLiteral("variável desconhecida \"%1\" (as do relatório são Date, Time, Page#, "
                                            "TotalPages# e Line#; campos se escrevem conjunto.campo)")
                                 .arg(e.name));
            // Any use of TotalPages# turns on the second pagination pass in run().
            if (e.builtin == TotalPages)
                usesTotalPages_ = true;
            return;
        case Expr::Kind::Call: {
            e.builtin = builtinFunction(e.name);
            if (e.builtin < 0) {
                // Registered functions match without regard to case; their argument count is not
                // checked.
                bool registered = false;
                for (const auto& f : r_.functions_)
                    registered = registered || f.name.compare(e.name, Qt::CaseInsensitive) == 0;
                if (!registered)
                    failAt(line, QStringLiteral("função desconhecida \"%1\"").arg(e.name));
            } else if (e.builtin == Sum) {
                if (e.args.size() != 1 || e.args[0]->kind != Expr::Kind::Field)
                    failAt(line, QStringLiteral("SUM leva um campo de um conjunto de dados: SUM(conjunto.campo)"));
            } else if (e.builtin == Count) {
                // COUNT's argument is parsed as a bare variable name. It is bound here to a data
                // source index and returns early, because binding it as a variable would fail as
                // unknown. User data sets are not accepted.
                if (e.args.size() != 1 || e.args[0]->kind != Expr::Kind::Variable || sourceIndex(e.args[0]->name) < 0)
                    failAt(line, QStringLiteral("COUNT leva o nome de um conjunto de dados: COUNT(conjunto)"));
                e.args[0]->source = sourceIndex(e.args[0]->name);
                return;
            } else if (e.args.size() != 2) {
                failAt(line, QStringLiteral("%1 leva dois argumentos: o formato e o valor").arg(e.name));
            }
            // Arguments are bound after the shape checks, so a wrong call shape is reported before
            // errors inside its arguments.
            for (auto& a : e.args)
                bindExpr(*a, line);
            // SUM iterates rows by index, which only registered data sources have, so a field of a
            // user data set is refused after binding tells which kind it is.
            if (e.builtin == Sum && e.args[0]->userDataSet)
                failAt(line, QStringLiteral("SUM soma um campo de um conjunto de dados com linhas, e \"%1\" é de "
                                            "variáveis")
                                 .arg(e.args[0]->name));
            return;
        }
        // Literals, negation and binary operators only need their children bound.
        default:
            for (auto& a : e.args)
                bindExpr(*a, line);
        }
    }

    // Every master-data band must name a data source or a user data set with a row count. Each
    // expression part is bound with its object's line for errors. Last, each source's current row
    // is recorded, so fields read outside master-data bands use that row.
    void bind()
    {
        for (BandDef& b : layout_.bands) {
            if (b.kind == BandKind::MasterData && sourceIndex(b.dataSet) < 0 && !userRows(b.dataSet))
                failAt(b.line,
                       QStringLiteral("o conjunto de dados \"%1\" não existe neste relatório (os oferecidos com "
                                      "linhas são: %2)")
                           .arg(b.dataSet, rowNames()));
            for (ObjectDef& o : b.objects)
                for (TextPart& p : o.parts)
                    if (p.expr)
                        bindExpr(*p.expr, o.line);
        }
        // One entry per source; pass() moves it through the rows of a master-data band and
        // restores it afterwards.
        rowOf_.resize(r_.sources_.size());
        for (size_t i = 0; i < r_.sources_.size(); ++i)
            rowOf_[i] = r_.sources_[i].second ? r_.sources_[i].second->currentRow() : -1;
    }

    // ---- evaluation -----------------------------------------------------------------

    QVariant fieldValue(const Expr& e) const
    {
        // A user data set has no row index here: getValue receives only the member name.
        if (e.userDataSet) {
            const auto& get = r_.userDataSets_[e.source].getValue;
            return get ? get(e.member) : QVariant();
        }
        const DataSource* src = r_.sources_[e.source].second;
        const int row = rowOf_[e.source];
        // A missing source, a source without a current row (-1), or a row past the end gives an
        // empty value.
        if (!src || row < 0 || row >= src->rowCount())
            return {};
        return src->value(row, e.field);
    }

    QVariant eval(const Expr& e, int line)
    {
        switch (e.kind) {
        case Expr::Kind::Number:
        case Expr::Kind::Text:
            // Numbers and texts were turned into their values by the parser.
            return e.literal;
        case Expr::Kind::Field:
            return fieldValue(e);
        case Expr::Kind::Variable:
            switch (e.builtin) {
            case Date:
                // Date and Time read now_, the same moment for the whole report.
                return now_.date();
            case Time:
                return now_.time();
            case Page:
                return page_;
            case TotalPages:
                return totalPages_;
            case Line:
                return line_;
            }
            return {};
        // Negating an empty value stays empty, so a blank field prints blank instead of a number.
        case Expr::Kind::Negate: {
            const QVariant v = eval(*e.args[0], line);
            if (!v.isValid() || v.isNull())
                return {};
            return -toNumber(v, line);
        }
        case Expr::Kind::Binary: {
            const QVariant a = eval(*e.args[0], line), b = eval(*e.args[1], line);
            // With text on either side, '+' joins the texts: "Total: " + 3 gives "Total: 3".
            // Otherwise both sides are numbers, and empty operands count as 0.
            const auto isText = [](const QVariant& v) { return v.typeId() == QMetaType::QString; };
            if (e.op == u'+' && (isText(a) || isText(b)))
                return defaultText(a) + defaultText(b);
            const double x = toNumber(a, line), y = toNumber(b, line);
            if (e.op == u'+')
                return x + y;
            if (e.op == u'-')
                return x - y;
            if (e.op == u'*')
                return x * y;
            // Any operator other than + - * is division here; a zero divisor is a layout error
            // naming the line, not an infinite value.
            if (y == 0)
                failAt(line, QStringLiteral("divisão por zero"));
            return x / y;
        }
        case Expr::Kind::Call:
            return call(e, line);
        }
        return {};
    }

    // Empty gives 0 and numbers give their double value. A string is parsed by fmt::strToFloat and
    // accepted when parsing succeeds or the string is blank; anything else fails, naming the value
    // and the layout line.
    double toNumber(const QVariant& v, int line)
    {
        if (!v.isValid() || v.isNull())
            return 0;
        if (isNumber(v))
            return v.toDouble();
        if (v.typeId() == QMetaType::QString) {
            bool ok = false;
            const double d = fmt::strToFloat(v.toString(), &ok);
            if (ok || v.toString().trimmed().isEmpty())
                return d;
        }
        failAt(line, QStringLiteral("\"%1\" não é um número").arg(defaultText(v)));
    }

    QVariant call(const Expr& e, int line)
    {
        switch (e.builtin) {
        // SUM runs over every row of the source, whatever its current row is, so it gives the same
        // total in a title, a data band or a footer.
        case Sum: {
            const Expr& f = *e.args[0];
            const DataSource* src = r_.sources_[f.source].second;
            double total = 0;
            for (int row = 0, n = src->rowCount(); row < n; ++row)
                total += toNumber(src->value(row, f.field), line);
            return total;
        }
        case Count:
            return r_.sources_[e.args[0]->source].second->rowCount();
        case FormatFloat: {
            // The first argument is the pattern, read as text; the second is the value.
            const QVariant v = eval(*e.args[1], line);
            return fmt::formatFloat(defaultText(eval(*e.args[0], line)), toNumber(v, line));
        }
        case FormatDateTime: {
            const QVariant v = eval(*e.args[1], line);
            // A value that is not a date prints as its default text and the pattern is ignored.
            if (!isDateLike(v))
                return defaultText(v);
            return formatDate(defaultText(eval(*e.args[0], line)), v);
        }
        // A registered function gets all its arguments evaluated first and then goes to the user
        // callback with its name in upper case; with no callback set, the call prints empty.
        default: {
            QVariantList args;
            for (const auto& a : e.args)
                args.append(eval(*a, line));
            if (!r_.userFunction_)
                return {};
            return r_.userFunction_(e.name.toUpper(), args);
        }
        }
    }

    // An object's format applies only to numbers and dates; other values ignore it. A plain
    // data-source field is shown by the source's displayText at its current row, while computed
    // values and user data set fields use defaultText.
    QString show(const TextPart& p, const ObjectDef& o)
    {
        const Expr& e = *p.expr;
        const QVariant v = eval(e, o.line);
        if (!v.isValid() || v.isNull())
            return {};
        if (!o.format.isEmpty()) {
            if (isNumber(v))
                return fmt::formatFloat(o.format, v.toDouble());
            if (isDateLike(v))
                return formatDate(o.format, v);
        }
        if (e.kind == Expr::Kind::Field && !e.userDataSet) {
            const DataSource* src = r_.sources_[e.source].second;
            return src->displayText(rowOf_[e.source], e.field);
        }
        return defaultText(v);
    }

    // The object's text is its literal parts and evaluated expressions joined in order.
    QString textOf(const ObjectDef& o)
    {
        QString s;
        for (const TextPart& p : o.parts)
            s += p.expr ? show(p, o) : p.literal;
        return s;
    }

    // ---- layout of objects ----------------------------------------------------------

    const FontInfo& fontOf(const ObjectDef& o)
    {
        // Cached by object address; the layout outlives the Preparer, and both passes share the
        // cache.
        auto it = fonts_.find(&o);
        if (it != fonts_.end())
            return it->second;
        QFont f(o.font.family);
        f.setPointSizeF(o.font.size);
        f.setBold(o.font.bold);
        f.setItalic(o.font.italic);
        f.setUnderline(o.font.underline);
        // No hinting, so the metrics follow the nominal point size instead of being snapped to the
        // measuring resolution.
        f.setHintingPreference(QFont::PreferNoHinting);
        QFontMetricsF fm(f, &measureDevice());
        // Line height is the font's line spacing converted from device units to mm.
        return fonts_.emplace(&o, FontInfo{f, fm, fm.lineSpacing() / kDotsPerMm, fm.maxWidth()}).first->second;
    }

    // Whether the text fits the width as it stands.
    static bool fits(const QString& text, const FontInfo& fi, double widthPx)
    {
        // Short texts fit without being measured: no character is wider than maxWidth.
        return text.size() * fi.maxCharWidth <= widthPx || fi.metrics.horizontalAdvance(text) <= widthPx;
    }

    // The text with "…" at its end, cut so that both fit the width: a text cut by its box
    // shows that it was cut.
    static QString elided(const QString& text, const FontInfo& fi, double widthPx)
    {
        const QString mark = QStringLiteral("…");
        const QFontMetricsF& fm = fi.metrics;
        // A box narrower than the mark itself shows nothing rather than run over its neighbours.
        if (fm.horizontalAdvance(mark) > widthPx)
            return {};
        // Binary search for the longest prefix that still fits with the mark. mid rounds up, so
        // `lo = mid` always moves forward: with 10 characters it tries 5, then 8 or 2, and so on.
        int lo = 0, hi = int(text.size());
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (fm.horizontalAdvance(text.left(mid) + mark) <= widthPx)
                lo = mid;
            else
                hi = mid - 1;
        }
        QString kept = text.left(lo);
        // At a word's end where one is near, so that no word shows cut in half.
        const qsizetype blank = kept.lastIndexOf(u' ');
        // Backs off to the last blank only when the cut falls inside a word and that blank lies in
        // the last third of what is kept. With 30 characters kept, a blank at 24 cuts there, but a
        // blank at 12 keeps the mid-word cut.
        if (lo < text.size() && !text[lo].isSpace() && blank > kept.size() * 2 / 3)
            kept.truncate(blank);
        // Trailing blanks go, so the mark follows the last visible character.
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        return kept + mark;
    }

    static QString cutToWidth(const QString& text, const FontInfo& fi, double widthPx)
    {
        return fits(text, fi, widthPx) ? text : elided(text, fi, widthPx);
    }

    // The width inside the padding on both sides, in device units; never negative.
    static double textWidthPx(const ObjectDef& o)
    {
        return std::max(0.0, (o.rect.width() - 2 * o.padding) * kDotsPerMm);
    }

    // Each paragraph that is unwrapped or empty becomes one line, cut with "…" when too wide, and
    // an empty paragraph keeps a blank line. Wrapped paragraphs are broken by QTextLayout at word
    // boundaries, or inside a word longer than the width.
    QStringList lay(const QString& text, const ObjectDef& o, const FontInfo& fi)
    {
        const double widthPx = textWidthPx(o);
        QStringList lines;
        const QStringList paragraphs = text.split(u'\n');
        for (const QString& par : paragraphs) {
            if (!o.wrap || par.isEmpty()) {
                lines << cutToWidth(par, fi, widthPx);
                continue;
            }
            QTextLayout tl(par, fi.font, &measureDevice());
            QTextOption opt;
            opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            tl.setTextOption(opt);
            tl.beginLayout();
            for (;;) {
                QTextLine l = tl.createLine();
                if (!l.isValid())
                    break;
                // Every line gets the full width; QTextLayout decides where each ends.
                l.setLineWidth(widthPx);
                QString piece = par.mid(l.textStart(), l.textLength());
                // Trailing blanks of a wrapped line are dropped so right or centred alignment is
                // not shifted by them.
                while (!piece.isEmpty() && piece.back().isSpace())
                    piece.chop(1);
                lines << piece;
            }
            tl.endLayout();
        }
        return lines;
    }

    // Items in band coordinates (mm from the band's top); height may exceed the layout height when
    // items stretch.
    struct BandOut {
        std::vector<PageItem> items;
        double height = 0;
    };

    // Evaluates every object of a band for the current row and page. The band's height becomes the
    // larger of its layout height and the lowest item bottom, so stretched texts make the band
    // taller.
    BandOut evaluate(const BandDef& band)
    {
        BandOut out;
        out.height = band.height;
        for (const ObjectDef& o : band.objects) {
            PageItem it;
            it.rect = o.rect;
            switch (o.kind) {
            case ObjectDef::Kind::Text: {
                it.kind = PageItem::Kind::Text;
                const FontInfo& fi = fontOf(o);
                const QString text = textOf(o);
                // Empty text gives no lines, so the item draws only its fill and frame.
                it.lines = text.isEmpty() ? QStringList() : lay(text, o, fi);
                it.font = fi.font;
                it.color = o.color;
                it.align = o.align;
                it.lineHeight = fi.lineHeight;
                it.padding = o.padding;
                it.fill = o.fill;
                it.frame = o.frame;
                // Three lines of 4.2 mm with 1 mm padding need 12.6 + 2 = 14.6 mm.
                const double needed = it.lines.size() * fi.lineHeight + 2 * o.padding;
                if (o.stretch && needed > o.rect.height()) {
                    it.rect.setHeight(needed);
                } else {
                    // Lines that do not fit the box are not drawn (at least one is); the last
                    // one drawn ends in "…", so the cut shows.
                    const int fit =
                        std::max(1, int(std::floor((o.rect.height() - 2 * o.padding) / fi.lineHeight + 0.05)));
                    // The 0.05 added to `fit` above lets a box exactly n lines high hold n lines
                    // despite rounding: a 14.6 mm box with 1 mm padding and 4.2 mm lines gives
                    // 12.6 / 4.2 ≈ 3.0, and with the 0.05 the floor is 3.
                    if (it.lines.size() > fit) {
                        it.lines = it.lines.mid(0, fit);
                        QString& last = it.lines.back();
                        // A last line already elided by lay keeps its mark; otherwise "…" is
                        // appended when that still fits, and the line is elided to make room when
                        // it does not.
                        if (!last.endsWith(u'…')) {
                            while (!last.isEmpty() && last.back().isSpace())
                                last.chop(1);
                            const QString marked = last + QStringLiteral("…");
                            last = fits(marked, fi, textWidthPx(o)) ? marked : elided(last, fi, textWidthPx(o));
                        }
                    }
                }
                break;
            }
            case ObjectDef::Kind::Line:
                it.kind = PageItem::Kind::Line;
                it.lineWidth = o.lineWidth;
                it.lineColor = o.lineColor;
                break;
            case ObjectDef::Kind::Rect:
                it.kind = PageItem::Kind::Rect;
                it.fill = o.fill;
                it.frame = o.frame;
                break;
            case ObjectDef::Kind::Picture: {
                it.kind = PageItem::Kind::Picture;
                // Pictures are looked up by name in the layout's images; an unknown name fails at
                // the object's line.
                const auto img = layout_.images.constFind(o.picture);
                if (img == layout_.images.constEnd())
                    failAt(o.line, QStringLiteral("a figura \"%1\" não existe no layout").arg(o.picture));
                it.image = *img;
                // keepAspect scales the image to fit the box and centres it. A 200×100 image in a
                // 50×50 mm box becomes 50×25 mm, moved down 12.5 mm. An image with no size fills
                // the whole box.
                if (o.keepAspect && img->width() > 0 && img->height() > 0) {
                    QSizeF sz(img->width(), img->height());
                    sz.scale(o.rect.size(), Qt::KeepAspectRatio);
                    it.rect = QRectF(o.rect.x() + (o.rect.width() - sz.width()) / 2,
                                     o.rect.y() + (o.rect.height() - sz.height()) / 2, sz.width(), sz.height());
                }
                break;
            }
            case ObjectDef::Kind::Barcode: {
                it.kind = PageItem::Kind::Bars;
                // Bars are cached by their trimmed data across rows and both passes, so each
                // distinct value is encoded once. The encoder's invalid_argument becomes a layout
                // error carrying its message.
                const QString data = textOf(o).trimmed();
                auto cached = bars_.constFind(data);
                if (cached == bars_.constEnd()) {
                    try {
                        cached =
                            bars_.insert(data, std::make_shared<const std::vector<QRectF>>(interleaved2of5Bars(data)));
                    } catch (const std::invalid_argument& e) {
                        failAt(o.line, QString::fromStdString(e.what()));
                    }
                }
                // The bars are held by shared pointer, so items of many rows share one vector.
                it.bars = *cached;
                // With a caption, the bars take the top 78% of the box and the text takes the
                // bottom 20%, leaving a 2% gap. The caption uses the object's font, centred in
                // black, and is added before the bars item.
                if (o.barcodeText) {
                    it.rect.setHeight(o.rect.height() * 0.78);
                    PageItem caption;
                    caption.kind = PageItem::Kind::Text;
                    const FontInfo& fi = fontOf(o);
                    caption.rect =
                        QRectF(o.rect.x(), o.rect.y() + o.rect.height() * 0.8, o.rect.width(), o.rect.height() * 0.2);
                    caption.lines = QStringList{data};
                    caption.font = fi.font;
                    caption.color = Qt::black;
                    caption.align = Qt::AlignHCenter | Qt::AlignVCenter;
                    caption.lineHeight = fi.lineHeight;
                    out.items.push_back(std::move(caption));
                }
                break;
            }
            }
            // The band grows to reach its lowest item, such as a stretched text.
            out.height = std::max(out.height, it.rect.bottom());
            out.items.push_back(std::move(it));
        }
        return out;
    }

    // ---- pagination -----------------------------------------------------------------

    void put(BandOut&& b, double top)
    {
        // Moves a band's items onto the current page, shifted by the left margin and by `top` (mm
        // on the page), and counts each item against the page limits.
        auto& items = pages_.back().items;
        for (PageItem& it : b.items) {
            it.rect.translate(layout_.margins.left(), top);
            count(it);
            items.push_back(std::move(it));
        }
    }

    // What a page holds, kept within what a prepared report may hold (PreparedReport.h),
    // so that every report prepared can be saved and opened again.
    void count(const PageItem& it)
    {
        // Running totals for the current page, reset by startPage. Bars are counted per item, even
        // when items share one vector. Exceeding any limit throws, naming the page and what passed
        // the limit.
        ++onPage_.items;
        onPage_.lines += int(it.lines.size());
        for (const QString& l : it.lines)
            onPage_.chars += int(l.size());
        onPage_.bars += it.bars ? int(it.bars->size()) : 0;
        const auto over = [&](int n, int max, const char* what) {
            if (n > max)
                throw ReportError(
                    QStringLiteral("O relatório \"%1\" não pôde ser preparado: a página %2 passaria de %3 "
                                   "%4, o máximo que o programa desenha numa página. Corrija no layout "
                                   "as faixas de altura zero ou os textos de fonte muito pequena.")
                        .arg(layout_.fileName)
                        .arg(page_)
                        .arg(max)
                        .arg(QString::fromUtf8(what)));
        };
        over(onPage_.items, kMaxItemsPerPage, "objetos");
        over(onPage_.lines, kMaxLinesPerPage, "linhas de texto");
        over(onPage_.chars, kMaxCharsPerPage, "caracteres");
        over(onPage_.bars, kMaxBarsPerPage, "barras de códigos de barras");
    }

    void startPage()
    {
        // The page limit is checked before a page is added, so at most kMaxPages pages are ever
        // made.
        if (int(pages_.size()) >= kMaxPages)
            throw ReportError(QStringLiteral("O relatório \"%1\" passa de %2 páginas, o máximo que o programa "
                                             "prepara. Escolha um período menor ou menos documentos.")
                                  .arg(layout_.fileName)
                                  .arg(portuguese().toString(kMaxPages)));
        pages_.emplace_back();
        onPage_ = {};
        ++page_;
        y_ = layout_.margins.top();
        bottom_ = layout_.pageSize.height() - layout_.margins.bottom();
        pageFooter_.reset();
        // The page footer is evaluated now, with this page's number, so its height reserves room
        // at the bottom. It is put on the page only in finishPage.
        if (const BandDef* pf = layout_.band(BandKind::PageFooter)) {
            pageFooter_ = evaluate(*pf);
            bottom_ -= pageFooter_->height;
        }
        if (const BandDef* ph = layout_.band(BandKind::PageHeader)) {
            BandOut b = evaluate(*ph);
            const double h = b.height;
            put(std::move(b), y_);
            y_ += h;
        }
        // The column header of the master-data band in progress repeats under the page header on
        // each new page.
        if (columnHeader_) {
            BandOut b = evaluate(*columnHeader_);
            const double h = b.height;
            put(std::move(b), y_);
            y_ += h;
        }
        // contentTop_ marks where the page body starts; place() compares against it to tell an
        // empty page from a used one.
        contentTop_ = y_;
    }

    void finishPage()
    {
        // Puts the footer from startPage with its bottom on the bottom margin. Resetting it makes
        // a second call put nothing.
        if (pageFooter_) {
            const double h = pageFooter_->height;
            put(std::move(*pageFooter_), layout_.pageSize.height() - layout_.margins.bottom() - h);
            pageFooter_.reset();
        }
    }

    // A row of a master-data band on the current page: the page's outline names its rows.
    void markRow()
    {
        PreparedPage& page = pages_.back();
        // 0 means no row yet, since line_ numbers rows from 1.
        if (page.firstRow == 0)
            page.firstRow = line_;
        page.lastRow = line_;
    }

    // Puts the band at the running position and moves that position down by the band's height.
    void putHere(BandOut&& b, bool row)
    {
        const double h = b.height;
        put(std::move(b), y_);
        y_ += h;
        if (row)
            markRow();
    }

    // How much of the band's top fits in `room` (mm): the height at which it can be cut so
    // that no picture, barcode or slanted line is cut, and a text only between two of its
    // lines (boxes and upright lines are cut anywhere). 0 when nothing of it fits.
    static double cutHeight(const BandOut& b, double room)
    {
        // Every item that straddles the cut lowers it. A text lowers it to the bottom of its last
        // whole line above the cut; a picture, barcode or slanted line lowers it to its top; boxes
        // and upright lines are ignored. The scan repeats, because a lower cut can make another
        // item straddle.
        constexpr double eps = 1e-6;
        double cut = room;
        for (bool lowered = true; lowered && cut > eps;) {
            lowered = false;
            for (const PageItem& it : b.items) {
                const QRectF r = it.rect.normalized();
                if (r.bottom() <= cut + eps || r.top() >= cut - eps)
                    continue;
                double to = r.top();
                // Example: room 30, a text with line bottoms 16, 22, 28 and 34 lowers the cut to
                // 28; a picture from 25 to 40 lowers it to 25; rescanning, the text's last whole
                // line above 25 ends at 22, so the cut is 22.
                if (it.kind == PageItem::Kind::Rect || (it.kind == PageItem::Kind::Line && r.width() == 0))
                    continue;
                if (it.kind == PageItem::Kind::Text) {
                    for (int l = int(it.lines.size()) - 1; l >= 0; --l) {
                        const double bottom = textLineRow(it, l).bottom();
                        if (bottom <= cut + eps) {
                            to = bottom;
                            break;
                        }
                    }
                    // A text with no lines does not lower the cut; a text with no whole line above
                    // it lowers it to its top.
                    if (it.lines.isEmpty())
                        continue;
                }
                if (to < cut - eps) {
                    cut = to;
                    lowered = true;
                }
            }
        }
        return std::max(0.0, cut);
    }

    // Cuts the band at `cut` (from cutHeight): what lies above stays in `b`, the rest is
    // answered, moved up to start at its own top. A text cut between its lines goes on
    // below with its frame and fill, from the top of its box.
    static BandOut splitAt(BandOut& b, double cut)
    {
        // Items wholly above the cut stay in the band, and items wholly below move up by the cut.
        // An item that straddles it is split into an upper part and a copy that goes on below.
        constexpr double eps = 1e-6;
        BandOut rest;
        std::vector<PageItem> kept;
        for (PageItem& it : b.items) {
            const QRectF r = it.rect.normalized();
            if (r.bottom() <= cut + eps) {
                kept.push_back(std::move(it));
                continue;
            }
            if (r.top() >= cut - eps) {
                it.rect.translate(0, -cut);
                rest.items.push_back(std::move(it));
                continue;
            }
            PageItem below = it;
            if (it.kind == PageItem::Kind::Text) {
                // The lines whose rows end at or above the cut stay, and the rest go below; both
                // halves are aligned to the top so the text reads on without a gap.
                int n = 0;
                while (n < it.lines.size() && textLineRow(it, n).bottom() <= cut + eps)
                    ++n;
                below.lines = it.lines.mid(n);
                it.lines = it.lines.mid(0, n);
                it.align = (it.align & ~Qt::AlignVertical_Mask) | Qt::AlignTop;
                below.align = it.align;
            }
            it.rect = QRectF(r.left(), r.top(), r.width(), cut - r.top());
            // The part below is at least as tall as its remaining lines need, so the continued
            // text fits its box.
            double belowHeight = r.bottom() - cut;
            if (below.kind == PageItem::Kind::Text)
                belowHeight = std::max(belowHeight, below.lines.size() * below.lineHeight + 2 * below.padding);
            below.rect = QRectF(r.left(), 0, r.width(), belowHeight);
            kept.push_back(std::move(it));
            // An empty text remainder with no fill and no frame is dropped; every other remainder
            // goes on.
            if (below.kind != PageItem::Kind::Text || !below.lines.isEmpty() || below.fill.isValid() ||
                below.frame.any())
                rest.items.push_back(std::move(below));
        }
        b.items = std::move(kept);
        // The remainder is as tall as what was left of the band, or as its lowest item.
        rest.height = b.height - cut;
        for (const PageItem& it : rest.items)
            rest.height = std::max(rest.height, it.rect.normalized().bottom());
        b.height = cut;
        return rest;
    }

    // Places a band where the page goes on. One that does not fit in what is left goes to
    // the next page; one taller than a page's free area is cut between lines and goes on
    // over as many pages as it needs, each with its page header and footer, so that no
    // text runs over the page footer or off the sheet.
    void place(const BandDef& band, bool row = false)
    {
        // The band is evaluated once for the current page and is placed in one of three ways,
        // tried in order.
        constexpr double eps = 1e-6;
        BandOut b = evaluate(band);
        // It fits in what is left of this page.
        if (y_ + b.height <= bottom_ + eps) {
            putHere(std::move(b), row);
            return;
        }
        // It moves whole to a new page when the page already has content and the band fits an
        // empty page's body; it is evaluated again so that Page# and the page footer read the new
        // page.
        if (y_ > contentTop_ + eps && b.height <= bottom_ - contentTop_ + eps) {
            finishPage();
            startPage();
            putHere(evaluate(band), row); // page-dependent values read the new page
            return;
        }
        // Otherwise the band is cut at cutHeight and placed piece by piece, one piece per page.
        for (;;) {
            if (y_ + b.height <= bottom_ + eps) {
                putHere(std::move(b), row);
                return;
            }
            const double cut = cutHeight(b, bottom_ - y_);
            // When nothing fits, a used page is closed and the rest tried on a fresh one. On an
            // empty page the band is put whole and runs past the bottom, so the loop always ends.
            if (cut <= eps) {
                if (y_ > contentTop_ + eps) {
                    finishPage();
                    startPage();
                    continue;
                }
                // Not even a line of it fits an empty page (a picture taller than the page).
                putHere(std::move(b), row);
                return;
            }
            // The top part stays on this page, and the remainder continues at the top of the next
            // one.
            BandOut rest = splitAt(b, cut);
            putHere(std::move(b), row);
            finishPage();
            startPage();
            b = std::move(rest);
        }
    }

    // Places the footer that follows the master-data band at `i`, if one does; answers the
    // index of the last band placed.
    size_t placeFooterAfter(size_t i)
    {
        // Page header and footer bands between the data band and its footer are skipped. The index
        // answered lets pass() skip the footer, which is placed only here; the default case in
        // pass() ignores footers.
        const auto& bands = layout_.bands;
        size_t j = i + 1;
        while (j < bands.size() && (bands[j].kind == BandKind::PageHeader || bands[j].kind == BandKind::PageFooter))
            ++j;
        if (j < bands.size() && bands[j].kind == BandKind::Footer) {
            place(bands[j]);
            return j;
        }
        return i;
    }

    // Resets the pagination state and walks the bands in layout order, placing titles, column
    // headers and master-data rows; the last page's footer is put at the end.
    PreparedReport pass()
    {
        pages_.clear();
        page_ = 0;
        line_ = 0;
        columnHeader_ = nullptr;
        startPage();
        const auto& bands = layout_.bands;
        for (size_t i = 0; i < bands.size(); ++i) {
            const BandDef& b = bands[i];
            switch (b.kind) {
            case BandKind::Title:
                place(b);
                break;
            case BandKind::ColumnHeader:
                place(b);
                // From here, each new page repeats this column header until the master-data band
                // ends.
                columnHeader_ = &b;
                break;
            case BandKind::MasterData: {
                const int s = sourceIndex(b.dataSet);
                // bind() has already made sure such a name has a row count, so userRows is not
                // null here.
                if (s < 0) { // a user data set with rows
                    // A negative row count counts as zero rows.
                    const int n = std::max(0, (*userRows(b.dataSet))());
                    for (int row = 0; row < n; ++row) {
                        line_ = row + 1;
                        place(b, true);
                    }
                    columnHeader_ = nullptr;
                    i = placeFooterAfter(i);
                    line_ = 0;
                    break;
                }
                const DataSource* src = r_.sources_[s].second;
                // The current row is saved and restored after the band, so fields read outside the
                // band see the source's own row again.
                const int saved = rowOf_[s];
                for (int row = 0, n = src ? src->rowCount() : 0; row < n; ++row) {
                    rowOf_[s] = row;
                    line_ = row + 1;
                    place(b, true);
                }
                columnHeader_ = nullptr;
                // The footer is placed before the row is restored, so it reads the last row, and
                // line_ still holds the row count.
                i = placeFooterAfter(i); // it reads the last row
                line_ = 0;
                rowOf_[s] = saved;
                break;
            }
            default: // page bands are placed with each page; footers with their rows
                break;
            }
        }
        // Puts the last page's footer, which startPage has already evaluated.
        finishPage();
        PreparedReport out;
        out.pageSize = layout_.pageSize;
        out.landscape = layout_.landscape;
        out.pages = std::move(pages_);
        return out;
    }

    Report& r_;
    // Not const: binding stores source, field and builtin indices in the layout's expressions.
    Layout& layout_;
    QDateTime now_;
    bool usesTotalPages_ = false;
    int totalPages_ = 0;
    // The row each data source's fields read, indexed like Report::sources_; -1 means none.
    std::vector<int> rowOf_;
    std::unordered_map<const ObjectDef*, FontInfo> fonts_;
    // Barcode bars keyed by their trimmed data.
    QHash<QString, std::shared_ptr<const std::vector<QRectF>>> bars_;

    std::vector<PreparedPage> pages_;
    struct PageCounts {
        int items = 0, lines = 0, chars = 0, bars = 0;
    } onPage_;
    // The 1-based number of the page being filled.
    int page_ = 0;
    // The 1-based row within the master-data band in progress, and 0 outside one.
    int line_ = 0;
    // y_ is the next free position on the page in mm; bottom_ is the limit above the page footer;
    // contentTop_ is where the body starts, below the headers.
    double y_ = 0, bottom_ = 0, contentTop_ = 0;
    const BandDef* columnHeader_ = nullptr;
    std::optional<BandOut> pageFooter_;
};

PreparedReport Report::prepare()
{
    // Without a layout there is nothing to prepare; this also keeps Preparer from dereferencing an
    // empty layout.
    if (!layout_)
        throw ReportError(QStringLiteral("Nenhum layout de relatório foi carregado."));
    return Preparer(*this).run();
}

} // namespace report
