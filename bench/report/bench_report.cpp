// The report engine against Qt's own QTextDocument route, in one run: the same documents
// (date, number, type, supplier, value) written to an A4 PDF, through the shipped expense
// report layout on one side and an HTML table with its heads repeated on each page and
// the sum at the end on the other. Each figure comes from a child
// process of this program (time: median of 3 runs after a warm-up; memory: the child's
// peak resident size), so the two routes' memory does not mix.
//
//   bench_report                 the table
//   bench_report ROUTE COUNT     one child: prints "<ms> <peak KiB>"
#include "BenchCommon.h"

#include "Report.h"
#include "ReportError.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QProcess>
#include <QTextDocument>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

// The expense report layout the client ships.
const char* kLayoutFile = MORLIDEX_SOURCE_DIR "/client/reports/PrestContas.fr3";

// One row of the generated documents. `key` fills the layout's barras column and is empty for half
// of the types.
struct Doc {
    QDate date;
    QString number, type, supplier, key;
    double value;
};

// Builds rows from `n` alone, so every child process gets the same data for a given count. Dates
// cycle through 365 days from 2024-01-01. Only NF-e and NFC-e rows (i % 4 < 2) get a key: a fixed
// prefix plus i zero-padded to 19 digits. Values repeat every 997 rows; for example, i = 998 gives
// 10.0 + 1 × 1.37 = 11.37.
std::vector<Doc> documents(int n)
{
    static const char* types[] = {"NF-e", "NFC-e", "REC", "NF-PS"};
    std::vector<Doc> docs;
    docs.reserve(n);
    for (int i = 0; i < n; ++i)
        docs.push_back(
            {QDate(2024, 1, 1).addDays(i % 365), QString::number(100000 + i), QString::fromLatin1(types[i % 4]),
             QStringLiteral("FORNECEDOR DE MATERIAIS E SERVIÇOS NÚMERO %1 LTDA").arg(i + 1),
             i % 4 < 2 ? QStringLiteral("5206043300991100250655012%1").arg(i, 19, 10, QChar(u'0')) : QString(),
             10.0 + (i % 997) * 1.37});
    return docs;
}

// The same table source is bound under both data source names, so the layout's advance band reads
// the document rows as well. The user dataset answers "0,00" for saldo and valoriss, "--" for any
// name ending in Extenso, and a fixed name for everything else. `rows` is passed by address, so it
// must outlive prepare().
void engineRoute(const std::vector<Doc>& docs, const QString& pdf)
{
    report::TableDataSource rows({QStringLiteral("datadoc"), QStringLiteral("numerodoc"), QStringLiteral("tipodoc"),
                                  QStringLiteral("razaosocial"), QStringLiteral("barras"), QStringLiteral("valordoc")});
    for (const Doc& d : docs)
        rows.addRow({d.date, d.number, d.type, d.supplier, d.key, d.value});
    report::Report r;
    r.loadFromFile(QString::fromUtf8(kLayoutFile));
    r.addDataSource(QStringLiteral("dstPrestContas"), &rows);
    r.addDataSource(QStringLiteral("dstAdiantamento"), &rows);
    r.addUserDataSet(QStringLiteral("dstUser"), [](const QString& name) -> QVariant {
        if (name == u"saldo" || name == u"valoriss")
            return QStringLiteral("0,00");
        if (name.endsWith(QStringLiteral("Extenso")))
            return QStringLiteral("--");
        return QStringLiteral("MARIA DA SILVA");
    });
    r.registerFunction(QStringLiteral("function valorPorExtenso(vlr: real): string;"));
    r.prepare().exportPdf(pdf);
}

// Formats a value as Brazilian money: the comma is the decimal mark and dots group thousands,
// inserted from the comma leftwards. For 1234567.5 the text is "1234567,50" with the comma at 7,
// so dots go in at 4 and then at 1, giving "1.234.567,50". The loop stops before position 0, so no
// dot leads the text.
QString money(double v)
{
    QString s = QString::number(v, 'f', 2);
    s.replace(u'.', u',');
    const int comma = int(s.indexOf(u','));
    for (int i = comma - 3; i > 0; i -= 3)
        s.insert(i, u'.');
    return s;
}

// The table's head sits in thead, so QTextDocument repeats it on each printed page. The total is
// summed in the same pass that writes the rows. Only the supplier is HTML-escaped. The reserve
// assumes about 260 characters per row plus 2000 for the head.
void textDocumentRoute(const std::vector<Doc>& docs, const QString& pdf)
{
    QString html;
    html.reserve(int(docs.size()) * 260 + 2000);
    html +=
        QStringLiteral("<html><body style=\"font-family:'Nimbus Sans'; font-size:8pt\">"
                       "<p align=center><b>PREFEITURA MUNICIPAL DE QUIMBARELA</b></p>"
                       "<p align=center style=\"background:silver\"><b>PRESTAÇÃO DE CONTAS DE ADIANTAMENTO</b></p>"
                       "<p>Responsável....: MARIA DA SILVA</p>"
                       "<table width=100% cellspacing=0 cellpadding=1><thead><tr><th align=left>*</th>"
                       "<th align=left>Data</th><th align=left>Nº. Nota</th><th align=left>Doc.</th>"
                       "<th align=left>Identificação do Fornecedor (Razão Social)</th><th align=right>Despesa R$</th>"
                       "</tr></thead>");
    double total = 0;
    int line = 0;
    for (const Doc& d : docs) {
        total += d.value;
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5<br><small>%6</small></td>"
                               "<td align=right>%7</td></tr>")
                    .arg(++line)
                    .arg(d.date.toString(QStringLiteral("dd/MM/yyyy")), d.number, d.type, d.supplier.toHtmlEscaped(),
                         d.key, money(d.value));
    }
    html += QStringLiteral("</table><p style=\"border:1px solid black\">Importância Utilizada...: %1</p></body></html>")
                .arg(money(total));
    QTextDocument doc;
    doc.setHtml(html);
    QPdfWriter writer(pdf);
    // 1200 dpi with 10 mm margins on A4 portrait.
    writer.setResolution(1200);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                     QPageLayout::Millimeter));
    doc.print(&writer);
}

// On Linux ru_maxrss is in KiB; measure() divides by 1024 to get MiB.
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Child mode: one warm-up run and three timed runs, all writing to the same PDF in a temporary
// folder of its own. Any route other than "engine" takes the QTextDocument path. The single output
// line, "<ms> <KiB>", is what measure() parses.
int child(const char* route, int count)
{
    bench::TempDir dir("bench-report");
    const QString pdf = QString::fromStdString((dir.path() / "out.pdf").string());
    const std::vector<Doc> docs = documents(count);
    auto run = [&] {
        try {
            if (std::strcmp(route, "engine") == 0)
                engineRoute(docs, pdf);
            else
                textDocumentRoute(docs, pdf);
        } catch (const report::ReportError& e) {
            bench::die(e.message().toStdString());
        }
    };
    const double ms = bench::medianMs(3, run);
    std::printf("%.3f %ld\n", ms, peakKiB());
    return 0;
}

struct Figure {
    double ms = 0;
    double peakMiB = 0;
};

// Runs this program again as a child so each route's peak memory is its own process's. The child
// has 20 minutes. The output must split into exactly two fields, otherwise the run dies with the
// child's error output.
Figure measure(const QString& self, const char* route, int count)
{
    QProcess p;
    p.start(self, {QString::fromLatin1(route), QString::number(count)});
    if (!p.waitForFinished(20 * 60 * 1000))
        bench::die(std::string(route) + " did not finish in 20 minutes");
    const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    if (p.exitCode() != 0 || parts.size() != 2)
        bench::die(std::string(route) + " failed: " + p.readAllStandardError().toStdString());
    return {parts[0].toDouble(), parts[1].toDouble() / 1024.0};
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A GUI application, not a core one, because QPdfWriter and the fonts need it; no widgets are
    // used.
    QGuiApplication app(argc, argv);
    // Exactly two arguments selects child mode, and then nothing else runs.
    if (argc == 3)
        return child(argv[1], std::atoi(argv[2]));

    const QString self = QCoreApplication::applicationFilePath();
    std::printf(
        "Expense report to PDF: report engine vs QTextDocument (median of 3 runs; peak memory of the process)\n\n");
    bench::printHeader("report engine", "QTextDocument");
    Figure e1, t1, e10, t10;
    for (int count : {1000, 10000}) {
        const Figure e = measure(self, "engine", count);
        const Figure t = measure(self, "textdocument", count);
        const std::string n = std::to_string(count);
        // Target 2.0, lower is better: the engine passes while it takes at most twice what
        // QTextDocument takes.
        bench::printRow({n + " documents: time", e.ms, t.ms, "ms", 2.0, true});
        bench::printRow({n + " documents: peak memory", e.peakMiB, t.peakMiB, "MiB", 2.0, true});
        (count == 1000 ? e1 : e10) = e;
        (count == 1000 ? t1 : t10) = t;
    }
    // Ten times the documents, so a ratio of 10.0 means linear growth; for example, 100 ms at
    // 1,000 and 1,000 ms at 10,000 prints x10.00.
    std::printf("\nGrowth from 1,000 to 10,000 documents (10.0 = linear):\n");
    std::printf("  report engine: time x%.2f, memory x%.2f\n", e10.ms / e1.ms, e10.peakMiB / e1.peakMiB);
    std::printf("  QTextDocument: time x%.2f, memory x%.2f\n", t10.ms / t1.ms, t10.peakMiB / t1.peakMiB);
    return 0;
}
