/*
 * Finds and copies text in a prepared report, names its pages for an outline, picks a free name
 * for a quick PDF export, and saves and opens a prepared report as a JSON file. findText folds the
 * needle and each printed line one character for one, so offsets found in folded text are offsets
 * in the printed line, and textSpanRect turns them into millimetre boxes. savePrepared writes the
 * file a piece at a time: the header, the pictures as base64 PNG, then one JSON object per page.
 * openPrepared checks the file's size, then streams it through Reader, a SAX handler that tracks
 * nested contexts on a stack, builds each item when its object closes and counts the page limits
 * as values arrive. Every fault Reader finds is thrown as Malformed and becomes a ReportError
 * naming the file.
 */
#include "PreparedText.h"

#include "Measure.h"
#include "ReportError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace report {

namespace {

// A character as find compares it: its base letter (accents dropped), in lower case. One
// character for one, so places in the folded text are places in the printed one.
QChar folded(QChar c)
{
    // Only non-ASCII characters with a canonical decomposition are replaced, and only by the first
    // character of it: 'é' decomposes into 'e' and a combining accent, so it becomes 'e'.
    // Compatibility decompositions are left alone.
    if (c.unicode() >= 0x80 && c.decompositionTag() == QChar::Canonical) {
        const QString d = c.decomposition();
        if (!d.isEmpty())
            c = d.at(0);
    }
    // QChar::toCaseFolded returns a single QChar, so the text keeps its length.
    return c.toCaseFolded();
}

QString foldedText(const QString& s)
{
    // The result has the input's size and is filled position by position, so index i of the result
    // always stands for index i of s.
    QString out(s.size(), Qt::Uninitialized);
    for (int i = 0; i < s.size(); ++i)
        out[i] = folded(s[i]);
    return out;
}

// Widths are measured on measureDevice(); textSpanRect divides them by kDotsPerMm to get
// millimetres.
QFontMetricsF metricsOf(const QFont& font)
{
    return QFontMetricsF(font, &measureDevice());
}

} // namespace

QRectF textSpanRect(const PageItem& item, int line, int start, int length)
{
    const QRectF row = textLineRow(item, line);
    // QStringList::value gives an empty string for a line index out of range, so such a line gives
    // a span of zero width.
    const QString text = item.lines.value(line);
    const QFontMetricsF fm = metricsOf(item.font);
    const double whole = fm.horizontalAdvance(text) / kDotsPerMm;
    double x = row.left();
    if (item.align & Qt::AlignRight)
        x = row.right() - whole;
    else if (item.align & Qt::AlignHCenter)
        x = row.left() + (row.width() - whole) / 2;
    const double before = fm.horizontalAdvance(text.left(start)) / kDotsPerMm;
    const double span = fm.horizontalAdvance(text.mid(start, length)) / kDotsPerMm;
    return QRectF(x + before, row.top(), span, row.height());
}

std::vector<TextHit> findText(const PreparedReport& report, const QString& needle)
{
    std::vector<TextHit> hits;
    const QString wanted = foldedText(needle);
    // A needle of nothing but spaces finds nothing; spaces inside a needle that also has other
    // characters still count.
    if (wanted.trimmed().isEmpty())
        return hits;
    for (int p = 0; p < report.pageCount(); ++p) {
        std::vector<TextHit> onPage;
        const auto& items = report.pages[p].items;
        for (int i = 0; i < int(items.size()); ++i) {
            const PageItem& it = items[i];
            if (it.kind != PageItem::Kind::Text)
                continue;
            for (int l = 0; l < it.lines.size(); ++l) {
                const QString line = foldedText(it.lines[l]);
                // Each search resumes after the end of the previous hit, so overlapping matches
                // are not reported: "aa" in "aaa" gives one hit, at 0. Since folding is one for
                // one, `at` and the length also fit the unfolded line that textSpanRect measures.
                for (qsizetype at = line.indexOf(wanted); at >= 0; at = line.indexOf(wanted, at + wanted.size()))
                    onPage.push_back(
                        {p, i, l, int(at), int(wanted.size()), textSpanRect(it, l, int(at), int(wanted.size()))});
            }
        }
        // Hits whose tops lie within 0.5 mm of each other count as one row and are ordered by
        // their left edge; stable sorting keeps the order of items for hits that compare equal.
        std::stable_sort(onPage.begin(), onPage.end(), [](const TextHit& a, const TextHit& b) {
            if (std::abs(a.rect.top() - b.rect.top()) > 0.5)
                return a.rect.top() < b.rect.top();
            return a.rect.left() < b.rect.left();
        });
        // Pages are handled in order, so the result runs from the first page to the last and is
        // sorted only within each page.
        hits.insert(hits.end(), onPage.begin(), onPage.end());
    }
    return hits;
}

// Copies the text of the lines whose drawn text meets `area`, one output row per visual row of
// lines, with cells joined by tabs and rows joined by newlines.
QString textInArea(const PreparedPage& page, const QRectF& area)
{
    struct Piece {
        QRectF rect;   // the line as drawn
        double column; // the left edge of its box: the lines of one box share a column
        QString text;
    };
    std::vector<Piece> pieces;
    for (const PageItem& it : page.items) {
        if (it.kind != PageItem::Kind::Text)
            continue;
        for (int l = 0; l < it.lines.size(); ++l) {
            // An empty line has no drawn width and would add only an empty cell.
            if (it.lines[l].isEmpty())
                continue;
            // The test uses the extent of the printed text, not the item's box, so a line whose
            // box meets the area but whose characters do not is left out.
            const QRectF drawn = textSpanRect(it, l, 0, int(it.lines[l].size()));
            if (drawn.intersects(area))
                pieces.push_back({drawn, it.rect.normalized().left(), it.lines[l]});
        }
    }
    // The columns: the left edges of the boxes met, those less than half a millimetre apart
    // taken as one. A line goes to its box's column in every row, so the lines of a
    // wrapped box stay under their column when pasted into a spreadsheet.
    std::vector<double> columns;
    for (const Piece& p : pieces)
        columns.push_back(p.column);
    // Each column is compared with the last edge kept, not with the previous column: columns 10,
    // 10.3, 10.9 and 40 give edges 10, 10.9 and 40, since 10.3 is within 0.5 of 10 but 10.9 is
    // not.
    std::sort(columns.begin(), columns.end());
    std::vector<double> edges;
    for (double c : columns)
        if (edges.empty() || c - edges.back() > 0.5)
            edges.push_back(c);
    // Gives the last edge no more than 0.5 mm right of `left`. Every column either became an edge
    // or lies within 0.5 mm right of one, so each piece finds the edge its column was merged into.
    const auto columnOf = [&](double left) {
        int best = 0;
        for (int i = 0; i < int(edges.size()); ++i)
            if (edges[size_t(i)] <= left + 0.5)
                best = i;
        return best;
    };
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.rect.center().y() < b.rect.center().y(); });
    // Pieces whose middles lie within half a line of the row's first piece share its row.
    QStringList rows;
    // A row takes pieces while their middle is less than half the first piece's height below its
    // middle: a first line with middle at 100 mm and height 4 mm takes the following pieces whose
    // middles lie above 102 mm.
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        while (j < pieces.size() &&
               pieces[j].rect.center().y() - pieces[i].rect.center().y() < pieces[i].rect.height() / 2)
            ++j;
        // Within a row the pieces go left to right, so two pieces that fall into one column join
        // in reading order.
        std::stable_sort(pieces.begin() + long(i), pieces.begin() + long(j),
                         [](const Piece& a, const Piece& b) { return a.rect.left() < b.rect.left(); });
        QStringList cells;
        for (size_t k = i; k < j; ++k) {
            const int c = columnOf(pieces[k].column);
            // Empty cells are added up to the piece's column, so column c always lands after c
            // tabs and empty columns keep their place.
            while (cells.size() <= c)
                cells << QString();
            QString& cell = cells[c];
            // Pieces of one column within one row are joined with a space.
            cell += (cell.isEmpty() ? QString() : QStringLiteral(" ")) + pieces[k].text;
        }
        rows << cells.join(u'\t');
        i = j;
    }
    return rows.join(u'\n');
}

// One entry per page, numbered from 1; when a page has master-data rows it adds the single row or
// the range from firstRow to lastRow.
QStringList pageOutline(const PreparedReport& report)
{
    QStringList out;
    for (int p = 0; p < report.pageCount(); ++p) {
        const PreparedPage& page = report.pages[p];
        QString entry = QStringLiteral("Página %1").arg(p + 1);
        if (page.firstRow > 0)
            entry += page.firstRow == page.lastRow
                         ? QStringLiteral(" (linha %1)").arg(page.firstRow)
                         : QStringLiteral(" (linhas %1 a %2)").arg(page.firstRow).arg(page.lastRow);
        out << entry;
    }
    return out;
}

// Uses the trimmed title, or a default name when it is blank, and replaces each character in the
// listed set, and each control character, with '-'. Then it appends the time in the given pattern,
// which itself uses no replaced character. When "name.pdf" exists it tries "name (2).pdf", then
// "(3)", and so on until a name is free.
QString quickExportPath(const QString& folder, const QString& title, const QDateTime& when)
{
    QString base = title.trimmed().isEmpty() ? QStringLiteral("Relatório") : title.trimmed();
    for (QChar& c : base)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'-';
    base += when.toString(QStringLiteral(" yyyy-MM-dd HH-mm-ss"));
    const QDir dir(folder);
    QString path = dir.filePath(base + QStringLiteral(".pdf"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).pdf").arg(base).arg(n));
    return path;
}

// ---- The file of a prepared report ---------------------------------------------------------

namespace {

// Written at the head of every saved file; Reader refuses a file whose "format" differs or whose
// "version" is not this integer.
const QString kFormat = QStringLiteral("morlidex-prepared-report");
constexpr int kVersion = 1;
// Above the largest report the engine writes (about 512 MB, most of it pictures). Memory is
// bounded by what a page may hold, not by this.
constexpr qint64 kMaxFileBytes = 768ll * 1024 * 1024;

// [x, y, width, height]: the order in which Reader reads "rect" and each bar.
nlohmann::json rectJson(const QRectF& r)
{
    return nlohmann::json::array({r.x(), r.y(), r.width(), r.height()});
}

// toStdString encodes as UTF-8, the encoding JSON text uses.
std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Two words, horizontal then vertical, as finishItem splits them on the space. Right wins over
// centre and bottom over middle; anything else is written as left and top. Example: AlignRight |
// AlignVCenter gives "right middle".
QString alignName(Qt::Alignment a)
{
    QString h = a & Qt::AlignRight     ? QStringLiteral("right")
                : a & Qt::AlignHCenter ? QStringLiteral("center")
                                       : QStringLiteral("left");
    QString v = a & Qt::AlignBottom    ? QStringLiteral("bottom")
                : a & Qt::AlignVCenter ? QStringLiteral("middle")
                                       : QStringLiteral("top");
    return h + u' ' + v;
}

// The keys are those Reader's Frame context looks for; the colour is written as #AARRGGBB, so
// alpha is kept.
nlohmann::json frameJson(const Frame& f)
{
    return {{"left", f.left},     {"top", f.top},     {"right", f.right},
            {"bottom", f.bottom}, {"width", f.width}, {"color", utf8(f.color.name(QColor::HexArgb))}};
}

// The names finishItem maps back to kinds; an empty string for any value outside the enum.
QString kindName(PageItem::Kind k)
{
    switch (k) {
    case PageItem::Kind::Text:
        return QStringLiteral("text");
    case PageItem::Kind::Line:
        return QStringLiteral("line");
    case PageItem::Kind::Rect:
        return QStringLiteral("rect");
    case PageItem::Kind::Picture:
        return QStringLiteral("picture");
    case PageItem::Kind::Bars:
        return QStringLiteral("bars");
    }
    return {};
}

// What is wrong with a file being read: the reader stops at the first fault.
struct Malformed {
    // The message shown to the user; openPrepared puts it into a ReportError after the file's
    // name.
    QString what;
};
// Thrown from inside the parser's callbacks, it leaves sax_parse and read, and is caught in
// openPrepared.
[[noreturn]] void malformed(const QString& what)
{
    throw Malformed{what};
}

using Json = nlohmann::json;

// The keys passed in are plain ASCII literals of this file.
QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

// Reads the file event by event as it is parsed, straight into pages: nothing of the file
// is held but the item being read, and what a page may hold is counted as it is read, so
// that a file holding more than the engine writes is refused before it is held.
class Reader : public nlohmann::json_sax<Json> {
public:
    // sax_parse returns false when parse_error was called, and the position stored there goes into
    // the message. The members of the root are checked only after the whole text is parsed, since
    // they may come in any order. The page size is read last, once where_ is cleared, so its
    // message carries no page prefix.
    PreparedReport read(std::istream& in)
    {
        if (!Json::sax_parse(in, this))
            malformed(QStringLiteral("não é um relatório preparado do Morlidex (o texto para no caractere %1)")
                          .arg(qulonglong(errorAt_)));
        if (!formatSeen_)
            malformed(QStringLiteral("não é um relatório preparado do Morlidex"));
        if (!versionSeen_)
            badVersion(Json());
        if (!imagesSeen_)
            malformed(QStringLiteral("falta a lista \"images\""));
        if (!pagesSeen_)
            malformed(QStringLiteral("falta a lista \"pages\""));
        where_.clear();
        if (!pageSizeSeen_)
            malformed(QStringLiteral("falta \"page\""));
        // Width and height must each be a number from 20 to 2000 mm, and "landscape" must be true
        // or false; any missing one is null and refused.
        report_.pageSize = QSizeF(number(pageSize_[0], "width", 20, 2000), number(pageSize_[1], "height", 20, 2000));
        report_.landscape = flag(pageSize_[2], "landscape");
        return std::move(report_);
    }

    // ---- the parser's events ----------------------------------------------------------
    bool null() override { return scalar(Json()); }
    // Every value event wraps its value in a Json and hands it to scalar, which decides by the
    // innermost context what to do with it.
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(std::move(v))); }
    // Passed on as null, so where a value is required it is refused like a missing one.
    bool binary(binary_t&) override { return scalar(Json()); }
    // The key is kept on the innermost level until the next value or container reads it; for a
    // member stored by name, a repeated key leaves the later value.
    bool key(string_t& k) override
    {
        if (!stack_.empty())
            stack_.back().key = std::move(k);
        return true;
    }
    // The new object's context comes from its parent's context and the key it stands under. An
    // object under an unknown key, or where none is expected, is Skip, and everything inside it is
    // ignored. Objects where a picture, a text line or a bar should be are refused.
    bool start_object(std::size_t) override
    {
        Ctx c = Ctx::Skip;
        if (stack_.empty()) {
            // Only the outermost object is Root; an outermost array is Skip, so none of its
            // contents is read and read then refuses the file for its missing "format".
            c = Ctx::Root;
        } else {
            const std::string& k = stack_.back().key;
            switch (stack_.back().ctx) {
            case Ctx::Root:
                if (k == "page") {
                    pageSizeSeen_ = true;
                    c = Ctx::PageSize;
                }
                break;
            case Ctx::Pages:
                // Each object in the "pages" list begins a new page, which checks the page limit
                // and resets the page's counters.
                startPage();
                c = Ctx::Page;
                break;
            case Ctx::Items:
                startItem();
                c = Ctx::Item;
                break;
            case Ctx::Item:
                if (k == "frame") {
                    item_.frameSeen = true;
                    c = Ctx::Frame;
                } else if (k == "font") {
                    item_.fontSeen = true;
                    c = Ctx::Font;
                }
                break;
            case Ctx::Images:
                badImage();
            case Ctx::Lines:
                badLine();
            case Ctx::Bars:
                badBar();
            default:
                break;
            }
        }
        push(c);
        return true;
    }
    // An item or a page is built only when its object closes, so its members may come in any order
    // and are all known when checked.
    bool end_object() override
    {
        const Ctx c = stack_.back().ctx;
        stack_.pop_back();
        if (c == Ctx::Item)
            finishItem();
        else if (c == Ctx::Page)
            finishPage();
        return true;
    }
    bool start_array(std::size_t) override
    {
        Ctx c = Ctx::Skip;
        if (!stack_.empty()) {
            const std::string& k = stack_.back().key;
            switch (stack_.back().ctx) {
            case Ctx::Root:
                if (k == "images") {
                    imagesSeen_ = true;
                    c = Ctx::Images;
                } else if (k == "pages") {
                    pagesSeen_ = true;
                    c = Ctx::Pages;
                }
                break;
            case Ctx::Page:
                if (k == "items") {
                    itemsSeen_ = true;
                    c = Ctx::Items;
                }
                break;
            case Ctx::Item:
                if (k == "rect") {
                    item_.rectSeen = true;
                    item_.rectCount = 0;
                    c = Ctx::Rect;
                } else if (k == "lines") {
                    item_.linesSeen = true;
                    c = Ctx::Lines;
                } else if (k == "bars") {
                    item_.barsSeen = true;
                    c = Ctx::Bars;
                }
                break;
            case Ctx::Bars:
                // Each inner array of "bars" counts as one bar against the page's limit before its
                // numbers are read.
                over(++onPage_.bars, kMaxBarsPerPage, "barras");
                barCount_ = 0;
                c = Ctx::Bar;
                break;
            case Ctx::Pages:
                malformed(QStringLiteral("a página %1 não é um objeto").arg(report_.pageCount() + 1));
            case Ctx::Items:
                malformed(where_ + QStringLiteral("um item não é um objeto"));
            case Ctx::Images:
                badImage();
            case Ctx::Lines:
                badLine();
            case Ctx::Bar:
                badBar();
            case Ctx::Rect:
                // An array inside "rect" sets the count past 4 so finishItem refuses the rect; the
                // values inside that array are under Skip and are not counted.
                item_.rectCount = 5; // not a number: said when the item ends
                break;
            default:
                break;
            }
        }
        push(c);
        return true;
    }
    // A bar is complete when its array closes and must then hold exactly four numbers; it is added
    // to the item's bars.
    bool end_array() override
    {
        const Ctx c = stack_.back().ctx;
        stack_.pop_back();
        if (c == Ctx::Bar) {
            if (barCount_ != 4)
                badBar();
            item_.bars->push_back(QRectF(bar_[0], bar_[1], bar_[2], bar_[3]));
        }
        return true;
    }
    // Returning false stops the parse and makes sax_parse return false.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        errorAt_ = position;
        return false;
    }

private:
    // One context per kind of place in the file; Skip is for anything the format does not use, at
    // any depth.
    enum class Ctx { Root, PageSize, Images, Pages, Page, Items, Item, Rect, Frame, Font, Lines, Bars, Bar, Skip };
    struct Level {
        Ctx ctx;
        std::string key;
    };

    // The deepest place the format uses is a bar's array, seven levels down (root, pages, page,
    // items, item, bars, bar), so any deeper nesting is refused, including under Skip.
    void push(Ctx c)
    {
        if (stack_.size() >= 8)
            malformed(QStringLiteral("o texto tem listas dentro de listas além do que o formato usa"));
        stack_.push_back({c, {}});
    }

    // The item being read: its members as they come, checked when it ends.
    struct ItemRead {
        // The order of these members is the order of the names in scalar's Item case; Count sizes
        // the array.
        enum Member { Kind, Fill, Color, Align, LineHeight, Padding, Width, Image, Count };
        // A member never met stays null, which the checks of finishItem refuse wherever the kind
        // needs it.
        Json member[Count];
        Json frame[6]; // left, top, right, bottom, width, color
        Json font[5];  // family, size, bold, italic, underline
        Json rect[4];
        // Counts every number met in "rect", also past four, so both too few and too many are
        // caught.
        int rectCount = 0;
        bool rectSeen = false, frameSeen = false, fontSeen = false, linesSeen = false, barsSeen = false;
        QStringList lines;
        std::shared_ptr<std::vector<QRectF>> bars;
    };

    // The place of `k` among `names`, or -1; values under other keys are ignored.
    static int indexOf(const std::string& k, std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const char* n : names) {
            if (k == n)
                return i;
            ++i;
        }
        return -1;
    }

    bool scalar(Json v)
    {
        // Reached when the whole text is a single value and not an object.
        if (stack_.empty())
            malformed(QStringLiteral("não é um relatório preparado do Morlidex"));
        const std::string& k = stack_.back().key;
        switch (stack_.back().ctx) {
        case Ctx::Root:
            if (k == "format") {
                formatSeen_ = true;
                // The value must be a string equal to kFormat; any other type or text is refused.
                if (!v.is_string() || v.get_ref<const std::string&>() != kFormat.toStdString())
                    malformed(QStringLiteral("não é um relatório preparado do Morlidex"));
            } else if (k == "version") {
                versionSeen_ = true;
                // Only an integer equal to kVersion is accepted; a float such as 1.0 is refused.
                if (!v.is_number_integer() || v.get<qint64>() != kVersion)
                    badVersion(v);
            }
            break;
        case Ctx::PageSize:
            // Kept as they come; read checks them once the whole text is parsed.
            if (const int i = indexOf(k, {"width", "height", "landscape"}); i >= 0)
                pageSize_[i] = std::move(v);
            break;
        case Ctx::Images: {
            // The limit is checked before decoding, so a ninth picture is refused without being
            // decoded.
            if (images_.size() >= size_t(kMaxImages))
                malformed(QStringLiteral("tem mais de %1 figuras").arg(kMaxImages));
            // The message used when the value is not a string; decodeImage replaces it with its
            // own reason otherwise.
            QString why = QStringLiteral("não é uma imagem PNG legível");
            QImage img;
            if (v.is_string())
                img = decodeImage(QByteArray::fromBase64(QByteArray::fromStdString(v.get_ref<const std::string&>())),
                                  "PNG", &why);
            if (img.isNull())
                malformed(QStringLiteral("a figura %1 %2").arg(images_.size() + 1).arg(why));
            // A picture's place in images_ is the number that an item's "image" names.
            images_.push_back(img);
            break;
        }
        case Ctx::Pages:
            malformed(QStringLiteral("a página %1 não é um objeto").arg(report_.pageCount() + 1));
        case Ctx::Page:
            // Checked in finishPage, when the page closes.
            if (const int i = indexOf(k, {"firstRow", "lastRow"}); i >= 0)
                rows_[i] = std::move(v);
            break;
        case Ctx::Items:
            malformed(where_ + QStringLiteral("um item não é um objeto"));
        case Ctx::Item:
            if (const int i = indexOf(k, {"kind", "fill", "color", "align", "lineHeight", "padding", "width", "image"});
                i >= 0)
                item_.member[i] = std::move(v);
            break;
        case Ctx::Rect:
            // Only the first four numbers are kept; rectCount still counts the rest.
            if (item_.rectCount < 4)
                item_.rect[item_.rectCount] = std::move(v);
            ++item_.rectCount;
            break;
        case Ctx::Frame:
            if (const int i = indexOf(k, {"left", "top", "right", "bottom", "width", "color"}); i >= 0)
                item_.frame[i] = std::move(v);
            break;
        case Ctx::Font:
            if (const int i = indexOf(k, {"family", "size", "bold", "italic", "underline"}); i >= 0)
                item_.font[i] = std::move(v);
            break;
        case Ctx::Lines: {
            // Each line must be a string. It is counted against the page's line limit, and its
            // length in UTF-16 units is added to the page's character count, each checked as soon
            // as it grows.
            if (!v.is_string())
                badLine();
            over(++onPage_.lines, kMaxLinesPerPage, "linhas de texto");
            item_.lines << QString::fromStdString(v.get_ref<const std::string&>());
            onPage_.chars += int(item_.lines.back().size());
            over(onPage_.chars, kMaxCharsPerPage, "caracteres");
            break;
        }
        case Ctx::Bars:
            badBar();
        case Ctx::Bar: {
            double d = -1;
            // At most four numbers per bar, each finite and from 0 to 1; any other is refused.
            if (barCount_ >= 4 || !finite(v, &d) || d < 0 || d > 1)
                malformed(where_ + QStringLiteral("uma barra sai do seu código de barras"));
            bar_[barCount_++] = d;
            break;
        }
        case Ctx::Skip:
            break;
        }
        return true;
    }

    [[noreturn]] void badVersion(const Json& v)
    {
        // A file without "version" reaches here with null and shows an empty version in the
        // message.
        malformed(QStringLiteral("foi gravado por outra versão do programa (versão %1; esta lê a %2)")
                      .arg(v.is_null() ? QString() : QString::fromStdString(v.dump()))
                      .arg(kVersion));
    }
    [[noreturn]] void badImage()
    {
        malformed(QStringLiteral("a figura %1 não é uma imagem PNG legível").arg(images_.size() + 1));
    }
    [[noreturn]] void badLine() { malformed(where_ + QStringLiteral("uma linha de texto não é um texto")); }
    [[noreturn]] void badBar() { malformed(where_ + QStringLiteral("uma barra não tem x, y, largura e altura")); }

    // Callers count before calling, so n equal to max is still accepted: a page may hold exactly
    // 1000 items.
    void over(int n, int max, const char* what)
    {
        if (n > max)
            malformed(where_ + QStringLiteral("tem mais de %1 %2, o máximo que o programa desenha numa página")
                                   .arg(max)
                                   .arg(QString::fromUtf8(what)));
    }

    // The page limit is checked when a page begins, before anything of it is held. The item, line,
    // character and bar counts are reset here, so every limit holds per page.
    void startPage()
    {
        if (report_.pageCount() >= kMaxPages)
            malformed(QStringLiteral("tem mais de %1 páginas, o máximo que o programa prepara").arg(kMaxPages));
        where_ = QStringLiteral("página %1: ").arg(report_.pageCount() + 1);
        onPage_ = {};
        page_ = PreparedPage();
        rows_[0] = rows_[1] = Json();
        itemsSeen_ = false;
    }

    void finishPage()
    {
        // firstRow and lastRow must both be present and numbers from 0 to 1e9; a fraction is
        // truncated to an int.
        page_.firstRow = int(number(rows_[0], "firstRow", 0, 1e9));
        page_.lastRow = int(number(rows_[1], "lastRow", 0, 1e9));
        // A page needs an "items" list, even an empty one.
        if (!itemsSeen_)
            malformed(where_ + QStringLiteral("falta a lista \"items\""));
        report_.pages.push_back(std::move(page_));
    }

    void startItem()
    {
        over(++onPage_.items, kMaxItemsPerPage, "objetos");
        item_ = ItemRead();
        // A new vector for each item, so items never share a list of bars.
        item_.bars = std::make_shared<std::vector<QRectF>>();
    }

    // Turns the members gathered for the item into a PageItem, refusing the first member that is
    // missing or out of range. Every kind needs a string "kind" and a rect of four finite numbers
    // from -5000 to 5000. Members that do not belong to the item's kind are ignored.
    void finishItem()
    {
        ItemRead& in = item_;
        PageItem it;
        const QString kind = text(in.member[ItemRead::Kind], "kind");
        if (!in.rectSeen)
            malformed(where_ + QStringLiteral("falta a lista \"rect\""));
        if (in.rectCount != 4)
            malformed(where_ + QStringLiteral("\"rect\" não tem x, y, largura e altura"));
        double r[4];
        for (int i = 0; i < 4; ++i)
            if (!finite(in.rect[i], &r[i]) || std::abs(r[i]) > 5000)
                malformed(where_ + QStringLiteral("\"rect\" tem um número fora de -5000 a 5000"));
        it.rect = QRectF(r[0], r[1], r[2], r[3]);
        if (kind == u"text" || kind == u"rect") {
            it.kind = kind == u"text" ? PageItem::Kind::Text : PageItem::Kind::Rect;
            // A missing "fill" gives an invalid QColor, the same value savePrepared leaves out of
            // the file.
            it.fill = in.member[ItemRead::Fill].is_null() ? QColor() : color(in.member[ItemRead::Fill], "fill");
            if (!in.frameSeen)
                malformed(where_ + QStringLiteral("falta \"frame\""));
            it.frame.left = flag(in.frame[0], "left");
            it.frame.top = flag(in.frame[1], "top");
            it.frame.right = flag(in.frame[2], "right");
            it.frame.bottom = flag(in.frame[3], "bottom");
            it.frame.width = number(in.frame[4], "width", 0, 100);
            it.frame.color = color(in.frame[5], "color");
            if (it.kind == PageItem::Kind::Text) {
                if (!in.linesSeen)
                    malformed(where_ + QStringLiteral("falta a lista \"lines\""));
                it.lines = std::move(in.lines);
                if (!in.fontSeen)
                    malformed(where_ + QStringLiteral("falta \"font\""));
                it.font = font(in.font);
                it.color = color(in.member[ItemRead::Color], "color");
                // Exactly two words are needed; a word not recognised falls back to left or top.
                const QStringList align = text(in.member[ItemRead::Align], "align").split(u' ');
                if (align.size() != 2)
                    malformed(where_ + QStringLiteral("\"align\" não tem o alinhamento horizontal e o vertical"));
                it.align = align[0] == u"right"    ? Qt::AlignRight
                           : align[0] == u"center" ? Qt::AlignHCenter
                                                   : Qt::AlignLeft;
                it.align |= align[1] == u"bottom"   ? Qt::AlignBottom
                            : align[1] == u"middle" ? Qt::AlignVCenter
                                                    : Qt::AlignTop;
                it.lineHeight = number(in.member[ItemRead::LineHeight], "lineHeight", 0, 500);
                it.padding = number(in.member[ItemRead::Padding], "padding", 0, 500);
            }
        } else if (kind == u"line") {
            it.kind = PageItem::Kind::Line;
            it.lineWidth = number(in.member[ItemRead::Width], "width", 0, 100);
            it.lineColor = color(in.member[ItemRead::Color], "color");
        } else if (kind == u"picture") {
            it.kind = PageItem::Kind::Picture;
            // The index must name a picture already read: with no pictures the high end is -1 and
            // every index is refused. A fraction such as 1.7 is truncated to 1.
            const double n = number(in.member[ItemRead::Image], "image", 0, double(images_.size()) - 1);
            it.image = images_.at(size_t(n));
        } else if (kind == u"bars") {
            it.kind = PageItem::Kind::Bars;
            if (!in.barsSeen)
                malformed(where_ + QStringLiteral("falta a lista \"bars\""));
            // The vector built while reading the item becomes the item's shared list of bars.
            it.bars = std::move(in.bars);
        } else {
            malformed(where_ + QStringLiteral("item de tipo desconhecido \"%1\"").arg(kind));
        }
        page_.items.push_back(std::move(it));
    }

    static bool finite(const Json& v, double* out)
    {
        // Both integers and floats pass, converted to double; any other type fails.
        if (!v.is_number())
            return false;
        *out = v.get<double>();
        return std::isfinite(*out);
    }
    // A missing member is null and fails here as well, with the message naming the key and its
    // range.
    double number(const Json& v, const char* key, double low, double high)
    {
        double d = 0;
        if (!finite(v, &d) || d < low || d > high)
            malformed(where_ +
                      QStringLiteral("\"%1\" não é um número de %2 a %3").arg(keyName(key)).arg(low).arg(high));
        return d;
    }
    bool flag(const Json& v, const char* key)
    {
        if (!v.is_boolean())
            malformed(where_ + QStringLiteral("\"%1\" não é true nem false").arg(keyName(key)));
        return v.get<bool>();
    }
    QString text(const Json& v, const char* key)
    {
        if (!v.is_string())
            malformed(where_ + QStringLiteral("\"%1\" não é um texto").arg(keyName(key)));
        return QString::fromStdString(v.get_ref<const std::string&>());
    }
    QColor color(const Json& v, const char* key)
    {
        // Any string QColor accepts, such as "#ff000000" as savePrepared writes it.
        const QColor c(text(v, key));
        if (!c.isValid())
            malformed(where_ + QStringLiteral("\"%1\" não é uma cor").arg(keyName(key)));
        return c;
    }
    // Items of one font share it.
    QFont font(const Json (&f)[5])
    {
        const QString family = text(f[0], "family");
        const double size = number(f[1], "size", 0.5, 200);
        const bool bold = flag(f[2], "bold"), italic = flag(f[3], "italic"), underline = flag(f[4], "underline");
        // The key holds all five values, so each distinct font is created once and later items
        // with the same values get it from fonts_.
        const QString key = QStringLiteral("%1|%2|%3%4%5").arg(family).arg(size).arg(bold).arg(italic).arg(underline);
        auto found = fonts_.constFind(key);
        if (found != fonts_.constEnd())
            return *found;
        QFont font(family);
        font.setPointSizeF(size);
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        font.setHintingPreference(QFont::PreferNoHinting);
        return *fonts_.insert(key, font);
    }

    // Filled page by page; read moves it out at the end.
    PreparedReport report_;
    PreparedPage page_;
    ItemRead item_;
    std::vector<Level> stack_;
    std::vector<QImage> images_;
    QHash<QString, QFont> fonts_;
    // width, height and landscape as read, checked only in read.
    Json pageSize_[3];
    Json rows_[2];
    // The numbers of the bar being read; barCount_ says how many are set.
    double bar_[4] = {};
    int barCount_ = 0;
    std::size_t errorAt_ = 0;
    bool formatSeen_ = false, versionSeen_ = false, imagesSeen_ = false, pagesSeen_ = false, pageSizeSeen_ = false,
         itemsSeen_ = false;
    // The counts of the current page, reset in startPage and checked by over.
    struct {
        int items = 0, lines = 0, chars = 0, bars = 0;
    } onPage_;
    // "página N: " while a page is read; it starts every message about that page and is cleared
    // before the page size is checked.
    QString where_;
};

} // namespace

void savePrepared(const PreparedReport& report, const QString& path)
{
    // Written a page at a time, the pictures first (the pages name them by their place in
    // the list), so that saving holds no more than a page of the file.
    using Json = nlohmann::json;
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed save
    // leaves any earlier file as it was.
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    // After the first failure, including a failed open, `ok` stays false and no further write is
    // tried.
    const auto write = [&](const std::string& text) {
        ok = ok && f.write(text.data(), qint64(text.size())) == qint64(text.size());
    };
    // Invalid UTF-8 in a string is replaced instead of making dump throw.
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    write("{\"format\":" + dump(utf8(kFormat)) + ",\"version\":" + std::to_string(kVersion) + ",\"page\":" +
          dump(Json{{"width", report.pageSize.width()},
                    {"height", report.pageSize.height()},
                    {"landscape", report.landscape}}) +
          ",\"images\":[");
    // Pictures are matched by cacheKey, so copies of one QImage are written once; each picture's
    // number is its order of first appearance.
    QHash<qint64, int> imageIndex; // the same picture on every page is kept once
    for (const PreparedPage& page : report.pages)
        for (const PageItem& it : page.items) {
            if (it.kind != PageItem::Kind::Picture || imageIndex.contains(it.image.cacheKey()))
                continue;
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // Every picture is written as PNG, the only format Reader decodes.
            it.image.save(&buffer, "PNG");
            write((imageIndex.isEmpty() ? "\"" : ",\"") + png.toBase64().toStdString() + "\"");
            imageIndex.insert(it.image.cacheKey(), int(imageIndex.size()));
        }
    write("],\"pages\":[");
    bool firstPage = true;
    for (const PreparedPage& page : report.pages) {
        Json items = Json::array();
        for (const PageItem& it : page.items) {
            Json o{{"kind", utf8(kindName(it.kind))}, {"rect", rectJson(it.rect)}};
            switch (it.kind) {
            case PageItem::Kind::Text:
            case PageItem::Kind::Rect:
                if (it.fill.isValid())
                    o["fill"] = utf8(it.fill.name(QColor::HexArgb));
                o["frame"] = frameJson(it.frame);
                if (it.kind == PageItem::Kind::Text) {
                    Json lines = Json::array();
                    for (const QString& l : it.lines)
                        lines.push_back(utf8(l));
                    o["lines"] = std::move(lines);
                    o["font"] = Json{{"family", utf8(it.font.family())},
                                     {"size", it.font.pointSizeF()},
                                     {"bold", it.font.bold()},
                                     {"italic", it.font.italic()},
                                     {"underline", it.font.underline()}};
                    o["color"] = utf8(it.color.name(QColor::HexArgb));
                    o["align"] = utf8(alignName(it.align));
                    o["lineHeight"] = it.lineHeight;
                    o["padding"] = it.padding;
                }
                break;
            case PageItem::Kind::Line:
                o["width"] = it.lineWidth;
                o["color"] = utf8(it.lineColor.name(QColor::HexArgb));
                break;
            case PageItem::Kind::Picture:
                // Every picture got a number in the first pass, so the lookup always finds one.
                o["image"] = imageIndex.value(it.image.cacheKey());
                break;
            case PageItem::Kind::Bars: {
                Json bars = Json::array();
                // An item without a list of bars is written with an empty one, which Reader
                // accepts.
                if (it.bars)
                    for (const QRectF& b : *it.bars)
                        bars.push_back(rectJson(b));
                o["bars"] = std::move(bars);
                break;
            }
            }
            items.push_back(std::move(o));
        }
        // Each page is dumped and written as soon as it is built, so only one page's JSON is held
        // at a time.
        write((firstPage ? "" : ",") +
              dump(Json{{"firstRow", page.firstRow}, {"lastRow", page.lastRow}, {"items", std::move(items)}}));
        firstPage = false;
    }
    write("]}");
    // commit is tried only when every write succeeded; otherwise the temporary file is discarded
    // and the error is thrown.
    if (!ok || !f.commit())
        throw ReportError(QStringLiteral("Não foi possível gravar o relatório \"%1\": %2. Escolha outra pasta ou outro "
                                         "nome.")
                              .arg(path, f.errorString()));
}

// Every failure, from opening to the first malformed value, is thrown as a ReportError naming the
// file and what is wrong.
PreparedReport openPrepared(const QString& path)
{
    const auto refuse = [&](const QString& what) {
        return ReportError(
            QStringLiteral("O arquivo \"%1\" não pôde ser aberto como relatório preparado: %2.").arg(path, what));
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw refuse(f.errorString());
    // Checked before any parsing; the message gives the limit in MB, 768 for the value above.
    if (f.size() > kMaxFileBytes)
        throw refuse(QStringLiteral("o arquivo passa de %1 MB").arg(kMaxFileBytes / (1024 * 1024)));
    f.close();
    // Read through a small buffer as it is parsed: the file itself is never held.
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in)
        throw refuse(QStringLiteral("o arquivo não pôde ser lido"));
    try {
        // A fresh Reader for each file, so nothing read from one file carries over to the next.
        return Reader().read(in);
    } catch (const Malformed& m) {
        throw refuse(m.what);
    } catch (const nlohmann::json::parse_error& e) {
        throw refuse(QStringLiteral("não é um relatório preparado do Morlidex (o texto para no caractere %1)")
                         .arg(qulonglong(e.byte)));
    } catch (const nlohmann::json::exception& e) {
        throw refuse(QStringLiteral("não é um relatório preparado do Morlidex (%1)").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace report
