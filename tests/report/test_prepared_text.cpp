// The preview's rules without a window: find over the prepared pages' texts, the text of
// a selected rectangle, the outline, the quick export's file name, and the file of a
// prepared report written and read back (and refused when it is not one).
#include "ReportTestSupport.h"

#include "PreparedText.h"
#include "Report.h"
#include "ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace report;

namespace {

// Two pages of rows: a name on the left, a value aligned right; a title centred.
PreparedReport prepared(int rows = 60)
{
    // Static so the table outlives this helper while the report holds its address; clear() drops
    // the rows of an earlier call, so each call starts from exactly `rows` rows.
    static TableDataSource t({QStringLiteral("nome"), QStringLiteral("valor")});
    t.clear();
    // Odd rows are supermarkets and even rows bakeries, so 60 rows give 30 names with "MUNICÍPIO".
    // Values are 1000.5 + i, e.g. row 1 gives 1001.5.
    for (int i = 1; i <= rows; ++i)
        t.addRow({i % 2 ? QStringLiteral("SUPERMERCADO MUNICÍPIO %1").arg(i) : QStringLiteral("PADARIA %1").arg(i),
                  1000.5 + i});
    // The page header repeats the centred title on each page, the master band adds one 5-high row
    // per data row, and the footer draws a picture of image "e", a barcode, a rule and a filled
    // box.
    Report r;
    r.loadFromText(
        QStringLiteral(
            "morlidex-report 1\nfont font=\"Arial\" size=9\n"
            "band pageheader height=10\n"
            "  text x=0 y=0 w=190 h=8 align=center bold \"Municipio de Quimbarela\"\nend\n"
            "band masterdata dataset=t height=5\n"
            "  text x=0 y=0 w=100 h=5 \"[t.nome]\"\n"
            "  text x=150 y=0 w=40 h=5 align=right format=\"#,##0.00\" \"[t.valor]\"\nend\n"
            "image e\n"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
            "end\n"
            "band pagefooter height=20\n  picture x=0 y=0 w=10 h=10 image=e\n"
            "  barcode x=20 y=0 w=60 h=10 \"0123456789\"\n  line x=0 y=12 w=190 width=0.3\n"
            "  rect x=0 y=14 w=50 h=5 fill=silver frame=all\nend\n"),
        QStringLiteral("x"));
    // The name must match dataset=t and the "t." prefix of the fields, or prepare() cannot bind
    // them.
    r.addDataSource(QStringLiteral("t"), &t);
    return r.prepare();
}

// A file of `dir` holding `bytes`, written anew.
QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    // Truncate lets the same name be reused, so each case fully replaces the bytes of the one
    // before.
    const QString file = dir.filePath(name);
    QFile f(file);
    // A failed open or a short write throws, so a test never reads a half-written or stale file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.toStdString());
    return file;
}

} // namespace

// The query is lower case and unaccented, so it must match both "MUNICÍPIO" in the odd rows and
// "Municipio" in each page's title.
TEST(PreparedText, FindIgnoresCaseAndAccentsPageByPage)
{
    const PreparedReport p = prepared();
    ASSERT_GE(p.pageCount(), 2);
    const auto hits = findText(p, QStringLiteral("municipio"));
    // 30 supermarkets and the title on every page.
    EXPECT_EQ(int(hits.size()), 30 + p.pageCount());
    // Starting at page 0 with top -1 lets the first hit pass both ordering checks.
    int lastPage = 0;
    double lastTop = -1;
    for (const TextHit& h : hits) {
        ASSERT_GE(h.page, lastPage);
        if (h.page == lastPage) {
            // The 0.5 tolerance absorbs rounding between hits on the same row.
            EXPECT_GE(h.rect.top(), lastTop - 0.5); // top to bottom on a page
        }
        lastPage = h.page;
        lastTop = h.rect.top();
        // A hit indexes a page, an item of that page and a line of that item; start and length are
        // character offsets in that line.
        const PageItem& it = p.pages[h.page].items[h.item];
        const QString found = it.lines[h.line].mid(h.start, h.length).toUpper();
        // Both spellings are accepted because the title is unaccented while the rows are accented.
        EXPECT_TRUE(found == u"MUNICÍPIO" || found == u"MUNICIPIO") << found.toStdString();
        EXPECT_TRUE(it.rect.contains(h.rect.center())) << h.page << ' ' << h.item;
    }
    // The title's hit is inside the centred text, not at the box's left edge.
    const TextHit& title = hits.front();
    // The title's box spans the full 190 width, so only a hit placed by centring lands between 60
    // and 150.
    EXPECT_GT(title.rect.left(), 60);
    EXPECT_LT(title.rect.right(), 150);
    // A value aligned right ends at the box's right edge inside its padding.
    const auto values = findText(p, QStringLiteral("1.001,50"));
    ASSERT_EQ(values.size(), 1u);
    // The box ends at x=150+40=190 in band terms; with the band's x=0 at 10 on the page and 0.5 of
    // padding, the right edge is 199.5.
    EXPECT_NEAR(values[0].rect.right(), 10 + 190 - 0.5, 0.01);
    // Neither a run of two blanks nor a word absent from every row finds anything.
    EXPECT_TRUE(findText(p, QStringLiteral("  ")).empty());
    EXPECT_TRUE(findText(p, QStringLiteral("HOTEL")).empty());
    EXPECT_EQ(findText(p, QStringLiteral("PADARIA 6")).size(), 2u); // in "PADARIA 6" and "PADARIA 60"
}

// A page built by hand, without the engine, isolates the matching rule.
TEST(PreparedText, FindCountsOccurrencesThatDoNotOverlap)
{
    PreparedReport p;
    p.pages.emplace_back();
    PageItem it;
    it.rect = QRectF(10, 10, 100, 5);
    it.lines = QStringList{QStringLiteral("aaaa"), QStringLiteral("AÁa")};
    // The font and line height are set because the hit rectangles are measured from them.
    it.font = QFont(QStringLiteral("Nimbus Sans"));
    it.lineHeight = 4.4;
    p.pages[0].items.push_back(it);
    // After a match the search resumes past it: "aaaa" matches at 0 and 2, not at 1. In "AÁa" the
    // accent folds away, so "AÁ" matches at 0 and the last "a" alone is too short.
    const auto hits = findText(p, QStringLiteral("aa"));
    ASSERT_EQ(hits.size(), 3u); // "aa" twice in "aaaa", once in "AÁa"
    EXPECT_EQ(hits[0].start, 0);
    EXPECT_EQ(hits[1].start, 2);
    EXPECT_EQ(hits[2].line, 1);
    EXPECT_EQ(hits[2].start, 0);
}

TEST(PreparedText, SelectionCopiesRowsAndColumnsAndOutlineNamesRows)
{
    const PreparedReport p = prepared();
    // "PADARIA 2" also matches rows 20 to 28, but hits come in page order from the top, so hits[0]
    // is row 2.
    const auto hits = findText(p, QStringLiteral("PADARIA 2"));
    ASSERT_FALSE(hits.empty());
    const QRectF row = hits[0].rect;
    // From the name's row across the page, two rows high: rows 2 and 3, name and value.
    const QString text = textInArea(p.pages[0], QRectF(0, row.top() + 0.5, 210, row.height() + 2));
    EXPECT_EQ(text, QStringLiteral("PADARIA 2\t1.002,50\nSUPERMERCADO MUNICÍPIO 3\t1.003,50"));
    // On the page the name box ends at 110 and the value box starts at 160, so 120 to 130 touches
    // neither.
    EXPECT_EQ(textInArea(p.pages[0], QRectF(120, row.top() + 0.5, 10, 1)), QString()); // between the columns
    // The outline holds one entry per page, naming the first and last data rows drawn on it.
    const QStringList outline = pageOutline(p);
    ASSERT_EQ(outline.size(), p.pageCount());
    EXPECT_TRUE(outline[0].startsWith(QStringLiteral("Página 1 (linhas 1 a "))) << outline[0].toStdString();
    EXPECT_TRUE(outline.last().endsWith(QStringLiteral(" a 60)"))) << outline.last().toStdString();
    // With no rows, one page is still prepared and its entry has no row range.
    EXPECT_EQ(pageOutline(prepared(0)), QStringList{QStringLiteral("Página 1")});
}

TEST(PreparedText, CopiedLinesOfAWrappedBoxStayInItsColumn)
{
    // A local table is enough here because prepare() runs while it is in scope.
    TableDataSource t({QStringLiteral("nome"), QStringLiteral("valor")});
    t.addRow({QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO DO MUNICÍPIO"), 10.0});
    t.addRow({QStringLiteral("PADARIA"), 20.0});
    Report r;
    r.loadFromText(QStringLiteral("morlidex-report 1\nfont font=\"Arial\" size=9\n"
                                  "band masterdata dataset=t height=5\n"
                                  "  text x=0 y=0 w=10 h=5 \"[Line#]\"\n"
                                  "  text x=10 y=0 w=40 h=5 wrap stretch \"[t.nome]\"\n"
                                  "  text x=50 y=0 w=30 h=5 align=right format=\"#,##0.00\" \"[t.valor]\"\nend\n"),
                   QStringLiteral("x"));
    r.addDataSource(QStringLiteral("t"), &t);
    const PreparedReport p = r.prepare();
    // With no header band, a row's items come in layout order: the line number, then the name,
    // then the value.
    const PageItem& nome = p.pages.at(0).items.at(1);
    ASSERT_GE(nome.lines.size(), 2);
    // The box's first line shares the row with the line number 1 and the value 10,00. Its further
    // lines start with a tab, leaving the first column empty and the value unrepeated.
    QStringList expected{QStringLiteral("1\t%1\t10,00").arg(nome.lines[0])};
    for (int l = 1; l < nome.lines.size(); ++l)
        expected << u'\t' + nome.lines[l];
    expected << QStringLiteral("2\tPADARIA\t20,00");
    // The area covers a whole portrait A4 page, so every item is copied.
    EXPECT_EQ(textInArea(p.pages[0], QRectF(0, 0, 210, 297)), expected.join(u'\n'));
}

TEST(PreparedText, QuickExportNameIsNewEachTime)
{
    QTemporaryDir dir;
    // A fixed moment makes the time stamp in the name predictable.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString first = quickExportPath(dir.path(), QStringLiteral("Planilha: Viagem 3/4"), when);
    // The colon and slash, which a file name cannot hold, become hyphens, and the time's
    // separators are hyphens too.
    EXPECT_EQ(first, dir.filePath(QStringLiteral("Planilha- Viagem 3-4 2024-03-05 14-07-09.pdf")));
    // An empty file takes the first name, so the next call must pick another.
    QFile(first).open(QIODevice::WriteOnly);
    // When the name exists, " (2)" goes before the extension.
    EXPECT_EQ(quickExportPath(dir.path(), QStringLiteral("Planilha: Viagem 3/4"), when),
              dir.filePath(QStringLiteral("Planilha- Viagem 3-4 2024-03-05 14-07-09 (2).pdf")));
    // An empty title falls back to "Relatório".
    EXPECT_EQ(quickExportPath(dir.path(), QString(), when),
              dir.filePath(QStringLiteral("Relatório 2024-03-05 14-07-09.pdf")));
}

TEST(PreparedFile, WrittenAndReadBackDrawsTheSamePages)
{
    const PreparedReport p = prepared();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.mrp"));
    // The file is written and read back through the same pair of functions the preview uses.
    savePrepared(p, file);
    const PreparedReport back = openPrepared(file);
    ASSERT_EQ(back.pageCount(), p.pageCount());
    EXPECT_EQ(back.pageSize, p.pageSize);
    for (int i = 0; i < p.pageCount(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(back.pages[i].items.size(), p.pages[i].items.size());
        EXPECT_EQ(back.pages[i].firstRow, p.pages[i].firstRow);
        EXPECT_EQ(back.pages[i].lastRow, p.pages[i].lastRow);
        for (size_t k = 0; k < p.pages[i].items.size(); ++k) {
            const PageItem &a = p.pages[i].items[k], &b = back.pages[i].items[k];
            EXPECT_EQ(a.kind, b.kind);
            // Comparing what drives the drawing, item by item, catches a field dropped on either
            // side of the round trip.
            EXPECT_EQ(a.rect, b.rect);
            EXPECT_EQ(a.lines, b.lines);
            EXPECT_EQ(a.font.family(), b.font.family());
            EXPECT_EQ(a.font.bold(), b.font.bold());
            EXPECT_EQ(a.align, b.align);
            EXPECT_EQ(a.fill, b.fill);
            EXPECT_EQ(a.image.size(), b.image.size());
            // A missing bars list counts as an empty one, so items without bars compare equal.
            EXPECT_EQ(a.bars ? *a.bars : std::vector<QRectF>{}, b.bars ? *b.bars : std::vector<QRectF>{});
        }
    }
    // The emblem of every page is kept once in the file.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each page's footer has one picture item, and the file's JSON is compact enough for this
    // exact key-value text to match.
    EXPECT_EQ(f.readAll().count("\"kind\":\"picture\""), p.pageCount());
    // Rendering both to PDF and comparing the text page by page checks the drawing, not just the
    // fields.
    EXPECT_EQ(reporttest::renderPages(back, dir, QStringLiteral("b.pdf")),
              reporttest::renderPages(p, dir, QStringLiteral("a.pdf")));
}

TEST(PreparedFile, WhatIsNotAPreparedReportIsRefusedByName)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("bom.mrp"));
    // A three-row report gives a small valid file to corrupt one way per case.
    savePrepared(prepared(3), good);
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray ok = g.readAll();
    struct Case {
        QByteArray bytes;
        const char* fragment;
    };
    // Each copy gets one textual edit; replace() changes every occurrence it finds.
    QByteArray otherVersion = ok, badKind = ok, badNumber = ok, badImage = ok, onePastImages = ok, noPages = ok;
    otherVersion.replace("\"version\":1", "\"version\":7");
    badKind.replace("\"kind\":\"line\"", "\"kind\":\"circle\"");
    // The key is renamed and a "y" key takes the old number, so the JSON stays well formed but
    // lineHeight becomes a string.
    badNumber.replace("\"lineHeight\":", "\"lineHeight\":\"x\",\"y\":");
    badImage.replace("\"image\":0", "\"image\":3");
    // The file holds a single image, so only index 0 is valid and 1 is one past the end.
    onePastImages.replace("\"image\":0", "\"image\":1"); // one picture in the file: index 0 only
    // Renaming the key leaves the file without pages.
    noPages.replace("\"pages\":", "\"paginas\":");
    const Case cases[] = {
        {"morlidex-report 1\n", "não é um relatório preparado"},
        {"{\"format\":\"outro\",\"version\":1}", "não é um relatório preparado"},
        {otherVersion, "outra versão"},
        {badKind, "\"circle\""},
        {badNumber, "\"lineHeight\""},
        {badImage, "\"image\""},
        {onePastImages, "\"image\" não é um número de 0 a 0"},
        {noPages, "\"pages\""},
        {ok.left(ok.size() / 2), "não é um relatório preparado"},
    };
    // Every refusal must be a ReportError whose message names the file's path and the expected
    // fragment.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        const QString file = written(dir, QStringLiteral("ruim.mrp"), c.bytes);
        try {
            openPrepared(file);
            FAIL() << "opened";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(file)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fragment))) << e.message().toStdString();
        }
    }
    // A file that does not exist is refused with the same error type.
    EXPECT_THROW(openPrepared(dir.filePath(QStringLiteral("nao-existe.mrp"))), ReportError);
    // The folder cannot be created under /proc, so saving must fail with a ReportError.
    EXPECT_THROW(savePrepared(prepared(1), QStringLiteral("/proc/nao-existe/r.mrp")), ReportError);
}

namespace {

// The file of a prepared report written by hand: `pages` pages, each with `texts` text
// items of `lines` lines of `chars` characters, and a barcode of `bars` bars.
QByteArray preparedFile(int pages, int texts, int lines, int chars, int bars, const QByteArray& images = "[]")
{
    // Each text item is a 50 by 5 box whose `lines` lines each hold `chars` copies of 'A'.
    QByteArray item = R"({"kind":"text","rect":[10,10,50,5],"frame":{"left":false,"top":false,"right":false,)"
                      R"("bottom":false,"width":0.2,"color":"#ff000000"},"lines":[)";
    for (int l = 0; l < lines; ++l)
        item += (l ? ",\"" : "\"") + QByteArray(chars, 'A') + "\"";
    item += R"(],"font":{"family":"Arial","size":9,"bold":false,"italic":false,"underline":false},)"
            R"("color":"#ff000000","align":"left top","lineHeight":4.4,"padding":0.5})";
    // The barcode comes first on each page, so a page holds `texts` + 1 items; each bar is an [x,
    // y, w, h] array.
    QByteArray barcode = R"({"kind":"bars","rect":[10,10,50,5],"bars":[)";
    for (int b = 0; b < bars; ++b)
        barcode += b ? ",[0,0,0.001,1]" : "[0,0,0.001,1]";
    barcode += "]}";
    QByteArray page = R"({"firstRow":0,"lastRow":0,"items":[)" + barcode;
    for (int t = 0; t < texts; ++t)
        page += "," + item;
    page += "]}";
    // `images` defaults to an empty array, so pictures are valid only when a case passes its own.
    QByteArray out = R"({"format":"morlidex-prepared-report","version":1,"page":{"width":210,"height":297,)"
                     R"("landscape":false},"images":)" +
                     images + R"(,"pages":[)";
    for (int p = 0; p < pages; ++p)
        out += (p ? "," : "") + page;
    return out + "]}";
}

} // namespace

TEST(PreparedFile, WhatTheEngineWritesAtMostOpensAndMoreIsRefused)
{
    QTemporaryDir dir;
    // A white image one pixel wider than kMaxImageSide, stored as base64 PNG in the images array.
    QImage big(kMaxImageSide + 1, 1, QImage::Format_RGB32);
    big.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    const QByteArray tooLarge = "[\"" + png.toBase64() + "\"]";
    // Characters per line such that kMaxLinesPerPage full lines total kMaxCharsPerPage characters.
    const int chars = kMaxCharsPerPage / kMaxLinesPerPage;
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* refusal; // null: opens
    };
    // kMaxItemsPerPage - 1 texts plus the barcode give exactly kMaxItemsPerPage items. In "one
    // character too many" two items of kMaxLinesPerPage / 2 lines keep the line count within
    // bounds while each line has one character more.
    const Case cases[] = {
        {"at every bound",
         preparedFile(2, kMaxItemsPerPage - 1, kMaxLinesPerPage / (kMaxItemsPerPage - 1), chars, kMaxBarsPerPage),
         nullptr},
        {"one page too many", preparedFile(kMaxPages + 1, 1, 1, 1, 1), "mais de 1000 páginas"},
        {"one item too many", preparedFile(1, kMaxItemsPerPage, 1, 1, 1), "página 1: tem mais de 1000 objetos"},
        {"one line too many", preparedFile(1, 1, kMaxLinesPerPage + 1, 1, 1), "mais de 1000 linhas de texto"},
        {"one character too many", preparedFile(1, 2, kMaxLinesPerPage / 2, chars + 1, 1), "mais de 20000 caracteres"},
        {"one bar too many", preparedFile(1, 1, 1, 1, kMaxBarsPerPage + 1), "mais de 1000 barras"},
        {"a picture too large", preparedFile(1, 1, 1, 1, 1, tooLarge), "a figura 1 tem 2049 x 1 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file name.
        const QString file = written(dir, QStringLiteral("limite.mrp"), c.bytes);
        try {
            const PreparedReport r = openPrepared(file);
            // A null refusal means the file must open and hold at least one page.
            EXPECT_EQ(c.refusal, nullptr) << "opened";
            EXPECT_GT(r.pageCount(), 0);
        } catch (const ReportError& e) {
            // ASSERT stops the case before a null refusal is read as text.
            ASSERT_NE(c.refusal, nullptr) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.refusal))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(file)) << e.message().toStdString();
        }
    }
}

// These limits apply while preparing, before any file is written.
TEST(PreparedFile, TheEngineRefusesToPrepareMoreThanAFileMayHold)
{
    struct Case {
        const char* what;
        QString layout;
        int rows;
        const char* refusal;
    };
    // At height 250 each row fills a page, so kMaxPages + 1 rows need one page too many. At height
    // 0 the band never fills a page, so every row's text item lands on page 1.
    const Case cases[] = {
        {"a page per row",
         QStringLiteral("band masterdata dataset=t height=250\n  text x=0 y=0 w=50 h=5 \"[t.n]\"\nend\n"),
         kMaxPages + 1, "passa de 1.000 páginas"},
        {"rows of no height",
         QStringLiteral("band masterdata dataset=t height=0\n  text x=0 y=0 w=50 h=0 \"[t.n]\"\nend\n"),
         kMaxItemsPerPage + 1, "a página 1 passaria de 1000 objetos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableDataSource t({QStringLiteral("n")});
        for (int i = 0; i < c.rows; ++i)
            t.addRow({i});
        Report r;
        // The name passed here is the one the refusal must quote.
        r.loadFromText(QStringLiteral("morlidex-report 1\n") + c.layout, QStringLiteral("Grande.fr3"));
        r.addDataSource(QStringLiteral("t"), &t);
        try {
            r.prepare();
            FAIL() << "prepared";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.refusal))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"Grande.fr3\""))) << e.message().toStdString();
        }
        // One row fewer is prepared.
        t.clear();
        for (int i = 0; i < c.rows - 1; ++i)
            t.addRow({i});
        EXPECT_NO_THROW(r.prepare());
    }
}
