#pragma once
// The modal preview of a prepared report: the pages one under the other, page navigation
// and zoom, an outline of the pages, find (every occurrence highlighted, the current one
// brought into view), selection of a rectangle and copy of its text, page set-up and print
// on the default printer, export to PDF (with its dialog, or quick: straight to a file
// of its own name in the documents folder) and the prepared report saved to a file and
// opened again. The rules behind find, copy, the outline and the files are in the
// widget-free engine (PreparedText.h).
#include "PreparedReport.h"
#include "PreparedText.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QPrinter>

#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace report {

// The pages drawn at a zoom, with the find highlights and the selection over them.
class ReportPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ReportPageView(QWidget* parent = nullptr);

    void setReport(const PreparedReport* report);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // The zoom at which a page's width fills the view.
    double fitWidthZoom() const;
    int currentPage() const;
    void showPage(int page);
    void showRect(int page, const QRectF& mm);
    void setHits(const std::vector<TextHit>* hits, int current);
    // The selection: a rectangle of a page (mm); an empty rectangle: none.
    int selectionPage() const { return selPage_; }
    QRectF selection() const { return sel_; }
    void setSelection(int page, const QRectF& mm);
    // Where a point of a page (mm) is in the viewport at the present zoom and scroll.
    QPoint viewportPoint(int page, QPointF mm) const;

signals:
    void currentPageChanged(int page);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    double pixelsPerMm() const;
    QRect pageRect(int page) const; // in content coordinates
    QPointF toPageMm(int page, QPoint contentPos) const;
    int pageAt(QPoint contentPos) const;
    void updateScrollBars();

    const PreparedReport* report_ = nullptr;
    double zoom_ = 1.0;
    const std::vector<TextHit>* hits_ = nullptr;
    int currentHit_ = -1;
    int selPage_ = -1;
    QRectF sel_;
    QPointF dragStart_;
    int dragPage_ = -1;
    bool dragging_ = false;
    int lastPage_ = -1;
};

class ReportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    ReportPreviewDialog(PreparedReport report, const QString& title, QWidget* parent = nullptr);
    ~ReportPreviewDialog() override;

    const PreparedReport& report() const { return report_; }
    ReportPageView* pageView() const { return view_; }
    QListWidget* outline() const { return outline_; }
    QLineEdit* findBox() const { return findBox_; }
    QLabel* status() const { return status_; }
    QAction* exportAction() const { return exportAction_; }
    QAction* quickExportAction() const { return quickExportAction_; }
    QAction* copyAction() const { return copyAction_; }

    // Writes the pages to `path`; false with the message shown when it fails.
    bool exportPdf(const QString& path);
    // The quick export: a PDF named after the report and the moment, in `folder` (the
    // user's documents folder when empty). Answers the file written, empty on failure.
    QString quickExport(const QString& folder = {});
    // Finds the text, highlights every occurrence and shows the first; answers how many.
    int find(const QString& text);
    // Shows the next (or previous) occurrence, around the end.
    void findNext(bool backwards = false);
    // The selected text, also put on the clipboard.
    QString copySelection();
    // Saves the prepared report / shows one saved before; false with the message shown.
    bool savePreparedTo(const QString& path);
    bool openPreparedFrom(const QString& path);

private:
    void showReport();
    void printReport();
    void pageSetup();
    void askAndExport();
    void askAndSave();
    void askAndOpen();
    void showHit();
    void pageChanged(int page);

    std::unique_ptr<QPrinter> printer_;
    PreparedReport report_;
    QString title_;
    ReportPageView* view_ = nullptr;
    QListWidget* outline_ = nullptr;
    QLineEdit* findBox_ = nullptr;
    QSpinBox* pageBox_ = nullptr;
    QLabel* pageCount_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* quickExportAction_ = nullptr;
    QAction* copyAction_ = nullptr;
    std::vector<TextHit> hits_;
    int hit_ = -1;
};

// Shows the report modally and returns when the preview closes.
void showPreview(PreparedReport report, const QString& title, QWidget* parent);

} // namespace report
