/*
 * Turns a string of digits into the bar rectangles of an Interleaved 2 of 5 code. libzint encodes
 * the digits and the rectangles are read back from its vector output. The input is checked for
 * emptiness and for characters other than digits before zint is called. Every failure becomes
 * std::invalid_argument, and the unique_ptr deleter frees the zint symbol on every path. The
 * rectangles are scaled against the bounding box of all rectangles, so the result does not depend
 * on the scale zint draws at.
 */
#include "Barcode.h"

#include <zint.h>

#include <memory>
#include <stdexcept>

namespace report {

std::vector<QRectF> interleaved2of5Bars(const QString& digits)
{
    if (digits.isEmpty())
        throw std::invalid_argument("código de barras sem dados");
    // Each QChar is checked, so toLatin1 below only ever receives ASCII digits.
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            throw std::invalid_argument(
                QStringLiteral("o código de barras intercalado 2 de 5 só aceita dígitos, e recebeu \"%1\"")
                    .arg(digits)
                    .toStdString());
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol)
        throw std::invalid_argument("sem memória para o código de barras");
    // Human-readable text, whitespace and border are switched off, so that zint adds none of them
    // to the symbol.
    symbol->symbology = BARCODE_C25INTER;
    symbol->show_hrt = 0;
    symbol->whitespace_width = 0;
    symbol->border_width = 0;
    const QByteArray data = digits.toLatin1();
    const int rc =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    if (rc >= ZINT_ERROR)
        throw std::invalid_argument(
            QStringLiteral("código de barras inválido: %1").arg(QString::fromLatin1(symbol->errtxt)).toStdString());
    if (ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0)
        throw std::invalid_argument(
            QStringLiteral("código de barras inválido: %1").arg(QString::fromLatin1(symbol->errtxt)).toStdString());
    const zint_vector& v = *symbol->vector;
    // The bounds start inverted (top at the full height, left at the full width), so the first
    // rectangle sets them.
    double top = v.height, bottom = 0, left = v.width, right = 0;
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next) {
        top = std::min<double>(top, r->y);
        bottom = std::max<double>(bottom, r->y + r->height);
        left = std::min<double>(left, r->x);
        right = std::max<double>(right, r->x + r->width);
    }
    // Example: rectangles spanning x 10..110 give w = 100, and a bar at x 30 with width 2 becomes
    // x 0.3, width 0.02.
    const double w = right - left, h = bottom - top;
    std::vector<QRectF> bars;
    // With no rectangles at all, w or h is not positive, and an empty list is returned instead of
    // dividing by it.
    if (w <= 0 || h <= 0)
        return bars;
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next)
        if (r->colour == -1 || r->colour == 7)
            bars.emplace_back((r->x - left) / w, (r->y - top) / h, r->width / w, r->height / h);
    return bars;
}

} // namespace report
