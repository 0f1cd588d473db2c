/*
 * Reads the line-based layout format into a Layout: a fixed header line, then page, font, image
 * and band directives, with the objects of each band up to its end. LayoutReader walks the lines
 * in order and keeps the open band and the image being collected as state, so each line is read as
 * image data, a directive or an object according to what is open. tokenize splits a line into
 * positional words, key=value pairs and quoted texts, and small converters turn values into
 * numbers, colours, flags and frame sides. Each line error becomes a ReportError naming the file
 * and line. Checks over the whole file come after the last line.
 */
#include "Layout.h"

#include "PreparedReport.h"
#include "ReportError.h"

#include <QByteArray>
#include <QPageSize>
#include <QSet>

#include <optional>

#include <stdexcept>

namespace report {

// Returns the first band of that kind, or null when there is none. For a kind that repeats, later
// bands are not reached.
const BandDef* Layout::band(BandKind kind) const
{
    for (const BandDef& b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

namespace {

// One word of a layout line: `word`, `key=value`, `key="quoted value"` or `"quoted"`.
struct Token {
    QString key; // empty for a positional word
    QString value;
    bool quoted = false;
};

// read catches only this type to add the file name and line number, so any other exception passes
// through unchanged.
class LineError : public std::runtime_error {
public:
    explicit LineError(const QString& m) : std::runtime_error(m.toStdString()) {}
};
[[noreturn]] void fail(const QString& what)
{
    throw LineError(what);
}

// Reads from the opening quote at s[i] and leaves i just past the closing quote. The only escapes
// are a backslash followed by n, a quote or a backslash. A doubled quote is refused, and the
// closing quote must be followed by a blank or by the end of the line.
QString unquote(const QString& s, int& i)
{
    // s[i] is the opening quote.
    QString out;
    ++i;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            ++i;
            if (i < s.size() && s[i] == u'"')
                fail(QStringLiteral("aspas dobradas: dentro de um texto entre aspas, uma aspa se escreve \\\""));
            if (i < s.size() && !s[i].isSpace())
                fail(QStringLiteral("texto colado depois das aspas de fechamento: \"%1\" (separe-o com um espaço)")
                         .arg(s.mid(i).section(u' ', 0, 0)));
            return out;
        }
        // A backslash as the last character is kept literally; the text then fails for lacking its
        // closing quote.
        if (c == u'\\' && i + 1 < s.size()) {
            const QChar n = s[++i];
            if (n == u'n')
                out += u'\n';
            else if (n == u'"' || n == u'\\')
                out += n;
            else
                fail(QStringLiteral("\"\\%1\" não é um escape deste formato: dentro de aspas, \\n é a quebra de linha, "
                                    "\\\" a aspa e \\\\ a barra invertida")
                         .arg(n));
            continue;
        }
        out += c;
    }
    fail(QStringLiteral("texto sem as aspas de fechamento"));
}

// Blanks only separate tokens. A quoted token may contain blanks and '=' without being split.
std::vector<Token> tokenize(const QString& line)
{
    std::vector<Token> out;
    int i = 0;
    while (i < line.size()) {
        if (line[i].isSpace()) {
            ++i;
            continue;
        }
        Token t;
        if (line[i] == u'"') {
            t.value = unquote(line, i);
            t.quoted = true;
        } else {
            int start = i;
            // A word ends at a blank, at '=' or at a quote, so key=value is recognised without
            // spaces around the '='.
            while (i < line.size() && !line[i].isSpace() && line[i] != u'=' && line[i] != u'"')
                ++i;
            QString word = line.mid(start, i - start);
            // Keys are lowered, so keys match regardless of letter case. An unquoted value runs to
            // the next blank, so "format=a=b" keeps "a=b" as its value.
            if (i < line.size() && line[i] == u'=') {
                ++i;
                t.key = word.toLower();
                if (t.key.isEmpty())
                    fail(QStringLiteral("\"=\" sem nome antes"));
                if (i < line.size() && line[i] == u'"') {
                    t.value = unquote(line, i);
                    t.quoted = true;
                } else {
                    start = i;
                    while (i < line.size() && !line[i].isSpace())
                        ++i;
                    t.value = line.mid(start, i - start);
                }
            } else if (i < line.size() && line[i] == u'"') {
                fail(QStringLiteral("aspas coladas em \"%1\"").arg(word));
            } else {
                t.value = word;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

double number(const Token& t)
{
    bool ok = false;
    const double v = t.value.toDouble(&ok);
    if (!ok)
        fail(QStringLiteral("%1=%2 não é um número (use ponto para os decimais)").arg(t.key, t.value));
    return v;
}

double nonNegative(const Token& t)
{
    const double v = number(t);
    if (v < 0)
        fail(QStringLiteral("%1 não pode ser negativo").arg(t.key));
    return v;
}

QColor color(const Token& t)
{
    // Accepts whatever QColor can read from a string, such as colour names and # hexadecimal
    // forms.
    QColor c(t.value);
    if (!c.isValid())
        fail(QStringLiteral("%1=%2 não é uma cor (use um nome como silver ou #rrggbb)").arg(t.key, t.value));
    return c;
}

bool flag(const Token& t)
{
    // Letter case is ignored, and the English and Portuguese yes/no words are both accepted
    // alongside 1 and 0.
    const QString v = t.value.toLower();
    if (v == u"1" || v == u"yes" || v == u"sim" || v == u"true")
        return true;
    if (v == u"0" || v == u"no" || v == u"nao" || v == u"não" || v == u"false")
        return false;
    fail(QStringLiteral("%1=%2: use 1 ou 0").arg(t.key, t.value));
}

Frame frameSides(const Token& t, Frame f)
{
    // All four sides are cleared first, so the value lists every side that is drawn, while the
    // frame's width and colour are kept. "frame=left,top" draws exactly those two sides.
    f.left = f.top = f.right = f.bottom = false;
    const QString v = t.value.toLower();
    if (v == u"all") {
        f.left = f.top = f.right = f.bottom = true;
        return f;
    }
    if (v == u"none")
        return f;
    for (const QString& side : v.split(u',')) {
        if (side == u"left")
            f.left = true;
        else if (side == u"top")
            f.top = true;
        else if (side == u"right")
            f.right = true;
        else if (side == u"bottom")
            f.bottom = true;
        else
            fail(QStringLiteral("frame=%1: use all, none ou left,top,right,bottom").arg(t.value));
    }
    return f;
}

// Applies font keys; answers false for a key that is not one.
bool fontKey(const Token& t, FontDef& f)
{
    // Also used for the layout's default font. Each key changes only its own field of f.
    if (t.key == u"font") {
        if (t.value.trimmed().isEmpty())
            fail(QStringLiteral("font sem nome"));
        f.family = t.value;
    } else if (t.key == u"size") {
        f.size = number(t);
        // A size above 0 and below 1 also passes this check.
        if (f.size <= 0 || f.size > 200)
            fail(QStringLiteral("size=%1: o tamanho da fonte vai de 1 a 200 pontos").arg(t.value));
    } else if (t.key == u"bold") {
        f.bold = flag(t);
    } else if (t.key == u"italic") {
        f.italic = flag(t);
    } else if (t.key == u"underline") {
        f.underline = flag(t);
    } else {
        return false;
    }
    return true;
}

// A positional word that switches a flag on: `bold`, `wrap`, ...
Token asFlag(const Token& t)
{
    // A positional word becomes its lowered name with value 1: "Wrap" reads as wrap=1.
    return Token{t.value.toLower(), QStringLiteral("1"), false};
}

BandKind bandKind(const QString& word)
{
    const QString w = word.toLower();
    if (w == u"title")
        return BandKind::Title;
    if (w == u"pageheader")
        return BandKind::PageHeader;
    if (w == u"columnheader")
        return BandKind::ColumnHeader;
    if (w == u"masterdata")
        return BandKind::MasterData;
    if (w == u"footer")
        return BandKind::Footer;
    if (w == u"pagefooter")
        return BandKind::PageFooter;
    fail(QStringLiteral("faixa desconhecida \"%1\" (title, pageheader, columnheader, masterdata, footer, pagefooter)")
             .arg(word));
}

// One reader per parse. Its state carries over from line to line, so read must run exactly once
// and from the first line.
class LayoutReader {
public:
    LayoutReader(const QString& text, const QString& fileName) : fileName_(fileName)
    {
        // Lines are split on '\n' alone; the '\r' of CRLF files goes when each line is trimmed.
        lines_ = text.split(u'\n');
        layout_.fileName = fileName;
    }

    Layout read()
    {
        bool headerSeen = false;
        // lineNo_ counts from 1 and is a member, so fail and the catch below report the line being
        // read.
        for (lineNo_ = 1; lineNo_ <= lines_.size(); ++lineNo_) {
            try {
                const QString line = lines_[lineNo_ - 1].trimmed();
                if (image_) {
                    // Base64 lines up to "end": whatever stands on them is data.
                    if (line.compare(u"end", Qt::CaseInsensitive) == 0)
                        finishImage();
                    else
                        imageData_ += line.toLatin1();
                    continue;
                }
                if (line.isEmpty() || line.startsWith(u'#'))
                    continue;
                std::vector<Token> tokens = tokenize(line);
                // For a non-blank line, tokenize either fails or returns at least one token, so
                // front() always has an element.
                const Token& head = tokens.front();
                if (!head.key.isEmpty() || head.quoted)
                    fail(QStringLiteral("a linha deve começar por uma palavra (page, band, text, ...)"));
                const QString word = head.value.toLower();
                tokens.erase(tokens.begin());
                if (!headerSeen) {
                    // The header line must come before every other directive. Blank lines and '#'
                    // comments may come before it.
                    if (word != u"morlidex-report" || tokens.size() != 1 || tokens[0].value != u"1")
                        fail(QStringLiteral("a primeira linha deve ser \"morlidex-report 1\"; este arquivo não é um "
                                            "layout de relatório desta versão"));
                    headerSeen = true;
                    continue;
                }
                directive(word, tokens);
            } catch (const LineError& e) {
                // finishImage moves lineNo_ back to the image's opening line before it fails, so
                // an image error names that line.
                throw layoutError(fileName_, lineNo_, QString::fromStdString(e.what()));
            }
        }
        // Reached when the text has no lines other than blanks and comments.
        if (!headerSeen)
            throw ReportError(
                QStringLiteral("O layout de relatório \"%1\" está vazio. Corrija o arquivo e tente de novo.")
                    .arg(fileName_));
        if (image_)
            throw ReportError(QStringLiteral("O layout de relatório \"%1\" tem um erro na linha %2: a figura aberta "
                                             "aqui não termina com \"end\". Corrija o arquivo e tente de novo.")
                                  .arg(fileName_)
                                  .arg(imageLine_));
        if (band_) {
            lineNo_ = band_->line;
            throw ReportError(QStringLiteral("O layout de relatório \"%1\" tem um erro na linha %2: a faixa aberta "
                                             "aqui não termina com \"end\". Corrija o arquivo e tente de novo.")
                                  .arg(fileName_)
                                  .arg(band_->line));
        }
        // Runs only once every band is closed, over the bands in file order.
        checkOrder();
        return std::move(layout_);
    }

private:
    void directive(const QString& word, const std::vector<Token>& args)
    {
        if (word == u"end") {
            if (!band_)
                fail(QStringLiteral("\"end\" sem faixa aberta"));
            if (!args.empty())
                fail(QStringLiteral("\"end\" não leva argumentos"));
            // A band joins the layout only at its end, so the duplicate check in band() compares
            // against closed bands only.
            layout_.bands.push_back(std::move(*band_));
            band_.reset();
            return;
        }
        // Inside an open band every word except end is an object, so object() is what refuses
        // band, page and image there.
        if (band_) {
            object(word, args);
            return;
        }
        if (word == u"page")
            page(args);
        else if (word == u"font")
            defaultFont(args);
        else if (word == u"band")
            band(args);
        else if (word == u"image")
            image(args);
        else if (word == u"text" || word == u"line" || word == u"rect" || word == u"picture" || word == u"barcode")
            fail(QStringLiteral("\"%1\" fora de uma faixa (band ... end)").arg(word));
        else
            fail(QStringLiteral("palavra desconhecida \"%1\"").arg(word));
    }

    void page(const std::vector<Token>& args)
    {
        // Starts from the current page size and applies keys in order, so "size=A4 width=200"
        // gives 200 x 297 mm, and a later page line may change just one side.
        QSizeF size = layout_.pageSize;
        bool landscape = false;
        for (const Token& t : args) {
            if (t.key == u"size") {
                const QString v = t.value.toLower();
                QPageSize::PageSizeId id;
                if (v == u"a4")
                    id = QPageSize::A4;
                else if (v == u"a5")
                    id = QPageSize::A5;
                else if (v == u"a3")
                    id = QPageSize::A3;
                else if (v == u"letter")
                    id = QPageSize::Letter;
                else if (v == u"legal")
                    id = QPageSize::Legal;
                else
                    fail(QStringLiteral("size=%1: use A4, A5, A3, Letter, Legal ou width= e height=").arg(t.value));
                // QPageSize gives the size in portrait, so landscape below is what swaps it.
                size = QPageSize(id).size(QPageSize::Millimeter);
            } else if (t.key == u"width") {
                size.setWidth(number(t));
            } else if (t.key == u"height") {
                size.setHeight(number(t));
            } else if (t.key == u"orientation") {
                const QString v = t.value.toLower();
                if (v == u"landscape")
                    landscape = true;
                else if (v != u"portrait")
                    fail(QStringLiteral("orientation=%1: use portrait ou landscape").arg(t.value));
            } else if (t.key == u"margins") {
                const QStringList parts = t.value.split(u',');
                QList<double> m;
                for (const QString& p : parts)
                    m.append(nonNegative(Token{t.key, p, false}));
                // One value sets all four sides; four values go in the order left, top, right,
                // bottom.
                if (m.size() == 1)
                    layout_.margins = QMarginsF(m[0], m[0], m[0], m[0]);
                else if (m.size() == 4)
                    layout_.margins = QMarginsF(m[0], m[1], m[2], m[3]);
                else
                    fail(QStringLiteral("margins: um valor, ou quatro (esquerda,topo,direita,base)"));
            } else {
                unknownKey(t);
            }
        }
        // The range applies to both sides and is checked before the landscape swap.
        if (size.width() < 20 || size.height() < 20 || size.width() > 2000 || size.height() > 2000)
            fail(QStringLiteral("tamanho de página fora de 20 a 2000 mm"));
        // Only a size taller than it is wide is swapped: "width=297 height=210
        // orientation=landscape" stays 297 x 210.
        if (landscape && size.width() < size.height())
            size.transpose();
        layout_.pageSize = size;
        layout_.landscape = landscape;
        const QMarginsF& m = layout_.margins;
        // Margins from an earlier page line still count. Each direction must keep more than 5 mm:
        // on A4 portrait, left plus right of 205 or more fails.
        if (m.left() + m.right() >= size.width() - 5 || m.top() + m.bottom() >= size.height() - 5)
            fail(QStringLiteral("as margens não deixam espaço na página"));
    }

    void defaultFont(const std::vector<Token>& args)
    {
        for (const Token& t : args) {
            // unknownKey receives the raw token, so the message shows the word as written.
            const Token k = t.key.isEmpty() ? asFlag(t) : t;
            if (!fontKey(k, layout_.font))
                unknownKey(t);
        }
    }

    void band(const std::vector<Token>& args)
    {
        if (args.empty() || !args[0].key.isEmpty())
            fail(QStringLiteral(
                "\"band\" precisa do tipo da faixa (title, pageheader, columnheader, masterdata, footer, "
                "pagefooter)"));
        // The band is opened before its arguments are checked. A failure ends read, so a
        // half-built band never reaches the layout.
        band_.emplace();
        // Kept for the message about a band that never ends and for the duplicate-band message.
        band_->line = lineNo_;
        band_->kind = bandKind(args[0].value);
        bool heightSeen = false;
        for (size_t i = 1; i < args.size(); ++i) {
            const Token& t = args[i];
            if (t.key == u"height") {
                band_->height = nonNegative(t);
                heightSeen = true;
            } else if (t.key == u"dataset") {
                band_->dataSet = t.value;
            } else {
                unknownKey(t);
            }
        }
        if (!heightSeen)
            fail(QStringLiteral("a faixa precisa de height= (em mm)"));
        // Only masterdata walks a data set; every other kind reads the current row of its sources.
        if (band_->kind == BandKind::MasterData && band_->dataSet.isEmpty())
            fail(QStringLiteral("a faixa masterdata precisa de dataset= (o conjunto de dados que ela percorre)"));
        if (band_->kind != BandKind::MasterData && !band_->dataSet.isEmpty())
            fail(QStringLiteral("só a faixa masterdata leva dataset="));
        // Title, page header and page footer may appear once each. Column header, master data and
        // footer may repeat.
        if (band_->kind == BandKind::Title || band_->kind == BandKind::PageHeader ||
            band_->kind == BandKind::PageFooter)
            for (const BandDef& b : layout_.bands)
                if (b.kind == band_->kind)
                    fail(QStringLiteral("a faixa %1 já foi definida na linha %2").arg(args[0].value).arg(b.line));
    }

    void image(const std::vector<Token>& args)
    {
        if (args.size() != 1 || !args[0].key.isEmpty())
            fail(QStringLiteral(
                "\"image\" leva só o nome da figura, e os dados em base64 nas linhas seguintes até \"end\""));
        // Only finished images are checked here. While an image is open, its lines are data, so a
        // second image cannot start inside it.
        if (layout_.images.contains(args[0].value))
            fail(QStringLiteral("a figura \"%1\" já foi definida").arg(args[0].value));
        image_ = args[0].value;
        imageLine_ = lineNo_;
        imageData_.clear();
    }

    void finishImage()
    {
        // Any character that is not base64 fails the whole image, and so does data that decodes to
        // nothing.
        const auto decoded = QByteArray::fromBase64Encoding(imageData_, QByteArray::AbortOnBase64DecodingErrors);
        const int at = lineNo_;
        // Errors from here on name the image's opening line. lineNo_ is restored only when the
        // image is accepted.
        lineNo_ = imageLine_;
        if (!decoded || decoded.decoded.isEmpty())
            fail(QStringLiteral("os dados da figura \"%1\" não são base64 válido").arg(*image_));
        // The image count is checked before decodeImage runs.
        if (layout_.images.size() >= kMaxImages)
            fail(QStringLiteral("o layout passa de %1 figuras").arg(kMaxImages));
        QString why;
        QImage img = decodeImage(decoded.decoded, nullptr, &why);
        if (img.isNull())
            fail(QStringLiteral("a figura \"%1\" %2").arg(*image_, why));
        lineNo_ = at;
        layout_.images.insert(*image_, img);
        image_.reset();
    }

    void object(const QString& word, const std::vector<Token>& args)
    {
        ObjectDef o;
        o.line = lineNo_;
        // Each object starts from a copy of the layout's default font, so a font line affects only
        // the objects read after it.
        o.font = layout_.font;
        if (word == u"text")
            o.kind = ObjectDef::Kind::Text;
        else if (word == u"line")
            o.kind = ObjectDef::Kind::Line;
        else if (word == u"rect")
            o.kind = ObjectDef::Kind::Rect;
        else if (word == u"picture")
            o.kind = ObjectDef::Kind::Picture;
        else if (word == u"barcode")
            o.kind = ObjectDef::Kind::Barcode;
        else if (word == u"band" || word == u"page" || word == u"image")
            fail(QStringLiteral("\"%1\" dentro de uma faixa: feche a faixa aberta na linha %2 com \"end\"")
                     .arg(word)
                     .arg(band_->line));
        else
            fail(QStringLiteral("objeto desconhecido \"%1\" (text, line, rect, picture, barcode)").arg(word));

        // -1 marks w and h as not given. A line may have negative sizes, so for lines `seen` tells
        // whether the key was written.
        double x = 0, y = 0, w = -1, h = -1;
        bool contentSeen = false;
        QSet<QString> seen;
        for (const Token& raw : args) {
            // A quoted positional token is the object's content, not a key.
            if (raw.key.isEmpty() && raw.quoted) {
                if (contentSeen)
                    fail(QStringLiteral("o objeto tem mais de um texto entre aspas"));
                o.content = raw.value;
                contentSeen = true;
                continue;
            }
            const Token t = raw.key.isEmpty() ? asFlag(raw) : raw;
            // Repeats are refused under the flag's name as well, so "bold bold=0" fails as bold
            // repeated.
            if (seen.contains(t.key))
                fail(QStringLiteral("%1 repetido").arg(t.key));
            seen.insert(t.key);
            if (t.key == u"x")
                x = number(t);
            else if (t.key == u"y")
                y = number(t);
            else if (t.key == u"w")
                w = o.kind == ObjectDef::Kind::Line ? number(t) : nonNegative(t);
            else if (t.key == u"h")
                h = o.kind == ObjectDef::Kind::Line ? number(t) : nonNegative(t);
            else if (!objectKey(o, t))
                unknownKey(raw);
        }
        // A line given only w=50 gets h = 0 and lies flat; a line with neither w nor h is a single
        // point.
        if (o.kind == ObjectDef::Kind::Line) {
            if (w < 0 && !seen.contains(QStringLiteral("w")))
                w = 0;
            if (h < 0 && !seen.contains(QStringLiteral("h")))
                h = 0;
        } else if (w < 0 || h < 0) {
            fail(QStringLiteral("o objeto precisa de w= e h= (largura e altura em mm)"));
        }
        o.rect = QRectF(x, y, w, h);
        if (o.kind == ObjectDef::Kind::Text || o.kind == ObjectDef::Kind::Barcode) {
            if (!contentSeen)
                fail(QStringLiteral("o objeto precisa do seu texto entre aspas"));
            // Expression errors are rethrown as line errors so that they carry the file and line.
            try {
                o.parts = parseTextParts(o.content);
            } catch (const std::invalid_argument& e) {
                fail(QString::fromStdString(e.what()));
            }
        } else if (contentSeen) {
            fail(QStringLiteral("\"%1\" não leva texto entre aspas").arg(word));
        }
        if (o.kind == ObjectDef::Kind::Picture) {
            if (o.picture.isEmpty())
                fail(QStringLiteral("picture precisa de image= (o nome de uma figura do layout)"));
        }
        band_->objects.push_back(std::move(o));
    }

    // Keys of objects; false for a key the object's kind does not take.
    bool objectKey(ObjectDef& o, const Token& t)
    {
        using K = ObjectDef::Kind;
        const bool text = o.kind == K::Text;
        const bool boxed = text || o.kind == K::Rect;
        // For text, font keys are tried first. A font key on any other object falls through to
        // unknownKey.
        if (text && fontKey(t, o.font))
            return true;
        if (text && t.key == u"color") {
            o.color = color(t);
        } else if (text && t.key == u"align") {
            const QString v = t.value.toLower();
            // Only the horizontal bits are cleared, so align and valign combine in either order.
            o.align &= ~Qt::AlignHorizontal_Mask;
            if (v == u"left")
                o.align |= Qt::AlignLeft;
            else if (v == u"center")
                o.align |= Qt::AlignHCenter;
            else if (v == u"right")
                o.align |= Qt::AlignRight;
            else
                fail(QStringLiteral("align=%1: use left, center ou right").arg(t.value));
        } else if (text && t.key == u"valign") {
            const QString v = t.value.toLower();
            o.align &= ~Qt::AlignVertical_Mask;
            if (v == u"top")
                o.align |= Qt::AlignTop;
            else if (v == u"middle" || v == u"center")
                o.align |= Qt::AlignVCenter;
            else if (v == u"bottom")
                o.align |= Qt::AlignBottom;
            else
                fail(QStringLiteral("valign=%1: use top, middle ou bottom").arg(t.value));
        } else if (text && t.key == u"wrap") {
            o.wrap = flag(t);
        } else if (text && t.key == u"stretch") {
            o.stretch = flag(t);
        } else if (text && t.key == u"format") {
            o.format = t.value;
        } else if (text && t.key == u"padding") {
            o.padding = nonNegative(t);
        } else if (boxed && t.key == u"fill") {
            o.fill = color(t);
        } else if (boxed && t.key == u"frame") {
            o.frame = frameSides(t, o.frame);
        } else if (boxed && t.key == u"framewidth") {
            o.frame.width = nonNegative(t);
        } else if (boxed && t.key == u"framecolor") {
            o.frame.color = color(t);
        } else if (o.kind == K::Line && t.key == u"width") {
            o.lineWidth = nonNegative(t);
        } else if (o.kind == K::Line && t.key == u"color") {
            o.lineColor = color(t);
        } else if (o.kind == K::Picture && t.key == u"image") {
            o.picture = t.value;
            // An image may be defined after the picture that shows it. The names read ahead let
            // such a reference pass here, and decoding the image later still checks it.
            if (!layout_.images.contains(o.picture) && !pendingImageNames().contains(o.picture))
                fail(QStringLiteral("a figura \"%1\" não existe no layout (defina-a com image %1 ... end)")
                         .arg(o.picture));
        } else if (o.kind == K::Picture && t.key == u"keepaspect") {
            o.keepAspect = flag(t);
        } else if (o.kind == K::Barcode && t.key == u"type") {
            const QString v = t.value.toLower();
            if (v != u"itf")
                fail(QStringLiteral("type=%1: o tipo de código de barras aceito é itf (intercalado 2 de 5)")
                         .arg(t.value));
            o.barcodeType = v;
        } else if (o.kind == K::Barcode && t.key == u"showtext") {
            o.barcodeText = flag(t);
        } else {
            return false;
        }
        return true;
    }

    // Images may stand after the bands that show them: their names, read ahead.
    const QSet<QString>& pendingImageNames()
    {
        // The file is scanned once, and only when a picture names an image that has not been read
        // yet.
        if (!imageNamesRead_) {
            imageNamesRead_ = true;
            for (const QString& raw : lines_) {
                const QString l = raw.trimmed();
                // The prescan takes the rest of the line after "image " as the name, just as
                // image() reads its single argument.
                if (l.startsWith(QStringLiteral("image "), Qt::CaseInsensitive))
                    imageNames_.insert(l.mid(6).trimmed());
            }
        }
        return imageNames_;
    }

    [[noreturn]] void unknownKey(const Token& t)
    {
        if (t.key.isEmpty())
            fail(QStringLiteral("\"%1\" não se aplica aqui").arg(t.value));
        fail(QStringLiteral("%1= não se aplica aqui").arg(t.key));
    }

    // Column headers and footers belong to a master-data band: one before, the other after.
    void checkOrder()
    {
        // Page headers and page footers may stand between a pairing. The sequence columnheader,
        // pageheader, masterdata passes; columnheader, title, masterdata fails.
        const auto& bands = layout_.bands;
        for (size_t i = 0; i < bands.size(); ++i) {
            const BandDef& b = bands[i];
            if (b.kind == BandKind::ColumnHeader) {
                size_t j = i + 1;
                while (j < bands.size() &&
                       (bands[j].kind == BandKind::PageHeader || bands[j].kind == BandKind::PageFooter))
                    ++j;
                if (j >= bands.size() || bands[j].kind != BandKind::MasterData)
                    throw orderError(b.line,
                                     QStringLiteral("a faixa columnheader deve vir logo antes de uma masterdata"));
            }
            if (b.kind == BandKind::Footer) {
                size_t j = i;
                // Mirrors the column-header search: walks back over page headers and page footers
                // to the band before them.
                while (j > 0 &&
                       (bands[j - 1].kind == BandKind::PageHeader || bands[j - 1].kind == BandKind::PageFooter))
                    --j;
                if (j == 0 || bands[j - 1].kind != BandKind::MasterData)
                    throw orderError(b.line, QStringLiteral("a faixa footer deve vir logo depois de uma masterdata"));
            }
        }
    }
    ReportError orderError(int line, const QString& what) const { return layoutError(fileName_, line, what); }

    QString fileName_;
    QStringList lines_;
    int lineNo_ = 0;
    Layout layout_;
    // Holds the band being read until its end; empty outside a band.
    std::optional<BandDef> band_;
    // Name of the image whose base64 lines are being collected in imageData_; set means every
    // following line is data until "end".
    std::optional<QString> image_;
    int imageLine_ = 0;
    QByteArray imageData_;
    bool imageNamesRead_ = false;
    QSet<QString> imageNames_;
};

} // namespace

Layout parseLayout(const QString& text, const QString& fileName)
{
    return LayoutReader(text, fileName).read();
}

} // namespace report
