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

// The most the engine lays out, and so the most a prepared report's file may hold: a
// preparation that would go past them is refused, and so is a file that does.
inline constexpr int kMaxPages = 1000;
inline constexpr int kMaxItemsPerPage = 1000;
inline constexpr int kMaxLinesPerPage = 1000;  // printed lines of the texts of a page
inline constexpr int kMaxCharsPerPage = 20000; // characters of those lines
inline constexpr int kMaxBarsPerPage = 1000;   // bars of the barcodes of a page
inline constexpr int kMaxImages = 8;           // pictures of a layout
inline constexpr int kMaxImageSide = 2048;     // pixels

// A PNG or JPEG picture of a layout or a prepared report (`format` null: either), read
// only when it is no larger than kMaxImageSide on each side; a null image otherwise, with
// what is wrong in `why`.
QImage decodeImage(const QByteArray& bytes, const char* format, QString* why);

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
    // per millimetre, the page's top left corner at `origin` (device units). With `only`
    // (mm of the page), what lies outside it is not drawn: neither the items nor the lines
    // of a text nor the bars of a barcode.
    void drawPage(QPainter& painter, int index, double dotsPerMm, QPointF origin = {}, const QRectF& only = {}) const;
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
