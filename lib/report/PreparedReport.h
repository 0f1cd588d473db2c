#pragma once
// A report laid out into pages, ready to draw: what the engine's preparation produces and
// what the preview, the printer and the PDF export draw. Lengths are millimetres from the
// page's top left corner.
#include "Layout.h"

#include <QFont>
#include <QImage>
#include <QLineF>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace report {

struct PageItem {
    enum class Kind { Text, Line, Rect, Picture, Bars };
    Kind kind = Kind::Text;
    QRectF rect; // Line: from topLeft to bottomRight

    // Text: its lines as laid out, each drawn in a row of lineHeight.
    QStringList lines;
    QFont font; // point size; resolved on the device drawn on
    QColor color;
    Qt::Alignment align;
    double lineHeight = 0;
    double padding = 0;

    QColor fill; // Text, Rect
    Frame frame; // Text, Rect

    double lineWidth = 0; // Line
    QColor lineColor;

    QImage image;                                    // Picture (shared, not copied)
    std::shared_ptr<const std::vector<QRectF>> bars; // Bars: dark bars within rect
};

// The row of line `line` of a text item as it is drawn: the box's width inside its
// padding, one line high (mm on the page).
QRectF textLineRow(const PageItem& item, int line);

struct PreparedPage {
    std::vector<PageItem> items;
    int firstRow = 0, lastRow = 0; // the rows of master-data bands on the page ([Line#]); 0: none
};

class PreparedReport {
public:
    QSizeF pageSize{210, 297}; // mm, in the orientation printed
    bool landscape = false;
    std::vector<PreparedPage> pages;

    int pageCount() const { return int(pages.size()); }
    // Draws page `index` with the painter's device as the page: `dotsPerMm` device units
    // per millimetre, the page's top left corner at `origin` (device units).
    void drawPage(QPainter& painter, int index, double dotsPerMm, QPointF origin = {}) const;
    // Draws every page on a printer or a PDF writer, one device page per report page.
    // The device's page layout is set to the report's page first unless keepDeviceLayout
    // (a page set up in the preview): then each page is scaled to fit the device's page.
    // `fullPage`: the painter covers the whole sheet (a printer set to full page), not
    // only the part inside the device's margins.
    void print(QPagedPaintDevice& device, bool keepDeviceLayout = false, bool fullPage = false) const;
    // Writes the pages to a PDF file; throws ReportError when the file cannot be written.
    void exportPdf(const QString& path, const QString& title = {}) const;
};

} // namespace report
