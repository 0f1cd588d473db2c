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
    if (c.unicode() >= 0x80 && c.decompositionTag() == QChar::Canonical) {
        const QString d = c.decomposition();
        if (!d.isEmpty())
            c = d.at(0);
    }
    return c.toCaseFolded();
}

QString foldedText(const QString& s)
{
    QString out(s.size(), Qt::Uninitialized);
    for (int i = 0; i < s.size(); ++i)
        out[i] = folded(s[i]);
    return out;
}

QFontMetricsF metricsOf(const QFont& font)
{
    return QFontMetricsF(font, &measureDevice());
}

} // namespace

QRectF textSpanRect(const PageItem& item, int line, int start, int length)
{
    const QRectF row = textLineRow(item, line);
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
                for (qsizetype at = line.indexOf(wanted); at >= 0; at = line.indexOf(wanted, at + wanted.size()))
                    onPage.push_back(
                        {p, i, l, int(at), int(wanted.size()), textSpanRect(it, l, int(at), int(wanted.size()))});
            }
        }
        std::stable_sort(onPage.begin(), onPage.end(), [](const TextHit& a, const TextHit& b) {
            if (std::abs(a.rect.top() - b.rect.top()) > 0.5)
                return a.rect.top() < b.rect.top();
            return a.rect.left() < b.rect.left();
        });
        hits.insert(hits.end(), onPage.begin(), onPage.end());
    }
    return hits;
}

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
            if (it.lines[l].isEmpty())
                continue;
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
    std::sort(columns.begin(), columns.end());
    std::vector<double> edges;
    for (double c : columns)
        if (edges.empty() || c - edges.back() > 0.5)
            edges.push_back(c);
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
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        while (j < pieces.size() &&
               pieces[j].rect.center().y() - pieces[i].rect.center().y() < pieces[i].rect.height() / 2)
            ++j;
        std::stable_sort(pieces.begin() + long(i), pieces.begin() + long(j),
                         [](const Piece& a, const Piece& b) { return a.rect.left() < b.rect.left(); });
        QStringList cells;
        for (size_t k = i; k < j; ++k) {
            const int c = columnOf(pieces[k].column);
            while (cells.size() <= c)
                cells << QString();
            QString& cell = cells[c];
            cell += (cell.isEmpty() ? QString() : QStringLiteral(" ")) + pieces[k].text;
        }
        rows << cells.join(u'\t');
        i = j;
    }
    return rows.join(u'\n');
}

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

const QString kFormat = QStringLiteral("morlidex-prepared-report");
constexpr int kVersion = 1;
// Above the largest report the engine writes (about 512 MB, most of it pictures). Memory is
// bounded by what a page may hold, not by this.
constexpr qint64 kMaxFileBytes = 768ll * 1024 * 1024;

nlohmann::json rectJson(const QRectF& r)
{
    return nlohmann::json::array({r.x(), r.y(), r.width(), r.height()});
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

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

nlohmann::json frameJson(const Frame& f)
{
    return {{"left", f.left},     {"top", f.top},     {"right", f.right},
            {"bottom", f.bottom}, {"width", f.width}, {"color", utf8(f.color.name(QColor::HexArgb))}};
}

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
    QString what;
};
[[noreturn]] void malformed(const QString& what)
{
    throw Malformed{what};
}

using Json = nlohmann::json;

QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

// Reads the file as it is parsed, one page at a time: each page is made into a
// PreparedPage and dropped from the parse as soon as it is complete, and what a page may
// hold is counted while it is read, so that no more than a page of the file is ever held
// besides the report it becomes, and a file that holds more than the engine writes is
// refused before it is held.
class Reader {
public:
    PreparedReport read(std::istream& in)
    {
        const Json root = Json::parse(
            in, [this](int depth, Json::parse_event_t event, Json& parsed) { return seen(depth, event, parsed); });
        if (!root.is_object() || !root.contains("format") || root["format"] != kFormat.toStdString())
            malformed(QStringLiteral("não é um relatório preparado do Morlidex"));
        if (!root.contains("version") || !root["version"].is_number_integer() || root["version"] != kVersion)
            malformed(QStringLiteral("foi gravado por outra versão do programa (versão %1; esta lê a %2)")
                          .arg(root.contains("version") ? QString::fromStdString(root["version"].dump()) : QString())
                          .arg(kVersion));
        if (!pagesSeen_)
            malformed(QStringLiteral("falta a lista \"pages\""));
        if (!imagesSeen_)
            malformed(QStringLiteral("falta a lista \"images\""));
        const Json& page = object(root, "page");
        report_.pageSize = QSizeF(number(page, "width", 20, 2000), number(page, "height", 20, 2000));
        report_.landscape = flag(page, "landscape");
        return std::move(report_);
    }

private:
    // Called by the parser for every part of the file; answers whether to keep it.
    bool seen(int depth, Json::parse_event_t event, Json& parsed)
    {
        using E = Json::parse_event_t;
        if (depth > 8)
            malformed(QStringLiteral("o texto tem listas dentro de listas além do que o formato usa"));
        if (depth == 1 && event == E::key) {
            top_ = parsed.get<std::string>();
            // Members the format does not have are not kept.
            return top_ == "format" || top_ == "version" || top_ == "page" || top_ == "images" || top_ == "pages";
        }
        // Besides the pictures, what is held at once (a page, or the parts before the
        // pages) is bounded by what the engine writes on a page.
        if (top_ != "images") {
            if (++held_.elements > kMaxElementsHeld)
                malformed(where_ + QStringLiteral("tem mais partes do que o programa grava numa página"));
            if (event == E::key || (event == E::value && parsed.is_string()))
                held_.bytes += qint64(parsed.get_ref<const std::string&>().size());
            if (held_.bytes > kMaxBytesHeld)
                malformed(where_ + QStringLiteral("tem mais texto do que o programa grava numa página"));
        }
        if (top_ == "images") {
            if (depth == 1 && event == E::array_start)
                imagesSeen_ = true;
            if (depth == 1 && event == E::array_end)
                return imagesSeen_ = true;
            if (depth == 2 && event == E::value) {
                if (images_.size() >= size_t(kMaxImages))
                    malformed(QStringLiteral("tem mais de %1 figuras").arg(kMaxImages));
                QString why = QStringLiteral("não é uma imagem PNG legível");
                QImage img;
                if (parsed.is_string())
                    img = decodeImage(QByteArray::fromBase64(QByteArray::fromStdString(parsed.get<std::string>())),
                                      "PNG", &why);
                if (img.isNull())
                    malformed(QStringLiteral("a figura %1 %2").arg(images_.size() + 1).arg(why));
                images_.push_back(img);
                return false;
            }
            return true;
        }
        if (top_ != "pages")
            return true;
        if (depth == 1 && event == E::array_start)
            pagesSeen_ = true;
        if (depth == 2 && event == E::object_start) {
            if (report_.pageCount() >= kMaxPages)
                malformed(QStringLiteral("tem mais de %1 páginas, o máximo que o programa prepara").arg(kMaxPages));
            where_ = QStringLiteral("página %1: ").arg(report_.pageCount() + 1);
            onPage_ = {};
            held_ = {};
        }
        if (depth == 2 && event == E::object_end) {
            readPage(parsed);
            return false;
        }
        if (depth == 2 && event == E::value)
            malformed(QStringLiteral("a página %1 não é um objeto").arg(report_.pageCount() + 1));
        // Inside a page: depth 3 its members, 4 an item, 5 an item's members, 6 their elements.
        if (depth == 3 && event == E::key)
            pageKey_ = parsed.get<std::string>();
        if (depth == 4 && event == E::object_start && pageKey_ == "items")
            over(++onPage_.items, kMaxItemsPerPage, "objetos");
        if (depth == 5 && event == E::key)
            itemKey_ = parsed.get<std::string>();
        if (depth == 6 && pageKey_ == "items" && itemKey_ == "lines" && event == E::value) {
            over(++onPage_.lines, kMaxLinesPerPage, "linhas de texto");
            // UTF-8 bytes: at most four for a character.
            if (parsed.is_string())
                over(onPage_.bytes += int(std::min<size_t>(parsed.get_ref<const std::string&>().size(), 1u << 30)),
                     4 * kMaxCharsPerPage, "bytes de texto");
        }
        if (depth == 6 && pageKey_ == "items" && itemKey_ == "bars" && event == E::array_start)
            over(++onPage_.bars, kMaxBarsPerPage, "barras");
        return true;
    }

    void over(int n, int max, const char* what)
    {
        if (n > max)
            malformed(where_ + QStringLiteral("tem mais de %1 %2, o máximo que o programa desenha numa página")
                                   .arg(max)
                                   .arg(QString::fromUtf8(what)));
    }

    void readPage(const Json& po)
    {
        PreparedPage p;
        p.firstRow = int(number(po, "firstRow", 0, 1e9));
        p.lastRow = int(number(po, "lastRow", 0, 1e9));
        int chars = 0;
        const Json& items = array(po, "items");
        p.items.reserve(items.size());
        for (const Json& iv : items) {
            if (!iv.is_object())
                malformed(where_ + QStringLiteral("um item não é um objeto"));
            p.items.push_back(item(iv));
            for (const QString& l : p.items.back().lines)
                chars += int(l.size());
        }
        over(chars, kMaxCharsPerPage, "caracteres");
        report_.pages.push_back(std::move(p));
    }

    const Json& member(const Json& o, const char* key)
    {
        static const Json none;
        const auto it = o.find(key);
        return it == o.end() ? none : *it;
    }
    const Json& object(const Json& o, const char* key)
    {
        const Json& v = member(o, key);
        if (!v.is_object())
            malformed(where_ + QStringLiteral("falta \"%1\"").arg(keyName(key)));
        return v;
    }
    const Json& array(const Json& o, const char* key)
    {
        const Json& v = member(o, key);
        if (!v.is_array())
            malformed(where_ + QStringLiteral("falta a lista \"%1\"").arg(keyName(key)));
        return v;
    }
    static bool finite(const Json& v, double* out)
    {
        if (!v.is_number())
            return false;
        *out = v.get<double>();
        return std::isfinite(*out);
    }
    double number(const Json& o, const char* key, double low, double high)
    {
        double v = 0;
        if (!finite(member(o, key), &v) || v < low || v > high)
            malformed(where_ +
                      QStringLiteral("\"%1\" não é um número de %2 a %3").arg(keyName(key)).arg(low).arg(high));
        return v;
    }
    bool flag(const Json& o, const char* key)
    {
        const Json& v = member(o, key);
        if (!v.is_boolean())
            malformed(where_ + QStringLiteral("\"%1\" não é true nem false").arg(keyName(key)));
        return v.get<bool>();
    }
    QString text(const Json& o, const char* key)
    {
        const Json& v = member(o, key);
        if (!v.is_string())
            malformed(where_ + QStringLiteral("\"%1\" não é um texto").arg(keyName(key)));
        return QString::fromStdString(v.get_ref<const std::string&>());
    }
    QColor color(const Json& o, const char* key, bool optional = false)
    {
        if (optional && !o.contains(key))
            return {};
        const QColor c(text(o, key));
        if (!c.isValid())
            malformed(where_ + QStringLiteral("\"%1\" não é uma cor").arg(keyName(key)));
        return c;
    }
    QRectF rect(const Json& o, const char* key)
    {
        const Json& a = array(o, key);
        if (a.size() != 4)
            malformed(where_ + QStringLiteral("\"%1\" não tem x, y, largura e altura").arg(keyName(key)));
        double v[4];
        for (int i = 0; i < 4; ++i)
            if (!finite(a[size_t(i)], &v[i]) || std::abs(v[i]) > 5000)
                malformed(where_ + QStringLiteral("\"%1\" tem um número fora de -5000 a 5000").arg(keyName(key)));
        return QRectF(v[0], v[1], v[2], v[3]);
    }
    Frame frame(const Json& o)
    {
        const Json& f = object(o, "frame");
        Frame out;
        out.left = flag(f, "left");
        out.top = flag(f, "top");
        out.right = flag(f, "right");
        out.bottom = flag(f, "bottom");
        out.width = number(f, "width", 0, 100);
        out.color = color(f, "color");
        return out;
    }
    // Items of one font share it.
    QFont font(const Json& o)
    {
        const Json& f = object(o, "font");
        const QString family = text(f, "family");
        const double size = number(f, "size", 0.5, 200);
        const bool bold = flag(f, "bold"), italic = flag(f, "italic"), underline = flag(f, "underline");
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

    PageItem item(const Json& o)
    {
        PageItem it;
        const QString kind = text(o, "kind");
        it.rect = rect(o, "rect");
        if (kind == u"text" || kind == u"rect") {
            it.kind = kind == u"text" ? PageItem::Kind::Text : PageItem::Kind::Rect;
            it.fill = color(o, "fill", true);
            it.frame = frame(o);
            if (it.kind == PageItem::Kind::Text) {
                for (const Json& l : array(o, "lines")) {
                    if (!l.is_string())
                        malformed(where_ + QStringLiteral("uma linha de texto não é um texto"));
                    it.lines << QString::fromStdString(l.get_ref<const std::string&>());
                }
                it.font = font(o);
                it.color = color(o, "color");
                const QStringList align = text(o, "align").split(u' ');
                if (align.size() != 2)
                    malformed(where_ + QStringLiteral("\"align\" não tem o alinhamento horizontal e o vertical"));
                it.align = align[0] == u"right"    ? Qt::AlignRight
                           : align[0] == u"center" ? Qt::AlignHCenter
                                                   : Qt::AlignLeft;
                it.align |= align[1] == u"bottom"   ? Qt::AlignBottom
                            : align[1] == u"middle" ? Qt::AlignVCenter
                                                    : Qt::AlignTop;
                it.lineHeight = number(o, "lineHeight", 0, 500);
                it.padding = number(o, "padding", 0, 500);
            }
        } else if (kind == u"line") {
            it.kind = PageItem::Kind::Line;
            it.lineWidth = number(o, "width", 0, 100);
            it.lineColor = color(o, "color");
        } else if (kind == u"picture") {
            it.kind = PageItem::Kind::Picture;
            const double n = number(o, "image", 0, double(images_.size()) - 1);
            it.image = images_.at(size_t(n));
        } else if (kind == u"bars") {
            it.kind = PageItem::Kind::Bars;
            auto bars = std::make_shared<std::vector<QRectF>>();
            const Json& list = array(o, "bars");
            bars->reserve(list.size());
            for (const Json& b : list) {
                if (!b.is_array() || b.size() != 4)
                    malformed(where_ + QStringLiteral("uma barra não tem x, y, largura e altura"));
                double v[4];
                for (int i = 0; i < 4; ++i)
                    if (!finite(b[size_t(i)], &v[i]) || v[i] < 0 || v[i] > 1)
                        malformed(where_ + QStringLiteral("uma barra sai do seu código de barras"));
                bars->push_back(QRectF(v[0], v[1], v[2], v[3]));
            }
            it.bars = std::move(bars);
        } else {
            malformed(where_ + QStringLiteral("item de tipo desconhecido \"%1\"").arg(kind));
        }
        return it;
    }

    PreparedReport report_;
    std::vector<QImage> images_;
    QHash<QString, QFont> fonts_;
    std::string top_, pageKey_, itemKey_;
    bool pagesSeen_ = false, imagesSeen_ = false;
    struct {
        int items = 0, lines = 0, bytes = 0, bars = 0;
    } onPage_;
    // A page as the engine writes it at most: every item's members, and its texts with
    // the names of the members.
    static constexpr qint64 kMaxElementsHeld =
        60ll * kMaxItemsPerPage + kMaxLinesPerPage + 6ll * kMaxBarsPerPage + 1000;
    static constexpr qint64 kMaxBytesHeld = 400ll * kMaxItemsPerPage + 4ll * kMaxCharsPerPage + 10000;
    struct {
        qint64 elements = 0, bytes = 0;
    } held_;
    QString where_;
};

} // namespace

void savePrepared(const PreparedReport& report, const QString& path)
{
    // Written a page at a time, the pictures first (the pages name them by their place in
    // the list), so that saving holds no more than a page of the file.
    using Json = nlohmann::json;
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    const auto write = [&](const std::string& text) {
        ok = ok && f.write(text.data(), qint64(text.size())) == qint64(text.size());
    };
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    write("{\"format\":" + dump(utf8(kFormat)) + ",\"version\":" + std::to_string(kVersion) + ",\"page\":" +
          dump(Json{{"width", report.pageSize.width()},
                    {"height", report.pageSize.height()},
                    {"landscape", report.landscape}}) +
          ",\"images\":[");
    QHash<qint64, int> imageIndex; // the same picture on every page is kept once
    for (const PreparedPage& page : report.pages)
        for (const PageItem& it : page.items) {
            if (it.kind != PageItem::Kind::Picture || imageIndex.contains(it.image.cacheKey()))
                continue;
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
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
                o["image"] = imageIndex.value(it.image.cacheKey());
                break;
            case PageItem::Kind::Bars: {
                Json bars = Json::array();
                if (it.bars)
                    for (const QRectF& b : *it.bars)
                        bars.push_back(rectJson(b));
                o["bars"] = std::move(bars);
                break;
            }
            }
            items.push_back(std::move(o));
        }
        write((firstPage ? "" : ",") +
              dump(Json{{"firstRow", page.firstRow}, {"lastRow", page.lastRow}, {"items", std::move(items)}}));
        firstPage = false;
    }
    write("]}");
    if (!ok || !f.commit())
        throw ReportError(QStringLiteral("Não foi possível gravar o relatório \"%1\": %2. Escolha outra pasta ou outro "
                                         "nome.")
                              .arg(path, f.errorString()));
}

PreparedReport openPrepared(const QString& path)
{
    const auto refuse = [&](const QString& what) {
        return ReportError(
            QStringLiteral("O arquivo \"%1\" não pôde ser aberto como relatório preparado: %2.").arg(path, what));
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw refuse(f.errorString());
    if (f.size() > kMaxFileBytes)
        throw refuse(QStringLiteral("o arquivo passa de %1 MB").arg(kMaxFileBytes / (1024 * 1024)));
    f.close();
    // Read through a small buffer as it is parsed: the file itself is never held.
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in)
        throw refuse(QStringLiteral("o arquivo não pôde ser lido"));
    try {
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
