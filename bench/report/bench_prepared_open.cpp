// Opening a prepared report (*.mrp): the largest report the engine writes (as many pages
// as it prepares, each holding all that a page may hold, and as many pictures as a layout
// may carry, at their largest), saved by the preview's "Salvar" and opened again by
// "Abrir" in a process of its own: the time to read it, the process's peak memory, and
// the preview shown and zoomed in. Beside it a file past those bounds, as a hostile or
// damaged file may be (10,000,000 bars on a page): the time and memory it takes to be
// refused.
//
//   bench_prepared_open                the figures
//   bench_prepared_open open FILE      one child: prints "<open ms> <zoom ms> <peak KiB>"
//   bench_prepared_open refuse FILE    one child: prints "<refusal ms> <peak KiB>"
//   bench_prepared_open write FILE     writes the largest report to FILE (to profile "open")
#include "BenchCommon.h"

#include "PreparedText.h"
#include "ReportError.h"
#include "ReportPreview.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace report;

// Every page at the bounds: kMaxItemsPerPage items, of which the pictures of the report,
// two barcodes sharing kMaxBarsPerPage bars, and texts of kMaxLinesPerPage lines holding
// kMaxCharsPerPage characters.
PreparedReport largest()
{
    std::vector<QImage> pictures;
    for (int i = 0; i < kMaxImages; ++i) {
        QImage img(kMaxImageSide, kMaxImageSide, QImage::Format_ARGB32);
        auto* px = reinterpret_cast<quint32*>(img.bits());
        QRandomGenerator rng(quint32(i + 1));
        for (qsizetype p = 0; p < qsizetype(img.sizeInBytes() / 4); ++p)
            px[p] = rng.generate(); // noise: PNG cannot make it smaller
        pictures.push_back(img);
    }
    auto bars = std::make_shared<std::vector<QRectF>>();
    for (int b = 0; b < kMaxBarsPerPage / 2; ++b)
        bars->push_back(QRectF(double(b) / (kMaxBarsPerPage / 2), 0, 0.5 / (kMaxBarsPerPage / 2), 1));
    QFont font(QStringLiteral("Nimbus Sans"));
    font.setPointSizeF(9);
    const int texts = kMaxItemsPerPage - kMaxImages - 2;
    const int charsPerLine = kMaxCharsPerPage / kMaxLinesPerPage;
    PreparedReport r;
    for (int p = 0; p < kMaxPages; ++p) {
        PreparedPage page;
        page.firstRow = p * texts + 1;
        page.lastRow = (p + 1) * texts;
        for (int i = 0; i < kMaxImages; ++i) {
            PageItem it;
            it.kind = PageItem::Kind::Picture;
            it.rect = QRectF(10 + i * 20, 270, 13, 13);
            it.image = pictures[size_t(i)];
            page.items.push_back(it);
        }
        for (int i = 0; i < 2; ++i) {
            PageItem it;
            it.kind = PageItem::Kind::Bars;
            it.rect = QRectF(10 + i * 100, 285, 90, 10);
            it.bars = bars;
            page.items.push_back(it);
        }
        int line = 0;
        for (int i = 0; i < texts; ++i) {
            PageItem it;
            it.kind = PageItem::Kind::Text;
            const int lines = i < kMaxLinesPerPage - texts ? 2 : 1;
            it.rect = QRectF(10 + (i % 4) * 47, 10 + (i / 4) * 1.05, 47, 1.05 * lines);
            for (int l = 0; l < lines; ++l, ++line)
                it.lines << QStringLiteral("P%1 L%2 ").arg(p + 1).arg(line + 1).leftJustified(charsPerLine, u'X', true);
            it.font = font;
            it.color = Qt::black;
            it.align = Qt::AlignLeft | Qt::AlignTop;
            it.lineHeight = 1;
            it.padding = 0;
            page.items.push_back(it);
        }
        r.pages.push_back(std::move(page));
    }
    return r;
}

long peakKiB()
{
    return bench::statusKb(getpid(), "VmHWM:");
}

int openChild(const QString& file)
{
    PreparedReport r;
    const double openMs = bench::msOf([&] {
        try {
            r = openPrepared(file);
        } catch (const ReportError& e) {
            bench::die(e.message().toStdString());
        }
    });
    if (r.pageCount() != kMaxPages)
        bench::die("the report opened has " + std::to_string(r.pageCount()) + " pages");
    ReportPreviewDialog dialog(std::move(r), QStringLiteral("maior"));
    dialog.resize(1280, 900);
    dialog.show();
    QApplication::processEvents();
    // Each zoom step drawn at once, as the window does when the user zooms.
    std::vector<double> zooms;
    for (double z : {1.0, 2.0, 4.0, 8.0, 1.0}) {
        zooms.push_back(bench::msOf([&] {
            dialog.pageView()->setZoom(z);
            dialog.pageView()->viewport()->repaint();
        }));
    }
    std::printf("%.3f %.3f %ld\n", openMs, bench::median(zooms), peakKiB());
    return 0;
}

int refuseChild(const QString& file)
{
    QString message;
    const double ms = bench::msOf([&] {
        try {
            openPrepared(file);
        } catch (const ReportError& e) {
            message = e.message();
        }
    });
    if (message.isEmpty())
        bench::die("the file past the bounds was opened");
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::printf("%.3f %ld\n", ms, peakKiB());
    return 0;
}

QStringList child(const QString& self, const char* what, const QString& file, int fields)
{
    QProcess p;
    p.start(self, {QString::fromLatin1(what), file});
    if (!p.waitForFinished(30 * 60 * 1000))
        bench::die(std::string(what) + " did not finish in 30 minutes");
    const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    if (p.exitCode() != 0 || parts.size() != fields)
        bench::die(std::string(what) + " failed: " + p.readAllStandardError().toStdString());
    std::printf("  (%s)\n", p.readAllStandardError().trimmed().constData());
    return parts;
}

// The file of a hostile or damaged report: one page of 10,000,000 bars, written as the
// engine writes them.
void writeTenMillionBars(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        bench::die("cannot write " + path.toStdString());
    f.write("{\"format\":\"morlidex-prepared-report\",\"version\":1,\"page\":{\"width\":210,\"height\":297,"
            "\"landscape\":false},\"images\":[],\"pages\":[{\"firstRow\":0,\"lastRow\":0,\"items\":[{\"kind\":"
            "\"bars\",\"rect\":[10,10,100,10],\"bars\":[");
    QByteArray chunk;
    for (int b = 0; b < 10'000'000; ++b) {
        chunk += b ? ",[0.1,0,0.01,1]" : "[0.1,0,0.01,1]";
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    f.write("]}]}]}");
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "open") == 0)
        return openChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "refuse") == 0)
        return refuseChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        savePrepared(largest(), QString::fromLocal8Bit(argv[2]));
        return 0;
    }

    const QString self = QCoreApplication::applicationFilePath();
    bench::TempDir dir("bench-prepared");
    const QString big = QString::fromStdString((dir.path() / "maior.mrp").string());
    const QString hostile = QString::fromStdString((dir.path() / "barras.mrp").string());
    std::printf("Prepared report (*.mrp) opened in the preview: the largest report the engine writes, and a file "
                "past its bounds\n\n");
    std::printf("Bounds: %d pages; a page: %d items, %d lines, %d characters, %d bars; %d pictures of up to %d x %d "
                "pixels\n",
                kMaxPages, kMaxItemsPerPage, kMaxLinesPerPage, kMaxCharsPerPage, kMaxBarsPerPage, kMaxImages,
                kMaxImageSide, kMaxImageSide);
    double saveMs = 0;
    {
        const PreparedReport r = largest();
        saveMs = bench::msOf([&] {
            try {
                savePrepared(r, big);
            } catch (const ReportError& e) {
                bench::die(e.message().toStdString());
            }
        });
    }
    writeTenMillionBars(hostile);
    std::printf("Largest report: %lld MB on disk, saved in %.0f ms\n\n", QFileInfo(big).size() / (1024 * 1024), saveMs);

    const QStringList open = child(self, "open", big, 3);
    std::printf("  open (Abrir), largest report:    %10.0f ms\n", open[0].toDouble());
    std::printf("  a zoom step drawn (median of 5):  %10.1f ms\n", open[1].toDouble());
    std::printf("  peak memory of the process:       %10.0f MiB\n\n", open[2].toDouble() / 1024);

    const QStringList refused = child(self, "refuse", hostile, 2);
    std::printf("  10,000,000 bars (%lld MB): refused in %.0f ms, peak memory %.0f MiB\n",
                QFileInfo(hostile).size() / (1024 * 1024), refused[0].toDouble(), refused[1].toDouble() / 1024);
    return 0;
}
