/*
 * Draws prepared pages, whose items are placed in millimetres, onto any QPainter, and builds
 * printing and PDF export on top of that. drawPage turns each item's rectangle into device units
 * and draws its fill, text lines, frame, line, picture or barcode bars, skipping what lies outside
 * an optional clip rectangle. print sets up or keeps the device's page layout, works out one scale
 * and origin, and calls drawPage once per page. exportPdf prints into a 1200 dpi PDF beside the
 * target and renames it into place once it is complete.
 */
#include "PreparedReport.h"

#include "ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace report {

namespace {

// The width is at least one device unit, so a thin line never vanishes; 0.2 mm at 1200 dpi (about
// 47.2 dots per mm) gives about 9.4 units. Flat caps end a line exactly at its end points.
QPen penOf(const QColor& color, double widthMm, double dotsPerMm)
{
    QPen pen(color);
    pen.setWidthF(std::max(widthMm * dotsPerMm, 1.0));
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

// The size is read from the header first, so an oversized image is refused before its pixels are
// decoded; the check after read covers readers that give no size in advance. On failure *why gets
// the reason and a null image is returned; a null format lets the reader detect it.
QImage decodeImage(const QByteArray& bytes, const char* format, QString* why)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide)) {
        *why = QStringLiteral("tem %1 x %2 pixels, e o máximo é %3 x %3")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(kMaxImageSide);
        return {};
    }
    QImage img;
    if (!reader.read(&img) || img.width() > kMaxImageSide || img.height() > kMaxImageSide) {
        *why = QStringLiteral("não é uma imagem %1 legível")
                   .arg(format ? QString::fromLatin1(format) : QStringLiteral("PNG ou JPEG"));
        return {};
    }
    return img;
}

// Rows are lineHeight tall and stacked from a start that depends on vertical alignment; padding is
// used vertically only for top alignment. Example: height 10, two lines of 4, centred: the first
// row starts 1 below the top and the second 5 below it.
QRectF textLineRow(const PageItem& it, int line)
{
    const QRectF inner = it.rect.adjusted(it.padding, 0, -it.padding, 0);
    const double block = it.lineHeight * it.lines.size();
    double y = inner.top();
    if (it.align & Qt::AlignVCenter)
        y += (inner.height() - block) / 2;
    else if (it.align & Qt::AlignBottom)
        y += inner.height() - block;
    else
        y += it.padding;
    return QRectF(inner.left(), y + line * it.lineHeight, inner.width(), it.lineHeight);
}

void PreparedReport::drawPage(QPainter& painter, int index, double scale, QPointF origin, const QRectF& only) const
{
    if (index < 0 || index >= pageCount())
        return;
    // Fonts are sized in points, which the device resolves at its own resolution: a page
    // drawn larger or smaller than the device's millimetre (a portrait page fitted into a
    // landscape sheet) is drawn through a scaling, so that its texts shrink or grow with
    // their boxes.
    const QPaintDevice* device = painter.device();
    // s is device units per millimetre; items are placed at s and the painter scales by scale/s,
    // so a millimetre ends up as scale units and point-sized fonts shrink or grow with it. Without
    // a device resolution s equals scale and the factor is 1.
    const double s = device && device->logicalDpiY() > 0 ? device->logicalDpiY() / 25.4 : scale;
    painter.save();
    painter.translate(origin);
    painter.scale(scale / s, scale / s);
    // The translation already applies the origin, so map and the line case add zero.
    origin = QPointF();
    auto map = [&](const QRectF& r) {
        return QRectF(origin.x() + r.x() * s, origin.y() + r.y() * s, r.width() * s, r.height() * s);
    };
    // only is in page millimetres; an invalid rectangle means the whole page is drawn.
    const bool clipped = only.isValid();
    for (const PageItem& it : pages[index].items) {
        // A line's or frame's width reaches past its box: half a millimetre is allowed for it.
        if (clipped && !it.rect.normalized().adjusted(-0.5, -0.5, 0.5, 0.5).intersects(only))
            continue;
        const QRectF r = map(it.rect);
        switch (it.kind) {
        case PageItem::Kind::Text:
        case PageItem::Kind::Rect: {
            if (it.fill.isValid())
                painter.fillRect(r, it.fill);
            if (it.kind == PageItem::Kind::Text && !it.lines.isEmpty()) {
                painter.setFont(it.font);
                painter.setPen(it.color);
                // Each line is centred vertically in its own row and takes only the horizontal
                // part of the item's alignment, because textLineRow already placed the rows
                // vertically.
                const int flags =
                    Qt::TextSingleLine | Qt::TextDontClip | Qt::AlignVCenter | int(it.align & Qt::AlignHorizontal_Mask);
                for (int i = 0; i < it.lines.size(); ++i) {
                    const QRectF row = textLineRow(it, i);
                    // A line's glyphs may reach a little past its row.
                    if (clipped && !row.adjusted(-2, -1, 2, 1).intersects(only))
                        continue;
                    painter.drawText(map(row), flags, it.lines[i]);
                }
            }
            const Frame& f = it.frame;
            if (f.any()) {
                painter.setPen(penOf(f.color, f.width, s));
                // With all four sides drawRect is used, with no brush so the fill and text drawn
                // before stay visible.
                if (f.left && f.top && f.right && f.bottom) {
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(r);
                } else {
                    if (f.left)
                        painter.drawLine(r.topLeft(), r.bottomLeft());
                    if (f.top)
                        painter.drawLine(r.topLeft(), r.topRight());
                    if (f.right)
                        painter.drawLine(r.topRight(), r.bottomRight());
                    if (f.bottom)
                        painter.drawLine(r.bottomLeft(), r.bottomRight());
                }
            }
            break;
        }
        case PageItem::Kind::Line:
            painter.setPen(penOf(it.lineColor, it.lineWidth, s));
            // The line runs from topLeft to bottomRight of the unnormalised rectangle, so it may
            // go in any direction.
            painter.drawLine(QPointF(origin.x() + it.rect.left() * s, origin.y() + it.rect.top() * s),
                             QPointF(origin.x() + it.rect.right() * s, origin.y() + it.rect.bottom() * s));
            break;
        case PageItem::Kind::Picture:
            painter.drawImage(r, it.image);
            break;
        case PageItem::Kind::Bars:
            if (it.bars) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::black);
                // Bars are given as fractions of the item's rectangle, scaled to millimetres here,
                // and each is tested against the clip on its own.
                for (const QRectF& b : *it.bars) {
                    const QRectF bar(it.rect.x() + b.x() * it.rect.width(), it.rect.y() + b.y() * it.rect.height(),
                                     b.width() * it.rect.width(), b.height() * it.rect.height());
                    if (!clipped || bar.intersects(only))
                        painter.drawRect(map(bar));
                }
                painter.setBrush(Qt::NoBrush);
            }
            break;
        }
    }
    painter.restore();
}

void PreparedReport::print(QPagedPaintDevice& device, bool keepDeviceLayout, bool fullPage) const
{
    if (!keepDeviceLayout) {
        // QPageSize gets the transposed size for landscape, which the Landscape orientation turns
        // back; zero margins make the paintable area the whole sheet.
        QPageLayout layout(QPageSize(landscape ? pageSize.transposed() : pageSize, QPageSize::Millimeter),
                           landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                           QPageLayout::Millimeter);
        device.setPageLayout(layout);
    }
    QPainter painter;
    if (!painter.begin(&device))
        throw ReportError(QStringLiteral("Não foi possível começar a impressão do relatório. Verifique a impressora "
                                         "ou o arquivo de destino."));
    // Device units per millimetre over the painter's area, which is the paintable part
    // of the page (the whole page when no margins are set).
    const QRect area = painter.viewport();
    const QRectF fullMm = device.pageLayout().fullRect(QPageLayout::Millimeter);
    const QRectF paintMm = fullPage ? fullMm : device.pageLayout().paintRect(QPageLayout::Millimeter);
    // Device units per millimetre; the origin moves the page's corner so that a viewport starting
    // at the paint rectangle lines up, e.g. a 5 mm margin at 47.24 units per mm gives -236.2.
    double s = area.width() / paintMm.width();
    QPointF origin(-paintMm.left() * s, -paintMm.top() * s);
    if (keepDeviceLayout) {
        // Fit the report's page into the device's page, centred.
        const double fit = std::min(fullMm.width() / pageSize.width(), fullMm.height() / pageSize.height());
        const double sDevice = s;
        s = sDevice * fit;
        origin += QPointF((fullMm.width() - pageSize.width() * fit) / 2 * sDevice,
                          (fullMm.height() - pageSize.height() * fit) / 2 * sDevice);
    }
    for (int i = 0; i < pageCount(); ++i) {
        // The device starts with a page, so a new one is needed only before the second and later
        // pages.
        if (i > 0)
            device.newPage();
        drawPage(painter, i, s, origin);
    }
    painter.end();
}

void PreparedReport::exportPdf(const QString& path, const QString& title) const
{
    // Written beside the target first, so a failure leaves no half-written file under its name.
    const QString partial = path + QStringLiteral(".parcial");
    {
        // Opening the partial file first turns an unwritable folder into a message carrying the
        // system's reason.
        QFile probe(partial);
        if (!probe.open(QIODevice::WriteOnly))
            throw ReportError(QStringLiteral("Não foi possível gravar o PDF \"%1\": %2. Escolha outra pasta.")
                                  .arg(path, probe.errorString()));
    }
    {
        // The writer is closed at the end of this block, which finishes the file before it is
        // renamed.
        QPdfWriter writer(partial);
        // Matches the resolution the text was measured at, so lines break where they were laid
        // out.
        writer.setResolution(1200);
        writer.setCreator(QStringLiteral("Morlidex"));
        if (!title.isEmpty())
            writer.setTitle(title);
        // Any failure while printing removes the partial file and passes the exception on.
        try {
            print(writer);
        } catch (...) {
            QFile::remove(partial);
            throw;
        }
    }
    // QFile::rename does not replace an existing file, so the old target is removed first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw ReportError(QStringLiteral("Não foi possível gravar o PDF \"%1\". Verifique se ele não está aberto em "
                                         "outro programa e tente de novo.")
                              .arg(path));
    }
}

} // namespace report
