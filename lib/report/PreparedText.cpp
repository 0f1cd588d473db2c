#include "PreparedText.h"

#include "Measure.h"
#include "ReportError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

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
        QRectF rect;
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
                pieces.push_back({drawn, it.lines[l]});
        }
    }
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
        QStringList row;
        for (size_t k = i; k < j; ++k)
            row << pieces[k].text;
        rows << row.join(u'\t');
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
constexpr qint64 kMaxFileBytes = 512ll * 1024 * 1024;

QJsonArray rectJson(const QRectF& r)
{
    return {r.x(), r.y(), r.width(), r.height()};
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

QJsonObject frameJson(const Frame& f)
{
    return {{QStringLiteral("left"), f.left},   {QStringLiteral("top"), f.top},
            {QStringLiteral("right"), f.right}, {QStringLiteral("bottom"), f.bottom},
            {QStringLiteral("width"), f.width}, {QStringLiteral("color"), f.color.name(QColor::HexArgb)}};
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

class Reader {
public:
    explicit Reader(const QJsonObject& root) : root_(root) {}

    PreparedReport read()
    {
        if (root_.value(QStringLiteral("format")).toString() != kFormat)
            malformed(QStringLiteral("não é um relatório preparado do Morlidex"));
        if (root_.value(QStringLiteral("version")).toInt(-1) != kVersion)
            malformed(QStringLiteral("foi gravado por outra versão do programa (versão %1; esta lê a %2)")
                          .arg(root_.value(QStringLiteral("version")).toVariant().toString())
                          .arg(kVersion));
        PreparedReport r;
        const QJsonObject page = object(root_, "page");
        r.pageSize = QSizeF(length(page, "width", 20, 2000), length(page, "height", 20, 2000));
        r.landscape = flag(page, "landscape");
        for (const QJsonValue& v : array(root_, "images")) {
            QImage img;
            if (!v.isString() || !img.loadFromData(QByteArray::fromBase64(v.toString().toLatin1()), "PNG"))
                malformed(QStringLiteral("a figura %1 não é uma imagem PNG legível").arg(images_.size() + 1));
            images_.push_back(img);
        }
        for (const QJsonValue& pv : array(root_, "pages")) {
            if (!pv.isObject())
                malformed(QStringLiteral("a página %1 não é um objeto").arg(r.pages.size() + 1));
            where_ = QStringLiteral("página %1: ").arg(r.pages.size() + 1);
            const QJsonObject po = pv.toObject();
            PreparedPage p;
            p.firstRow = int(number(po, "firstRow", 0, 1e9));
            p.lastRow = int(number(po, "lastRow", 0, 1e9));
            for (const QJsonValue& iv : array(po, "items")) {
                if (!iv.isObject())
                    malformed(where_ + QStringLiteral("um item não é um objeto"));
                p.items.push_back(item(iv.toObject()));
            }
            r.pages.push_back(std::move(p));
        }
        return r;
    }

private:
    QJsonObject object(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isObject())
            malformed(where_ + QStringLiteral("falta \"%1\"").arg(QLatin1String(key)));
        return v.toObject();
    }
    QJsonArray array(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isArray())
            malformed(where_ + QStringLiteral("falta a lista \"%1\"").arg(QLatin1String(key)));
        return v.toArray();
    }
    double number(const QJsonObject& o, const char* key, double low, double high)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < low || v.toDouble() > high)
            malformed(where_ +
                      QStringLiteral("\"%1\" não é um número de %2 a %3").arg(QLatin1String(key)).arg(low).arg(high));
        return v.toDouble();
    }
    double length(const QJsonObject& o, const char* key, double low = -5000, double high = 5000)
    {
        return number(o, key, low, high);
    }
    bool flag(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool())
            malformed(where_ + QStringLiteral("\"%1\" não é true nem false").arg(QLatin1String(key)));
        return v.toBool();
    }
    QString text(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            malformed(where_ + QStringLiteral("\"%1\" não é um texto").arg(QLatin1String(key)));
        return v.toString();
    }
    QColor color(const QJsonObject& o, const char* key, bool optional = false)
    {
        if (optional && !o.contains(QLatin1String(key)))
            return {};
        const QColor c(text(o, key));
        if (!c.isValid())
            malformed(where_ + QStringLiteral("\"%1\" não é uma cor").arg(QLatin1String(key)));
        return c;
    }
    QRectF rect(const QJsonObject& o, const char* key)
    {
        const QJsonArray a = array(o, key);
        if (a.size() != 4)
            malformed(where_ + QStringLiteral("\"%1\" não tem x, y, largura e altura").arg(QLatin1String(key)));
        double v[4];
        for (int i = 0; i < 4; ++i) {
            if (!a[i].isDouble() || !std::isfinite(a[i].toDouble()) || std::abs(a[i].toDouble()) > 5000)
                malformed(where_ + QStringLiteral("\"%1\" tem um número fora de -5000 a 5000").arg(QLatin1String(key)));
            v[i] = a[i].toDouble();
        }
        return QRectF(v[0], v[1], v[2], v[3]);
    }
    Frame frame(const QJsonObject& o)
    {
        const QJsonObject f = object(o, "frame");
        Frame out;
        out.left = flag(f, "left");
        out.top = flag(f, "top");
        out.right = flag(f, "right");
        out.bottom = flag(f, "bottom");
        out.width = length(f, "width", 0, 100);
        out.color = color(f, "color");
        return out;
    }

    PageItem item(const QJsonObject& o)
    {
        PageItem it;
        const QString kind = text(o, "kind");
        it.rect = rect(o, "rect");
        if (kind == u"text" || kind == u"rect") {
            it.kind = kind == u"text" ? PageItem::Kind::Text : PageItem::Kind::Rect;
            it.fill = color(o, "fill", true);
            it.frame = frame(o);
            if (it.kind == PageItem::Kind::Text) {
                for (const QJsonValue& l : array(o, "lines")) {
                    if (!l.isString())
                        malformed(where_ + QStringLiteral("uma linha de texto não é um texto"));
                    it.lines << l.toString();
                }
                const QJsonObject f = object(o, "font");
                it.font = QFont(text(f, "family"));
                it.font.setPointSizeF(number(f, "size", 0.5, 200));
                it.font.setBold(flag(f, "bold"));
                it.font.setItalic(flag(f, "italic"));
                it.font.setUnderline(flag(f, "underline"));
                it.font.setHintingPreference(QFont::PreferNoHinting);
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
                it.lineHeight = length(o, "lineHeight", 0, 500);
                it.padding = length(o, "padding", 0, 500);
            }
        } else if (kind == u"line") {
            it.kind = PageItem::Kind::Line;
            it.lineWidth = length(o, "width", 0, 100);
            it.lineColor = color(o, "color");
        } else if (kind == u"picture") {
            it.kind = PageItem::Kind::Picture;
            const double n = number(o, "image", 0, double(images_.size()) - 1);
            it.image = images_[size_t(n)];
        } else if (kind == u"bars") {
            it.kind = PageItem::Kind::Bars;
            auto bars = std::make_shared<std::vector<QRectF>>();
            for (const QJsonValue& b : array(o, "bars")) {
                const QJsonArray a = b.toArray();
                if (!b.isArray() || a.size() != 4)
                    malformed(where_ + QStringLiteral("uma barra não tem x, y, largura e altura"));
                double v[4];
                for (int i = 0; i < 4; ++i) {
                    v[i] = a[i].toDouble(-1);
                    if (!a[i].isDouble() || v[i] < 0 || v[i] > 1)
                        malformed(where_ + QStringLiteral("uma barra sai do seu código de barras"));
                }
                bars->push_back(QRectF(v[0], v[1], v[2], v[3]));
            }
            it.bars = std::move(bars);
        } else {
            malformed(where_ + QStringLiteral("item de tipo desconhecido \"%1\"").arg(kind));
        }
        return it;
    }

    const QJsonObject& root_;
    std::vector<QImage> images_;
    QString where_;
};

} // namespace

void savePrepared(const PreparedReport& report, const QString& path)
{
    QJsonArray images;
    QHash<qint64, int> imageIndex; // the same picture on every page is kept once
    QJsonArray pages;
    for (const PreparedPage& page : report.pages) {
        QJsonArray items;
        for (const PageItem& it : page.items) {
            QJsonObject o{{QStringLiteral("kind"), kindName(it.kind)}, {QStringLiteral("rect"), rectJson(it.rect)}};
            switch (it.kind) {
            case PageItem::Kind::Text:
            case PageItem::Kind::Rect:
                if (it.fill.isValid())
                    o.insert(QStringLiteral("fill"), it.fill.name(QColor::HexArgb));
                o.insert(QStringLiteral("frame"), frameJson(it.frame));
                if (it.kind == PageItem::Kind::Text) {
                    o.insert(QStringLiteral("lines"), QJsonArray::fromStringList(it.lines));
                    o.insert(QStringLiteral("font"), QJsonObject{{QStringLiteral("family"), it.font.family()},
                                                                 {QStringLiteral("size"), it.font.pointSizeF()},
                                                                 {QStringLiteral("bold"), it.font.bold()},
                                                                 {QStringLiteral("italic"), it.font.italic()},
                                                                 {QStringLiteral("underline"), it.font.underline()}});
                    o.insert(QStringLiteral("color"), it.color.name(QColor::HexArgb));
                    o.insert(QStringLiteral("align"), alignName(it.align));
                    o.insert(QStringLiteral("lineHeight"), it.lineHeight);
                    o.insert(QStringLiteral("padding"), it.padding);
                }
                break;
            case PageItem::Kind::Line:
                o.insert(QStringLiteral("width"), it.lineWidth);
                o.insert(QStringLiteral("color"), it.lineColor.name(QColor::HexArgb));
                break;
            case PageItem::Kind::Picture: {
                auto found = imageIndex.constFind(it.image.cacheKey());
                if (found == imageIndex.constEnd()) {
                    QByteArray png;
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    it.image.save(&buffer, "PNG");
                    images.append(QString::fromLatin1(png.toBase64()));
                    found = imageIndex.insert(it.image.cacheKey(), int(images.size()) - 1);
                }
                o.insert(QStringLiteral("image"), *found);
                break;
            }
            case PageItem::Kind::Bars: {
                QJsonArray bars;
                if (it.bars)
                    for (const QRectF& b : *it.bars)
                        bars.append(rectJson(b));
                o.insert(QStringLiteral("bars"), bars);
                break;
            }
            }
            items.append(o);
        }
        pages.append(QJsonObject{{QStringLiteral("firstRow"), page.firstRow},
                                 {QStringLiteral("lastRow"), page.lastRow},
                                 {QStringLiteral("items"), items}});
    }
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("page"), QJsonObject{{QStringLiteral("width"), report.pageSize.width()},
                                                                {QStringLiteral("height"), report.pageSize.height()},
                                                                {QStringLiteral("landscape"), report.landscape}}},
                           {QStringLiteral("images"), images},
                           {QStringLiteral("pages"), pages}};
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0 || !f.commit())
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
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw refuse(QStringLiteral("não é um relatório preparado do Morlidex (o texto para no caractere %1)")
                         .arg(error.offset));
    try {
        return Reader(doc.object()).read();
    } catch (const Malformed& m) {
        throw refuse(m.what);
    }
}

} // namespace report
