#pragma once
// A report layout as read from its text file (format: docs/reports.md). Lengths are
// millimetres; positions of objects are relative to their band's top left corner.
#include "Expression.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace report {

enum class BandKind { Title, PageHeader, ColumnHeader, MasterData, Footer, PageFooter };

struct Frame {
    bool left = false, top = false, right = false, bottom = false;
    double width = 0.2; // mm
    QColor color = Qt::black;
    bool any() const { return left || top || right || bottom; }
};

struct FontDef {
    QString family = QStringLiteral("Arial");
    double size = 9; // points
    bool bold = false, italic = false, underline = false;
};

struct ObjectDef {
    enum class Kind { Text, Line, Rect, Picture, Barcode };
    Kind kind = Kind::Text;
    int line = 0; // line of the layout file, for messages
    QRectF rect;  // mm, within the band; a line runs from topLeft to bottomRight

    // Text and barcode content.
    QString content;
    std::vector<TextPart> parts;

    // Text.
    FontDef font;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    bool wrap = false;
    bool stretch = false; // grows downwards to show all its lines
    QString format;       // display format of the values of its expressions
    double padding = 0.5; // mm between the frame and the text

    // Text and rectangle.
    QColor fill; // invalid: no fill
    Frame frame;

    // Line.
    double lineWidth = 0.2; // mm
    QColor lineColor = Qt::black;

    // Picture.
    QString picture; // name of an image of the layout
    bool keepAspect = true;

    // Barcode.
    QString barcodeType = QStringLiteral("itf"); // Interleaved 2 of 5
    bool barcodeText = false;                    // human-readable digits under the bars
};

struct BandDef {
    BandKind kind = BandKind::Title;
    int line = 0;
    double height = 0; // mm
    QString dataSet;   // master data: the data source it walks
    std::vector<ObjectDef> objects;
};

struct Layout {
    QString fileName;          // as loaded, for messages
    QSizeF pageSize{210, 297}; // mm, in the orientation printed
    bool landscape = false;
    QMarginsF margins{10, 10, 10, 10};
    FontDef font; // default font of text objects
    std::vector<BandDef> bands;
    QHash<QString, QImage> images;

    const BandDef* band(BandKind kind) const;
};

// Reads a layout; throws ReportError naming the file and the line of the first fault.
// fileName is only used in messages.
Layout parseLayout(const QString& text, const QString& fileName);

} // namespace report
