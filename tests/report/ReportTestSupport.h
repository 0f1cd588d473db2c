#pragma once
// Helpers of the report tests: a PDF read back as text with pdftotext, page by page.
#include "PreparedReport.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace reporttest {

// Runs a poppler tool and answers its standard output; throws when it fails or hangs.
inline QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(2000);
        throw std::runtime_error((program + " did not finish in 30 s").toStdString());
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error((program + " failed: " + QString::fromUtf8(p.readAllStandardError())).toStdString());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of each page of a PDF (pdftotext keeps the physical layout; pages are split at
// form feeds).
inline QStringList pdfPages(const QString& pdf)
{
    QStringList pages =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}).split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Writes a prepared report to a PDF in `dir` and reads its pages back.
inline QStringList renderPages(const report::PreparedReport& r, const QTemporaryDir& dir,
                               const QString& name = QStringLiteral("r.pdf"))
{
    const QString path = dir.filePath(name);
    r.exportPdf(path);
    return pdfPages(path);
}

// Blanks collapsed, so tests can look for phrases whatever the column spacing.
inline QString squeezed(const QString& s)
{
    return s.simplified();
}

} // namespace reporttest
