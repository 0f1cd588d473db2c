// Reading layouts: what a well-formed layout yields, and the error, naming the file and
// the line, for each kind of malformed one; names the program does not offer; barcodes.
#include "Barcode.h"
#include "Report.h"
#include "ReportError.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace report;

namespace {

const char* kHeader = "morlidex-report 1\n";

// Answers the ReportError message for the text read as "teste.fr3", or an empty string when it
// parses; other exceptions propagate.
QString errorOf(const QString& text)
{
    try {
        parseLayout(text, QStringLiteral("teste.fr3"));
    } catch (const ReportError& e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(LayoutParser, ReadsPagesBandsAndObjects)
{
    const Layout l = parseLayout(QString::fromUtf8(R"L(morlidex-report 1
# a comment
page size=A4 orientation=portrait margins=10
font font="Nimbus Sans" size=8
band pageheader height=30
  text x=0 y=0 w=190 h=6 align=center bold size=12 "PREFEITURA [Page#]"
  line x=0 y=7 w=190 width=0.5
  rect x=0 y=8 w=190 h=5 fill=silver frame=all
  picture x=0 y=0 w=13 h=13 image=brasao
end
band masterdata dataset=dstItens height=5
  text x=0 y=0 w=20 h=5 align=right format="#,##0.00" wrap stretch "[dstItens.valor]"
  barcode x=0 y=0 w=100 h=10 "[dstGuia.barras]"
end
image brasao
iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==
end
)L"),
                                 QStringLiteral("x.fr3"));
    // size=A4 in portrait gives 210 by 297, and a single margins value applies to all four sides.
    EXPECT_DOUBLE_EQ(l.pageSize.width(), 210);
    EXPECT_DOUBLE_EQ(l.pageSize.height(), 297);
    EXPECT_EQ(l.margins, QMarginsF(10, 10, 10, 10));
    // The image block is not a band, so only the header and the master band count.
    ASSERT_EQ(l.bands.size(), 2u);
    const BandDef& header = l.bands[0];
    EXPECT_EQ(header.kind, BandKind::PageHeader);
    ASSERT_EQ(header.objects.size(), 4u);
    const ObjectDef& title = header.objects[0];
    EXPECT_EQ(title.line, 6);
    EXPECT_TRUE(title.font.bold);
    // The object sets only bold and size, so the family comes from the layout's font line.
    EXPECT_EQ(title.font.family, QStringLiteral("Nimbus Sans")); // the layout's default font
    EXPECT_DOUBLE_EQ(title.font.size, 12);
    EXPECT_EQ(title.align & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The text splits into a literal part and an expression part whose source is the text inside
    // the brackets.
    ASSERT_EQ(title.parts.size(), 2u);
    EXPECT_EQ(title.parts[0].literal, QStringLiteral("PREFEITURA "));
    EXPECT_EQ(title.parts[1].source, QStringLiteral("Page#"));
    // A line has no h=, so its rectangle has zero height.
    EXPECT_EQ(header.objects[1].rect, QRectF(0, 7, 190, 0));
    // "silver" is read as the colour c0c0c0.
    EXPECT_EQ(header.objects[2].fill, QColor(0xc0, 0xc0, 0xc0));
    EXPECT_TRUE(header.objects[2].frame.left && header.objects[2].frame.bottom);
    const BandDef& rows = l.bands[1];
    EXPECT_EQ(rows.dataSet, QStringLiteral("dstItens"));
    EXPECT_TRUE(rows.objects[0].wrap);
    EXPECT_TRUE(rows.objects[0].stretch);
    EXPECT_EQ(rows.objects[0].format, QStringLiteral("#,##0.00"));
    // The image is looked up by the name the picture refers to.
    EXPECT_EQ(l.images.value(QStringLiteral("brasao")).size(), QSize(1, 1));
}

TEST(LayoutParser, LandscapeTurnsThePage)
{
    const Layout l = parseLayout(
        QStringLiteral("morlidex-report 1\npage size=A4 orientation=landscape margins=5,6,7,8\n"), QStringLiteral("x"));
    // Landscape swaps the sides, so the width becomes 297.
    EXPECT_DOUBLE_EQ(l.pageSize.width(), 297);
    EXPECT_TRUE(l.landscape);
    // Four comma-separated margins map in order to QMarginsF's left, top, right and bottom.
    EXPECT_EQ(l.margins, QMarginsF(5, 6, 7, 8));
}

TEST(LayoutParser, MalformedLayoutsNameTheLine)
{
    struct Case {
        const char* body; // after the header line
        int line;
        const char* fragment;
    };
    const Case cases[] = {
        {"band masterdata height=5\nend\n", 2, "dataset="},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 \"sem fim\nend\n", 3, "aspas"},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 \"[dst.campo\"\nend\n", 3, "\"]\""},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 \"[1 +]\"\nend\n", 3, "incompleta"},
        {"band pageheader height=5\n  text x=0 y=0 w=abc h=5 \"x\"\nend\n", 3, "não é um número"},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 colour=red \"x\"\nend\n", 3, "colour="},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 color=vermelhoo \"x\"\nend\n", 3, "não é uma cor"},
        {"band pageheader height=5\n  text x=0 y=0 h=5 \"x\"\nend\n", 3, "w= e h="},
        {"band pageheader height=5\n  circle x=0 y=0 w=5 h=5\nend\n", 3, "objeto desconhecido"},
        {"band pageheader height=5\n  text x=0 y=0 w=10 h=5 \"x\"\n", 2, "não termina com \"end\""},
        {"text x=0 y=0 w=10 h=5 \"x\"\n", 2, "fora de uma faixa"},
        {"band header height=5\nend\n", 2, "faixa desconhecida"},
        {"band title\nend\n", 2, "height="},
        {"band title height=5\nend\nband title height=5\nend\n", 4, "já foi definida na linha 2"},
        {"band columnheader height=5\nend\nband title height=5\nend\n", 2, "columnheader"},
        {"band footer height=5\nend\n", 2, "footer"},
        {"end\n", 2, "sem faixa"},
        {"page size=A9\n", 2, "size=A9"},
        {"page margins=150\n", 2, "margens"},
        {"band title height=5\n  picture x=0 y=0 w=5 h=5 image=nada\nend\n", 3, "\"nada\" não existe"},
        {"image emblema\n@@@@\nend\n", 2, "base64"},
        {"image emblema\nQUJD\nend\n", 2, "imagem"},
        {"image emblema\nQUJD\n", 2, "não termina com \"end\""},
        {"band title height=5\n  barcode x=0 y=0 w=5 h=5 type=qr \"1\"\nend\n", 3, "itf"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"a\" \"b\"\nend\n", 3, "mais de um texto"},
        {"band title height=5\n  line x=0 y=0 w=10 \"a\"\nend\n", 3, "não leva texto"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 size=0 \"a\"\nend\n", 3, "tamanho da fonte"},
        {"palavra\n", 2, "palavra desconhecida"},
        // Text after an expression, inside its brackets or glued to the closing quote.
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"[dstUser.saldo reais]\"\nend\n", 3, "\"reais\" inesperado"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"[1 2]\"\nend\n", 3, "\"2\" inesperado"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"[dstUser.saldo]\"reais\nend\n", 3, "colado depois das aspas"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 font=\"Arial\"bold \"x\"\nend\n", 3, "\"bold\""},
        // Escapes: only \n, \" and \\; a quote doubled as other formats write it.
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"C:\\relatorios\"\nend\n", 3, "\"\\r\" não é um escape"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"tab\\t\"\nend\n", 3, "\"\\t\" não é um escape"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"o \"\"x\"\" aqui\"\nend\n", 3, "aspas dobradas"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"fim\\\nend\n", 3, "sem as aspas de fechamento"},
        {"band title height=5\n  text x=0 y=0 w=10 h=5 \"[FormatFloat('0.00, 1)]\"\nend\n", 3, "aspas de fechamento"},
    };
    // Each message must quote the file name and give the line as "linha N:" with the expected
    // fragment.
    for (const Case& c : cases) {
        const QString message = errorOf(QString::fromUtf8(kHeader) + QString::fromUtf8(c.body));
        SCOPED_TRACE(c.body);
        EXPECT_TRUE(message.contains(QStringLiteral("\"teste.fr3\""))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("linha %1:").arg(c.line))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.fragment))) << message.toStdString();
    }
}

TEST(LayoutParser, EscapesInsideQuotes)
{
    const Layout l =
        parseLayout(QString::fromUtf8("morlidex-report 1\nband title height=5\n"
                                      "  text x=0 y=0 w=10 h=5 \"a\\nb \\\"c\\\" d\\\\e ['x''y']\"\nend\n"),
                    QStringLiteral("x.fr3"));
    // The content keeps the bracketed expression as written, doubled quote included.
    const ObjectDef& o = l.bands.at(0).objects.at(0);
    EXPECT_EQ(o.content, QStringLiteral("a\nb \"c\" d\\e ['x''y']"));
    ASSERT_EQ(o.parts.size(), 2u);
    // Only the parsed expression turns the doubled single quote into one.
    EXPECT_EQ(o.parts[1].expr->literal.toString(), QStringLiteral("x'y")); // a doubled quote inside an expression
}

TEST(LayoutParser, RefusesWhatIsNotALayoutOfOurs)
{
    // A file in another format is refused at its first line.
    EXPECT_TRUE(errorOf(QStringLiteral("<?xml version=\"1.0\"?>\n<TfrxReport>")).contains(QStringLiteral("linha 1:")));
    // A different version number is refused with a message naming the supported header.
    EXPECT_TRUE(errorOf(QStringLiteral("morlidex-report 2\n")).contains(QStringLiteral("morlidex-report 1")));
    // Text with only blank and comment lines is refused as empty.
    EXPECT_TRUE(errorOf(QStringLiteral("\n# nada\n")).contains(QStringLiteral("vazio")));
}

TEST(ReportFile, MissingFileIsNamed)
{
    QTemporaryDir dir;
    Report r;
    const QString path = dir.filePath(QStringLiteral("PrestContas.fr3"));
    try {
        r.loadFromFile(path);
        FAIL() << "a missing layout loaded";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("não foi encontrado"))) << e.message().toStdString();
    }
    // A failed load leaves the report empty, and preparing it then throws.
    EXPECT_TRUE(r.isEmpty());
    EXPECT_THROW(r.prepare(), ReportError);
}

TEST(ReportFile, BinaryFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velho.fr3"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The explicit length keeps the bytes after the NUL, which a plain C string would cut off;
    // these bytes are not valid UTF-8.
    f.write(QByteArray("morlidex-report 1\n\0\xff\xfe", 22));
    f.close();
    Report r;
    try {
        r.loadFromFile(path);
        FAIL() << "a binary file loaded";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("UTF-8"))) << e.message().toStdString();
    }
}

TEST(ReportBinding, UnknownNamesFailWithTheirLine)
{
    TableDataSource items({QStringLiteral("valor")});
    items.addRow({1.0});
    struct Case {
        const char* text;
        const char* fragment;
    };
    const Case cases[] = {
        {"[dstNada.valor]", "\"dstNada\" não existe"},
        {"[dstItens.preco]", "não tem o campo \"preco\""},
        {"[semPonto]", "variável desconhecida \"semPonto\""},
        {"[valorPorExtensoo(1)]", "função desconhecida \"valorPorExtensoo\""},
        {"[SUM(1)]", "SUM leva um campo"},
        {"[SUM(dstUser.saldo)]", "variáveis"},
        {"[COUNT(dstNada)]", "COUNT leva"},
        {"[FormatFloat('0.00')]", "dois argumentos"},
        {"[dstItens.valor / (dstItens.valor - 1)]", "divisão por zero"},
        {"[1 / 0]", "divisão por zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Report r;
        r.loadFromText(QStringLiteral("morlidex-report 1\nband title height=5\nend\nband masterdata dataset=dstItens "
                                      "height=5\n  text x=0 y=0 w=50 h=5 \"%1\"\nend\n")
                           .arg(QString::fromUtf8(c.text)),
                       QStringLiteral("teste.fr3"));
        r.addDataSource(QStringLiteral("dstItens"), &items);
        // A user data set offers variables through a callback, here always an empty value.
        r.addUserDataSet(QStringLiteral("dstUser"), [](const QString&) { return QVariant(); });
        // Only valorPorExtenso is declared, so the misspelt name is unknown.
        r.registerFunction(QStringLiteral("function valorPorExtenso(vlr: real): string;"));
        try {
            r.prepare();
            FAIL() << "prepared";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("linha 5:"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fragment))) << e.message().toStdString();
        }
    }
    // A master band over a data set that is not offered.
    Report r;
    r.loadFromText(QStringLiteral("morlidex-report 1\nband masterdata dataset=dstIss height=5\nend\n"),
                   QStringLiteral("RelIss.fr3"));
    try {
        r.prepare();
        FAIL() << "prepared";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("linha 2:"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("\"dstIss\""))) << e.message().toStdString();
    }
}

TEST(Barcode, Interleaved2of5HasFiveBarsPerPairAndItsGuards)
{
    // Start guard: two narrow bars; each digit pair: five bars (the first digit's) and five
    // spaces; stop guard: a wide and a narrow bar.
    EXPECT_EQ(interleaved2of5Bars(QStringLiteral("12")).size(), 9u);
    // "12" has 2 + 5 + 2 = 9 bars and "1234" has 2 + 10 + 2 = 14; the 44-digit line has 22 pairs,
    // so 22 × 5 + 4 bars.
    EXPECT_EQ(interleaved2of5Bars(QStringLiteral("1234")).size(), 14u);
    const auto bars = interleaved2of5Bars(QStringLiteral("00091999900000123450000001200000000000000001"));
    EXPECT_EQ(bars.size(), 22u * 5 + 4);
    // Bars are placed in a unit box: within 0 to 1 across and always 1 high.
    for (const QRectF& b : bars) {
        EXPECT_GE(b.left(), 0.0);
        EXPECT_LE(b.right(), 1.0 + 1e-9);
        EXPECT_DOUBLE_EQ(b.height(), 1.0);
    }
    // A non-digit or an empty code throws std::invalid_argument, not ReportError.
    EXPECT_THROW(interleaved2of5Bars(QStringLiteral("12-34")), std::invalid_argument);
    EXPECT_THROW(interleaved2of5Bars(QString()), std::invalid_argument);
}
