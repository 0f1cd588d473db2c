// Reports prepared and written to PDF, read back with pdftotext: values and their
// formats, user variables and functions, sums, dates in Portuguese, pagination with
// repeated bands, stretching, pictures and barcodes, and the preview window.
#include "ReportTestSupport.h"

#include "PreparedText.h"
#include "Report.h"
#include "ReportError.h"
#include "ReportPreview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace report;
using reporttest::squeezed;

namespace {

// Every report set up through offer() gets this print time, so the page footer's Date and Time
// always read "05 de março de 2024" and "14:07:09", whenever the tests run.
const QDateTime kPrintTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// A page of documents with its header, column heads, rows, footer and page footer.
QString documentsLayout()
{
    // The header asks dstUser for "responsavel" and "Responsavel" between bars, so an empty answer
    // shows as "||". The footer's format applies to the sum, and the literal VALORPOREXTENSO(1001)
    // reaches the callback's fixed branch. Page# and TotalPages# make page counts visible in the
    // text.
    return QString::fromUtf8(R"L(morlidex-report 1
page size=A4 margins=10
font font="Nimbus Sans" size=9
band pageheader height=12
  text x=0 y=0 w=190 h=6 align=center bold size=12 "PRESTAÇÃO DE CONTAS"
  text x=0 y=6 w=190 h=5 "Responsável: [dstUser.responsavel]|[dstUser.Responsavel]|"
end
band columnheader height=6
  text x=0 y=0 w=10 h=6 "*"
  text x=10 y=0 w=25 h=6 "Data"
  text x=35 y=0 w=120 h=6 "Fornecedor"
  text x=155 y=0 w=35 h=6 align=right "Despesa R$"
end
band masterdata dataset=dstDocs height=5
  text x=0 y=0 w=10 h=5 "[Line#]"
  text x=10 y=0 w=25 h=5 "[dstDocs.datadoc]"
  text x=35 y=0 w=120 h=5 "[dstDocs.razaosocial]"
  text x=155 y=0 w=35 h=5 align=right format="#,##0.00" "[dstDocs.valordoc]"
end
band footer height=10
  text x=0 y=0 w=190 h=5 format="#,##0.00" "Importância Utilizada: [SUM(dstDocs.valordoc)] ([valorPorExtenso(SUM(dstDocs.valordoc))])"
  text x=0 y=5 w=190 h=5 "[VALORPOREXTENSO(1001)]"
end
band pagefooter height=6
  text x=0 y=0 w=100 h=6 "Quimbarela, [FormatDateTime('dd \"de\" MMMM \"de\" yyyy', Date)] [Time]"
  text x=100 y=0 w=90 h=6 align=right "Página [Page#] de [TotalPages#]"
end
)L");
}

// Row i holds the date 1 February plus i % 28 days, "FORNECEDOR i LTDA" and 1000.5 + i. For i = 1
// that is 02/02/2024 and 1001.5; for i = 300, 300 % 28 = 20 gives 21/02/2024 and 1300.5. A count
// of 0 gives a table with its three columns and no rows.
TableDataSource documents(int count)
{
    TableDataSource t({QStringLiteral("datadoc"), QStringLiteral("razaosocial"), QStringLiteral("valordoc")});
    for (int i = 1; i <= count; ++i)
        t.addRow({QDate(2024, 2, 1).addDays(i % 28), QStringLiteral("FORNECEDOR %1 LTDA").arg(i), 1000.5 + i});
    return t;
}

// Records the names the report passes to the user callbacks. Tests use these lists to check the
// letter case a name arrives in, not only the printed result.
struct Calls {
    QStringList functionNames;
    QStringList askedNames;
};

// The lambdas capture calls by reference, and docs is handed over by address. Callers therefore
// keep both alive at least until prepare() returns, as every caller here does with locals.
void offer(Report& r, const TableDataSource& docs, Calls& calls)
{
    r.addDataSource(QStringLiteral("dstDocs"), &docs);
    // Only the exact name "responsavel" gets a value. Any other name, including another letter
    // case, gets an empty QVariant, which prints as nothing.
    r.addUserDataSet(QStringLiteral("dstUser"), [&calls](const QString& name) -> QVariant {
        calls.askedNames << name;
        if (name == u"responsavel") // exact letter case only
            return QStringLiteral("MARIA DA SILVA");
        return {};
    });
    r.registerFunction(QStringLiteral("function valorPorExtenso(vlr: real): string;"), QStringLiteral("Minhas Funções"),
                       QStringLiteral("Valor por extenso"));
    // Only a one-argument VALORPOREXTENSO call is answered. For 1001 it returns a fixed phrase.
    // For any other value it returns "extenso de <value>", so the test can read the argument it
    // received: 1246.75 prints as "extenso de 1246.75". Other names or argument counts get an
    // empty QVariant.
    r.setUserFunction([&calls](const QString& name, const QVariantList& args) -> QVariant {
        calls.functionNames << name;
        if (name == u"VALORPOREXTENSO" && args.size() == 1)
            return args[0].toDouble() == 1001 ? QStringLiteral("um mil, um real")
                                              : QStringLiteral("extenso de %1").arg(args[0].toDouble());
        return {};
    });
    r.setPrintDateTime(kPrintTime);
}

// The documents layout over `rows` documents, prepared.
PreparedReport documentsReport(int rows)
{
    // docs and calls live only in this function. prepare() runs before they go out of scope, and
    // the preview tests use only the PreparedReport returned here.
    Report r;
    r.loadFromText(documentsLayout(), QStringLiteral("docs.fr3"));
    const TableDataSource docs = documents(rows);
    Calls calls;
    offer(r, docs, calls);
    return r.prepare();
}

} // namespace

// Two rows give known values. 1234.5 + 12.25 = 1246.75 checks the sum, the #,##0.00 format with a
// dot for thousands and a comma for decimals, and accented text carried through to the PDF.
TEST(ReportPdf, ValuesFormatsVariablesAndFunctions)
{
    QTemporaryDir dir;
    Report r;
    r.loadFromText(documentsLayout(), QStringLiteral("docs.fr3"));
    TableDataSource docs({QStringLiteral("datadoc"), QStringLiteral("razaosocial"), QStringLiteral("valordoc")});
    docs.addRow({QDate(2024, 2, 3), QStringLiteral("PADARIA SÃO JOÃO"), 1234.5});
    docs.addRow({QDate(2024, 2, 9), QStringLiteral("POSTO AÇAÍ"), 12.25});
    Calls calls;
    offer(r, docs, calls);
    const QStringList pages = reporttest::renderPages(r.prepare(), dir);
    ASSERT_EQ(pages.size(), 1);
    const QString text = squeezed(pages[0]);
    EXPECT_TRUE(text.contains(QStringLiteral("PRESTAÇÃO DE CONTAS"))) << text.toStdString();
    // The variable asked with another letter case has no value.
    EXPECT_TRUE(text.contains(QStringLiteral("Responsável: MARIA DA SILVA||"))) << text.toStdString();
    // The callback was asked for "Responsavel" as well. So the empty slot comes from its empty
    // answer, not from the second name being skipped.
    EXPECT_TRUE(calls.askedNames.contains(QStringLiteral("Responsavel")));
    // Line# counts rows from 1, and dates print as dd/MM/yyyy. 1234.5 through "#,##0.00" gives
    // "1.234,50".
    EXPECT_TRUE(text.contains(QStringLiteral("1 03/02/2024 PADARIA SÃO JOÃO 1.234,50"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2 09/02/2024 POSTO AÇAÍ 12,25"))) << text.toStdString();
    // The footer's format reaches the SUM: 1246.75 prints as "1.246,75". The function's argument
    // arrives as the raw double, so arg() writes "1246.75".
    EXPECT_TRUE(text.contains(QStringLiteral("Importância Utilizada: 1.246,75 (extenso de 1246.75)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("um mil, um real"))) << text.toStdString();
    // Functions are answered under their name in capitals, however the layout wrote it.
    EXPECT_TRUE(calls.functionNames.contains(QStringLiteral("VALORPOREXTENSO")));
    EXPECT_FALSE(calls.functionNames.contains(QStringLiteral("valorPorExtenso")));
    // MMMM turns March into "março" in Portuguese. The quoted "de" pieces are copied literally,
    // and Time gives kPrintTime as hh:mm:ss.
    EXPECT_TRUE(text.contains(QStringLiteral("Quimbarela, 05 de março de 2024 14:07:09"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1 de 1"))) << text.toStdString();
}

TEST(ReportPdf, ThreeHundredRowsRepeatHeadersAndNumberPages)
{
    QTemporaryDir dir;
    Report r;
    r.loadFromText(documentsLayout(), QStringLiteral("docs.fr3"));
    const TableDataSource docs = documents(300);
    Calls calls;
    offer(r, docs, calls);
    // The prepared report is kept so its outline can be checked after rendering.
    const PreparedReport prepared = r.prepare();
    const QStringList pages = reporttest::renderPages(prepared, dir);
    // 297 - 20 mm of margins - 12 header - 6 column heads - 6 page footer = 253 mm: 50 rows
    // of 5 mm a page; the footer after row 300 goes on a seventh page.
    ASSERT_EQ(pages.size(), 7);
    int rowsSeen = 0;
    for (int i = 0; i < pages.size(); ++i) {
        const QString text = squeezed(pages[i]);
        SCOPED_TRACE(i + 1);
        EXPECT_TRUE(text.contains(QStringLiteral("PRESTAÇÃO DE CONTAS")));
        EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de 7").arg(i + 1))) << text.toStdString();
        // The footer band follows the last row, and only the seventh page (index 6) may carry it.
        EXPECT_EQ(text.contains(QStringLiteral("Importância Utilizada")), i == 6);
        EXPECT_EQ(text.contains(QStringLiteral("Despesa R$")), i < 6); // column heads only with rows
        // " LTDA " with spaces on both sides matches each row once, since the value column follows
        // the name. The sum over all pages then counts the rows printed.
        rowsSeen += int(text.count(QStringLiteral(" LTDA ")));
    }
    // Row 1 is dated 1 February plus 1 day, and 1000.5 + 1 formats as "1.001,50".
    EXPECT_TRUE(squeezed(pages[0]).contains(QStringLiteral("1 02/02/2024 FORNECEDOR 1 LTDA 1.001,50")));
    // Row 300 lies on the sixth page, index 5, which holds rows 251 to 300 at 50 rows a page.
    EXPECT_TRUE(squeezed(pages[5]).contains(QStringLiteral("300 21/02/2024 FORNECEDOR 300 LTDA 1.300,50")));
    // The page header is the first thing on a continuation page, ahead of the repeated column
    // heads.
    EXPECT_TRUE(squeezed(pages[1]).startsWith(QStringLiteral("PRESTAÇÃO DE CONTAS")));
    // Each of the 300 rows appears exactly once: none is lost or repeated at a page break.
    EXPECT_EQ(rowsSeen, 300);
    // Sum of 1000.5 + i for i = 1..300: 300 x 1000.5 + 45150.
    EXPECT_TRUE(squeezed(pages[6]).contains(QStringLiteral("Importância Utilizada: 345.300,00")))
        << pages[6].toStdString();
    // The outline names the rows of each page; the footer's page holds none of them.
    const QStringList outline = pageOutline(prepared);
    // Rows 251 to 300 fill page 6. Page 7 holds only the footer, so its entry has no row range.
    EXPECT_EQ(outline.value(5), QStringLiteral("Página 6 (linhas 251 a 300)"));
    EXPECT_EQ(outline.value(6), QStringLiteral("Página 7"));
}

TEST(ReportPdf, ABandTallerThanAPageGoesOnOverThePagesBetweenLines)
{
    // A row whose text stretches past a whole page, with a picture under it: cut between
    // lines at each page's footer, every page with its header and footer, the picture
    // whole on the page where it fits. Nothing crosses a page footer or leaves the sheet.
    Report r;
    // The page is 100 by 80 mm with 5 mm margins. The 5 mm row has a framed, wrapping, stretching
    // text and a picture placed at y=6, under the text's nominal height.
    r.loadFromText(
        QStringLiteral(
            "morlidex-report 1\npage width=100 height=80 margins=5\nfont font=\"Arial\" size=9\n"
            "band pageheader height=8\n  text x=0 y=0 w=90 h=6 \"CABEÇALHO [Page#]\"\nend\n"
            "band masterdata dataset=t height=5\n"
            "  text x=0 y=0 w=10 h=5 \"[Line#]\"\n"
            "  text x=10 y=0 w=80 h=5 wrap stretch frame=all \"[t.nomes]\"\n"
            "  picture x=10 y=6 w=10 h=10 image=e\nend\n"
            "band footer height=6\n  text x=0 y=0 w=90 h=5 \"FIM DA LISTA\"\nend\n"
            "band pagefooter height=7\n  text x=0 y=1 w=90 h=5 \"RODAPÉ [Page#] de [TotalPages#]\"\nend\n"
            "image e\n"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
            "end\n"),
        QStringLiteral("x"));
    // The names are padded to two digits, so counting "NOME 01" cannot also match "NOME 10" to
    // "NOME 19".
    QStringList nomes;
    for (int i = 1; i <= 40; ++i)
        nomes << QStringLiteral("NOME %1").arg(i, 2, 10, QChar(u'0'));
    TableDataSource t({QStringLiteral("nomes")});
    // The first row's text has 40 lines, more than one 80 mm page can hold. The second row is a
    // single short line.
    t.addRow({nomes.join(u'\n')});
    t.addRow({QStringLiteral("CURTO")});
    r.addDataSource(QStringLiteral("t"), &t);
    const PreparedReport p = r.prepare();
    ASSERT_GE(p.pageCount(), 3);
    // 80 mm sheet − 5 mm bottom margin − 7 mm page footer = 68 mm, where the page footer starts.
    const double footerTop = 80 - 5 - 7;
    int pictures = 0;
    for (int i = 0; i < p.pageCount(); ++i) {
        SCOPED_TRACE(i);
        for (const PageItem& it : p.pages[i].items) {
            const QRectF box = it.rect.normalized();
            // Each item must lie wholly above or wholly below the page footer's top, with a 1e-6
            // mm tolerance for rounding.
            EXPECT_TRUE(box.bottom() <= footerTop + 1e-6 || box.top() >= footerTop - 1e-6)
                << box.top() << "-" << box.bottom() << " " << it.lines.join(u' ').toStdString();
            // 75 = 80 − 5 mm: nothing may pass the bottom margin.
            EXPECT_LE(box.bottom(), 75 + 1e-6);
            // Pictures are counted over all pages. Two rows should give two pictures, so a cut row
            // neither drops nor repeats its picture.
            pictures += it.kind == PageItem::Kind::Picture;
        }
    }
    EXPECT_EQ(pictures, 2);
    QTemporaryDir dir;
    const QStringList pages = reporttest::renderPages(p, dir);
    ASSERT_EQ(pages.size(), p.pageCount());
    const QString all = squeezed(pages.join(u' '));
    // Each name appears once in the whole document, so no line is lost or duplicated where the
    // text is cut.
    for (const QString& nome : nomes)
        EXPECT_EQ(all.count(nome), 1) << nome.toStdString();
    // A stretched text is continued onto the next page, so no "…" mark may appear.
    EXPECT_FALSE(all.contains(u'…'));
    EXPECT_EQ(all.count(QStringLiteral("FIM DA LISTA")), 1);
    // Each page carries its own header and page footer, with its own number and the final total.
    for (int i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(squeezed(pages[i]).contains(QStringLiteral("CABEÇALHO %1").arg(i + 1)));
        EXPECT_TRUE(squeezed(pages[i]).contains(QStringLiteral("RODAPÉ %1 de %2").arg(i + 1).arg(pages.size())));
    }
    // The first row is on every page it was cut over.
    const QStringList outline = pageOutline(p);
    EXPECT_EQ(outline.value(0), QStringLiteral("Página 1 (linha 1)"));
    EXPECT_EQ(outline.value(1), QStringLiteral("Página 2 (linha 1)"));
}

// The third argument tells how many rows the user data set has, here 2. The fields come from the
// lookup lambda.
TEST(ReportPdf, AFooterAfterAUserDataSetsRowsPrints)
{
    Report r;
    r.loadFromText(QStringLiteral("morlidex-report 1\nband masterdata dataset=dstGuia height=5\n"
                                  "  text x=0 y=0 w=50 h=5 \"GUIA [Line#]\"\nend\n"
                                  "band footer height=5\n  text x=0 y=0 w=80 h=5 \"TOTAL DA GUIA [dstGuia.total]\"\n"
                                  "end\n"),
                   QStringLiteral("x"));
    r.addUserDataSet(
        QStringLiteral("dstGuia"),
        [](const QString& name) { return name == u"total" ? QVariant(QStringLiteral("12,34")) : QVariant(); },
        [] { return 2; });
    QTemporaryDir dir;
    const QString text = squeezed(reporttest::renderPages(r.prepare(), dir).join(u' '));
    // "GUIA 2" shows that Line# reached the second row.
    EXPECT_TRUE(text.contains(QStringLiteral("GUIA 2"))) << text.toStdString();
    // The footer after the rows can still read the data set's variable.
    EXPECT_TRUE(text.contains(QStringLiteral("TOTAL DA GUIA 12,34"))) << text.toStdString();
}

TEST(ReportPdf, AnElidedLineFitsItsBoxWithItsMark)
{
    // Unwrapped texts too wide for boxes of many widths: each line drawn, "…" included,
    // is no wider than its box inside the padding, in the font the machine draws.
    QString layout = QStringLiteral("morlidex-report 1\nfont font=\"Arial\" size=9\nband title height=280\n");
    const QString texto = QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO DO MUNICÍPIO DE QUIMBARELA LTDA");
    const QString bold[] = {QString(), QStringLiteral(" bold")};
    int y = 0;
    // Widths run 4, 7, …, 64 mm: 21 widths, each plain and bold, so 42 boxes. y ends at 42, and
    // the last box sits at 205 mm.
    for (int w = 4; w <= 64; w += 3)
        for (const QString& b : bold)
            layout += QStringLiteral("  text x=0 y=%1 w=%2 h=5%3 \"%4\"\n").arg(y++ * 5).arg(w).arg(b, texto);
    layout += QStringLiteral("end\n");
    Report r;
    r.loadFromText(layout, QStringLiteral("x"));
    const PreparedReport p = r.prepare();
    // Each layout text gives exactly one page item, so y also counts the items.
    ASSERT_EQ(p.pages.at(0).items.size(), size_t(y));
    for (const PageItem& it : p.pages[0].items) {
        ASSERT_EQ(it.lines.size(), 1);
        const QString& line = it.lines[0];
        // A box too narrow for "…" itself shows nothing.
        EXPECT_TRUE(line.endsWith(u'…') || (line.isEmpty() && it.rect.width() < 5)) << line.toStdString();
        const double drawn = textSpanRect(it, 0, 0, int(line.size())).width();
        // The line must fit between the left and right padding. The 1e-9 mm tolerance covers
        // rounding.
        EXPECT_LE(drawn, it.rect.width() - 2 * it.padding + 1e-9)
            << it.rect.width() << " mm: " << line.toStdString() << " " << drawn << " mm";
    }
}

TEST(ReportPdf, APageFittedToALandscapeSheetShrinksItsTextsWithItsBoxes)
{
    // A portrait page printed on a sheet set up as landscape is fitted to it, smaller:
    // its texts shrink with their boxes and stay out of each other's way.
    Report r;
    // The label covers 80 to 95 mm and the value 95 to 135 mm, so the two boxes touch. The test
    // checks that their texts do not overlap once scaled.
    r.loadFromText(QStringLiteral("morlidex-report 1\nfont font=\"Arial\" size=9\nband title height=10\n"
                                  "  text x=80 y=0 w=15 h=5 bold \"Total R$:\"\n"
                                  "  text x=95 y=0 w=40 h=5 bold \"258,46\"\nend\n"),
                   QStringLiteral("x"));
    const PreparedReport p = r.prepare();
    QTemporaryDir dir;
    for (auto orientation : {QPageLayout::Portrait, QPageLayout::Landscape}) {
        SCOPED_TRACE(int(orientation));
        const QString pdf = dir.filePath(QStringLiteral("folha%1.pdf").arg(int(orientation)));
        {
            // The writer sits in its own block so that it is destroyed, and the PDF finished,
            // before pdftotext reads the file.
            QPdfWriter writer(pdf);
            writer.setResolution(1200);
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0)));
            p.print(writer, true, true);
        }
        // With -bbox, pdftotext lists each word with its xMin, yMin, xMax and yMax in points.
        const QString boxes =
            reporttest::runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
        // Returns the xMin and xMax of the first word whose text matches w exactly. Special
        // characters in w are escaped, since "R$:" holds a regex symbol. With no match the
        // captures are empty and the pair comes back as 0, 0 after the failed expectation.
        const auto word = [&](const QString& w) {
            const QRegularExpression re(
                QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>%1<")
                    .arg(QRegularExpression::escape(w)));
            const auto m = re.match(boxes);
            EXPECT_TRUE(m.hasMatch()) << w.toStdString() << "\n" << boxes.toStdString();
            return std::pair<double, double>(m.captured(1).toDouble(), m.captured(2).toDouble());
        };
        const auto label = word(QStringLiteral("R$:"));
        const auto value = word(QStringLiteral("258,46"));
        // The label's right edge must come before the value's left edge.
        EXPECT_LT(label.second, value.first) << boxes.toStdString();
        // Each text inside its box: "Total R$:" from 80 to 95 mm into the page, which is
        // fitted to the sheet's height and centred when the sheet is landscape.
        const double fit = orientation == QPageLayout::Landscape ? 210.0 / 297 : 1.0;
        // The scaled page is 210 × 0.707 ≈ 148.5 mm wide. Centred on 297 mm, it starts (297 −
        // 148.5) / 2 ≈ 74.25 mm from the left.
        const double left = orientation == QPageLayout::Landscape ? (297 - 210 * fit) / 2 : 0;
        // Converts a box x in mm to points on the sheet, with a 10 mm offset added ahead of it.
        // For landscape, points(80) = (74.25 + 90 × 0.707) / 25.4 × 72 ≈ 390.9 pt; for portrait it
        // is 90 / 25.4 × 72 ≈ 255.1 pt.
        const auto points = [&](double mm) { return (left + (10 + mm) * fit) / 25.4 * 72; };
        // A 0.1 pt tolerance absorbs rounding in pdftotext's coordinates.
        EXPECT_GE(word(QStringLiteral("Total")).first, points(80) - 0.1) << boxes.toStdString();
        EXPECT_LE(label.second, points(95) + 0.1) << boxes.toStdString();
    }
}

TEST(ReportPdf, NoRowsStillPrintsHeadersAndFooter)
{
    QTemporaryDir dir;
    Report r;
    r.loadFromText(documentsLayout(), QStringLiteral("docs.fr3"));
    const TableDataSource docs = documents(0);
    Calls calls;
    offer(r, docs, calls);
    const QStringList pages = reporttest::renderPages(r.prepare(), dir);
    ASSERT_EQ(pages.size(), 1);
    // With no rows the header and footer still print, and the empty sum formats as "0,00".
    EXPECT_TRUE(squeezed(pages[0]).contains(QStringLiteral("Importância Utilizada: 0,00")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("LTDA")));
}

TEST(ReportPdf, WrappedTextStretchesItsBandAndPushesTheNextRow)
{
    Report r;
    r.loadFromText(QStringLiteral("morlidex-report 1\nfont font=\"Nimbus Sans\" size=10\n"
                                  "band masterdata dataset=t height=5\n"
                                  "  text x=0 y=0 w=40 h=5 wrap stretch \"[t.texto]\"\n"
                                  "  text x=40 y=0 w=40 h=5 \"[t.texto]\"\nend\n"),
                   QStringLiteral("x"));
    TableDataSource t({QStringLiteral("texto")});
    t.addRow({QStringLiteral("um texto longo que não cabe numa linha de quatro centímetros de largura")});
    t.addRow({QStringLiteral("curto")});
    r.addDataSource(QStringLiteral("t"), &t);
    const PreparedReport p = r.prepare();
    ASSERT_EQ(p.pageCount(), 1);
    const auto& items = p.pages[0].items;
    // Two texts in each of two rows give four items.
    ASSERT_EQ(items.size(), 4u);
    // The long text needs at least three lines in 40 mm at size 10, so the stretched box grows
    // past its 5 mm.
    EXPECT_GE(items[0].lines.size(), 3);
    EXPECT_GT(items[0].rect.height(), 5.0);
    EXPECT_EQ(items[1].lines.size(), 1); // not wrapped: one line, cut to the box
    // The second row starts exactly where the stretched box ends, so the band grew with its text.
    EXPECT_DOUBLE_EQ(items[2].rect.top(), items[0].rect.bottom());
    QTemporaryDir dir;
    const QString text = squeezed(reporttest::renderPages(p, dir).join(u' '));
    EXPECT_TRUE(text.contains(QStringLiteral("curto")));
    EXPECT_TRUE(text.contains(QStringLiteral("largura")));
}

TEST(ReportPdf, TextLongerThanItsBoxShowsItWasCut)
{
    // In the layouts' font as this machine draws it: lines past the box's height are left
    // out and the last one drawn ends in "…"; a line wider than an unwrapped box is cut
    // with "…". Texts that fit are drawn whole, without the mark.
    Report r;
    r.loadFromText(QStringLiteral("morlidex-report 1\nfont font=\"Arial\" size=9\nband title height=40\n"
                                  "  text x=0 y=0 w=60 h=10 wrap \"[t.texto]\"\n"
                                  "  text x=0 y=12 w=60 h=5 \"[t.nome]\"\n"
                                  "  text x=0 y=20 w=60 h=10 wrap \"[t.curto]\"\n"
                                  "  text x=0 y=30 w=60 h=5 valign=middle \"[t.curto]\"\nend\n"),
                   QStringLiteral("x"));
    TableDataSource t({QStringLiteral("texto"), QStringLiteral("nome"), QStringLiteral("curto")});
    t.addRow({QStringLiteral("PRIMEIRA LINHA\nSEGUNDA LINHA\nTERCEIRA LINHA"),
              QStringLiteral("SUPERMERCADO CENTRAL DE ABASTECIMENTO DO MUNICÍPIO DE QUIMBARELA"),
              QStringLiteral("UMA\nDUAS")});
    r.addDataSource(QStringLiteral("t"), &t);
    const PreparedReport p = r.prepare();
    const auto& items = p.pages.at(0).items;
    ASSERT_EQ(items.size(), 4u);
    // A 10 mm box holds two lines at size 9. The third is dropped, and the last line kept gets the
    // mark.
    EXPECT_EQ(items[0].lines, (QStringList{QStringLiteral("PRIMEIRA LINHA"), QStringLiteral("SEGUNDA LINHA…")}));
    ASSERT_EQ(items[1].lines.size(), 1);
    EXPECT_TRUE(items[1].lines[0].startsWith(QStringLiteral("SUPERMERCADO CENTRAL")))
        << items[1].lines[0].toStdString();
    EXPECT_TRUE(items[1].lines[0].endsWith(u'…')) << items[1].lines[0].toStdString();
    // Two lines that fit are drawn as they are, without "…".
    EXPECT_EQ(items[2].lines, (QStringList{QStringLiteral("UMA"), QStringLiteral("DUAS")}));
    EXPECT_EQ(items[3].lines, (QStringList{QStringLiteral("UMA…")})); // centred or not, the cut shows
    QTemporaryDir dir;
    const QString text = squeezed(reporttest::renderPages(p, dir).join(u' '));
    EXPECT_TRUE(text.contains(QStringLiteral("SEGUNDA LINHA…"))) << text.toStdString();
    // The dropped third line and the cut tail of the long name must not reach the PDF either.
    EXPECT_FALSE(text.contains(QStringLiteral("TERCEIRA"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("QUIMBARELA"))) << text.toStdString();
}

TEST(ReportPdf, AMasterBandOverAUserDataSetPrintsOncePerRow)
{
    const QString layout = QStringLiteral("morlidex-report 1\nband title height=5\n  text x=0 y=0 w=50 h=5 \"ANTES\"\n"
                                          "end\nband masterdata dataset=dstGuia height=5\n"
                                          "  text x=0 y=0 w=50 h=5 \"GUIA [dstGuia.total] [Line#]\"\nend\n"
                                          "band pagefooter height=5\n  text x=0 y=0 w=50 h=5 \"DEPOIS\"\nend\n");
    // With 0, 1 and 2 rows, the master band prints once per row. The title and page footer print
    // even when there are none.
    for (int rows : {0, 1, 2}) {
        SCOPED_TRACE(rows);
        Report r;
        r.loadFromText(layout, QStringLiteral("x"));
        r.addUserDataSet(
            QStringLiteral("dstGuia"),
            [](const QString& name) { return name == u"total" ? QVariant(QStringLiteral("12,34")) : QVariant(); },
            [rows] { return rows; });
        QTemporaryDir dir;
        const QString text = squeezed(reporttest::renderPages(r.prepare(), dir).join(u' '));
        EXPECT_TRUE(text.contains(QStringLiteral("ANTES"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("DEPOIS"))) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("GUIA 12,34")), rows) << text.toStdString();
        // Only the two-row case reaches Line# 2.
        EXPECT_EQ(text.contains(QStringLiteral("GUIA 12,34 2")), rows == 2) << text.toStdString();
    }
    // A user data set of variables only has no rows to walk.
    Report r;
    r.loadFromText(layout, QStringLiteral("Requisicao.fr3"));
    // Without a row count the data set cannot be walked. The error cites the layout's fifth line,
    // where the masterdata band names dstGuia.
    r.addUserDataSet(QStringLiteral("dstGuia"), [](const QString&) { return QVariant(); });
    try {
        r.prepare();
        FAIL() << "prepared";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("linha 5:"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("\"dstGuia\" não existe"))) << e.message().toStdString();
    }
}

TEST(ReportPdf, PictureAndBarcodeAreDrawn)
{
    QTemporaryDir dir;
    Report r;
    r.loadFromText(
        QStringLiteral(
            "morlidex-report 1\nband title height=40\n"
            "  picture x=0 y=0 w=13 h=13 image=emblema\n"
            "  barcode x=20 y=0 w=103 h=13 showtext \"[guia.barras]\"\nend\n"
            "image emblema\n"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
            "end\n"),
        QStringLiteral("x"));
    TableDataSource guia({QStringLiteral("barras")});
    // The barcode's value is all digits. With showtext, the same digits are printed under the bars
    // and read back from the PDF.
    guia.addRow({QStringLiteral("00091999900000123450000001200000000000000001")});
    r.addDataSource(QStringLiteral("guia"), &guia);
    const PreparedReport p = r.prepare();
    const QString pdf = dir.filePath(QStringLiteral("b.pdf"));
    p.exportPdf(pdf);
    EXPECT_TRUE(squeezed(reporttest::pdfPages(pdf).value(0))
                    .contains(QStringLiteral("00091999900000123450000001200000000000000001")));
    // pdfimages -list prints one line per image, with the type in the third column. Header and
    // separator lines never read "image" there, so only real pictures are counted.
    const QString images = reporttest::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    int pictures = 0;
    for (const QString& line : images.split(u'\n', Qt::SkipEmptyParts))
        pictures += line.split(u' ', Qt::SkipEmptyParts).value(2) == u"image";
    EXPECT_EQ(pictures, 1) << images.toStdString();
    bool barsDrawn = false;
    for (const PageItem& it : p.pages[0].items)
        barsDrawn = barsDrawn || (it.kind == PageItem::Kind::Bars && it.bars && it.bars->size() == 114);
    EXPECT_TRUE(barsDrawn);
}

TEST(ReportPdf, ABarcodeOfLettersFailsBeforeAnyPageIsShown)
{
    Report r;
    r.loadFromText(
        QStringLiteral(
            "morlidex-report 1\nband title height=20\n  barcode x=0 y=0 w=100 h=13 \"[guia.barras]\"\nend\n"),
        QStringLiteral("Requisicao.fr3"));
    TableDataSource guia({QStringLiteral("barras")});
    // A letter among digits makes prepare() throw before any page exists. The message names the
    // file, the layout line of the barcode, and that digits are expected.
    guia.addRow({QStringLiteral("0009A")});
    r.addDataSource(QStringLiteral("guia"), &guia);
    try {
        r.prepare();
        FAIL() << "prepared";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("\"Requisicao.fr3\""))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("linha 3:"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("dígitos"))) << e.message().toStdString();
    }
}

TEST(ReportPdf, UnwritablePdfIsReported)
{
    Report r;
    // A layout with only its first line still prepares, so the failure below can come only from
    // writing the file.
    r.loadFromText(QStringLiteral("morlidex-report 1\n"), QStringLiteral("x"));
    const PreparedReport p = r.prepare();
    try {
        // The directory cannot be created under /proc, so exportPdf throws a ReportError that
        // names the path.
        p.exportPdf(QStringLiteral("/proc/nao-existe/relatorio.pdf"));
        FAIL() << "written";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/proc/nao-existe/relatorio.pdf")))
            << e.message().toStdString();
    }
}

TEST(ReportPreview, FindsCopiesExportsSavesAndOpens)
{
    // The preview window itself: pages shown, find over them, a selection copied, the quick
    // export, and the prepared report saved and opened again in the same window.
    ReportPreviewDialog dialog(documentsReport(120), QStringLiteral("Prestação de Contas"));
    ASSERT_NE(dialog.exportAction(), nullptr);
    dialog.resize(1100, 800);
    dialog.show();
    // Processes pending events so the shown window lays out its pages and outline before they are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(dialog.outline()->count(), 3);
    EXPECT_EQ(dialog.outline()->item(1)->text(), QStringLiteral("Página 2 (linhas 51 a 100)"));
    // "FORNECEDOR 11" is in rows 11 and 110 to 119: on pages 1 and 3.
    EXPECT_EQ(dialog.find(QStringLiteral("fornecedor 11")), 11);
    EXPECT_TRUE(dialog.status()->text().startsWith(QStringLiteral("Ocorrência 1 de 11 (página 1")))
        << dialog.status()->text().toStdString();
    dialog.findNext();
    // findNext skips page 2, which holds rows 51 to 100 and no hit, and the status reports page
    // 3's ten hits.
    EXPECT_TRUE(dialog.status()->text().startsWith(QStringLiteral("Ocorrência 2 de 11 (página 3: 10 ocorrências)")))
        << dialog.status()->text().toStdString();
    // Page indexes count from 0, so 2 is page 3. The outline's selection moves with the view.
    EXPECT_EQ(dialog.pageView()->currentPage(), 2);
    EXPECT_EQ(dialog.outline()->currentRow(), 2);
    // A text typed in the box is searched anew by the "Localizar" button and by "Próxima
    // ocorrência", never taken for the next hit of the search before it.
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("edtLocalizar"));
    ASSERT_NE(box, nullptr);
    box->setText(QStringLiteral("fornecedor 2"));
    // The new text is searched from the start, so the status begins again at hit 1.
    dialog.findChild<QAction*>(QStringLiteral("actionLocalizar"))->trigger();
    EXPECT_TRUE(dialog.status()->text().startsWith(QStringLiteral("Ocorrência 1 de ")))
        << dialog.status()->text().toStdString();
    box->setText(QStringLiteral("fornecedor 11"));
    // Returning to the earlier text through "next" starts a new search at its first hit, instead
    // of continuing from where that search left off.
    dialog.findChild<QAction*>(QStringLiteral("actionLocalizarProxima"))->trigger();
    EXPECT_TRUE(dialog.status()->text().startsWith(QStringLiteral("Ocorrência 1 de 11 (página 1")))
        << dialog.status()->text().toStdString();
    dialog.findNext();
    EXPECT_EQ(dialog.pageView()->currentPage(), 2);
    dialog.grab().save(QStringLiteral("/tmp/reports-shots/preview.png"));
    // A selection over the first row of page 1 copies its texts, column by column.
    const PageItem* first = nullptr;
    // Finds row 1's Line# box, whose only line is "1". Its top gives the row's position on the
    // page.
    for (const PageItem& it : dialog.report().pages[0].items)
        if (it.kind == PageItem::Kind::Text && it.lines.value(0) == u"1")
            first = &it;
    ASSERT_NE(first, nullptr);
    // A strip 2 mm tall, starting 1 mm below the row's top, across the page's full 210 mm width.
    // It stays inside the 5 mm row, so only that row's texts fall in it.
    dialog.pageView()->setSelection(0, QRectF(0, first->rect.top() + 1, 210, 2));
    // The selected texts are joined with tabs in column order, left to right.
    EXPECT_EQ(dialog.copySelection(), QStringLiteral("1\t02/02/2024\tFORNECEDOR 1 LTDA\t1.001,50"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1\t02/02/2024\tFORNECEDOR 1 LTDA\t1.001,50"));
    QTemporaryDir dir;
    // The quick export names its file after the dialog's title, followed by a suffix.
    const QString quick = dialog.quickExport(dir.path());
    EXPECT_TRUE(quick.startsWith(dir.filePath(QStringLiteral("Prestação de Contas ")))) << quick.toStdString();
    EXPECT_EQ(reporttest::pdfPages(quick).size(), 3);
    EXPECT_TRUE(dialog.status()->text().contains(quick)) << dialog.status()->text().toStdString();
    const QString saved = dir.filePath(QStringLiteral("prestacao.mrp"));
    ASSERT_TRUE(dialog.savePreparedTo(saved));
    // A dialog that starts with an empty prepared report has no pages in its outline until a saved
    // report is opened into it.
    ReportPreviewDialog other(PreparedReport{}, QStringLiteral("vazio"));
    EXPECT_EQ(other.outline()->count(), 0);
    ASSERT_TRUE(other.openPreparedFrom(saved));
    EXPECT_EQ(other.outline()->count(), 3);
    EXPECT_EQ(other.find(QStringLiteral("FORNECEDOR 11")), 11);
    const QString pdf = dir.filePath(QStringLiteral("p.pdf"));
    ASSERT_TRUE(other.exportPdf(pdf));
    // The reopened report exports the same text, page by page, as the original's quick export.
    EXPECT_EQ(reporttest::pdfPages(pdf), reporttest::pdfPages(quick));
    dialog.accept();
}

TEST(ReportPreview, DraggingOverAPageSelectsWhatCopyCopies)
{
    // Real mouse presses, moves and releases on the page view: a drag in either direction
    // selects the rectangle it spans and "Copiar" copies its texts; a click clears it.
    ReportPreviewDialog dialog(documentsReport(3), QStringLiteral("Prestação de Contas"));
    dialog.resize(1100, 800);
    dialog.show();
    QApplication::processEvents();
    ReportPageView* view = dialog.pageView();
    const PageItem* first = nullptr;
    for (const PageItem& it : dialog.report().pages[0].items)
        if (it.kind == PageItem::Kind::Text && it.lines.value(0) == u"1")
            first = &it;
    ASSERT_NE(first, nullptr);
    const double middle = first->rect.center().y();
    // The two points lie 1.5 mm above and below the row's middle, from 2 to 205 mm across.
    // Together they span the first row only.
    const QPointF left(2, middle - 1.5), right(205, middle + 1.5);
    struct Drag {
        QPointF from, to;
    };
    // Dragging right to left must select the same rectangle as dragging left to right.
    for (const Drag& d : {Drag{left, right}, Drag{right, left}}) {
        // The clipboard is cleared before each drag, so text from an earlier pass cannot satisfy
        // the check.
        QApplication::clipboard()->clear();
        QWidget* port = view->viewport();
        // Converts page-0 positions in mm to pixels in the view's viewport, where the mouse events
        // are sent.
        const QPoint from = view->viewportPoint(0, d.from), to = view->viewportPoint(0, d.to);
        QTest::mousePress(port, Qt::LeftButton, {}, from);
        // A move halfway between the press and the release makes the drag pass through
        // intermediate positions, not jump straight to the end.
        QTest::mouseMove(port, (from + to) / 2);
        QTest::mouseMove(port, to);
        QTest::mouseRelease(port, Qt::LeftButton, {}, to);
        EXPECT_EQ(view->selectionPage(), 0);
        dialog.copyAction()->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1\t02/02/2024\tFORNECEDOR 1 LTDA\t1.001,50"));
    }
    // A click without a drag clears the selection. The selection page falls back to -1, and
    // copying then gives an empty string.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewportPoint(0, QPointF(100, 100)));
    EXPECT_EQ(view->selectionPage(), -1);
    EXPECT_EQ(dialog.copySelection(), QString());
}
