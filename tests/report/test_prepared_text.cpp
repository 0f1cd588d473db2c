// The preview's rules without a window: find over the prepared pages' texts, the text of
// a selected rectangle, the outline, the quick export's file name, and the file of a
// prepared report written and read back (and refused when it is not one).
#include "ReportTestSupport.h"

#include "PreparedText.h"
#include "Report.h"
#include "ReportError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace report;

namespace {

// Two pages of rows: a name on the left, a value aligned right; a title centred.
PreparedReport prepared(int rows = 60)
{
    static TableDataSource t({QStringLiteral("nome"), QStringLiteral("valor")});
    t.clear();
    for (int i = 1; i <= rows; ++i)
        t.addRow({i % 2 ? QStringLiteral("SUPERMERCADO MUNICÍPIO %1").arg(i) : QStringLiteral("PADARIA %1").arg(i),
                  1000.5 + i});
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
    r.addDataSource(QStringLiteral("t"), &t);
    return r.prepare();
}

} // namespace

TEST(PreparedText, FindIgnoresCaseAndAccentsPageByPage)
{
    const PreparedReport p = prepared();
    ASSERT_GE(p.pageCount(), 2);
    const auto hits = findText(p, QStringLiteral("municipio"));
    // 30 supermarkets and the title on every page.
    EXPECT_EQ(int(hits.size()), 30 + p.pageCount());
    int lastPage = 0;
    double lastTop = -1;
    for (const TextHit& h : hits) {
        ASSERT_GE(h.page, lastPage);
        if (h.page == lastPage) {
            EXPECT_GE(h.rect.top(), lastTop - 0.5); // top to bottom on a page
        }
        lastPage = h.page;
        lastTop = h.rect.top();
        const PageItem& it = p.pages[h.page].items[h.item];
        const QString found = it.lines[h.line].mid(h.start, h.length).toUpper();
        EXPECT_TRUE(found == u"MUNICÍPIO" || found == u"MUNICIPIO") << found.toStdString();
        EXPECT_TRUE(it.rect.contains(h.rect.center())) << h.page << ' ' << h.item;
    }
    // The title's hit is inside the centred text, not at the box's left edge.
    const TextHit& title = hits.front();
    EXPECT_GT(title.rect.left(), 60);
    EXPECT_LT(title.rect.right(), 150);
    // A value aligned right ends at the box's right edge inside its padding.
    const auto values = findText(p, QStringLiteral("1.001,50"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0].rect.right(), 10 + 190 - 0.5, 0.01);
    EXPECT_TRUE(findText(p, QStringLiteral("  ")).empty());
    EXPECT_TRUE(findText(p, QStringLiteral("HOTEL")).empty());
    EXPECT_EQ(findText(p, QStringLiteral("PADARIA 6")).size(), 2u); // in "PADARIA 6" and "PADARIA 60"
}

TEST(PreparedText, SelectionCopiesRowsAndColumnsAndOutlineNamesRows)
{
    const PreparedReport p = prepared();
    const auto hits = findText(p, QStringLiteral("PADARIA 2"));
    ASSERT_FALSE(hits.empty());
    const QRectF row = hits[0].rect;
    // From the name's row across the page, two rows high: rows 2 and 3, name and value.
    const QString text = textInArea(p.pages[0], QRectF(0, row.top() + 0.5, 210, row.height() + 2));
    EXPECT_EQ(text, QStringLiteral("PADARIA 2\t1.002,50\nSUPERMERCADO MUNICÍPIO 3\t1.003,50"));
    EXPECT_EQ(textInArea(p.pages[0], QRectF(120, row.top() + 0.5, 10, 1)), QString()); // between the columns
    const QStringList outline = pageOutline(p);
    ASSERT_EQ(outline.size(), p.pageCount());
    EXPECT_TRUE(outline[0].startsWith(QStringLiteral("Página 1 (linhas 1 a "))) << outline[0].toStdString();
    EXPECT_TRUE(outline.last().endsWith(QStringLiteral(" a 60)"))) << outline.last().toStdString();
    EXPECT_EQ(pageOutline(prepared(0)), QStringList{QStringLiteral("Página 1")});
}

TEST(PreparedText, QuickExportNameIsNewEachTime)
{
    QTemporaryDir dir;
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString first = quickExportPath(dir.path(), QStringLiteral("Planilha: Viagem 3/4"), when);
    EXPECT_EQ(first, dir.filePath(QStringLiteral("Planilha- Viagem 3-4 2024-03-05 14-07-09.pdf")));
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(quickExportPath(dir.path(), QStringLiteral("Planilha: Viagem 3/4"), when),
              dir.filePath(QStringLiteral("Planilha- Viagem 3-4 2024-03-05 14-07-09 (2).pdf")));
    EXPECT_EQ(quickExportPath(dir.path(), QString(), when),
              dir.filePath(QStringLiteral("Relatório 2024-03-05 14-07-09.pdf")));
}

TEST(PreparedFile, WrittenAndReadBackDrawsTheSamePages)
{
    const PreparedReport p = prepared();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.mrp"));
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
            EXPECT_EQ(a.rect, b.rect);
            EXPECT_EQ(a.lines, b.lines);
            EXPECT_EQ(a.font.family(), b.font.family());
            EXPECT_EQ(a.font.bold(), b.font.bold());
            EXPECT_EQ(a.align, b.align);
            EXPECT_EQ(a.fill, b.fill);
            EXPECT_EQ(a.image.size(), b.image.size());
            EXPECT_EQ(a.bars ? *a.bars : std::vector<QRectF>{}, b.bars ? *b.bars : std::vector<QRectF>{});
        }
    }
    // The emblem of every page is kept once in the file.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("\"kind\":\"picture\""), p.pageCount());
    EXPECT_EQ(reporttest::renderPages(back, dir, QStringLiteral("b.pdf")),
              reporttest::renderPages(p, dir, QStringLiteral("a.pdf")));
}

TEST(PreparedFile, WhatIsNotAPreparedReportIsRefusedByName)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("bom.mrp"));
    savePrepared(prepared(3), good);
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray ok = g.readAll();
    struct Case {
        QByteArray bytes;
        const char* fragment;
    };
    QByteArray otherVersion = ok, badKind = ok, badNumber = ok, badImage = ok, noPages = ok;
    otherVersion.replace("\"version\":1", "\"version\":7");
    badKind.replace("\"kind\":\"line\"", "\"kind\":\"circle\"");
    badNumber.replace("\"lineHeight\":", "\"lineHeight\":\"x\",\"y\":");
    badImage.replace("\"image\":0", "\"image\":3");
    noPages.replace("\"pages\":", "\"paginas\":");
    const Case cases[] = {
        {"morlidex-report 1\n", "não é um relatório preparado"},
        {"{\"format\":\"outro\",\"version\":1}", "não é um relatório preparado"},
        {otherVersion, "outra versão"},
        {badKind, "\"circle\""},
        {badNumber, "\"lineHeight\""},
        {badImage, "\"image\""},
        {noPages, "\"pages\""},
        {ok.left(ok.size() / 2), "não é um relatório preparado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        const QString file = dir.filePath(QStringLiteral("ruim.mrp"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        try {
            openPrepared(file);
            FAIL() << "opened";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(file)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fragment))) << e.message().toStdString();
        }
    }
    EXPECT_THROW(openPrepared(dir.filePath(QStringLiteral("nao-existe.mrp"))), ReportError);
    EXPECT_THROW(savePrepared(prepared(1), QStringLiteral("/proc/nao-existe/r.mrp")), ReportError);
}
