#pragma once
// The modal preview of a prepared report: page navigation, zoom, page set-up, print on
// the default printer and export to PDF.
#include "PreparedReport.h"

#include <QPrintPreviewDialog>
#include <QPrinter>

#include <memory>

class QAction;

namespace report {

class ReportPreviewDialog : public QPrintPreviewDialog {
    Q_OBJECT
public:
    ReportPreviewDialog(PreparedReport report, const QString& title, QWidget* parent = nullptr);
    ~ReportPreviewDialog() override;

    const PreparedReport& report() const { return report_; }
    QAction* exportAction() const { return exportAction_; }
    // Writes the pages to `path`; false with the message shown when it fails.
    bool exportPdf(const QString& path);

private:
    void askAndExport();

    std::unique_ptr<QPrinter> printer_;
    PreparedReport report_;
    QString title_;
    QAction* exportAction_ = nullptr;
};

// Shows the report modally and returns when the preview closes.
void showPreview(PreparedReport report, const QString& title, QWidget* parent);

} // namespace report
