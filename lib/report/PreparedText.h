#pragma once
// What the preview does with the texts of prepared pages, without a window: finding a
// text, the text inside a selected rectangle, the outline of the pages, the name of a
// quick export; and the file of a prepared report, saved and opened again (format:
// docs/reports.md).
#include "PreparedReport.h"

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace report {

// One occurrence of a searched text: the line of a text item and the characters in it,
// with the box they are drawn in (mm on the page).
struct TextHit {
    int page = 0;
    int item = 0;
    int line = 0;
    int start = 0;
    int length = 0;
    QRectF rect;
};

// Every occurrence of `needle` in the pages, page by page, top to bottom and left to
// right; letter case and accents are ignored ("municipio" finds "MUNICÍPIO"). A text
// is found within one printed line.
std::vector<TextHit> findText(const PreparedReport& report, const QString& needle);

// The box of characters [start, start + length) of a text item's line as drawn (mm).
QRectF textSpanRect(const PageItem& item, int line, int start, int length);

// The texts of a page whose drawn lines meet `area` (mm), row by row from the top: items
// side by side on one row separated by a tab, rows by a line break.
QString textInArea(const PreparedPage& page, const QRectF& area);

// One entry per page: "Página 3" and, when master-data rows are on it, "(linhas 45 a 88)".
QStringList pageOutline(const PreparedReport& report);

// The file a quick export writes: "<title> yyyy-mm-dd hh-mm-ss.pdf" in `folder`, with the
// characters a file name cannot hold replaced by "-", and " (2)", " (3)", ... added when a
// file of that name exists already.
QString quickExportPath(const QString& folder, const QString& title, const QDateTime& when);

// Writes a prepared report to a file, whole or not at all; throws ReportError naming it.
void savePrepared(const PreparedReport& report, const QString& path);
// Reads a prepared report written by savePrepared; throws ReportError naming the file and
// what is wrong with it.
PreparedReport openPrepared(const QString& path);

} // namespace report
