#pragma once
// Barcodes through libzint, as dark bars in a unit box.
#include <QRectF>
#include <QString>

#include <vector>

namespace report {

// The bars of an Interleaved 2 of 5 code of `digits`, as rectangles within the unit square
// (x and width as fractions of the symbol's width, the full height). Throws
// std::invalid_argument with a Portuguese text when the data cannot be encoded.
std::vector<QRectF> interleaved2of5Bars(const QString& digits);

} // namespace report
